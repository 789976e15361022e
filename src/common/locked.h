#pragma once
// A value behind a lock of its own: whole copies go in and come out.
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace brl {

template <class T, class Mutex = std::mutex>
class Locked {
 public:
  void Set(T v) {
    std::unique_lock lock(mu_);
    value_ = std::move(v);
  }
  T Get() const {
    if constexpr (std::is_same_v<Mutex, std::shared_mutex>) {
      std::shared_lock lock(mu_);
      return value_;
    } else {
      std::unique_lock lock(mu_);
      return value_;
    }
  }
  // The value, leaving a fresh one: exactly one caller gets each value set.
  T Take() {
    std::unique_lock lock(mu_);
    T out = std::move(value_);
    value_ = T{};
    return out;
  }

 private:
  mutable Mutex mu_;  // guards value_
  T value_{};
};

}  // namespace brl
