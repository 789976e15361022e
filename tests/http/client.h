#pragma once
// A raw HTTP/1.1 client over a loopback socket, so tests see the bytes the
// server really sends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "common/strings.h"
#include "http/headers.h"

namespace brl::http::testing {

struct Resp {
  int status = 0;
  std::string proto;
  Headers headers;
  std::string body;
};

class Client {
 public:
  // from: the loopback address to connect from ("127.0.0.2"), so that one
  // test can be several devices; nullptr lets the system choose.
  explicit Client(uint16_t port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
      sockaddr_in src{};
      src.sin_family = AF_INET;
      if (::inet_pton(AF_INET, from, &src.sin_addr) != 1 ||
          ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  bool ok() const { return fd_ >= 0; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  void CloseNow() {
    ::close(fd_);
    fd_ = -1;
  }

  // Reads at least one more byte into the buffer; false on close, error or time-out.
  bool Fill(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  bool Closed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    while (!closed_) {
      if (!Fill(timeout) && !closed_) return false;
    }
    return true;
  }

  // Bytes received so far that no response has taken.
  std::string& buffer() { return buf_; }

  // Waits until the buffer holds s; false on time-out.
  bool WaitFor(std::string_view s, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (buf_.find(s) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Fill(left)) return false;
    }
    return true;
  }

  std::optional<std::string> Line() {
    for (;;) {
      size_t nl = buf_.find("\r\n");
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 2);
        return l;
      }
      if (!Fill()) return std::nullopt;
    }
  }
  std::optional<std::string> Take(size_t n) {
    while (buf_.size() < n)
      if (!Fill()) return std::nullopt;
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

  // n bytes into out, received straight into it: the benchmarks read pages
  // of many megabytes, where the buffer's copies would be timed too.
  bool TakeInto(std::string& out, size_t n) {
    out.clear();
    return AppendInto(out, n);
  }
  // The same onto the end of out (a chunked body, a chunk at a time).
  bool AppendInto(std::string& out, size_t n) {
    const size_t at = out.size();
    const size_t have = std::min(n, buf_.size());
    out.append(buf_, 0, have);
    buf_.erase(0, have);
    out.resize(at + n);
    for (size_t got = have; got < n;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      ssize_t k = ::recv(fd_, out.data() + at + got, n - got, 0);
      if (k <= 0) {
        closed_ = true;
        return false;
      }
      got += static_cast<size_t>(k);
    }
    return true;
  }

  // Reads the status line and headers only.
  std::optional<Resp> ReadHead() {
    Resp r;
    auto sl = Line();
    if (!sl) return std::nullopt;
    r.proto = sl->substr(0, sl->find(' '));
    r.status = std::atoi(sl->substr(sl->find(' ') + 1, 3).c_str());
    for (;;) {
      auto l = Line();
      if (!l) return std::nullopt;
      if (l->empty()) break;
      size_t c = l->find(':');
      r.headers.Add(l->substr(0, c), str::Trim(l->substr(c + 1)));
    }
    return r;
  }

  // One whole response; head=true for answers to HEAD.
  std::optional<Resp> Read(bool head = false) {
    auto r = ReadHead();
    if (!r) return std::nullopt;
    if (r->status == 100) return r;
    if (head || r->status == 204 || r->status == 304) return r;
    if (str::EqualFold(r->headers.Get("Transfer-Encoding"), "chunked")) {
      for (;;) {
        auto l = Line();
        if (!l) return std::nullopt;
        size_t n = std::stoul(*l, nullptr, 16);
        if (n == 0) {
          Line();
          break;
        }
        if (!AppendInto(r->body, n)) return std::nullopt;
        Line();
      }
    } else if (r->headers.Has("Content-Length")) {
      if (!TakeInto(r->body, std::stoul(r->headers.Get("Content-Length")))) return std::nullopt;
    } else {
      while (Fill()) {
      }
      r->body = buf_;
      buf_.clear();
    }
    return r;
  }

  std::optional<Resp> Get(std::string_view target, std::string_view extra_headers = "") {
    if (!Send("GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra_headers) + "\r\n"))
      return std::nullopt;
    return Read();
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string buf_;
};

// One request on a fresh connection.
inline std::optional<Resp> Fetch(uint16_t port, std::string_view method, std::string_view target,
                                 std::string_view extra_headers = "", std::string_view body = "") {
  Client c(port);
  if (!c.ok()) return std::nullopt;
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" +
                    std::string(extra_headers);
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  if (!c.Send(req)) return std::nullopt;
  return c.Read(method == "HEAD");
}

}  // namespace brl::http::testing
