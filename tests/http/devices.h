#pragma once
// Devices for the crowd tests: timed GETs from one address while the test
// does something else, and raw connections bound to a loopback address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/client.h"
#include "http/handler.h"

namespace brl::http::testing {

// "/stream": an event stream that has sent "data: first", handed to keep;
// any other path: "ok".
inline Handler FirstEventStream(std::function<void(std::shared_ptr<EventStream>)> keep) {
  return [keep = std::move(keep)](ResponseWriter& w, Request& r) {
    if (r.path != "/stream") return (void)w.Write("ok");
    w.Header().Set("Content-Type", "text/event-stream");
    auto s = w.StartStream();
    if (!s) return;
    s->Send("data: first\n\n");
    keep(std::move(s));
  };
}

// Plain GETs on fresh connections, timed, while the test does something else.
class Prober {
 public:
  // from: the loopback address the GETs come from (nullptr: any).
  explicit Prober(uint16_t port, const char* from = nullptr)
      : t_([this, port, from] {
          while (!stop_) {
            auto start = std::chrono::steady_clock::now();
            Client c(port, from);
            auto r = c.Get("/ok");  // a refused connect fails here too
            auto took = std::chrono::steady_clock::now() - start;
            {
              std::lock_guard lk(mu_);
              count_++;
              if (!r || r->status != 200 || r->body != "ok") failed_++;
              worst_ = std::max(worst_, std::chrono::duration_cast<std::chrono::milliseconds>(took));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a steady trickle, not a flood
          }
        }) {}
  ~Prober() { Stop(); }
  void Stop() {
    stop_ = true;
    if (t_.joinable()) t_.join();
  }
  int count() {
    std::lock_guard lk(mu_);
    return count_;
  }
  int failed() {
    std::lock_guard lk(mu_);
    return failed_;
  }
  std::chrono::milliseconds worst() {
    std::lock_guard lk(mu_);
    return worst_;
  }

 private:
  std::mutex mu_;
  int count_ = 0, failed_ = 0;
  std::chrono::milliseconds worst_{0};
  std::atomic<bool> stop_{false};
  std::thread t_;
};

// A connection with a 4 KB receive window that has sent reqs whole; -1 when
// it could not.
inline int SendWithSmallWindow(uint16_t port, const std::string& reqs) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd, reqs.data(), reqs.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reqs.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A connection from a loopback address that sends nothing; -1 when it could
// not. rcvbuf: a receive buffer this small (0: the system's), so that the
// server's sends wait on a reader that takes little at a time.
inline int ConnectFrom(uint16_t port, const char* from, int rcvbuf = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &src.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace brl::http::testing
