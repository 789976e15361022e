// The decode budget: decodes that would pass it wait, a picture larger than
// all of it fails, and memory measured in a child process stays in bounds.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/decode.h"
#include "imaging/decode_budget.h"
#include "imaging/make_images.h"
#include "imaging/pipeline.h"
#include "support/child_process.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace brl::imaging {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(DecodeBudget, AJobThatWouldPassItWaitsForTheOthers) {
  DecodeBudget budget(100);
  BRL_ASSERT_OK(budget.Acquire(60));
  std::atomic<bool> got{false};
  std::atomic<pid_t> waiter{0};
  std::thread second([&] {
    waiter = brl::testing::ThreadId();
    BRL_ASSERT_OK(budget.Acquire(60));
    got = true;
  });
  // Asleep in its Acquire, unless it wrongly went ahead.
  EXPECT_TRUE(brl::testing::WaitUntil([&] { return got || (waiter && brl::testing::ThreadSleeps(waiter)); }));
  EXPECT_FALSE(got);                  // 120 would pass 100
  BRL_ASSERT_OK(budget.Acquire(40));  // what fits goes ahead
  budget.Release(60);
  budget.Release(40);
  second.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(budget.InFlight(), 60u);
}

TEST(DecodeBudget, APictureLargerThanTheWholeBudgetFailsAsTooLarge) {
  const testimg::Bytes png = testimg::PNG(2000, 2000, testimg::Solid(1, 2, 3), false);  // 16 MB at 4 bytes a pixel
  DecodeBudget small(10 * kMiB);
  {
    DecodeReservation r(small);
    auto img = DecodeGeneric(png);
    ASSERT_FALSE(img);
    EXPECT_TRUE(img.error().Is(ErrKind::TooLarge));
    EXPECT_EQ(img.error().message(),
              "image too large: decoding it needs 16 MB, more than the 10 MB that decoding may use");
    EXPECT_EQ(small.InFlight(), 0u);
  }
  {
    DecodeReservation r(small);
    auto fits = DecodeGeneric(testimg::PNG(1000, 1000, testimg::Solid(1, 2, 3), false));
    BRL_ASSERT_OK(fits);
    EXPECT_EQ(small.InFlight(), 4'000'000u);  // held while the picture lives
  }
  EXPECT_EQ(small.InFlight(), 0u);

  // Through the pipeline, with the process's budget lowered.
  brl::testing::TempDir dir;
  const std::string src = dir.path() + "/big.png", dst = dir.path() + "/out/big.png";
  testimg::WriteFile(src, png);
  SetDecodeBudget(10 * kMiB);
  auto st = ProcessAndSaveImage(src, dst);
  SetDecodeBudget(kDefaultDecodeBudget);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "image decode failed: image too large: decoding it needs 16 MB, more than the 10 MB that decoding may use");
  EXPECT_EQ(ProcessDecodeBudget().InFlight(), 0u);
  BRL_EXPECT_OK(ProcessAndSaveImage(src, dst));  // fits the default budget
  EXPECT_EQ(ProcessDecodeBudget().InFlight(), 0u);
}

// kB of a "Vm...:" line of /proc/self/status.
uint64_t StatusKB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1));
  return 0;
}

