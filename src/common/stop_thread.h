#pragma once
// Stopping a worker thread that waits on a condition variable.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace brl {

// Sets stop and wakes the worker under mu, then joins it outside mu (the
// worker takes mu to see the flag). A second call finds no thread and
// returns at once. Any thread but the worker itself may call it.
inline void StopAndJoin(std::mutex& mu, bool& stop, std::condition_variable& cv, std::thread& worker) {
  std::thread t;
  {
    std::lock_guard lk(mu);
    stop = true;
    cv.notify_all();
    t = std::move(worker);
  }
  if (t.joinable()) t.join();
}

}  // namespace brl
