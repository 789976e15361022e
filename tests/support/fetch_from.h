#pragma once
// One request on a fresh connection from a chosen loopback source address
// (127.0.0.2, 127.0.0.3, ...), so a test can be many devices of the LAN at once.
#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/error.h"
#include "common/strings.h"
#include "http/client.h"

namespace brl::testing {

inline Result<http::testing::Resp> FetchFrom(const std::string& source, uint16_t port, std::string_view method,
                                             std::string_view target, std::string_view extra_headers = "",
                                             std::string_view body = "") {
  http::testing::Client c(port, source.c_str());
  if (!c.ok()) return Fail(c.error());
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" +
                    std::string(extra_headers);
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  if (!c.Send(req)) return Fail(c.error());
  // The answer is whatever comes until the server closes or is silent for
  // 10 s (a chunked body stays as sent).
  while (c.Fill(std::chrono::seconds(10))) {
  }
  const std::string& raw = c.buffer();
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos)
    return Wrap(fmt::format("no whole head in the {} bytes received", raw.size()), c.error());
  http::testing::Resp r;
  auto lines = str::Split(raw.substr(0, end), "\r\n");
  size_t sp = lines[0].find(' ');
  if (!lines[0].starts_with("HTTP/") || sp == std::string::npos || lines[0].size() < sp + 4)
    return Fail("status line not understood: \"" + lines[0] + "\"", ErrKind::Invalid);
  r.proto = lines[0].substr(0, sp);
  r.status = std::atoi(lines[0].substr(sp + 1, 3).c_str());
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t c = lines[i].find(':');
    if (c != std::string::npos) r.headers.Add(lines[i].substr(0, c), str::Trim(lines[i].substr(c + 1)));
  }
  r.body = raw.substr(end + 4);
  if (r.headers.Has("Content-Length"))
    r.body.resize(std::min(r.body.size(), std::stoul(r.headers.Get("Content-Length"))));
  return r;
}

}  // namespace brl::testing
