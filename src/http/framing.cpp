#include "http/framing.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/timefmt.h"
#include "http/response.h"

namespace brl::http {

namespace {

// Line breaks and NULs in a value become spaces: no value can add a header.
// Eight bytes are looked at a time: values almost never hold one.
void CleanValue(char* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto zero_byte = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  auto suspect = [&](uint64_t x) {
    return zero_byte(x) | zero_byte(x ^ (kOnes * '\r')) | zero_byte(x ^ (kOnes * '\n'));
  };
  auto clean = [p](size_t from, size_t to) {
    for (size_t j = from; j < to; j++)
      if (p[j] == '\r' || p[j] == '\n' || p[j] == '\0') p[j] = ' ';
  };
  // Loads of a fixed size, so none is a call; the last one may overlap the
  // one before it, which only looks at those bytes twice.
  auto load = [p](size_t at, size_t size) {
    uint64_t x = kOnes;  // no zero byte where the load has none
    if (size == 8) std::memcpy(&x, p + at, 8);
    else std::memcpy(&x, p + at, 4);
    return x;
  };
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
      if (suspect(load(i, 8))) clean(i, i + 8);
    if (i < n && suspect(load(n - 8, 8))) clean(n - 8, n);
  } else if (n >= 4) {
    if (suspect(load(0, 4))) clean(0, 4);
    if (suspect(load(n - 4, 4))) clean(n - 4, n);
  } else {
    clean(0, n);
  }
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
  std::string out;
  FrameResponseHead(h, first, f, out);
  return out;
}

namespace {

// Sets the fields the framing decides (type, length, chunking, connection)
// and gives where a missing Date goes among them: the field it comes before,
// h.size() for the end, or none when the answer has its own.
size_t settleFraming(Headers& h, std::string_view first, HeadFraming& f) {
  const bool body_ok = BodyAllowed(f.status);
  // One look over the fields for the names the framing asks about.
  bool has_te = false, has_type = false, has_coding = false, has_date = false;
  for (const auto& [k, v] : h.All()) {
    has_te = has_te || SameFieldName(k, "Transfer-Encoding");
    has_type = has_type || SameFieldName(k, "Content-Type");
    has_coding = has_coding || SameFieldName(k, "Content-Encoding");
    has_date = has_date || SameFieldName(k, "Date");
  }
  if (has_te) h.Del("Transfer-Encoding");
  if (!has_type && body_ok && !first.empty() && !has_coding) h.Add("Content-Type", DetectContentType(first));
  // A missing Date goes into the text where an Add would have put it, after
  // the fields there are now, without a copy of it in h.
  size_t date_at = has_date ? std::numeric_limits<size_t>::max() : h.size();
  if (!body_ok) {
    if (f.status == 204 || f.status < 200) {
      const size_t had = h.size();
      h.Del("Content-Length");
      h.Del("Content-Type");
      if (!has_date) date_at -= had - h.size();
    }
  } else if (f.declared >= 0) {
    // as given
  } else if (f.final && !f.streaming) {
    if (!(f.head && f.written == 0)) {
      char num[24];
      auto end = std::to_chars(num, num + sizeof num, f.written).ptr;
      h.Set("Content-Length", std::string_view(num, static_cast<size_t>(end - num)));
    }
  } else if (!f.head) {
    if (!f.http10) {
      f.chunked = true;
      h.Add("Transfer-Encoding", "chunked");
    } else {
      f.keep_alive = false;
    }
  }
  if (!f.keep_alive) {
    h.Set("Connection", "close");
  } else if (f.http10) {
    h.Set("Connection", "keep-alive");
  }
  return date_at;
}

// The status line and the fields, the Date at date_at, into one buffer sized for them.
void writeHead(Headers& h, int status, size_t date_at, std::string& out) {
  const std::string& date = DateNow();
  const bool add_date = date_at != std::numeric_limits<size_t>::max();
  char code[16];
  const size_t code_len = static_cast<size_t>(std::to_chars(code, code + sizeof code, status).ptr - code);
  const std::string_view text = StatusText(status);
  size_t need = 9 + code_len + 1 + text.size() + 4;
  for (const auto& [k, v] : h.All()) need += k.size() + v.size() + 4;
  if (add_date) need += 6 + date.size() + 2;
  out.resize_and_overwrite(need, [&](char* p, size_t) {
    char* at = p;
    auto put = [&at](std::string_view s) {
      std::memcpy(at, s.data(), s.size());
      at += s.size();
    };
    put("HTTP/1.1 ");
    put(std::string_view(code, code_len));
    *at++ = ' ';
    put(text);
    put("\r\n");
    size_t i = 0;
    for (const auto& [k, v] : h.All()) {
      if (i++ == date_at) {
        put("Date: ");
        put(date);
        put("\r\n");
      }
      if (!h.NameIsToken(i - 1)) continue;
      put(k);
      put(": ");
      char* value = at;
      put(v);
      CleanValue(value, v.size());
      put("\r\n");
    }
    if (date_at == h.size()) {
      put("Date: ");
      put(date);
      put("\r\n");
    }
    put("\r\n");
    return static_cast<size_t>(at - p);
  });
}

}  // namespace

void FrameResponseHead(Headers& h, std::string_view first, HeadFraming& f, std::string& out) {
  writeHead(h, f.status, settleFraming(h, first, f), out);
}

std::string PlainAnswer(int status, std::string_view text) {
  std::string body = std::to_string(status) + " " + std::string(text);
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace brl::http
