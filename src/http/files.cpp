/*
 * Turns a request path into a name in a FileSystem tree and answers with a file, a folder's
 * index.html, an HTML listing, a redirect or an error. A request goes from the FileServer handler
 * to Serve, which looks the name up and picks the kind of answer, and for a file on to
 * ServeContent, which weighs the conditional headers, settles type and byte ranges, and sends the
 * body. The steps talk through the response headers: an Etag or Content-Type set by an outer
 * handler steers the later ones, so headers must be complete before WriteHeader. Date texts, copy
 * buffers and random state are kept per thread, so requests on different threads need no lock
 * here.
 */
#include "http/files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <random>

#include "common/paths.h"
#include "common/strings.h"
#include "common/uri_escape.h"

namespace brl::http {

// Only the error's kind shapes the answer; its message is not passed on to the client.
void ServeError(ResponseWriter& w, const brl::Error& e) {
  if (e.Is(ErrKind::NotFound)) {
    NotFound(w);
  } else if (e.Is(ErrKind::Forbidden)) {
    Error(w, "403 Forbidden", 403);
  } else {
    Error(w, "500 Internal Server Error", 500);
  }
}

std::string TypeByExtension(std::string_view ext) {
  // Built once, on the first call. The transparent std::less<> lets find take a string_view
  // without making a string.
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
  // Second try for names such as "A.PNG"; keys must stay lower case for it to find them.
  if (auto it = types.find(str::ToLower(ext)); it != types.end()) return it->second;
  return {};
}

std::string ImageTypeByExtension(std::string_view ext) {
  std::string t = TypeByExtension(ext);
  if (!t.starts_with("image/") || t == "image/svg+xml") return {};
  return t;
}

Handler UntrustedFiles(Handler next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    std::string type = ImageTypeByExtension(paths::Ext(r.path));
    // Set before next runs: ServeContent picks a type only when none is present, so this one also
    // stops the look at the file's first bytes.
    w.Header().Set("Content-Type", type.empty() ? "application/octet-stream" : type);
    w.Header().Set("Content-Security-Policy", "sandbox");
    next(w, r);
  };
}

// ---- serving ----

namespace {

// None means the header is absent or can't be used, so the next test decides; True and False are
// the outcome of a header that was weighed.
enum class Cond { None, True, False };

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsGetHead(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

// HTTP dates carry whole seconds while file times may be finer. Without dropping the fraction, a
// file changed at 10:00:00.7 would look newer than the 10:00:00 its own Last-Modified told the
// client.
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
// Drops the weak mark, so W/"a1" and "a1" compare equal in IfNoneMatch. IfMatch and IfRange need
// strong tags and must not use it.
std::string_view Opaque(std::string_view e) {
  if (e.starts_with("W/")) e.remove_prefix(2);
  return e;
}

// Strong comparison: a weak tag on either side doesn't match. The Etag comes from the response
// headers, so it must be set before serving starts; without one, only "*" can match.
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

// A missing time or unreadable date gives None, which lets the request go on as if the header were
// not sent.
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
    // The empty check matters: a bare W/ in the list has an empty opaque part and would otherwise
    // equal a missing Etag.
    if (!etag.empty() && Opaque(e) == Opaque(etag)) return Cond::False;
  }
  return Cond::True;
}

// False means the client's copy is still current, the reverse of IfUnmodifiedSince, where the same
// comparison gives True.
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
  // A leading quote or W/ marks an entity tag; anything else is read as a date.
  if (ir.front() == '"' || ir.starts_with("W/")) {
    std::string etag = w.Header().Get("Etag");
    return !ir.starts_with("W/") && !etag.empty() && ir == etag ? Cond::True : Cond::False;
  }
  if (!mt) return Cond::False;
  auto t = ParseHTTPDate(ir);
  if (!t) return Cond::False;
  // Equality, not "at or before": the client's partial copy can only be continued if it came from
  // exactly this version. What can't be compared gives False, so the whole file is sent rather
  // than a piece that may not fit.
  return Secs(*t) == Secs(*mt) ? Cond::True : Cond::False;
}

void NotModified(ResponseWriter& w) {
  auto& h = w.Header();
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  // With an Etag the client has a stronger validator, so the date is left out.
  if (h.Has("Etag")) h.Del("Last-Modified");
  w.WriteHeader(304);
}

