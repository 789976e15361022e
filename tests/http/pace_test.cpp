// How a waiting send judges its reader, on a clock of the test's own: the
// bytes taken as a reader on a slow or lossy link takes them, sampled once a
// second as the connection samples them.
#include "http/send_pace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brl::http {
namespace {

using namespace std::chrono_literals;
using Verdict = SendPace::Verdict;

struct Reader {
  std::string name;
  bool rated;                              // an answer (not an event stream)
  std::function<uint64_t(int64_t)> taken;  // bytes taken by second t
  int64_t run;                             // seconds sampled
  Verdict verdict;                         // at the end of the run, or once it came
  int64_t earliest = 0, latest = 0;        // the second the verdict came within (closing ones)
};

TEST(SendPace, ReadersAtOrAboveTheFloorKeepTheirConnectionAndOthersAreClosedOnce) {
  const SendPace::Limits limits{30s, 240, 5s};
  const std::vector<Reader> readers = {
      // Window updates come in lumps: a small receive buffer read 2 KB a second.
      {"2 KB/s in lumps every 4 s", true, [](int64_t t) { return uint64_t(t / 4) * 8000; }, 180, Verdict::Ok},
      {"nothing taken for 8 s, then 20 KB/s", true,
       [](int64_t t) { return t < 8 ? uint64_t{0} : uint64_t(t - 8) * 20000; }, 60, Verdict::Ok},
      // Lost first segments sent again after 1, 2, 4, 8 and 16 s of back-off.
      {"nothing taken for 29 s, then 300 B/s", true,
       [](int64_t t) { return t < 29 ? uint64_t{0} : uint64_t(t - 28) * 300; }, 300, Verdict::Ok},
      {"300 B/s, above the floor", true, [](int64_t t) { return uint64_t(t) * 300; }, 600, Verdict::Ok},
      {"exactly the floor", true, [](int64_t t) { return uint64_t(t) * 240; }, 600, Verdict::Ok},
      {"a receive buffer's worth, then 100 B/s", true, [](int64_t t) { return 1152 + uint64_t(t) * 100; }, 60,
       Verdict::Slow, 9, 9},
      {"100 B/s", true, [](int64_t t) { return uint64_t(t) * 100; }, 60, Verdict::Slow, 6, 6},
      {"1 KB at once, then nothing", true, [](int64_t t) { return t < 1 ? uint64_t{0} : uint64_t{1024}; }, 60,
       Verdict::Slow, 6, 6},
      {"nothing at all", true, [](int64_t) { return uint64_t{0}; }, 60, Verdict::Idle, 30, 30},
      {"an event stream's reader taking 10 bytes every 20 s", false, [](int64_t t) { return uint64_t(t / 20) * 10; },
       300, Verdict::Ok},
      {"an event stream's reader that stopped taking", false,
       [](int64_t t) { return uint64_t(std::min<int64_t>(t, 3)); }, 60, Verdict::Idle, 33, 33},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.name);
    const auto t0 = SendPace::Clock::now();
    // Bytes the kernel took for the connection before this answer.
    constexpr uint64_t kBefore = 5000;
    SendPace pace;
    if (r.rated) pace.RateFrom(kBefore);
    pace.Begin(t0, kBefore + r.taken(0));
    const SendPace::Limits l{limits.idle, r.rated ? limits.min_rate : 0, limits.grace};
    Verdict got = Verdict::Ok;
    int64_t at = 0;
    for (int64_t t = 1; t <= r.run && got == Verdict::Ok; t++) {
      got = pace.Sample(t0 + std::chrono::seconds(t), kBefore + r.taken(t), l);
      at = t;
    }
    EXPECT_EQ(got, r.verdict) << "at second " << at;
    if (r.verdict != Verdict::Ok) {
      EXPECT_GE(at, r.earliest);
      EXPECT_LE(at, r.latest);
    }
  }
}

TEST(SendPace, SamplesOftenEnoughForItsLimits) {
  EXPECT_EQ(SendPace::Tick({30s, 240, 5s}, true), 1000ms);
  EXPECT_EQ(SendPace::Tick({30s, 20 << 10, 1s}, true), 250ms);
  EXPECT_EQ(SendPace::Tick({2s, 240, 5s}, false), 500ms);
  EXPECT_EQ(SendPace::Tick({1ms, 240, 1ms}, true), 10ms);
}

}  // namespace
}  // namespace brl::http
