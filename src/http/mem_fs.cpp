/*
 * Serves a set of files held in memory through the FileSystem calls. Add stores each file under
 * its cleaned path without a leading slash, and look-ups bring their name to the same form.
 * Folders are not stored: one exists while some key lies below it, which a prefix search of the
 * sorted map finds. Open files and the trees made by Sub share a file's bytes, so these outlive a
 * replacement in the map. Nothing here locks the map, so Add must not run beside a look-up.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/paths.h"
#include "http/file_system.h"

namespace brl::http {

// A file's bytes, and the sealed memory file holding the same bytes (-1 when none).
struct MemFS::Held {
  MemFile file;
  int fd = -1;
  ~Held() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U
#endif

// A memory file with data, sealed against every change so that answers in
// flight may share it; -1 when the kernel cannot make one (the bytes are
// then copied from memory as before).
int SealedCopy(const std::string& name, std::string_view data) {
  int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_NOEXEC_SEAL);
  // Kernels that do not know MFD_NOEXEC_SEAL answer EINVAL, so the call is tried again without it.
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Sealing comes after the last write, as F_SEAL_WRITE would refuse any further one; F_SEAL_SEAL
  // then keeps the set of seals itself from changing.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class MemOpenFile : public OpenFile {
 public:
  MemOpenFile(std::shared_ptr<const void> owner, const MemFile* f, int fd) : owner_(std::move(owner)), f_(f), fd_(fd) {}
  Result<size_t> ReadAt(char* buf, size_t n, uint64_t off) override {
    // Also keeps the subtraction below from wrapping. With 10 bytes held, a read of 4 at offset 8
    // gives 2.
    if (off >= f_->data.size()) return 0;
    size_t k = std::min<size_t>(n, f_->data.size() - off);
    std::memcpy(buf, f_->data.data() + off, k);
    return k;
  }
  // Borrowed: the owner closes it. Open files of one entry share its file offset, left at the end
  // by the writes, so a reader must pass an offset of its own.
  int Fd() const override { return fd_; }
  const std::string* Data() const override { return &f_->data; }

 private:
  std::shared_ptr<const void> owner_;
  const MemFile* f_;
  int fd_;
};

std::string MemKey(std::string_view name) {
  std::string n = paths::Clean(name);
  while (!n.empty() && n.front() == '/') n.erase(0, 1);
  if (n.empty()) n = ".";
  return n;
}

brl::Error NotExist(std::string_view name) {
  return brl::Error("open " + std::string(name) + ": file does not exist", ErrKind::NotFound);
}

}  // namespace

MemFS::MemFS(std::map<std::string, MemFile> files) {
  for (auto& [k, v] : files) Add(k, std::move(v.data), v.mtime);
}

void MemFS::Add(std::string name, std::string data, std::optional<FileTime> mtime) {
  auto held = std::make_shared<Held>();
  std::string key = MemKey(name);
  // The copy must be made before data is moved away below.
  if (data.size() >= kMemFileSendFrom) held->fd = SealedCopy(paths::Base(key), data);
  held->file = MemFile{std::move(data), mtime};
  files_[std::move(key)] = std::move(held);
}

Result<std::shared_ptr<MemFS>> MemFS::Sub(std::string_view dir) const {
  std::string d = MemKey(dir);
  auto out = std::make_shared<MemFS>();
  if (d == ".") {
    out->files_ = files_;
    return out;
  }
  // The slash keeps "ab/x" out of folder "a". Entries are shared, not copied, but a later Add to
  // one tree does not show in the other.
  std::string prefix = d + "/";
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix); ++it)
    out->files_[it->first.substr(prefix.size())] = it->second;
  if (out->files_.empty()) return Fail(NotExist(dir));
  return out;
}

Result<FileInfo> MemFS::Stat(std::string_view name) const {
  std::string n = MemKey(name);
  FileInfo fi;
  fi.name = paths::Base(n);
  if (n == ".") {
    fi.dir = true;
    return fi;
  }
  if (auto it = files_.find(n); it != files_.end()) {
    fi.size = it->second->file.data.size();
    fi.mtime = it->second->file.mtime;
    return fi;
  }
  std::string prefix = n + "/";
  // For "css" this jumps past "css.map" to the first key from "css/" on, so one look tells whether
  // the folder exists.
  auto it = files_.lower_bound(prefix);
  if (it != files_.end() && it->first.starts_with(prefix)) {
    fi.dir = true;
    return fi;
  }
  return Fail(NotExist(name));
}

Result<Found> MemFS::StatOpen(std::string_view name) const {
  // A clean relative name (as the file servers ask) is its own key.
  std::string key;
  std::string_view n = name;
  // Only an unclean name pays for a new string; n then points into key, which must live as long as
  // n.
  if (n.empty() || n.front() == '/' || !paths::IsClean(n)) n = key = MemKey(name);
  auto it = files_.find(n);
  if (n == "." || it == files_.end()) return FileSystem::StatOpen(name);  // a folder, or nothing
  Found out;
  const size_t slash = n.rfind('/');
  out.info.name = slash == std::string_view::npos ? n : n.substr(slash + 1);
  out.info.size = it->second->file.data.size();
  out.info.mtime = it->second->file.mtime;
  out.file = std::make_unique<MemOpenFile>(it->second, &it->second->file, it->second->fd);
  return out;
}

Result<std::vector<FileInfo>> MemFS::ReadDir(std::string_view name) const {
  std::string n = MemKey(name);
  std::string prefix = n == "." ? "" : n + "/";
  std::map<std::string, FileInfo> seen;
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix); ++it) {
    std::string rest = it->first.substr(prefix.size());
    size_t slash = rest.find('/');
    FileInfo fi;
    if (slash == std::string::npos) {
      fi.name = rest;
      fi.size = it->second->file.data.size();
      fi.mtime = it->second->file.mtime;
    } else {
      fi.name = rest.substr(0, slash);
      fi.dir = true;
    }
    // The first entry of a name wins, so "a/x" and "a/y" list folder "a" once; the map also gives
    // the name order.
    seen.emplace(fi.name, fi);
  }
  if (seen.empty() && n != ".") return Fail(NotExist(name));
  std::vector<FileInfo> out;
  for (auto& [_, fi] : seen) out.push_back(fi);
  return out;
}

Result<std::unique_ptr<OpenFile>> MemFS::Open(std::string_view name) const {
  std::string n = MemKey(name);
  if (auto it = files_.find(n); it != files_.end())
    return std::unique_ptr<OpenFile>(std::make_unique<MemOpenFile>(it->second, &it->second->file, it->second->fd));
  auto st = Stat(name);
  if (st && st->dir) {
    // A folder opens as an empty file without a descriptor.
    auto empty = std::make_shared<const Held>();
    return std::unique_ptr<OpenFile>(std::make_unique<MemOpenFile>(empty, &empty->file, -1));
  }
  return Fail(NotExist(name));
}

}  // namespace brl::http
