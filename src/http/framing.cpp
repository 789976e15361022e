#include "http/framing.h"

#include <chrono>
#include <cstdio>

#include "common/timefmt.h"
#include "http/response.h"

namespace brl::http {

namespace {

// Line breaks and NULs in a value become spaces: no value can add a header.
void AppendHeaderValue(std::string& out, std::string_view v) {
  size_t at = out.size();
  out += v;
  for (size_t i = at; i < out.size(); i++)
    if (out[i] == '\r' || out[i] == '\n' || out[i] == '\0') out[i] = ' ';
}

std::string Hex(size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

bool BodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

std::string ChunkFrame(std::string_view data) {
  std::string out = Hex(data.size());
  out.reserve(out.size() + data.size() + 4);
  out += "\r\n";
  out += data;
  out += "\r\n";
  return out;
}

// The Date header changes once a second; format it once per second per thread.
const std::string& DateNow() {
  thread_local std::string text;
  thread_local int64_t sec = -1;
  auto now = std::chrono::system_clock::now();
  int64_t s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (s != sec) {
    sec = s;
    text = timefmt::FormatHTTPDate(now);
  }
  return text;
}

std::string FrameResponseHead(Headers& h, std::string_view first, HeadFraming& f) {
  const bool body_ok = BodyAllowed(f.status);
  h.Del("Transfer-Encoding");
  if (!h.Has("Content-Type") && body_ok && !first.empty() && !h.Has("Content-Encoding"))
    h.Set("Content-Type", DetectContentType(first));
  if (!h.Has("Date")) h.Set("Date", DateNow());
  if (!body_ok) {
    if (f.status == 204 || f.status < 200) {
      h.Del("Content-Length");
      h.Del("Content-Type");
    }
  } else if (f.declared >= 0) {
    // as given
  } else if (f.final && !f.streaming) {
    if (!(f.head && f.written == 0)) h.Set("Content-Length", std::to_string(f.written));
  } else if (!f.head) {
    if (!f.http10) {
      f.chunked = true;
      h.Set("Transfer-Encoding", "chunked");
    } else {
      f.keep_alive = false;
    }
  }
  if (!f.keep_alive) {
    h.Set("Connection", "close");
  } else if (f.http10) {
    h.Set("Connection", "keep-alive");
  }
  size_t need = 64;
  for (const auto& [k, v] : h.All()) need += k.size() + v.size() + 4;
  std::string out;
  out.reserve(need);
  out += "HTTP/1.1 ";
  out += std::to_string(f.status);
  out += ' ';
  out += StatusText(f.status);
  out += "\r\n";
  for (const auto& [k, v] : h.All()) {
    if (!IsToken(k)) continue;
    out += k;
    out += ": ";
    AppendHeaderValue(out, v);
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

std::string PlainAnswer(int status, std::string_view text) {
  std::string body = std::to_string(status) + " " + std::string(text);
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace brl::http
