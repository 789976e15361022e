#pragma once
// One request on a fresh connection from a chosen loopback source address
// (127.0.0.2, 127.0.0.3, ...), so a test can be many devices of the LAN at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/strings.h"
#include "http/client.h"

namespace brl::testing {

inline std::optional<http::testing::Resp> FetchFrom(const std::string& source, uint16_t port, std::string_view method,
                                                    std::string_view target, std::string_view extra_headers = "",
                                                    std::string_view body = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" +
                    std::string(extra_headers);
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  for (std::string_view left = req; !left.empty();) {
    ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    left.remove_prefix(static_cast<size_t>(n));
  }
  // The answer is whatever comes until the server closes (a chunked body stays as sent).
  std::string raw;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  http::testing::Resp r;
  auto lines = str::Split(raw.substr(0, end), "\r\n");
  r.proto = lines[0].substr(0, lines[0].find(' '));
  r.status = std::atoi(lines[0].substr(lines[0].find(' ') + 1, 3).c_str());
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t c = lines[i].find(':');
    if (c != std::string::npos) r.headers.Add(lines[i].substr(0, c), str::Trim(lines[i].substr(c + 1)));
  }
  r.body = raw.substr(end + 4);
  if (r.headers.Has("Content-Length")) r.body.resize(std::min(r.body.size(), std::stoul(r.headers.Get("Content-Length"))));
  return r;
}

}  // namespace brl::testing