// True when the answer is done; else range is the Range header to honour.
bool Preconditions(ResponseWriter& w, const Request& r, std::optional<FileTime> mt, std::string& range) {
  // Order matters: the date headers are asked only when their tag counterparts give None, as a tag
  // is more exact than a time in whole seconds.
  Cond c = IfMatch(w, r);
  if (c == Cond::None) c = IfUnmodifiedSince(r, mt);
  if (c == Cond::False) {
    w.WriteHeader(412);
    return true;
  }
  switch (IfNoneMatch(w, r)) {
    case Cond::False:
      // A match means "you have it already" for a read, but a failed condition for other methods.
      if (IsGetHead(r)) NotModified(w);
      else w.WriteHeader(412);
      return true;
    case Cond::None:
      if (IfModifiedSince(r, mt) == Cond::False) {
        NotModified(w);
        return true;
      }
      break;
    // The tag differs, so the file is sent even if If-Modified-Since alone would have given a 304.
    case Cond::True: break;
  }
  range = r.header.Get("Range");
  // A stale If-Range drops the Range header instead of failing the request; the answer is then the
  // whole file.
  if (!range.empty() && IfRange(w, r, mt) == Cond::False) range.clear();
  return false;
}

// length must be at least 1, or the last position would fall before start. ParseRange keeps to
// this. Start 800 and length 200 of 1000 bytes give "bytes 800-999/1000", the last position being
// inclusive.
struct ByteRange {
  uint64_t start, length;
  std::string ContentRange(uint64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

std::optional<uint64_t> Num(std::string_view s) {
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the loop below
  // can't overflow.
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// Parsed ranges; an error "invalid range", or "invalid range: failed to overlap" of kind NoOverlap.
Result<std::vector<ByteRange>> ParseRange(std::string_view s, uint64_t size) {
  std::vector<ByteRange> out;
  // No header gives an empty list, which ServeContent takes as the whole file.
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
      // A suffix counts from the end: of 1000 bytes, "-200" gives start 800 and length 200, and
      // "-5000" is cut to 1000, the whole file.
      if (*i > size) *i = size;
      r.start = size - *i;
      r.length = size - r.start;
      // Reached only for an empty file, where size is 0.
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
        // An end past the file is cut back: "900-1999" of 1000 bytes becomes 900 to 999, length
        // 100. size is at least 1 here because start is below it.
        if (*e >= size) *e = size - 1;
        r.length = *e - r.start + 1;
      }
    }
    out.push_back(r);
  }
  // Ranges that miss the file are dropped while another one fits: "0-9,5000-" of 1000 bytes gives
  // just the first ten. Only when none is left is it an error.
  if (no_overlap && out.empty()) return Fail("invalid range: failed to overlap", ErrKind::NoOverlap);
  return out;
}

Status Copy(ResponseWriter& w, OpenFile& f, uint64_t off, uint64_t len) {
  // Bytes already in memory are written from where they are.
  if (const std::string* data = f.Data()) {
    // The offset check comes first because substr throws when off is past the end.
    std::string_view part = off < data->size() ? std::string_view(*data).substr(off, len) : std::string_view();
    auto st = w.Write(part);
    if (!st) return st;
    if (part.size() < len) return Fail("unexpected end of file", ErrKind::IO);
    return Ok();
  }
  // One buffer per thread: serving files should not churn the allocator.
  constexpr size_t kBuf = 256 << 10;
  static thread_local std::unique_ptr<char[]> buf(new char[kBuf]);
  while (len > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(len, kBuf));
    BRL_ASSIGN_OR_RETURN(auto n, f.ReadAt(buf.get(), want, off));
    // The file ended before the length taken from its size, for example because it was cut short
    // meanwhile. Without this stop the loop would not end.
    if (n == 0) return Fail("unexpected end of file", ErrKind::IO);
    BRL_TRY(w.Write(std::string_view(buf.get(), n)));
    off += n;
    len -= n;
  }
  return Ok();
}

std::string RandomBoundary() {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  // The fixed length of 30 keeps the multipart length easy to count before the body is written.
  for (int i = 0; i < 30; i++) s += hex[rng() % 16];
  return s;
}

