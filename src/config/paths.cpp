#include "config/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/paths.h"
#include "logging/log.h"

namespace brl::config {

namespace {

Status HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return Ok();
  // No HOME: ask the user database, as a login shell would have.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && *out->pw_dir) return Ok();
  return Fail("$HOME is not defined", ErrKind::IO);
}

Result<Paths> Build() {
  if (auto h = HomeDir(); !h) return Fail(Error::Wrapv("cannot determine home dir", h.error()));
  const char* env = std::getenv("LOCALAPPDATA");
  Paths p = ComputePaths(env ? env : "");
  if (auto s = MkdirAll(p.BaseDir, 0777); !s) return Fail(Error::Wrapv("cannot create base dir", s.error()));
  if (auto s = MkdirAll(p.Logs, 0777); !s) return Fail(Error::Wrapv("cannot create logs dir", s.error()));
  if (auto s = MkdirAll(p.Backups, 0777); !s) return Fail(Error::Wrapv("cannot create backups dir", s.error()));
  return p;
}

}  // namespace

Paths ComputePaths(std::string_view localAppData) {
  Paths p;
  p.BaseDir = localAppData.empty() ? std::string("brindlow/brindlow") : paths::Join(localAppData, "brindlow", "brindlow");
  p.DBPath = paths::Join(p.BaseDir, "app.db");
  p.OneClickUpload = paths::Join(p.BaseDir, "static", "img");
  p.CustomImages = paths::Join(p.BaseDir, "static", "custom_images");
  p.Logs = paths::Join(p.BaseDir, "logs");
  p.Backups = paths::Join(p.BaseDir, "backups");
  return p;
}

Status MkdirAll(std::string_view dirView, unsigned mode) {
  std::string dir(dirView);
  if (dir.empty()) return Ok();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(fmt::format("mkdir {}: not a directory", dir), ErrKind::IO);
  }
  size_t i = dir[0] == '/' ? 1 : 0;
  for (;;) {
    size_t j = dir.find('/', i);
    std::string cur = dir.substr(0, j);
    if (!cur.empty() && cur != "." && ::mkdir(cur.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
      return Fail(fmt::format("mkdir {}: {}", cur, std::strerror(errno)), ErrKind::IO);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  if (::stat(dir.c_str(), &st) != 0) return Fail(fmt::format("mkdir {}: {}", dir, std::strerror(errno)), ErrKind::IO);
  if (!S_ISDIR(st.st_mode)) return Fail(fmt::format("mkdir {}: not a directory", dir), ErrKind::IO);
  return Ok();
}

Result<Paths> InitPathsAtStart() {
  auto p = Build();
  if (!p) logging::Print(p.error().message());
  return p;
}

Paths InitPaths() {
  auto p = Build();
  if (p) return *p;
  // After start-up a missing folder is logged; the caller's own file
  // operation reports the real failure.
  logging::Print(p.error().message());
  const char* env = std::getenv("LOCALAPPDATA");
  return ComputePaths(env ? env : "");
}

}  // namespace brl::config
