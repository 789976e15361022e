#pragma once
// Waiting in tests: polling for a condition, and the floor of a bound on a wait.
#include <chrono>
#include <functional>
#include <thread>

namespace brl::testing {

// Polls f until it holds or the limit passes; true when it held.
inline bool WaitUntil(const std::function<bool()>& f, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return f();
}

// The least bound on a wait that a test measures against the machine (a
// ratio of a baseline, at least this floor). ThreadSanitizer's instrumented
// code runs several times slower beside the other tests of a sanitized run,
// which a quiet baseline does not see: there the floor is five times longer.
constexpr std::chrono::milliseconds WaitFloor(std::chrono::milliseconds floor) {
#if defined(__SANITIZE_THREAD__)
  return floor * 5;
#else
  return floor;
#endif
}

}  // namespace brl::testing