// A listed entry's link: its name as one escaped segment, a folder's with
// its slash.
std::string EntryLink(const std::string& name, bool dir) {
  std::string out = uri::SegmentEscape(name);
  // A first segment with a colon would read as a scheme.
  if (out.find(':') != std::string::npos) out = "./" + out;
  return dir ? out + "/" : out;
}

void SetLastModified(ResponseWriter& w, std::optional<FileTime> mt) {
  if (!mt) return;
  // A page's files share a few times: each thread keeps the last texts.
  struct Seen {
    FileTime::rep at;
    std::string text;
  };
  static thread_local std::array<Seen, 8> seen{};
  const FileTime::rep at = mt->time_since_epoch().count();
  // The slot mixes in higher bits of the time. With nanosecond ticks, whole seconds are multiples
  // of 1000000000, which 8 divides, so the low bits alone would put them all in slot 0.
  Seen& s = seen[static_cast<size_t>(at ^ (at >> 30)) % seen.size()];
  // Empty text marks an unused slot; its at is 0, which alone would pass for the epoch. Two times
  // sharing a slot just replace each other.
  if (s.text.empty() || s.at != at) s = Seen{at, FormatHTTPDate(*mt)};
  w.Header().Set("Last-Modified", s.text);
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
    // The href is escaped as a URL segment first and then for HTML; the visible name needs only
    // the HTML step.
    out += "<a href=\"" + str::EscapeHTML(EntryLink(e.name, e.dir)) + "\">" + str::EscapeHTML(n) + "</a>\n";
  }
  out += "</pre>\n";
  (void)w.Write(out);
}

// Targets are relative, so they hold under a mount prefix that was stripped from the path. The
// query is carried along: "/docs?x=1" goes to "docs/?x=1".
void LocalRedirect(ResponseWriter& w, const Request& r, std::string target) {
  if (!r.raw_query.empty()) target += "?" + r.raw_query;
  w.Header().Set("Location", target);
  w.WriteHeader(301);
}

