#include "http/response.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/paths.h"
#include "common/strings.h"
#include "http/handler.h"
#include "http/request.h"

namespace brl::http {

void Error(ResponseWriter& w, std::string_view msg, int status) {
  w.Header().Del("Content-Length");
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(msg);
  body += '\n';
  (void)w.Write(body);
}

void NotFound(ResponseWriter& w) { Error(w, "404 page not found", 404); }

Status ResponseWriter::WriteFile(int fd, uint64_t offset, uint64_t length) {
  constexpr size_t kBuf = 256 << 10;
  static thread_local std::unique_ptr<char[]> buf(new char[kBuf]);
  while (length > 0) {
    ssize_t n =
        ::pread(fd, buf.get(), static_cast<size_t>(std::min<uint64_t>(length, kBuf)), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::string("read: ") + std::strerror(errno), ErrKind::IO);
    if (n == 0) return Fail("unexpected end of file", ErrKind::IO);
    BRL_TRY(Write(std::string_view(buf.get(), static_cast<size_t>(n))));
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return Ok();
}

void WriteText(ResponseWriter& w, int status, std::string_view text) {
  w.WriteHeader(status);
  if (!text.empty()) (void)w.Write(text);
}

void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int status) {
  std::string loc(url);
  bool has_scheme = false;
  {
    size_t colon = loc.find(':');
    size_t slash = loc.find('/');
    has_scheme = colon != std::string::npos && (slash == std::string::npos || colon < slash);
  }
  if (!has_scheme && !str::StartsWith(loc, "//")) {
    // Resolve a relative location against the request path, keeping a trailing slash.
    std::string query;
    size_t q = loc.find('?');
    if (q != std::string::npos) {
      query = loc.substr(q);
      loc.resize(q);
    }
    if (loc.empty() || loc.front() != '/') {
      std::string olddir = r.path;
      size_t i = olddir.rfind('/');
      olddir = i == std::string::npos ? "/" : olddir.substr(0, i + 1);
      loc = olddir + loc;
    }
    bool trailing = !loc.empty() && loc.back() == '/';
    loc = paths::Clean(loc);
    if (trailing && loc != "/") loc += '/';
    loc += query;
  }
  // Header values never carry line breaks.
  std::erase_if(loc, [](char c) { return c == '\r' || c == '\n'; });
  w.Header().Set("Location", loc);
  if ((r.method == "GET" || r.method == "HEAD") && !w.Header().Has("Content-Type")) {
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(status);
    if (r.method == "GET")
      (void)w.Write("<a href=\"" + str::EscapeHTML(loc) + "\">" + std::string(StatusText(status)) + "</a>.\n\n");
    return;
  }
  w.WriteHeader(status);
}

std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

namespace {
bool IsWS(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }
bool IsTT(unsigned char c) { return c == ' ' || c == '>'; }

// "<TAG" followed by a space or ">", case-insensitive, after leading white space.
bool HtmlSig(std::string_view d, std::string_view sig) {
  if (d.size() < sig.size() + 1) return false;
  for (size_t i = 0; i < sig.size(); i++) {
    unsigned char c = d[i];
    if (sig[i] >= 'A' && sig[i] <= 'Z') c &= 0xDF;
    if (c != static_cast<unsigned char>(sig[i])) return false;
  }
  return IsTT(d[sig.size()]);
}
}  // namespace

std::string DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  size_t first = 0;
  while (first < data.size() && IsWS(data[first])) first++;
  std::string_view t = data.substr(first);
  static constexpr std::array<std::string_view, 17> html = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (auto sig : html)
    if (HtmlSig(t, sig)) return "text/html; charset=utf-8";
  if (t.starts_with("<?xml")) return "text/xml; charset=utf-8";
  auto starts = [&](std::string_view p) { return data.starts_with(p); };
  if (starts("%PDF-")) return "application/pdf";
  if (starts("\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (starts("\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (starts("\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("BM")) return "image/bmp";
  if (data.size() >= 14 && starts("RIFF") && data.substr(8, 6) == "WEBPVP") return "image/webp";
  if (starts(std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (starts("wOF2")) return "font/woff2";
  if (starts("wOFF")) return "font/woff";
  if (starts(std::string_view("PK\x03\x04", 4))) return "application/zip";
  if (starts("\x1F\x8B\x08")) return "application/x-gzip";
  for (unsigned char c : data) {
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

Handler Chain(const std::vector<Middleware>& mws, Handler h) {
  for (auto it = mws.rbegin(); it != mws.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

Handler StripPrefix(std::string prefix, Handler h) {
  if (prefix.empty()) return h;
  return [prefix = std::move(prefix), h = std::move(h)](ResponseWriter& w, Request& r) {
    if (!r.path.starts_with(prefix) ||
        (!r.raw_path.empty() && r.raw_path != r.path && !r.raw_path.starts_with(prefix))) {
      NotFound(w);
      return;
    }
    r.path.erase(0, prefix.size());
    if (r.raw_path.starts_with(prefix)) r.raw_path.erase(0, prefix.size());
    r.route_path.clear();
    h(w, r);
  };
}

}  // namespace brl::http
