#pragma once
// Where one of the process's shared instances (the update status, the image
// pool, the status stream's pump, ...) is reached from its module's entry
// points. The App makes each instance and installs it at start-up; without
// one (tests and tools that build no App) the first use makes a default.
// An instance once installed is never destroyed while the process runs: a
// worker may still hold it after the next one is installed.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace brl {

template <class T>
class ProcessSlot {
 public:
  explicit ProcessSlot(std::function<std::shared_ptr<T>()> makeDefault = [] { return std::make_shared<T>(); })
      : makeDefault_(std::move(makeDefault)) {}

  // The process's one slot of T with the default maker, made at its first
  // use and never destroyed, nor the instances in it: a worker or a stream
  // may still use them while the process exits.
  static ProcessSlot& Forever() {
    static auto* slot = new ProcessSlot();
    return *slot;
  }

  T& Get() {
    if (T* p = current_.load(std::memory_order_acquire)) return *p;
    std::lock_guard lock(mu_);
    if (T* p = current_.load(std::memory_order_relaxed)) return *p;
    return *Keep(makeDefault_());
  }
  // The installed instance, none before the first Install or Get.
  T* Peek() const { return current_.load(std::memory_order_acquire); }
  void Install(std::shared_ptr<T> instance) {
    if (!instance) return;
    std::lock_guard lock(mu_);
    Keep(std::move(instance));
  }

 private:
  T* Keep(std::shared_ptr<T> instance) {
    held_.push_back(std::move(instance));
    current_.store(held_.back().get(), std::memory_order_release);
    return held_.back().get();
  }

  std::function<std::shared_ptr<T>()> makeDefault_;
  std::mutex mu_;  // guards held_ and installing; readers load current_ without it
  std::atomic<T*> current_{nullptr};
  std::vector<std::shared_ptr<T>> held_;  // every instance installed so far
};

}  // namespace brl