// The source's bytes are held beside the picture's; a picture that does not
// fit beside what is held now fails at once when the decode gives way, with
// the whole amount it needs to wait for.
TEST(DecodeBudget, TheSourceIsHeldBesideThePicture) {
  DecodeBudget budget(100);
  {
    DecodeReservation r(budget);
    BRL_ASSERT_OK(r.HoldSource(60));
    EXPECT_EQ(budget.InFlight(), 60u);
    BRL_ASSERT_OK(CheckDecodeSize(5, 2));  // 40 bytes beside the 60
    EXPECT_EQ(budget.InFlight(), 100u);
    auto more = CheckDecodeSize(3, 4);  // 48 beside 60: more than the budget
    ASSERT_FALSE(more);
    EXPECT_TRUE(more.error().Is(ErrKind::TooLarge)) << more.error().message();
    EXPECT_TRUE(r.Refused());
  }
  EXPECT_EQ(budget.InFlight(), 0u);

  BRL_ASSERT_OK(budget.Acquire(50));  // another decode
  DecodeReservation r(budget);
  r.GiveWayWhenShort(true);
  BRL_ASSERT_OK(r.HoldSource(20));
  EXPECT_FALSE(CheckDecodeSize(5, 2));  // 20 + 40 beside 50: not now
  EXPECT_EQ(r.Short(), 60u);
  EXPECT_FALSE(r.Refused());
  EXPECT_EQ(budget.InFlight(), 70u);  // nothing taken while it gives way
  std::atomic<bool> got{false};
  std::atomic<pid_t> waiting{0};
  std::thread waiter([&] {
    waiting = brl::testing::ThreadId();
    // A reservation is its thread's own: this thread only waits on the budget.
    BRL_EXPECT_OK(budget.Acquire(60));
    got = true;
  });
  EXPECT_TRUE(brl::testing::WaitUntil([&] { return got || (waiting && brl::testing::ThreadSleeps(waiting)); }));
  EXPECT_FALSE(got);
  r.Release();
  budget.Release(50);
  waiter.join();
  EXPECT_TRUE(got);
  budget.Release(60);
  BRL_ASSERT_OK(r.WaitForShort());
  EXPECT_EQ(budget.InFlight(), 60u);
  BRL_ASSERT_OK(r.HoldSource(20));
  BRL_ASSERT_OK(CheckDecodeSize(5, 2));  // what it waited for covers it
  EXPECT_EQ(budget.InFlight(), 60u);
}

struct BudgetFor {
  explicit BudgetFor(uint64_t bytes) { SetDecodeBudget(bytes); }
  ~BudgetFor() { SetDecodeBudget(kDefaultDecodeBudget); }
};

// The pipeline counts the file it reads and a progressive JPEG's
// coefficients: an uncompressed bitmap (here under a .jpg name) whose pixels
// alone would fit is refused when its file does not fit beside them.
TEST(DecodeBudget, ThePipelineCountsTheSourceAndTheCoefficients) {
  brl::testing::TempDir dir;
  const std::string bmp = dir.path() + "/bitmap.jpg";
  testimg::WriteFile(bmp, testimg::BMP24(1500, 1000, testimg::Solid(10, 20, 30)));  // 4.5 MB, 6 MB as pixels
  const std::string prog = dir.path() + "/progressive.jpg";
  // 4:4:4 at 2000 x 2000: 24 MB of coefficients, 6.25 MB of pixels at the scale of the box.
  testimg::WriteFile(prog, testimg::ProgressiveJPEG444(2000, 2000, testimg::Solid(200, 20, 30)));
  {
    BudgetFor budget(8 * kMiB);
    auto r = ProcessAndSaveImage(bmp, dir.path() + "/out/bitmap.jpg");
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().message(),
        "image decode failed: image too large: decoding it needs 11 MB, more than the 8 MB that decoding may use");
    EXPECT_FALSE(r.error().Is(ErrKind::Corrupt));
  }
  {
    BudgetFor budget(12 * kMiB);
    BRL_EXPECT_OK(ProcessAndSaveImage(bmp, dir.path() + "/out/bitmap.jpg"));
  }
  {
    BudgetFor budget(28 * kMiB);
    auto r = ProcessAndSaveImage(prog, dir.path() + "/out/progressive.jpg");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("more than the 28 MB that decoding may use"), std::string::npos)
        << r.error().message();
    EXPECT_FALSE(r.error().Is(ErrKind::Corrupt));
    auto full = DecodeJPEGFull(testimg::ReadFile(prog));
    BRL_EXPECT_OK(full);  // outside a reservation nothing counts
  }
  {
    BudgetFor budget(40 * kMiB);
    BRL_EXPECT_OK(ProcessAndSaveImage(prog, dir.path() + "/out/progressive.jpg"));
  }
  EXPECT_EQ(ProcessDecodeBudget().InFlight(), 0u);
}

