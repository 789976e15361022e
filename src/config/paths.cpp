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
  if (auto s = paths::MkdirAll(p.BaseDir, 0777); !s) return Fail(Error::Wrapv("cannot create base dir", s.error()));
  if (auto s = paths::MkdirAll(p.Logs, 0777); !s) return Fail(Error::Wrapv("cannot create logs dir", s.error()));
  if (auto s = paths::MkdirAll(p.Backups, 0777); !s) return Fail(Error::Wrapv("cannot create backups dir", s.error()));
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
