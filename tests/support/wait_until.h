#pragma once
// Polls a condition until it holds or the limit passes; true when it held.
#include <chrono>
#include <functional>
#include <thread>

namespace brl::testing {

inline bool WaitUntil(const std::function<bool()>& f, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return f();
}

}  // namespace brl::testing
