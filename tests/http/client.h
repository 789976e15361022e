/*
 * Opens one TCP connection per client, writes request text as given and parses what comes back.
 * Incoming bytes pass through a buffer that Fill extends and Line and Take consume from the front,
 * so whatever follows one response stays there for the next Read. Large bodies bypass that buffer
 * once it is drained. Calls that fail leave their reason in a shared error, which the parsing
 * steps wrap with what they were reading. Construct, check ok(), send, then read, in that order.
 */
#pragma once
// A raw HTTP/1.1 client over a loopback socket, so tests see the bytes the
// server really sends. A request that fails says why (refused, timed out,
// closed early, not understood), so BRL_ASSERT_OK(r) prints it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/error.h"
#include "common/strings.h"
#include "http/headers.h"

namespace brl::http::testing {

// ReadHead leaves the body empty and Read fills it. The reason phrase of the status line is not
// kept.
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
    if (fd_ < 0) {
      err_ = brl::Error(std::string("socket: ") + std::strerror(errno), ErrKind::IO);
      return;
    }
    if (from) {
      // The source port stays zero, so the system picks a free one and many clients can share one
      // address.
      sockaddr_in src{};
      src.sin_family = AF_INET;
      if (::inet_pton(AF_INET, from, &src.sin_addr) != 1 ||
          ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
        // The message is built before close, which could overwrite errno.
        err_ = brl::Error(fmt::format("bind {}: {}", from, std::strerror(errno)), ErrKind::IO);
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
      err_ = brl::Error(fmt::format("connect 127.0.0.1:{}: {}", port, std::strerror(errno)), ErrKind::IO);
      ::close(fd_);
      fd_ = -1;
    }
    // With TCP_NODELAY small sends leave at once instead of waiting for earlier bytes to be
    // acknowledged, which would distort timings.
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Client(const Client&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Why the last step failed: the connect, a send, or a read (time-out,
  // closed by the server, an error).
  const brl::Error& error() const { return err_; }

  bool Send(std::string_view data) {
    if (fd_ < 0) return false;
    const size_t all = data.size();
    while (!data.empty()) {
      // The kernel may take only part of the data, hence the loop: if 4 of 10 bytes go, the next
      // turn sends the remaining 6. MSG_NOSIGNAL turns a write to a closed peer into an error here
      // instead of a SIGPIPE that ends the test process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        err_ = brl::Error(fmt::format("send: {} after {} of {} bytes", n < 0 ? std::strerror(errno) : "nothing taken",
                                      all - data.size(), all),
                          ErrKind::IO);
        return false;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Ends only the sending side: the server reads end of input while its answer can still be
  // received.
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  void CloseNow() {
    ::close(fd_);
    // Marks the descriptor as gone, so the destructor does not close a number the system may have
    // handed out again. Bytes already buffered remain readable.
    fd_ = -1;
  }

  // Reads at least one more byte into the buffer; false on close, error or time-out.
  bool Fill(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) {
      err_ = ready == 0 ? brl::Error(fmt::format("timed out after {} ms waiting for the server ({} bytes received)",
                                                 timeout.count(), received_),
                                     ErrKind::IO)
                        : brl::Error(std::string("poll: ") + std::strerror(errno), ErrKind::IO);
      return false;
    }
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
      err_ = brl::Error(n == 0 ? fmt::format("the server closed the connection ({} bytes received)", received_)
                               : std::string("recv: ") + std::strerror(errno),
                        ErrKind::IO);
      // Set for an end of stream or a receive error but not for a time-out, which is how Closed
      // tells the two apart.
      closed_ = true;
      return false;
    }
    received_ += static_cast<size_t>(n);
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  // Data that arrives meanwhile is kept in the buffer. The time-out applies to each Fill, so a
  // server that keeps sending prolongs the total wait.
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
    // One deadline covers the whole wait, however many pieces arrive. The text found is not
    // removed, so a later call for the same text succeeds at once.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (buf_.find(s) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Fill(left)) return false;
    }
    return true;
  }

