#pragma once
// The LAN server's event loops (no Beast here): each loop is an I/O context
// with its own threads, and a watcher that gives a loop another thread when
// all of its threads are held in handlers. Used by the server only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace brl::http {

namespace net = boost::asio;

// Runs a loop until it stops; an exception that escapes a handler of the
// loop is logged and the loop goes on, serving every other connection.
void RunGuarded(net::io_context& ioc);

// One event loop: an I/O context and the threads that run it. A request's
// handler runs on the loop's thread that read it, so a quick answer costs no
// hand-over between threads. A handler that blocks (a long upload, a slow
// query) must not stall the loop's other connections: when every thread of a
// loop has been inside a handler for a while, the watcher adds a thread to it,
// and a thread that then finds nothing to do for a while leaves again.
struct Loop {
  net::io_context ioc{BOOST_ASIO_CONCURRENCY_HINT_DEFAULT};
  std::atomic<int> runners{0};
  std::atomic<int> busy{0};
  std::atomic<uint64_t> finished{0};
  // The watcher's own view, under its lock.
  uint64_t seen = 0;
  int stuck = 0;
};

class Loops {
 public:
  // n loops (at least 1); the watcher lets them grow to max_threads threads in
  // all, never fewer than n. Nothing runs until Start.
  Loops(int n, int max_threads) : max_(std::max(n, max_threads)) {
    for (int i = 0; i < std::max(1, n); i++) loops_.push_back(std::make_unique<Loop>());
  }
  ~Loops() { Stop(); }

  // The loops, numbered from 0; fixed once made.
  size_t size() const { return loops_.size(); }
  Loop& at(size_t i) { return *loops_[i]; }

  // One thread per loop, and the watcher.
  void Start();

  // Runs fn on the calling loop thread, counted as busy for the watcher.
  template <class F>
  void RunBlocking(Loop& l, F&& fn) {
    int b = l.busy.fetch_add(1) + 1;
    // The watcher sleeps while no loop is busy; the first busy loop wakes it.
    // Both sides write, then read the other's flag: one of them sees the other.
    if (b >= l.runners.load() && !watching_.load()) Wake();
    fn();
    l.finished.fetch_add(1, std::memory_order_relaxed);
    l.busy.fetch_sub(1);
  }

  // Drops the work guards: loops end once their connections are gone.
  void Release() {
    std::lock_guard lk(mu_);
    guards_.clear();
  }

  // Stops every loop and waits for all their threads.
  void Stop();

 private:
  void Wake();
  void Watch();

  // Under the lock.
  void Add(Loop& l);
  // True (and counted out of the loop) when an added thread may go: another
  // thread of its loop is free.
  static bool Leave(Loop& l);

  static constexpr auto kPatience = std::chrono::milliseconds(2);
  static constexpr int kStuckLooks = 5;
  static constexpr int kCalmLooks = 50;
  static constexpr auto kRetire = std::chrono::seconds(10);
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards_;
  std::vector<std::thread> base_;
  std::thread watcher_;
  std::mutex mu_;  // guards guards_, base_, threads_, stopped_ and the watcher's wake-ups
  std::condition_variable cv_, done_;
  std::atomic<bool> watching_{false};
  int max_;
  int threads_ = 0;
  bool stopped_ = false;
};

}  // namespace brl::http
