#pragma once
// A notifier for tests: records the folders added and hands out what the
// test pushes.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/paths.h"
#include "services/notifier.h"

namespace brl::services {

// Safe from any thread, as Notifier asks.
class FakeNotifier : public Notifier {
 public:
  // The Notifier's calls; Add after Close fails with Closed.
  Status Add(const std::string& dir) override;
  NotifyItem Next() override;
  void Close() override;

  // Queue an event, or an error, for Next (in order). Added: the folders
  // added, cleaned; IsClosed: whether Close was called.
  void Push(NotifyEvent e);
  void PushError(Error e, bool overflow);
  std::vector<std::string> Added();
  bool IsClosed();

 private:
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::deque<NotifyItem> items_;
  std::vector<std::string> added_;
  bool closed_ = false;
};

inline Status FakeNotifier::Add(const std::string& dir) {
  std::lock_guard lk(mu_);
  if (closed_) return Fail("notifier is closed", ErrKind::Closed);
  added_.push_back(paths::Clean(dir));
  return Ok();
}

inline NotifyItem FakeNotifier::Next() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_ || !items_.empty(); });
  if (closed_) return {};
  NotifyItem it = std::move(items_.front());
  items_.pop_front();
  return it;
}

inline void FakeNotifier::Close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

inline void FakeNotifier::Push(NotifyEvent e) {
  {
    std::lock_guard lk(mu_);
    NotifyItem it;
    it.kind = NotifyItem::Event;
    it.event = std::move(e);
    items_.push_back(std::move(it));
  }
  cv_.notify_all();
}

inline void FakeNotifier::PushError(Error e, bool overflow) {
  {
    std::lock_guard lk(mu_);
    NotifyItem it;
    it.kind = NotifyItem::Failure;
    it.err = std::move(e);
    it.overflow = overflow;
    items_.push_back(std::move(it));
  }
  cv_.notify_all();
}

inline std::vector<std::string> FakeNotifier::Added() {
  std::lock_guard lk(mu_);
  return added_;
}

inline bool FakeNotifier::IsClosed() {
  std::lock_guard lk(mu_);
  return closed_;
}

}  // namespace brl::services
