#include "admin/settings_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "common/paths.h"
#include "http/multipart.h"
#include "imaging/decode.h"

namespace brl::admin {

namespace {

Error SysError(std::string_view step, const std::string& path) {
  return Error(fmt::format("{} {}: {}", step, path, std::strerror(errno)), ErrKind::IO);
}

// Enough of the start of the file for every signature the check knows.
constexpr size_t kSniffBytes = 16;

bool AllowedImage(std::span<const char> head) {
  using imaging::Format;
  auto f = imaging::DetectFormat({reinterpret_cast<const uint8_t*>(head.data()), head.size()});
  return f == Format::JPEG || f == Format::PNG || f == Format::GIF || f == Format::WebP;
}

// A new file beside the final one, hidden by its leading dot.
Result<std::pair<int, std::string>> CreateTemp(const std::string& folder, const std::string& name) {
  static std::atomic<uint64_t> counter{0};
  for (;;) {
    std::string path = paths::Join(folder, fmt::format(".{}.upload-{}-{}", name, ::getpid(), counter++));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, path};
    if (errno != EEXIST) return Fail(SysError("failed to create", path));
  }
}

Status WriteAll(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("failed to write", path));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return Ok();
}

}  // namespace

Result<std::string> saveSettingsFile(http::Request& r, std::string_view field, const std::string& folder,
                                     const SaveFileHooks& hooks) {
  if (auto mk = paths::MkdirAll(folder, 0755); !mk)
    return Fail(Error::Wrapv("failed to create custom images folder", mk.error()));
  // Only the content check answers with an Invalid error.
  if (auto p = r.ParseMultipartForm(32 << 20); !p) return Fail(Error::Wrapv("failed to read upload form", p.error()));
  auto form = r.Multipart();
  auto it = form ? form->file.find(field) : decltype(form->file.end()){};
  if (!form || it == form->file.end() || it->second.empty() || it->second.front().filename.empty())
    return Fail("http: no such file", ErrKind::NotFound);
  const http::FileHeader& fh = it->second.front();

  const std::string name = paths::Base(paths::ToSlash(fh.filename));
  if (name.empty() || name == "." || name == ".." || name == "/" || name.find('\0') != std::string::npos)
    return Fail(fmt::format("invalid upload name \"{}\"", fh.filename));

  auto in = fh.Open();
  if (!in) return Fail(Error::Wrapv("failed to open upload", in.error()));
  std::vector<char> buf(64 << 10);
  size_t have = 0;
  bool eof = false;
  while (have < kSniffBytes && !eof) {
    auto n = (*in)->Read(buf.data() + have, buf.size() - have);
    if (!n) return Fail(Error::Wrapv("failed to read upload", n.error()));
    if (*n == 0) eof = true;
    have += *n;
  }
  if (!AllowedImage({buf.data(), have})) return Fail(std::string(kOnlyImages), ErrKind::Invalid);

  auto tmp = CreateTemp(folder, name);
  if (!tmp) return Fail(tmp.error());
  auto [fd, tmpPath] = *tmp;
  auto fail = [&, fd = fd, tmpPath = tmpPath](Error e) -> Result<std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpPath.c_str());
    return Fail(std::move(e));
  };
  int64_t written = 0;
  for (;;) {
    if (have > 0) {
      if (auto w = WriteAll(fd, buf.data(), have, tmpPath); !w) return fail(w.error());
      written += static_cast<int64_t>(have);
      if (hooks.afterWrite)
        if (auto h = hooks.afterWrite(written); !h) return fail(h.error());
    }
    if (eof) break;
    auto n = (*in)->Read(buf.data(), buf.size());
    if (!n) return fail(Error::Wrapv("failed to read upload", n.error()));
    have = *n;
    if (*n == 0) eof = true;
  }
  if (::close(fd) != 0) {
    Error e = SysError("failed to close", tmpPath);
    ::unlink(tmpPath.c_str());
    return Fail(std::move(e));
  }
  const std::string dest = paths::Join(folder, name);
  if (::rename(tmpPath.c_str(), dest.c_str()) != 0) {
    Error e = SysError("failed to store", dest);
    ::unlink(tmpPath.c_str());
    return Fail(std::move(e));
  }
  return name;
}

}  // namespace brl::admin