// Four workers on a budget that has room for one picture beside its source
// at a time: each waits for room holding none of its memory, and all complete.
TEST(DecodeBudget, WorkersShortOfRoomWaitAndAllComplete) {
  brl::testing::TempDir dir;
  std::vector<std::string> srcs;
  for (int i = 0; i < 6; ++i) {
    srcs.push_back(dir.path() + "/b" + std::to_string(i) + ".bmp");
    testimg::WriteFile(srcs.back(), testimg::BMP24(1500, 1000, testimg::Solid(static_cast<uint8_t>(30 * i), 20, 30)));
  }
  BudgetFor budget(16 * kMiB);  // 10.5 MB each
  std::atomic<int> ok{0};
  std::vector<std::thread> ts;
  for (int w = 0; w < 4; ++w)
    ts.emplace_back([&, w] {
      for (size_t j = static_cast<size_t>(w); j < srcs.size(); j += 4)
        if (ProcessAndSaveImage(srcs[j], dir.path() + "/out/" + std::to_string(j) + ".bmp")) ++ok;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok, 6);
  EXPECT_EQ(ProcessDecodeBudget().InFlight(), 0u);
}

struct Measured {
  int ok = 0;
  uint64_t grownBytes = 0;  // peak resident size above the size at the start
};

// Runs the jobs on `workers` threads in a child process and measures there,
// so nothing else of this process counts.
Measured InChild(const std::vector<std::pair<std::string, std::string>>& jobs, int workers, uint64_t budget) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  brl::testing::ForkedStderr err;
  pid_t pid = ::fork();
  if (pid == 0) {
    err.InChild();
    ::close(fds[0]);
    SetDecodeBudget(budget);
    // Start the peak from here (Linux resets VmHWM on "5").
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t start = StatusKB("VmRSS");
    std::atomic<size_t> next{0};
    std::atomic<int> ok{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < workers; ++i)
      ts.emplace_back([&] {
        for (size_t j; (j = next++) < jobs.size();)
          if (ProcessAndSaveImage(jobs[j].first, jobs[j].second)) ++ok;
      });
    for (auto& t : ts) t.join();
    const uint64_t peak = std::max(StatusKB("VmHWM"), start);
    Measured r{ok.load(), (peak - start) * 1024};
    (void)!::write(fds[1], &r, sizeof r);
    ::_exit(0);
  }
  ::close(fds[1]);
  Measured r;
  if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  err.Check(status);
  return r;
}

TEST(DecodeBudget, ParallelDecodesStayWithinTheBudgetPlusOneWorker) {
  // 4000 x 3000 pictures: a small file each, 36 MB decoded (48 MB as the
  // budget counts them), above the size the allocator keeps for reuse.
  brl::testing::TempDir dir;
  std::vector<std::pair<std::string, std::string>> jobs;
  for (int i = 0; i < 6; ++i) {
    std::string src = dir.path() + "/p" + std::to_string(i) + ".png";
    testimg::WriteFile(src, testimg::PNG(4000, 3000, testimg::Solid(static_cast<uint8_t>(40 * i), 90, 30), false));
    jobs.emplace_back(src, dir.path() + "/out/p" + std::to_string(i) + ".png");
  }
  // One worker's working set: one picture alone.
  Measured one = InChild({jobs[0]}, 1, kDefaultDecodeBudget);
  ASSERT_EQ(one.ok, 1);
  ASSERT_GT(one.grownBytes, 30 * kMiB);  // the decoded picture shows in the measure

  const uint64_t budget = 100 * kMiB;  // two pictures at a time
  Measured all = InChild(jobs, 4, budget);
  EXPECT_EQ(all.ok, 6);  // every image completes
#if !defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's shadow memory grows with every byte touched, several
  // times the pictures themselves: the bound holds for the program as shipped.
  EXPECT_LT(all.grownBytes, budget + one.grownBytes)
      << "peak " << all.grownBytes / kMiB << " MB, budget " << budget / kMiB << " MB, one worker "
      << one.grownBytes / kMiB << " MB";
#endif
  for (const auto& [src, dst] : jobs) EXPECT_GT(testimg::ReadFile(dst).size(), 0u) << dst;
  std::cout << "[ figures  ] one picture alone: " << one.grownBytes / kMiB << " MB; six on four workers under "
            << budget / kMiB << " MB: peak " << all.grownBytes / kMiB << " MB\n";
}

}  // namespace
}  // namespace brl::imaging
