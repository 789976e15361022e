// The processors the process may use follow its affinity mask, not the machine.
#include "common/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

using namespace brl;

TEST(AllowedProcessors, FollowsTheMaskAThreadMayRunOn) {
  // On a thread of its own, whose mask the test narrows step by step.
  std::thread([] {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    const int avail = CPU_COUNT(&all);
    EXPECT_EQ(sys::AllowedProcessors(), static_cast<unsigned>(avail));
    std::vector<int> mine;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &all)) mine.push_back(c);
    // One, two and three of the processors we have (as many as there are): each count is what a taskset gives.
    for (size_t k = 1; k <= std::min<size_t>(3, mine.size()); ++k) {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < k; ++i) CPU_SET(mine[mine.size() - 1 - i], &some);  // the last ones, not just 0
      ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
      EXPECT_EQ(sys::AllowedProcessors(), k);
    }
  }).join();
}

TEST(AllowedProcessors, IsNeverZeroAndNeverMoreThanTheMachineHas) {
  const unsigned n = sys::AllowedProcessors();
  EXPECT_GE(n, 1u);
  const unsigned machine = std::thread::hardware_concurrency();
  if (machine > 0) {
    EXPECT_LE(n, machine);
  }
}
