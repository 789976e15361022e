#include "http/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "common/paths.h"
#include "common/strings.h"

namespace brl::http {

std::optional<FileTime> FromTimespec(const struct timespec& ts) {
  if (ts.tv_sec == 0 && ts.tv_nsec == 0) return std::nullopt;
  return FileTime(std::chrono::duration_cast<FileTime::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                 std::chrono::nanoseconds(ts.tv_nsec)));
}

void ServeError(ResponseWriter& w, const brl::Error& e) {
  if (e.Is(ErrKind::NotFound)) {
    NotFound(w);
  } else if (e.Is(ErrKind::Forbidden)) {
    Error(w, "403 Forbidden", 403);
  } else {
    Error(w, "500 Internal Server Error", 500);
  }
}

namespace {

brl::Error SysErr(const std::string& op, const std::string& path, int err) {
  ErrKind k = (err == ENOENT || err == ENOTDIR) ? ErrKind::NotFound : err == EACCES || err == EPERM ? ErrKind::Forbidden : ErrKind::IO;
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
    if (rel != "." && !paths::SafeJoin(root_, rel)) return Fail("invalid path", ErrKind::NotFound);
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
    auto fd = OpenName(name, O_PATH, "stat");
    if (!fd) return Fail(fd.error());
    struct stat st;
    int rc = ::fstat(*fd, &st);
    int err = errno;
    ::close(*fd);
    if (rc != 0) return Fail(SysErr("stat", std::string(name), err));
    FileInfo fi;
    fi.name = name.empty() || name == "." ? paths::Base(root_) : paths::Base(name);
    fi.dir = S_ISDIR(st.st_mode);
    fi.size = static_cast<uint64_t>(st.st_size);
    fi.mtime = FromTimespec(st.st_mtim);
    if (!fi.dir && !S_ISREG(st.st_mode)) return Fail(brl::Error("not a regular file", ErrKind::NotFound));
    return fi;
  }

  Result<std::vector<FileInfo>> ReadDir(std::string_view name) const override {
    auto fd = OpenName(name, O_RDONLY | O_DIRECTORY, "open");
    if (!fd) return Fail(fd.error());
    DIR* d = ::fdopendir(*fd);
    if (!d) {
      int err = errno;
      ::close(*fd);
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
    auto fd = OpenName(name, O_RDONLY, "open");
    if (!fd) return Fail(fd.error());
    return std::unique_ptr<OpenFile>(std::make_unique<FdFile>(*fd));
  }

 private:
  std::string root_;
};

class MemOpenFile : public OpenFile {
 public:
  explicit MemOpenFile(std::shared_ptr<const MemFile> f) : f_(std::move(f)) {}
  Result<size_t> ReadAt(char* buf, size_t n, uint64_t off) override {
    if (off >= f_->data.size()) return 0;
    size_t k = std::min<size_t>(n, f_->data.size() - off);
    std::memcpy(buf, f_->data.data() + off, k);
    return k;
  }

 private:
  std::shared_ptr<const MemFile> f_;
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

std::shared_ptr<FileSystem> DirFS(std::string root) { return std::make_shared<DiskFS>(std::move(root)); }

MemFS::MemFS(std::map<std::string, MemFile> files) {
  for (auto& [k, v] : files) Add(k, std::move(v.data), v.mtime);
}

void MemFS::Add(std::string name, std::string data, std::optional<FileTime> mtime) {
  files_[MemKey(name)] = std::make_shared<const MemFile>(MemFile{std::move(data), mtime});
}

Result<std::shared_ptr<MemFS>> MemFS::Sub(std::string_view dir) const {
  std::string d = MemKey(dir);
  auto out = std::make_shared<MemFS>();
  if (d == ".") {
    out->files_ = files_;
    return out;
  }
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
    fi.size = it->second->data.size();
    fi.mtime = it->second->mtime;
    return fi;
  }
  std::string prefix = n + "/";
  auto it = files_.lower_bound(prefix);
  if (it != files_.end() && it->first.starts_with(prefix)) {
    fi.dir = true;
    return fi;
  }
  return Fail(NotExist(name));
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
      fi.size = it->second->data.size();
      fi.mtime = it->second->mtime;
    } else {
      fi.name = rest.substr(0, slash);
      fi.dir = true;
    }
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
    return std::unique_ptr<OpenFile>(std::make_unique<MemOpenFile>(it->second));
  auto st = Stat(name);
  if (st && st->dir) return std::unique_ptr<OpenFile>(std::make_unique<MemOpenFile>(std::make_shared<const MemFile>()));
  return Fail(NotExist(name));
}

