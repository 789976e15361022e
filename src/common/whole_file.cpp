/*
 * Replaces files as a whole: the content goes into a temp file beside the target, is synced, and
 * is then renamed over it, so a reader sees the old file or the new one. Both the byte string and
 * the copy variant supply a fill function to the one WriteWhole that does these steps. The rename
 * itself lasts through a power cut only once the folder is synced, either at once or later through
 * a FolderSyncs that collects folders for many files.
 */
#include "common/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/paths.h"
#include "common/temp_places.h"

namespace brl::files {

namespace {

// e is passed by value, so building the text cannot change the error number.
Error SysError(std::string_view step, const std::string& path, int e) {
  return Error(std::string(step) + " " + path + ": " + std::strerror(e), ErrKind::IO);
}

// Same folder as dst, because rename cannot cross file systems. The process id and counter keep
// parallel writers apart.
std::string NewTempPath(const std::string& dst) {
  static std::atomic<unsigned long long> seq{0};
  return paths::Join(paths::Dir(dst), CopyTempName(paths::Base(dst), ::getpid(), seq++));
}

}  // namespace

void FolderSyncs::Add(const std::string& dir) {
  if (std::find(dirs_.begin(), dirs_.end(), dir) == dirs_.end()) dirs_.push_back(dir);
}

// Goes on after a failure and returns the first error. The list is emptied either way, so a failed
// folder is not tried again.
Status FolderSyncs::Sync() {
  Status first = Ok();
  for (const auto& d : dirs_)
    if (auto st = SyncFolder(d); !st && first) first = st;
  dirs_.clear();
  return first;
}

Status SyncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::Wrapv("failed to sync folder", SysError("open", dir, errno), ErrKind::IO));
  Status st = Ok();
  if (::fsync(fd) != 0) st = Fail(Error::Wrapv("failed to sync folder", SysError("fsync", dir, errno), ErrKind::IO));
  ::close(fd);
  return st;
}

Status WriteAllTo(int fd, std::string_view bytes, const std::string& path) {
  // write may take only part of the bytes, so the rest is offered again.
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Fail(SysError("write", path, errno));
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  return Ok();
}

Status WriteWhole(const std::string& dst, const FillTemp& fill, const WholeOptions& o) {
  const std::string dir = paths::Dir(dst);
  const std::string tmp = o.tempPath.empty() ? NewTempPath(dst) : o.tempPath;
  NoteTempPlace(dir);  // before the file exists: start-up looks for leftovers there only
  // O_EXCL refuses a temp file that already exists. That failure returns before the unlink below,
  // so the existing file stays.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (o.overTemp ? O_TRUNC : O_EXCL);
  int fd = ::open(tmp.c_str(), flags, o.mode);
  if (fd < 0) return Fail(Error::Wrapv("failed to write temp file", SysError("open", tmp, errno), ErrKind::IO));
  Status st = fill(fd, tmp);
  // Synced before it has its name, so no power cut leaves a part under it.
  if (st && ::fsync(fd) != 0)
    st = Fail(Error::Wrapv("failed to write temp file", SysError("fsync", tmp, errno), ErrKind::IO));
  // Closed even after a failed step, but the earlier error is the one reported.
  if (::close(fd) != 0 && st)
    st = Fail(Error::Wrapv("failed to write temp file", SysError("close", tmp, errno), ErrKind::IO));
  if (st && ::rename(tmp.c_str(), dst.c_str()) != 0)
    st = Fail(Error::Wrapv("failed to rename into place", SysError("rename", tmp, errno), ErrKind::IO));
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  // The caller must run Sync on o.folders later; until then the new name may not survive a power
  // cut.
  if (o.folders) {
    o.folders->Add(dir);
    return Ok();
  }
  // An error from here comes after the rename, so dst already has the new content.
  return SyncFolder(dir);
}

Status WriteWhole(const std::string& dst, std::string_view bytes, const WholeOptions& o) {
  return WriteWhole(
      dst, [&](int fd, const std::string& tmp) { return WriteAllTo(fd, bytes, tmp); }, o);
}

Status CopyWhole(const std::string& src, const std::string& dst, const WholeOptions& o) {
  // Opened first, so an unreadable source leaves no temp file behind.
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(SysError("open", src, errno));
  Status st = WriteWhole(
      dst,
      [&](int out, const std::string& tmp) -> Status {
        std::array<char, 64 * 1024> buf;
        for (;;) {
          ssize_t n = ::read(in, buf.data(), buf.size());
          if (n < 0 && errno == EINTR) continue;
          // Leaves only the lambda: WriteWhole then removes the temp file, and in is still closed
          // below.
          if (n < 0) return Fail(SysError("read", src, errno));
          if (n == 0) return Ok();
          BRL_TRY(WriteAllTo(out, std::string_view(buf.data(), static_cast<size_t>(n)), tmp));
        }
      },
      o);
  ::close(in);
  return st;
}

}  // namespace brl::files
