#include "common/temp_places.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>

#include "common/files.h"
#include "common/paths.h"

namespace brl::files {

namespace {

// Each entry is a folder's path ended by a NUL, the one byte no path holds.
constexpr char kEnd = '\0';

struct Record {
  std::mutex mu;  // held across an append, so no one writes into a folder still being recorded
  std::string path;
  std::set<std::string, std::less<>> noted;  // this run's folders already in the record
  bool broken = false;                       // the record is gone: nothing more to add
  std::function<void(const Error&)> failed;
};

Record& record() {
  static Record r;
  return r;
}

Error sysError(std::string_view what, const std::string& path, int err) {
  return Error(std::string(what) + " " + path + ": " + std::strerror(err),
               err == ENOENT ? ErrKind::NotFound : ErrKind::IO);
}

// A removed or made entry lasts a crash only once its folder is synced.
void syncFolderOf(const std::string& path) {
  int fd = ::open(paths::Dir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Status append(const std::string& path, const std::string& dir) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);  // never made here: gone stays gone
  if (fd < 0) return Fail(sysError("open", path, errno));
  std::string entry = dir;
  entry.push_back(kEnd);
  const ssize_t n = ::write(fd, entry.data(), entry.size());
  int err = n < 0 ? errno : (static_cast<size_t>(n) != entry.size() ? ENOSPC : 0);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return Fail(sysError("append to", path, err));
  return Ok();
}

}  // namespace

void RecordTempPlacesIn(const std::string& path, std::function<void(const Error&)> failed) {
  Record& r = record();
  std::lock_guard lk(r.mu);
  r.path = path;
  r.failed = std::move(failed);
  r.noted.clear();
  r.broken = false;
}

void NoteTempPlace(const std::string& dir) {
  Record& r = record();
  std::lock_guard lk(r.mu);
  if (r.path.empty() || r.broken) return;
  std::string abs = dir;
  if (!paths::IsAbs(abs)) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) abs = paths::Join(cwd, abs);
  }
  abs = paths::Clean(abs);
  if (r.noted.contains(abs)) return;
  auto st = append(r.path, abs);
  if (st) {
    r.noted.insert(std::move(abs));
    return;
  }
  // Without this folder the record would tell the next start too little:
  // with no record at all it looks through every folder instead.
  r.broken = true;
  Error err = st.error();
  if (!err.Is(ErrKind::NotFound)) {
    if (::unlink(r.path.c_str()) == 0 || errno == ENOENT) syncFolderOf(r.path);
    else err = Error::Wrap(err.message() + "; the record, which lacks it, stays", sysError("unlink", r.path, errno));
  }
  if (r.failed) r.failed(err);
}

Result<std::vector<std::string>> ReadTempPlaces(const std::string& path) {
  BRL_ASSIGN_OR_RETURN(auto text, ReadFile(path));
  if (!text.empty() && text.back() != kEnd)
    return Fail("record of temporary places cut short: " + path, ErrKind::Corrupt);
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find(kEnd, at);
    std::string dir = text.substr(at, end - at);
    at = end + 1;
    if (!dir.empty() && seen.insert(dir).second) out.push_back(std::move(dir));
  }
  return out;
}

Status ResetTempPlaces(const std::string& path, const std::vector<std::string>& keep) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Fail(sysError("open", path, errno));
  std::string text;
  for (const auto& dir : keep) text += dir + kEnd;
  int err = 0;
  for (size_t at = 0; at < text.size() && err == 0;) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno != EINTR) err = errno;
    else if (n > 0) at += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return Fail(sysError("write", path, err));
  syncFolderOf(path);
  return Ok();
}

}  // namespace brl::files
