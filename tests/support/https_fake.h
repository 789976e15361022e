/*
 * An accept thread hands each connection to a thread of its own, which does the TLS handshake,
 * reads one request head, looks its path up in a map and writes a single response before closing.
 * Tests fill that map with Set, before or between requests, and read the hit counts back, all
 * under one mutex. ok() tells whether certificate, key and listener came up; without them no
 * accept thread runs. The destructor raises a stop flag that ends held answers, then joins the
 * accept thread before the connection threads.
 */
#pragma once
// A fake HTTPS service on 127.0.0.1 with a certificate made by the openssl
// command for this run: each path answers as the test sets it (status and
// body, a body cut short of its length, no answer at all, or an answer held
// until the test lets it go).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace brl::testing {

class FakeHTTPS {
 public:
  enum class Mode { Normal, Truncated, NeverAnswer };
  struct Answer {
    int status = 200;
    std::string body;
    Mode mode = Mode::Normal;
    // When valid, the answer waits for it (the test's "let it go").
    std::shared_future<void> gate;
  };

  // Makes the key and certificate in dir (for 127.0.0.1) and starts listening.
  explicit FakeHTTPS(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    cert_ = (dir / "fake-cert.pem").string();
    key_ = (dir / "fake-key.pem").string();
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key_ + "' -out '" + cert_ + "' >/dev/null 2>&1";
    // The command's output is discarded, so its exit status is the only sign of a failure; the &&
    // below then skips loading the files.
    ok_ = std::system(cmd.c_str()) == 0;
    ctx_ = SSL_CTX_new(TLS_server_method());
    ok_ = ok_ && SSL_CTX_use_certificate_chain_file(ctx_, cert_.c_str()) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_, key_.c_str(), SSL_FILETYPE_PEM) == 1;
    const auto listener = ListenOnLoopback(64);
    fd_ = listener.fd;
    port_ = listener.port;
    ok_ = ok_ && fd_ >= 0;
    // Started last, because the accept thread and its connections use fd_ and ctx_ without a lock.
    if (ok_) acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~FakeHTTPS() {
    {
      // stop_ is atomic, yet set under mu_: a NeverAnswer thread tests it with mu_ held, so the
      // store can't fall between that test and its wait, which would lose the notify.
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    // The shutdown above makes a blocked accept4 return. The descriptor is closed only after the
    // join, so its number can't be reused while the loop still accepts on it.
    if (acceptor_.joinable()) acceptor_.join();
    ::close(fd_);
    std::vector<std::thread> conns;
    {
      // Taken out under the lock but joined without it, since Answer1 locks mu_ and would deadlock
      // against the join. With the acceptor gone, no thread is added afterwards.
      std::lock_guard lock(mu_);
      conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
    SSL_CTX_free(ctx_);
  }
  FakeHTTPS(const FakeHTTPS&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  const std::string& CAFile() const { return cert_; }
  std::string URL(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  void Set(const std::string& path, Answer a) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(a);
  }
  void Set(const std::string& path, int status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    Set(path, std::move(a));
  }
  // Requests that reached a path (whole head read).
  int Hits(const std::string& path) {
    // An unknown path gets a zero entry here and counts as 0.
    std::lock_guard lock(mu_);
    return hits_[path];
  }

 private:
  void AcceptLoop() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      std::lock_guard lock(mu_);
      conns_.emplace_back([this, c] { Serve(c); });
    }
  }

  void Serve(int c) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    // A client that refuses the certificate stops here, so it adds no hit.
    if (SSL_accept(ssl) == 1) Answer1(ssl);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(c);
  }

  void Answer1(SSL* ssl) {
    std::string head;
    char buf[4096];
    // The blank line may be split across two reads, so the whole head is searched again each time.
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    size_t sp = head.find(' ');
    // For "GET /a/b HTTP/1.1" the spaces are at 3 and 8, giving substr(4, 4) = "/a/b". A query
    // string stays part of the path, so Set and Hits need it too.
    std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    Answer a;
    {
      std::lock_guard lock(mu_);
      ++hits_[path];
      auto it = answers_.find(path);
      if (it == answers_.end()) {
        a.status = 404;
        a.body = "404 page not found\n";
      } else {
        // Copied, so waiting and writing go on without the lock, and a later Set leaves this
        // answer as it is.
        a = it->second;
      }
    }
    if (a.gate.valid()) {
      // Raising stop_ can't wake a wait on the future, so it is polled every 20 ms; a gate never
      // opened doesn't hold up the destructor.
      while (!stop_ && a.gate.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      }
    }
    if (a.mode == Mode::NeverAnswer) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_.load(); });
      return;
    }
    // A truncated 5-byte body announces 1005 bytes, so the client sees the connection end early.
    size_t length = a.body.size() + (a.mode == Mode::Truncated ? 1000 : 0);
    std::string reason = a.status == 200 ? "OK" : a.status == 404 ? "Not Found" : "Internal Server Error";
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason +
                      "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) +
                      "\r\nConnection: close\r\n\r\n" + a.body;
    size_t off = 0;
    while (off < out.size()) {
      // At most 64 KiB a call: 150000 bytes go as 65536, 65536 and 18928 when each write is taken
      // whole.
      int n = SSL_write(ssl, out.data() + off, static_cast<int>(std::min<size_t>(out.size() - off, 1 << 16)));
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  std::string cert_, key_;
  bool ok_ = false;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;  // guards answers_, hits_, conns_
  std::condition_variable cv_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
  std::vector<std::thread> conns_;
};

}  // namespace brl::testing
