#pragma once
// Empty carts a customer left are charged to their own idle time: an open
// cart without a line, unchanged past the tablets' idle time and a margin
// (the customer has long gone), is removed. The sweep runs where a cart
// starts and where the staff's open carts list is drawn; the count in their
// status leaves such carts out without a write.
#include <chrono>
#include <cstdint>
#include <mutex>

#include "repo/registry.h"

namespace brl::services {

// How long past the tablets' idle time an empty cart is kept.
inline constexpr std::chrono::minutes kEmptyCartMargin{5};
// The sweep runs at most this often for each place that asks for it.
inline constexpr std::chrono::seconds kEmptyCartSweepEvery{30};

// The bound on the caller's clock (Unix milliseconds): an empty cart
// unchanged since before it is idle.
// Never fails: unreadable settings give the default idle time. Any thread.
int64_t IdleEmptyCartsBefore(const repo::Registry& reg, int64_t nowMillis);

// One per place that sweeps; safe from any thread (of Runs at once, one sweeps and the rest answer 0).
class EmptyCartSweep {
 public:
  // Removes the idle empty carts unless this sweep ran less than
  // kEmptyCartSweepEvery ago on the caller's clock (Unix milliseconds); how
  // many went, 0 also when it did not run or failed (logged).
  int64_t Run(const repo::Registry& reg, int64_t nowMillis);

 private:
  std::mutex mu_;  // guards lastMillis_
  int64_t lastMillis_ = 0;
};

}  // namespace brl::services