// name: a clean relative path; url: the request path as served (for redirects).
void Serve(ResponseWriter& w, Request& r, const FileSystem& fs, std::string_view name, const std::string* url) {
  // Our own origin serves imported files: a browser must take the type as given.
  w.Header().Set("X-Content-Type-Options", "nosniff");
  // Decided before any look-up, so a folder's page has one address, the one ending in a slash.
  if (url && url->ends_with("/index.html")) {
    LocalRedirect(w, r, "./");
    return;
  }
  auto found = fs.StatOpen(name);
  if (!found) {
    ServeError(w, found.error());
    return;
  }
  const FileInfo* st = &found->info;
  if (url) {
    if (st->dir) {
      // Without the slash, relative links in the page or listing would resolve against the parent
      // folder.
      if (url->back() != '/') {
        LocalRedirect(w, r, paths::Base(*url) + "/");
        return;
      }
    } else if (url->back() == '/') {
      // A file must not end in a slash: "/a/b.txt/" goes to "../b.txt", which the browser resolves
      // to "/a/b.txt".
      LocalRedirect(w, r, "../" + paths::Base(*url));
      return;
    }
  }
  std::string index;
  if (st->dir) {
    index = name == "." ? "index.html" : std::string(name) + "/index.html";
    auto ist = fs.StatOpen(index);
    // A missing or failing index.html is no error; st stays on the folder and the listing follows.
    if (ist && !ist->info.dir) {
      name = index;
      found = std::move(ist);
      st = &found->info;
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
  if (!found->file) {
    ServeError(w, *found->open_error);
    return;
  }
  ServeContent(w, r, st->name, st->mtime, st->size, *found->file);
}

}  // namespace

void ServeContent(ResponseWriter& w, Request& r, std::string_view name, std::optional<FileTime> mtime, uint64_t size,
                  OpenFile& content) {
  // Comes before the preconditions so that a 304 can carry the date too.
  SetLastModified(w, mtime);
  std::string range;
  // Runs before the type is settled, so an answer without a body needs no read of the content.
  if (Preconditions(w, r, mtime, range)) return;
  int code = 200;
  if (!w.Header().Has("Content-Type")) {
    std::string ctype = TypeByExtension(paths::Ext(name));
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
    // Tells the client the real size so it can ask again; a malformed header gets no such hint.
    if (ranges.error().kind() == ErrKind::NoOverlap) w.Header().Set("Content-Range", "bytes */" + std::to_string(size));
    Error(w, ranges.error().message(), 416);
    return;
  }
  uint64_t sum = 0;
  for (auto& ra : *ranges) sum += ra.length;
  // Overlapping ranges could ask for more than the file holds: "0-99,0-99" of 100 bytes sums to
  // 200. The ranges are then ignored and the whole file goes out with 200.
  if (sum > size) ranges->clear();
  uint64_t send = size;
  std::string boundary, ctype;
  if (ranges->size() == 1) {
    auto& ra = ranges->front();
    send = ra.length;
    code = 206;
    w.Header().Set("Content-Range", ra.ContentRange(size));
  } else if (ranges->size() > 1) {
    code = 206;
    // Each part says the file's own type.
    ctype = w.Header().Get("Content-Type");
    boundary = RandomBoundary();
    send = 0;
    for (size_t i = 0; i < ranges->size(); i++) {
      auto& ra = (*ranges)[i];
      // Counts the bytes of each part exactly as the loop at the end writes them: 15 is
      // "Content-Range: ", 14 is "Content-Type: ", each 2 is a line break or the dashes. Change
      // that text and this sum together, or Content-Length will be wrong.
      send += (i ? 2 : 0) + 2 + boundary.size() + 2 + 15 + ra.ContentRange(size).size() + 2 + 14 + ctype.size() + 2 +
              2 + ra.length;
    }
    send += 2 + 2 + boundary.size() + 2 + 2;
    // Must follow the copy into ctype, since it replaces the file's own type.
    w.Header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  w.Header().Set("Accept-Ranges", "bytes");
  // For encoded content, size may not be what goes over the wire, so no length is declared here.
  if (w.Header().Get("Content-Encoding").empty()) w.Header().Set("Content-Length", std::to_string(send));
  w.WriteHeader(code);
  // HEAD leaves only here, so its headers come from the same steps as those of a GET.
  if (r.method == "HEAD") return;
  if (ranges->size() <= 1) {
    uint64_t off = ranges->empty() ? 0 : ranges->front().start;
    // Results are dropped because the status line is already decided; no other answer can be given
    // now.
    if (content.Fd() >= 0) (void)w.WriteFile(content.Fd(), off, send);
    else (void)Copy(w, content, off, send);
    return;
  }
  for (size_t i = 0; i < ranges->size(); i++) {
    auto& ra = (*ranges)[i];
    std::string head = (i ? "\r\n--" : "--") + boundary + "\r\nContent-Range: " + ra.ContentRange(size) +
                       "\r\nContent-Type: " + ctype + "\r\n\r\n";
    if (!w.Write(head)) return;
    // A failed part ends the body without the closing boundary.
    if (!Copy(w, content, ra.start, ra.length)) return;
  }
  (void)w.Write("\r\n--" + boundary + "--\r\n");
}

void ServeFile(ResponseWriter& w, Request& r, const FileSystem& fs, std::string_view name) {
  // The null url switches off the redirects in Serve.
  Serve(w, r, fs, name, nullptr);
}

Handler FileServer(std::shared_ptr<FileSystem> fs) {
  return [fs = std::move(fs)](ResponseWriter& w, Request& r) {
    // The path as served, with its leading slash (copied only when it has
    // none, into one buffer per thread: a prefix's route strips it from
    // every request).
    static thread_local std::string rooted;
    const bool has_root = !r.path.empty() && r.path.front() == '/';
    if (!has_root) rooted.assign("/").append(r.path);
    const std::string& url = has_root ? r.path : rooted;
    if (url.find('\0') != std::string::npos) {
      // Refused here, before a tree sees the name, since a C string would end at the NUL.
      NotFound(w);
      return;
    }
    // Most paths are clean as sent: their name is the path without its slash.
    std::string cleaned;
    // Clean may drop a trailing slash, so Serve also gets url as sent and can still tell "/css/"
    // from "/css". cleaned is declared outside because name may point into it.
    std::string_view name = url == "/"            ? std::string_view(".")
                            : paths::IsClean(url) ? std::string_view(url).substr(1)
                                                  : std::string_view(cleaned = paths::Clean(url).substr(1));
    // A path that cleans to "/" leaves nothing after the slash; the root's name is ".".
    if (name.empty()) name = ".";
    Serve(w, r, *fs, name, &url);
  };
}

}  // namespace brl::http
