#pragma once
// Static file serving over a folder on disk or an in-memory file set: byte
// ranges, conditional requests by modification time, content types by
// extension (else by the first bytes), index.html, a plain HTML listing for
// folders without one, and 404 "404 page not found" for anything missing or
// outside the root.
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
#include "common/timefmt.h"
#include "http/handler.h"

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
};

// A folder on disk; names are joined below it by whole components only.
std::shared_ptr<FileSystem> DirFS(std::string root);

// Files held in memory (the embedded static files): name -> bytes and time.
struct MemFile {
  std::string data;
  std::optional<FileTime> mtime;
};
class MemFS : public FileSystem {
 public:
  MemFS() = default;
  explicit MemFS(std::map<std::string, MemFile> files);
  // name like "js/app.js"; folders are implied by the names.
  void Add(std::string name, std::string data, std::optional<FileTime> mtime = std::nullopt);
  // The tree below a folder ("static" -> names without "static/").
  Result<std::shared_ptr<MemFS>> Sub(std::string_view dir) const;
  Result<FileInfo> Stat(std::string_view name) const override;
  Result<std::vector<FileInfo>> ReadDir(std::string_view name) const override;
  Result<std::unique_ptr<OpenFile>> Open(std::string_view name) const override;

 private:
  std::shared_ptr<const std::map<std::string, MemFile, std::less<>>> snapshot() const;
  std::map<std::string, std::shared_ptr<const MemFile>, std::less<>> files_;
};

// A handler serving the tree, using Request::path as the name below the root
// (wrap it in StripPrefix for a mount point).
Handler FileServer(std::shared_ptr<FileSystem> fs);

// Serves one file or folder of the tree by name (already a clean relative
// path), with the same rules as FileServer but without its redirects.
void ServeFile(ResponseWriter& w, Request& r, const FileSystem& fs, std::string_view name);

// Serves content with ranges and conditional requests; content type from the
// name's extension when not set, else from the first bytes.
void ServeContent(ResponseWriter& w, Request& r, std::string_view name, std::optional<FileTime> mtime,
                  uint64_t size, OpenFile& content);

// The answer the file servers give for a failed Stat or Open: 404 for kind
// NotFound, 403 for Forbidden, else 500.
void ServeError(ResponseWriter& w, const brl::Error& e);

// A file's modification time from stat; none for the zero time.
std::optional<FileTime> FromTimespec(const struct timespec& ts);

// "image/png" for ".png" (case-insensitive); "" when unknown.
std::string TypeByExtension(std::string_view ext);

// "Mon, 02 Jan 2006 15:04:05 GMT" and back (also the two older forms).
using timefmt::FormatHTTPDate;  // in the one time module
using timefmt::ParseHTTPDate;

}  // namespace brl::http