  // Takes one line off the buffer and returns it without its CRLF: "a\r\nb" yields "a" and leaves
  // "b". A lone LF does not end a line.
  Result<std::string> Line() {
    for (;;) {
      size_t nl = buf_.find("\r\n");
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 2);
        return l;
      }
      if (!Fill()) return Fail(err_);
    }
  }
  Result<std::string> Take(size_t n) {
    while (buf_.size() < n)
      if (!Fill()) return Fail(err_);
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
    // Buffered bytes go first, since they precede what the socket still holds. With 10 bytes in
    // out, n = 100 and 30 buffered, receiving starts at offset 40 and asks for at most 70, so the
    // next response is never swallowed. On failure out keeps its full new size, with zeros where
    // nothing arrived.
    const size_t at = out.size();
    const size_t have = std::min(n, buf_.size());
    out.append(buf_, 0, have);
    buf_.erase(0, have);
    out.resize(at + n);
    for (size_t got = have; got < n;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) {
        err_ = brl::Error(fmt::format("timed out after 5000 ms with {} of {} body bytes", got, n), ErrKind::IO);
        return false;
      }
      ssize_t k = ::recv(fd_, out.data() + at + got, n - got, 0);
      if (k <= 0) {
        err_ =
            brl::Error(fmt::format("the server closed the connection with {} of {} body bytes", got, n), ErrKind::IO);
        closed_ = true;
        return false;
      }
      received_ += static_cast<size_t>(k);
      got += static_cast<size_t>(k);
    }
    return true;
  }

  // Reads the status line and headers only.
  Result<Resp> ReadHead() {
    Resp r;
    auto sl = Line();
    if (!sl) return Wrap("reading the status line", sl.error());
    size_t sp = sl->find(' ');
    int status = 0;
    const char* code = sp == std::string::npos ? nullptr : sl->data() + sp + 1;
    // Three digits must follow the first space: in "HTTP/1.1 200" the space is at 8 and the size
    // is 12, just enough. A code such as "20x" stops the parse early and is refused.
    if (!sl->starts_with("HTTP/") || !code || sl->size() < sp + 4 ||
        std::from_chars(code, code + 3, status).ptr != code + 3)
      return Fail("status line not understood: \"" + *sl + "\"", ErrKind::Invalid);
    r.proto = sl->substr(0, sp);
    r.status = status;
    for (;;) {
      auto l = Line();
      if (!l) return Wrap(fmt::format("reading the headers of a {} answer", r.status), l.error());
      if (l->empty()) break;
      // Only the first colon splits, so a value may contain colons itself.
      size_t c = l->find(':');
      if (c == std::string::npos) return Fail("header line not understood: \"" + *l + "\"", ErrKind::Invalid);
      r.headers.Add(l->substr(0, c), str::Trim(l->substr(c + 1)));
    }
    return r;
  }

  // One whole response; head=true for answers to HEAD.
  Result<Resp> Read(bool head = false) {
    auto r = ReadHead();
    if (!r) return r;
    // An interim answer has no body; call Read again for the final one.
    if (r->status == 100) return r;
    // These answers carry no body even if they state a Content-Length, so waiting for one would
    // end in a time-out.
    if (head || r->status == 204 || r->status == 304) return r;
    if (str::EqualFold(r->headers.Get("Transfer-Encoding"), "chunked")) {
      for (;;) {
        auto l = Line();
        if (!l) return Wrap(fmt::format("reading a chunk size after {} body bytes", r->body.size()), l.error());
        size_t n = 0;
        // Sizes are hexadecimal, so "1a" is 26 bytes. Parsing stops at the first other character,
        // which skips an extension after a semicolon.
        auto [end, ec] = std::from_chars(l->data(), l->data() + l->size(), n, 16);
        if (ec != std::errc() || end == l->data())
          return Fail("chunk size not understood: \"" + *l + "\"", ErrKind::Invalid);
        if (n == 0) {
          if (auto t = Line(); !t) return Wrap("reading the end of a chunked body", t.error());
          break;
        }
        if (!AppendInto(r->body, n)) return Wrap("reading a chunk", err_);
        // The CRLF behind the chunk's data has to be consumed, or the next size would be read as
        // an empty line.
        if (auto t = Line(); !t) return Wrap("reading the end of a chunk", t.error());
      }
    } else if (r->headers.Has("Content-Length")) {
      size_t n = 0;
      const std::string cl = r->headers.Get("Content-Length");
      if (std::from_chars(cl.data(), cl.data() + cl.size(), n).ec != std::errc())
        return Fail("Content-Length not understood: \"" + cl + "\"", ErrKind::Invalid);
      if (!TakeInto(r->body, n)) return Wrap("reading the body", err_);
    } else {
      // With neither framing header the body lasts until Fill returns false, and the whole buffer
      // belongs to it.
      while (Fill()) {
      }
      r->body = buf_;
      buf_.clear();
    }
    return r;
  }

  // Each line in extra_headers must bring its own CRLF, because the blank line that ends the head
  // is appended directly.
  Result<Resp> Get(std::string_view target, std::string_view extra_headers = "") {
    if (!Send("GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra_headers) + "\r\n"))
      return Fail(err_);
    return Read();
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
  // Counts the connection's whole life, including bytes already consumed, for use in error
  // messages.
  size_t received_ = 0;
  brl::Error err_{"no request made", ErrKind::Other};
  std::string buf_;
};

// One request on a fresh connection.
inline Result<Resp> Fetch(uint16_t port, std::string_view method, std::string_view target,
                          std::string_view extra_headers = "", std::string_view body = "") {
  Client c(port);
  if (!c.ok()) return Fail(c.error());
  std::string req =
      std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra_headers);
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  if (!c.Send(req)) return Fail(c.error());
  // Read cannot know the method from the answer, so it is told when to expect no body.
  return c.Read(method == "HEAD");
}

}  // namespace brl::http::testing
