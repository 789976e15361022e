#include "http/event_loops.h"

#include <exception>
#include <string>

#include "logging/log.h"

namespace brl::http {

void RunGuarded(net::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      logging::L().Error("http: exception on a network thread", {{"err", std::string(e.what())}});
    } catch (...) {
      logging::L().Error("http: exception on a network thread", {{"err", "unknown exception"}});
    }
  }
}

void Loops::Start() {
  std::lock_guard lk(mu_);
  for (auto& l : loops_) {
    guards_.push_back(net::make_work_guard(l->ioc));
    l->runners++;
    threads_++;
    base_.emplace_back([l = l.get()] { RunGuarded(l->ioc); });
  }
  watcher_ = std::thread([this] { Watch(); });
}

void Loops::Stop() {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    stopped_ = true;
    cv_.notify_all();
  }
  if (watcher_.joinable()) watcher_.join();
  guards_.clear();
  for (auto& l : loops_) l->ioc.stop();
  for (auto& t : base_) t.join();
  std::unique_lock lk(mu_);
  // Only the added threads are left; they end once their loop stopped.
  done_.wait(lk, [&] { return threads_ == static_cast<int>(base_.size()); });
}

void Loops::Wake() {
  std::lock_guard lk(mu_);
  watching_.store(true);
  cv_.notify_one();
}

void Loops::Watch() {
  std::unique_lock lk(mu_);
  int calm = 0;
  while (!stopped_) {
    if (!watching_.load()) {
      cv_.wait(lk, [&] { return stopped_ || watching_.load(); });
      calm = 0;
      continue;
    }
    cv_.wait_for(lk, kPatience);
    if (stopped_) break;
    bool any = false;
    for (auto& l : loops_) {
      int busy = l->busy.load();
      any |= busy > 0;
      uint64_t fin = l->finished.load(std::memory_order_relaxed);
      // Every thread held, and none finished a handler for several looks:
      // one look is shorter than a time slice, and a thread that merely
      // lost its processor for a moment needs no help.
      if (busy >= l->runners.load() && fin == l->seen) {
        if (++l->stuck >= kStuckLooks && threads_ < max_) {
          Add(*l);
          l->stuck = 0;
        }
      } else {
        l->stuck = 0;
      }
      l->seen = fin;
    }
    if (any) {
      calm = 0;
    } else if (++calm >= kCalmLooks) {
      watching_.store(false);
      // A handler that started meanwhile may have seen the old flag.
      for (auto& l : loops_)
        if (l->busy.load() > 0) watching_.store(true);
    }
  }
}

bool Loops::Leave(Loop& l) {
  int r = l.runners.load();
  // One leaves at a time: two that both saw a free thread must not both go.
  while (r > l.busy.load() + 1)
    if (l.runners.compare_exchange_weak(r, r - 1)) return true;
  return false;
}

void Loops::Add(Loop& l) {
  l.runners++;
  threads_++;
  std::thread([this, &l] {
    for (;;) {
      size_t n = 1;
      try {
        n = l.ioc.run_one_for(kRetire);
      } catch (const std::exception& e) {
        logging::L().Error("http: exception on a network thread", {{"err", std::string(e.what())}});
      } catch (...) {
        logging::L().Error("http: exception on a network thread", {{"err", "unknown exception"}});
      }
      if (l.ioc.stopped()) break;
      if (n == 0) break;  // idle: the loop's first thread stays
      // It came to stand in for a held thread: once another thread of the
      // loop is free it goes, or every thread of the loop would take turns
      // at its work, each hand-over a wake-up (a thread held only by a busy
      // processor is seen as held too).
      if (Leave(l)) {
        std::lock_guard lk(mu_);
        threads_--;
        done_.notify_all();
        return;
      }
    }
    std::lock_guard lk(mu_);
    l.runners--;
    threads_--;
    done_.notify_all();
  }).detach();
}

}  // namespace brl::http
