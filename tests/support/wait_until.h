#pragma once
// Waiting in tests: polling for a condition, and the floor of a bound on a wait.
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace brl::testing {

// Polls f until it holds or the limit passes; true when it held.
inline bool WaitUntil(const std::function<bool()>& f, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the poll's own pace
  }
  return f();
}

// The calling thread's id, for ThreadSleeps.
inline pid_t ThreadId() { return ::gettid(); }

// Whether thread tid of this process sleeps in the kernel: blocked in a wait
// (a condition, a lock, a read), not running nor ready to. How a test sees
// that a thread it started reached a blocking wait that nothing else shows;
// a thread that has ended does not sleep.
inline bool ThreadSleeps(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "tid (name) S ...": the name may hold anything, so the state follows its last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'S' || state == 'D';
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

// A wait's bound for the machine as it is now: the quiet bound stretched by
// how many runnable tasks each processor this process may use has (the load measured just
// before), at least the bound itself and at most twenty times it. For waits
// on a whole program (a window, a browser) whose pace follows the machine.
inline std::chrono::milliseconds ScaledToLoad(std::chrono::milliseconds quiet) {
  double load[1] = {0};
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const long cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? std::max(1, CPU_COUNT(&allowed)) : 1L;
  if (::getloadavg(load, 1) != 1) return quiet;
  const double factor = std::clamp(load[0] / static_cast<double>(cores), 1.0, 20.0);
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(quiet.count()) * factor));
}

}  // namespace brl::testing
