#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/paths.h"
#include "http/file_system.h"

namespace brl::http {

std::optional<FileTime> FromTimespec(const struct timespec& ts) {
  if (ts.tv_sec == 0 && ts.tv_nsec == 0) return std::nullopt;
  return FileTime(std::chrono::duration_cast<FileTime::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                 std::chrono::nanoseconds(ts.tv_nsec)));
}

Result<Found> FileSystem::StatOpen(std::string_view name) const {
  Found out;
  BRL_ASSIGN_OR_RETURN(out.info, Stat(name));
  if (out.info.dir) return out;
  auto f = Open(name);
  if (f) out.file = std::move(*f);
  else out.open_error = f.error();
  return out;
}

namespace {

brl::Error SysErr(const std::string& op, const std::string& path, int err) {
  ErrKind k = (err == ENOENT || err == ENOTDIR) ? ErrKind::NotFound
              : err == EACCES || err == EPERM   ? ErrKind::Forbidden
                                                : ErrKind::IO;
  return brl::Error(op + " " + path + ": " + std::strerror(err), k);
}

class FdFile : public OpenFile {
 public:
  explicit FdFile(int fd) : fd_(fd) {}
  ~FdFile() override { ::close(fd_); }
  int Fd() const override { return fd_; }
  Result<size_t> ReadAt(char* buf, size_t n, uint64_t off) override {
    for (;;) {
      ssize_t k = ::pread(fd_, buf, n, static_cast<off_t>(off));
      if (k >= 0) return static_cast<size_t>(k);
      if (errno == EINTR) continue;
      return Fail(std::string("read: ") + std::strerror(errno), ErrKind::IO);
    }
  }

 private:
  int fd_;
};

// Opens name (clean, relative) below the folder dir without leaving it: no
// "..", no absolute link, no link that climbs out, no magic /proc link. Where
// the kernel lacks openat2, every component is opened without following links.
int OpenBeneath(int dir, const std::string& name, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno != ENOSYS && errno != EPERM) return -1;
    break;  // no openat2 here (or a filter forbids it): walk
  }
  int cur = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (cur < 0) return -1;
  size_t i = 0;
  for (;;) {
    size_t slash = name.find('/', i);
    std::string part = name.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
    bool last = slash == std::string::npos;
    if (part == "..") {
      ::close(cur);
      errno = EXDEV;
      return -1;
    }
    int next = ::openat(cur, part.c_str(), (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    ::close(cur);
    if (next < 0) {
      errno = err;
      return -1;
    }
    if (last) return next;
    cur = next;
    i = slash + 1;
  }
}

class DiskFS : public FileSystem {
 public:
  explicit DiskFS(std::string root) : root_(paths::Clean(root)) {}

  // A descriptor of name below the root, or an error naming it.
  Result<int> OpenName(std::string_view name, int flags, const char* op) const {
    if (name.find('\0') != std::string_view::npos) return Fail("invalid path", ErrKind::NotFound);
    // Held inside by text first (backslashes, drive letters, ".."), then by the kernel.
    std::string rel = name.empty() ? "." : paths::Clean(name);
    // A clean relative name without backslashes or colons (nearly every
    // name asked for) stays inside by its text alone; any other is joined
    // and checked whole.
    const bool plain = paths::IsClean(rel) && rel.front() != '/' && rel.find_first_of("\\:") == std::string::npos;
    if (rel != "." && !plain && !paths::SafeJoin(root_, rel)) return Fail("invalid path", ErrKind::NotFound);
    int dir = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Fail(SysErr(op, std::string(name), errno));
    int fd = OpenBeneath(dir, rel, flags);
    int err = errno;
    ::close(dir);
    if (fd < 0) {
      // A way out of the root reads as missing.
      if (err == EXDEV || err == ELOOP) err = ENOENT;
      return Fail(SysErr(op, std::string(name), err));
    }
    return fd;
  }

  Result<FileInfo> Stat(std::string_view name) const override {
    BRL_ASSIGN_OR_RETURN(int fd, OpenName(name, O_PATH, "stat"));
    auto fi = Info(name, fd);
    ::close(fd);
    return fi;
  }

  // One open for reading where Stat and Open took two, and the size and time
  // are those of the very file sent. O_NONBLOCK: a pipe or a device left in
  // the folder cannot hold the thread; only folders and files are served.
  Result<Found> StatOpen(std::string_view name) const override {
    auto fd = OpenName(name, O_RDONLY | O_NONBLOCK | O_NOCTTY, "open");
    if (!fd) {
      if (fd.error().Is(ErrKind::NotFound)) return Fail(fd.error());
      // Unreadable and the like: the two steps tell a Stat error from an Open one.
      return FileSystem::StatOpen(name);
    }
    auto fi = Info(name, *fd);
    if (!fi || fi->dir) {
      ::close(*fd);
      if (!fi) return Fail(fi.error());
      return Found{std::move(*fi), nullptr, std::nullopt};
    }
    return Found{std::move(*fi), std::make_unique<FdFile>(*fd), std::nullopt};
  }

  Result<std::vector<FileInfo>> ReadDir(std::string_view name) const override {
    BRL_ASSIGN_OR_RETURN(int fd, OpenName(name, O_RDONLY | O_DIRECTORY, "open"));
    DIR* d = ::fdopendir(fd);
    if (!d) {
      int err = errno;
      ::close(fd);
      return Fail(SysErr("open", std::string(name), err));
    }
    std::vector<FileInfo> out;
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      FileInfo fi;
      fi.name = n;
      fi.dir = S_ISDIR(st.st_mode);
      fi.size = static_cast<uint64_t>(st.st_size);
      fi.mtime = FromTimespec(st.st_mtim);
      out.push_back(std::move(fi));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
    return out;
  }

  Result<std::unique_ptr<OpenFile>> Open(std::string_view name) const override {
    BRL_ASSIGN_OR_RETURN(int fd, OpenName(name, O_RDONLY, "open"));
    return std::unique_ptr<OpenFile>(std::make_unique<FdFile>(fd));
  }

 private:
  // What Stat says of name, read from its open descriptor.
  Result<FileInfo> Info(std::string_view name, int fd) const {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      return Fail(SysErr("stat", std::string(name), err));
    }
    FileInfo fi;
    fi.name = name.empty() || name == "." ? paths::Base(root_) : paths::Base(name);
    fi.dir = S_ISDIR(st.st_mode);
    fi.size = static_cast<uint64_t>(st.st_size);
    fi.mtime = FromTimespec(st.st_mtim);
    if (!fi.dir && !S_ISREG(st.st_mode)) return Fail(brl::Error("not a regular file", ErrKind::NotFound));
    return fi;
  }

  std::string root_;
};

}  // namespace

std::shared_ptr<FileSystem> DirFS(std::string root) { return std::make_shared<DiskFS>(std::move(root)); }

}  // namespace brl::http
