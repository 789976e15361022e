#pragma once
// The read-only file trees the file servers serve: a folder on disk, held
// inside its root by the kernel, and a set of files held in memory.
#include <time.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace brl::http {

using FileTime = std::chrono::system_clock::time_point;

struct FileInfo {
  std::string name;  // base name
  bool dir = false;
  uint64_t size = 0;
  std::optional<FileTime> mtime;  // none: no modification time known
};

class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // Reads up to n bytes at offset; 0 at the end.
  virtual Result<size_t> ReadAt(char* buf, size_t n, uint64_t offset) = 0;
  // The file descriptor of a file on disk, -1 for other files.
  virtual int Fd() const { return -1; }
  // The whole file when it is held in memory, else nullptr.
  virtual const std::string* Data() const { return nullptr; }
};

// What one look at a name finds: its Stat and, for a file (not a folder),
// the file opened or why it could not be.
struct Found {
  FileInfo info;
  std::unique_ptr<OpenFile> file;
  std::optional<brl::Error> open_error;
};

// A read-only tree of files. Names are clean relative slash paths ("." is the
// root, "css/app.css"); the file servers make them so before asking.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Errors of kind NotFound for missing names.
  virtual Result<FileInfo> Stat(std::string_view name) const = 0;
  // Entries sorted by name (byte order).
  virtual Result<std::vector<FileInfo>> ReadDir(std::string_view name) const = 0;
  virtual Result<std::unique_ptr<OpenFile>> Open(std::string_view name) const = 0;
  // Stat, then Open when it is a file; a tree may do both in one step (the
  // file servers ask this once per request).
  virtual Result<Found> StatOpen(std::string_view name) const;
};

// A folder on disk; names are joined below it by whole components only.
std::shared_ptr<FileSystem> DirFS(std::string root);

// Files held in memory (the embedded static files): name -> bytes and time.
struct MemFile {
  std::string data;
  std::optional<FileTime> mtime;
};
// A file of this size or more is also held in a sealed memory file, so an
// answer hands its pages to the socket (sendfile) instead of copying them.
inline constexpr size_t kMemFileSendFrom = 16 << 10;
class MemFS : public FileSystem {
 public:
  MemFS() = default;
  // Holds files by name. Filled on one thread before it is shared;
  // then its reads may run on any thread.
  explicit MemFS(std::map<std::string, MemFile> files);
  // name like "js/app.js"; folders are implied by the names.
  void Add(std::string name, std::string data, std::optional<FileTime> mtime = std::nullopt);
  // The tree below a folder ("static" -> names without "static/").
  Result<std::shared_ptr<MemFS>> Sub(std::string_view dir) const;
  Result<FileInfo> Stat(std::string_view name) const override;
  Result<std::vector<FileInfo>> ReadDir(std::string_view name) const override;
  Result<std::unique_ptr<OpenFile>> Open(std::string_view name) const override;
  // A file found by one look-up of its name.
  Result<Found> StatOpen(std::string_view name) const override;

 private:
  struct Held;
  std::map<std::string, std::shared_ptr<const Held>, std::less<>> files_;
};

// A file's modification time from stat; none for the zero time.
std::optional<FileTime> FromTimespec(const struct timespec& ts);

}  // namespace brl::http