std::string TypeByExtension(std::string_view ext) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".css", "text/css; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".log", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mp4", "video/mp4"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  if (auto it = types.find(ext); it != types.end()) return it->second;
  if (auto it = types.find(str::ToLower(ext)); it != types.end()) return it->second;
  return {};
}

// ---- serving ----

namespace {

enum class Cond { None, True, False };

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsGetHead(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

int64_t Secs(FileTime t) { return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(); }

// Entity tags of a list header; "*" as a single entry.
std::vector<std::string> EtagList(std::string_view h) {
  std::vector<std::string> out;
  for (auto& p : str::Split(h, ",")) {
    auto t = TrimOWS(p);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}
std::string_view Opaque(std::string_view e) {
  if (e.starts_with("W/")) e.remove_prefix(2);
  return e;
}

Cond IfMatch(ResponseWriter& w, const Request& r) {
  std::string im = r.header.Get("If-Match");
  if (im.empty()) return Cond::None;
  std::string etag = w.Header().Get("Etag");
  for (auto& e : EtagList(im)) {
    if (e == "*") return Cond::True;
    if (!e.starts_with("W/") && !etag.starts_with("W/") && e == etag) return Cond::True;
  }
  return Cond::False;
}

Cond IfUnmodifiedSince(const Request& r, std::optional<FileTime> mt) {
  std::string ius = r.header.Get("If-Unmodified-Since");
  if (ius.empty() || !mt) return Cond::None;
  auto t = ParseHTTPDate(ius);
  if (!t) return Cond::None;
  return Secs(*mt) <= Secs(*t) ? Cond::True : Cond::False;
}

Cond IfNoneMatch(ResponseWriter& w, const Request& r) {
  std::string inm = r.header.Get("If-None-Match");
  if (inm.empty()) return Cond::None;
  std::string etag = w.Header().Get("Etag");
  for (auto& e : EtagList(inm)) {
    if (e == "*") return Cond::False;
    if (!etag.empty() && Opaque(e) == Opaque(etag)) return Cond::False;
  }
  return Cond::True;
}

Cond IfModifiedSince(const Request& r, std::optional<FileTime> mt) {
  if (!IsGetHead(r)) return Cond::None;
  std::string ims = r.header.Get("If-Modified-Since");
  if (ims.empty() || !mt) return Cond::None;
  auto t = ParseHTTPDate(ims);
  if (!t) return Cond::None;
  return Secs(*mt) <= Secs(*t) ? Cond::False : Cond::True;
}

Cond IfRange(ResponseWriter& w, const Request& r, std::optional<FileTime> mt) {
  if (!IsGetHead(r)) return Cond::None;
  std::string ir = r.header.Get("If-Range");
  if (ir.empty()) return Cond::None;
  if (ir.front() == '"' || ir.starts_with("W/")) {
    std::string etag = w.Header().Get("Etag");
    return !ir.starts_with("W/") && !etag.empty() && ir == etag ? Cond::True : Cond::False;
  }
  if (!mt) return Cond::False;
  auto t = ParseHTTPDate(ir);
  if (!t) return Cond::False;
  return Secs(*t) == Secs(*mt) ? Cond::True : Cond::False;
}

void NotModified(ResponseWriter& w) {
  auto& h = w.Header();
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  if (h.Has("Etag")) h.Del("Last-Modified");
  w.WriteHeader(304);
}

// True when the answer is done; else range is the Range header to honour.
bool Preconditions(ResponseWriter& w, const Request& r, std::optional<FileTime> mt, std::string& range) {
  Cond c = IfMatch(w, r);
  if (c == Cond::None) c = IfUnmodifiedSince(r, mt);
  if (c == Cond::False) {
    w.WriteHeader(412);
    return true;
  }
  switch (IfNoneMatch(w, r)) {
    case Cond::False:
      if (IsGetHead(r))
        NotModified(w);
      else
        w.WriteHeader(412);
      return true;
    case Cond::None:
      if (IfModifiedSince(r, mt) == Cond::False) {
        NotModified(w);
        return true;
      }
      break;
    case Cond::True: break;
  }
  range = r.header.Get("Range");
  if (!range.empty() && IfRange(w, r, mt) == Cond::False) range.clear();
  return false;
}

struct ByteRange {
  uint64_t start, length;
  std::string ContentRange(uint64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

std::optional<uint64_t> Num(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// Parsed ranges; an error text "invalid range" or "invalid range: failed to overlap".
Result<std::vector<ByteRange>> ParseRange(std::string_view s, uint64_t size) {
  std::vector<ByteRange> out;
  if (s.empty()) return out;
  constexpr std::string_view b = "bytes=";
  if (!s.starts_with(b)) return Fail("invalid range");
  bool no_overlap = false;
  for (auto& part : str::Split(s.substr(b.size()), ",")) {
    std::string_view ra = TrimOWS(part);
    if (ra.empty()) continue;
    size_t dash = ra.find('-');
    if (dash == std::string_view::npos) return Fail("invalid range");
    std::string_view start = TrimOWS(ra.substr(0, dash)), end = TrimOWS(ra.substr(dash + 1));
    ByteRange r{};
    if (start.empty()) {
      auto i = Num(end);
      if (!i) return Fail("invalid range");
      if (*i == 0) {
        no_overlap = true;  // a zero-length suffix selects nothing
        continue;
      }
      if (*i > size) *i = size;
      r.start = size - *i;
      r.length = size - r.start;
      if (r.length == 0) {
        no_overlap = true;
        continue;
      }
    } else {
      auto i = Num(start);
      if (!i) return Fail("invalid range");
      if (*i >= size) {
        no_overlap = true;
        continue;
      }
      r.start = *i;
      if (end.empty()) {
        r.length = size - r.start;
      } else {
        auto e = Num(end);
        if (!e || r.start > *e) return Fail("invalid range");
        if (*e >= size) *e = size - 1;
        r.length = *e - r.start + 1;
      }
    }
    out.push_back(r);
  }
  if (no_overlap && out.empty()) return Fail("invalid range: failed to overlap");
  return out;
}

Status Copy(ResponseWriter& w, OpenFile& f, uint64_t off, uint64_t len) {
  // One buffer per thread: serving files should not churn the allocator.
  constexpr size_t kBuf = 256 << 10;
  static thread_local std::unique_ptr<char[]> buf(new char[kBuf]);
  while (len > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(len, kBuf));
    auto n = f.ReadAt(buf.get(), want, off);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail("unexpected end of file", ErrKind::IO);
    auto st = w.Write(std::string_view(buf.get(), *n));
    if (!st) return st;
    off += *n;
    len -= *n;
  }
  return Ok();
}

std::string RandomBoundary() {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 30; i++) s += hex[rng() % 16];
  return s;
}

bool PathEscapeKeep(unsigned char c) {
  return std::isalnum(c) || std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string EscapeLinkPath(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (PathEscapeKeep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  // A first segment with a colon would read as a scheme.
  size_t colon = out.find(':'), slash = out.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) out = "./" + out;
  return out;
}

void SetLastModified(ResponseWriter& w, std::optional<FileTime> mt) {
  if (mt) w.Header().Set("Last-Modified", FormatHTTPDate(*mt));
}

void DirList(ResponseWriter& w, Request& r, const FileSystem& fs, std::string_view name) {
  auto entries = fs.ReadDir(name);
  if (!entries) {
    Error(w, "Error reading directory", 500);
    return;
  }
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  std::string out = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& e : *entries) {
    std::string n = e.name + (e.dir ? "/" : "");
    out += "<a href=\"" + str::EscapeHTML(EscapeLinkPath(n)) + "\">" + str::EscapeHTML(n) + "</a>\n";
  }
  out += "</pre>\n";
  (void)w.Write(out);
}

void LocalRedirect(ResponseWriter& w, const Request& r, std::string target) {
  if (!r.raw_query.empty()) target += "?" + r.raw_query;
  w.Header().Set("Location", target);
  w.WriteHeader(301);
}

// name: a clean relative path; url: the request path as served (for redirects).
void Serve(ResponseWriter& w, Request& r, const FileSystem& fs, std::string name, const std::string* url) {
  // Our own origin serves imported files: a browser must take the type as given.
  w.Header().Set("X-Content-Type-Options", "nosniff");
  if (url && url->ends_with("/index.html")) {
    LocalRedirect(w, r, "./");
    return;
  }
  auto st = fs.Stat(name);
  if (!st) {
    ServeError(w, st.error());
    return;
  }
  if (url) {
    if (st->dir) {
      if (url->back() != '/') {
        LocalRedirect(w, r, paths::Base(*url) + "/");
        return;
      }
    } else if (url->back() == '/') {
      LocalRedirect(w, r, "../" + paths::Base(*url));
      return;
    }
  }
  if (st->dir) {
    std::string index = name == "." ? "index.html" : name + "/index.html";
    auto ist = fs.Stat(index);
    if (ist && !ist->dir) {
      name = index;
      st = ist;
    }
  }
  if (st->dir) {
    if (IfModifiedSince(r, st->mtime) == Cond::False) {
      NotModified(w);
      return;
    }
    SetLastModified(w, st->mtime);
    DirList(w, r, fs, name);
    return;
  }
  auto f = fs.Open(name);
  if (!f) {
    ServeError(w, f.error());
    return;
  }
  ServeContent(w, r, st->name, st->mtime, st->size, **f);
}

}  // namespace

void ServeContent(ResponseWriter& w, Request& r, std::string_view name, std::optional<FileTime> mtime,
                  uint64_t size, OpenFile& content) {
  SetLastModified(w, mtime);
  std::string range;
  if (Preconditions(w, r, mtime, range)) return;
  int code = 200;
  std::string ctype;
  if (const std::string* ct = w.Header().Find("Content-Type")) {
    ctype = *ct;
  } else {
    ctype = TypeByExtension(paths::Ext(name));
    if (ctype.empty()) {
      char buf[512];
      auto n = content.ReadAt(buf, sizeof buf, 0);
      if (!n) {
        Error(w, "500 Internal Server Error", 500);
        return;
      }
      ctype = DetectContentType(std::string_view(buf, *n));
    }
    w.Header().Set("Content-Type", ctype);
  }
  auto ranges = ParseRange(range, size);
  if (!ranges) {
    if (ranges.error().message() == "invalid range: failed to overlap")
      w.Header().Set("Content-Range", "bytes */" + std::to_string(size));
    Error(w, ranges.error().message(), 416);
    return;
  }
  uint64_t sum = 0;
  for (auto& ra : *ranges) sum += ra.length;
  if (sum > size) ranges->clear();
  uint64_t send = size;
  std::string boundary;
  if (ranges->size() == 1) {
    auto& ra = ranges->front();
    send = ra.length;
    code = 206;
    w.Header().Set("Content-Range", ra.ContentRange(size));
  } else if (ranges->size() > 1) {
    code = 206;
    boundary = RandomBoundary();
    send = 0;
    for (size_t i = 0; i < ranges->size(); i++) {
      auto& ra = (*ranges)[i];
      send += (i ? 2 : 0) + 2 + boundary.size() + 2 + 15 + ra.ContentRange(size).size() + 2 + 14 + ctype.size() + 2 + 2 +
              ra.length;
    }
    send += 2 + 2 + boundary.size() + 2 + 2;
    w.Header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  w.Header().Set("Accept-Ranges", "bytes");
  if (w.Header().Get("Content-Encoding").empty()) w.Header().Set("Content-Length", std::to_string(send));
  w.WriteHeader(code);
  if (r.method == "HEAD") return;
  if (ranges->size() <= 1) {
    uint64_t off = ranges->empty() ? 0 : ranges->front().start;
    if (content.Fd() >= 0)
      (void)w.WriteFile(content.Fd(), off, send);
    else
      (void)Copy(w, content, off, send);
    return;
  }
  for (size_t i = 0; i < ranges->size(); i++) {
    auto& ra = (*ranges)[i];
    std::string head = (i ? "\r\n--" : "--") + boundary + "\r\nContent-Range: " + ra.ContentRange(size) +
                       "\r\nContent-Type: " + ctype + "\r\n\r\n";
    if (!w.Write(head)) return;
    if (!Copy(w, content, ra.start, ra.length)) return;
  }
  (void)w.Write("\r\n--" + boundary + "--\r\n");
}

void ServeFile(ResponseWriter& w, Request& r, const FileSystem& fs, std::string_view name) {
  Serve(w, r, fs, std::string(name), nullptr);
}

Handler FileServer(std::shared_ptr<FileSystem> fs) {
  return [fs = std::move(fs)](ResponseWriter& w, Request& r) {
    std::string url = r.path;
    if (url.empty() || url.front() != '/') url = "/" + url;
    if (url.find('\0') != std::string::npos) {
      NotFound(w);
      return;
    }
    std::string clean = paths::Clean(url);
    std::string name = clean == "/" ? "." : clean.substr(1);
    Serve(w, r, *fs, name, &url);
  };
}

}  // namespace brl::http
