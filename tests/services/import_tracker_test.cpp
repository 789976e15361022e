#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "services/import_tracker.h"
#include "support/wait_until.h"

namespace brl::services {
namespace {

using brl::testing::WaitUntil;
using models::GlobalSystemStatus;
using models::ImportFileStatus;
using namespace std::chrono_literals;

// Records publications; the throttle's clock is ours to move.
struct Harness {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<GlobalSystemStatus> published;
  std::atomic<int64_t> fakeMs{0};
  bool fake = true;

  ImportTracker::PublishFn Publish() {
    return [this](const GlobalSystemStatus& s) {
      std::lock_guard lk(mu);
      published.push_back(s);
      cv.notify_all();
    };
  }
  ImportTracker::Options Opts() {
    ImportTracker::Options o;
    if (fake)
      o.now = [this] {
        return ImportTracker::Clock::time_point(std::chrono::hours(1) + std::chrono::milliseconds(fakeMs.load()));
      };
    return o;
  }
  size_t Count() {
    std::lock_guard lk(mu);
    return published.size();
  }
  GlobalSystemStatus Last() {
    std::lock_guard lk(mu);
    return published.back();
  }
  bool WaitFor(size_t n, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return published.size() >= n; });
  }
  void Advance(int64_t ms) { fakeMs += ms; }
};

std::vector<ImportFileStatus> files(std::initializer_list<std::string> rels) {
  std::vector<ImportFileStatus> out;
  for (const auto& r : rels) out.push_back({r, r, "pending"});
  return out;
}

std::vector<std::string> rels(const std::vector<ImportFileStatus>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.RelPath);
  return out;
}

TEST(ImportTracker, LeadingAndTrailingPublication) {
  Harness h;
  ImportTracker t(h.Publish(), h.Opts());
  t.StartNewJob(3);
  ASSERT_EQ(h.Count(), 1u);  // the first change is published at once
  EXPECT_EQ(h.Last().TotalQueued, 3);

  h.Advance(10);
  auto armed = std::chrono::steady_clock::now();
  t.AppendToJob(1);
  h.Advance(5);
  t.IncrementProgress();
  const size_t held = h.Count();
  // Held back: within 150 ms of the last publication, unless this machine
  // stalled past the armed timer before the count was read.
  if (std::chrono::steady_clock::now() - armed < 140ms) {
    EXPECT_EQ(held, 1u);
  }

  ASSERT_TRUE(h.WaitFor(2));
  auto waited = std::chrono::steady_clock::now() - armed;
  EXPECT_GE(waited, 100ms);  // armed for 150 - 10 = 140 ms
  GlobalSystemStatus s = h.Last();
  EXPECT_EQ(s.TotalQueued, 4);  // carries both held-back changes
  EXPECT_EQ(s.Completed, 1);
  EXPECT_EQ(s.Progress, 25);
  ASSERT_TRUE(WaitUntil([&] { return !t.PublicationDueForTesting(); }));
  EXPECT_EQ(h.Count(), 2u);  // and only once

  h.Advance(1000);
  t.AppendToJob(1);
  EXPECT_EQ(h.Count(), 3u);  // quiet long enough: published at once again
  // The tracker's own status leaves the route-filled fields empty.
  s = h.Last();
  EXPECT_FALSE(s.IsMonitoring);
  EXPECT_FALSE(s.BatchActive);
  EXPECT_EQ(s.EngineStatus, "");
  EXPECT_TRUE(s.Files.empty());
}

TEST(ImportTracker, LateTrailingTimerIsNotDoubledByALeadingPublication) {
  // The case needs the second change before the real timer (140 ms) fires; a
  // machine that stalls past it gets another try.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Harness h;
    ImportTracker t(h.Publish(), h.Opts());
    t.StartNewJob(1);
    ASSERT_EQ(h.Count(), 1u);
    h.Advance(10);
    auto armed = std::chrono::steady_clock::now();
    t.AppendToJob(1);  // arms the trailing publication
    // The throttle's clock has moved past the interval, but the timer has not
    // fired yet (a loaded machine wakes it late): the change rides with it.
    h.Advance(1000);
    t.AppendToJob(1);
    const size_t before = h.Count();
    if (std::chrono::steady_clock::now() - armed >= 140ms) continue;
    EXPECT_EQ(before, 1u);
    ASSERT_TRUE(h.WaitFor(2));
    EXPECT_EQ(h.Last().TotalQueued, 3);
    ASSERT_TRUE(WaitUntil([&] { return !t.PublicationDueForTesting(); }));
    EXPECT_EQ(h.Count(), 2u);
    return;
  }
  FAIL() << "five tries in a row stalled past the 140 ms timer";
}

TEST(ImportTracker, LastStateAlwaysPublishedUnderConcurrentChanges) {
  Harness h;
  h.fake = false;
  ImportTracker t(h.Publish(), h.Opts());
  std::vector<ImportFileStatus> list;
  for (int i = 0; i < 200; ++i) list.push_back({std::to_string(i), std::to_string(i), "pending"});
  t.StartNewJobWithFiles(list, "/src", ".", 7);
  std::vector<std::thread> ths;
  for (int w = 0; w < 4; ++w)
    ths.emplace_back([&, w] {
      for (int i = w; i < 200; i += 4) {
        t.SetFileStatus(std::to_string(i), "processing");
        t.SetFileStatus(std::to_string(i), i % 10 == 0 ? "error" : "completed");
        t.IncrementProgress();
      }
    });
  for (auto& th : ths) th.join();
  size_t n = h.Count();
  // Up to one trailing publication is still due; wait for it to land.
  (void)WaitUntil([&] { return h.Last().Completed == 200; }, 3s);
  GlobalSystemStatus s = h.Last();
  EXPECT_EQ(s.Completed, 200);
  EXPECT_EQ(s.Progress, 100);
  EXPECT_EQ(s.ErrorCount, 20);
  EXPECT_EQ(s.SucceededCount, 180);
  EXPECT_EQ(s.ErrorFiles.size(), 20u);
  EXPECT_LE(h.Count(), n + 1);
  EXPECT_LT(h.Count(), 100u);  // 1200 changes, throttled
}

TEST(ImportTracker, UnknownPathOrSameStatusChangesNothing) {
  Harness h;
  ImportTracker t(h.Publish(), h.Opts());
  t.StartNewJobWithFiles(files({"a", "b"}), "/in", "target", 3);
  ASSERT_EQ(h.Count(), 1u);
  h.Advance(1000);
  t.SetFileStatus("nope", "completed");
  t.SetFileStatus("a", "pending");
  EXPECT_EQ(h.Count(), 1u);
  EXPECT_TRUE(t.GetSnapshot().recentFiles.empty());
  t.SetFileStatus("a", "processing");
  EXPECT_EQ(h.Count(), 2u);

  // A job without a list ignores every status.
  h.Advance(1000);
  t.StartNewJob(1);
  size_t c = h.Count();
  h.Advance(1000);
  t.SetFileStatus("a", "completed");
  EXPECT_EQ(h.Count(), c);
}

TEST(ImportTracker, CountersFollowStatuses) {
  ImportTracker t;  // no publish function: never publishes, still tracks
  t.StartNewJobWithFiles(files({"a", "b", "c"}), "/in", ".", 1);
  t.SetFileStatus("a", "error");
  auto s = t.GetSnapshot();
  EXPECT_EQ(s.errors, 1);
  EXPECT_EQ(rels(s.errorFiles), (std::vector<std::string>{"a"}));
  t.SetFileStatus("c", "error");
  EXPECT_EQ(rels(t.GetSnapshot().errorFiles), (std::vector<std::string>{"a", "c"}));  // in list order
  t.SetFileStatus("a", "processing");
  s = t.GetSnapshot();
  EXPECT_EQ(s.errors, 1);
  EXPECT_EQ(rels(s.errorFiles), (std::vector<std::string>{"c"}));
  t.SetFileStatus("a", "completed");
  t.SetFileStatus("b", "duplicate");
  s = t.GetSnapshot();
  EXPECT_EQ(s.succeeded, 1);
  EXPECT_EQ(s.duplicates, 1);
  EXPECT_EQ(s.errors, 1);
  EXPECT_EQ(t.GetFiles()[0].Status, "completed");
  EXPECT_EQ(t.GetFiles()[1].Status, "duplicate");
}

// A new job's counters and failed list start empty, whatever statuses its
// entries carry; the previous job's counts are gone too.
TEST(ImportTracker, NewJobWithFilesStartsAtZero) {
  Harness h;
  ImportTracker t(h.Publish(), h.Opts());
  t.StartNewJobWithFiles(files({"old"}), "", ".", 0);
  h.Advance(1000);
  t.SetFileStatus("old", "error");
  ASSERT_EQ(h.Last().ErrorCount, 1);
  h.Advance(1000);
  t.StartNewJobWithFiles({{"a", "a", "completed"}, {"b", "b", "duplicate"}, {"c", "c", "error"}, {"d", "d", "pending"}},
                         "/in", ".", 2);
  auto s = t.GetSnapshot();
  EXPECT_EQ(s.total, 4);
  EXPECT_EQ(s.completed, 0);
  EXPECT_EQ(s.succeeded, 0);
  EXPECT_EQ(s.duplicates, 0);
  EXPECT_EQ(s.errors, 0);
  EXPECT_TRUE(s.errorFiles.empty());
  EXPECT_TRUE(s.recentFiles.empty());
  GlobalSystemStatus p = h.Last();
  EXPECT_EQ(p.TotalQueued, 4);
  EXPECT_EQ(p.SucceededCount + p.DuplicateCount + p.ErrorCount, 0);
  EXPECT_TRUE(p.ErrorFiles.empty());
  // The list itself is kept as given.
  EXPECT_EQ(t.GetFiles()[2].Status, "error");
  t.SetFileStatus("d", "completed");
  EXPECT_EQ(t.GetSnapshot().succeeded, 1);
}

TEST(ImportTracker, RecentFilesKeepsEightNewestOncePerPath) {
  ImportTracker t;
  t.StartNewJobWithFiles(files({"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"}), "", ".", 0);
  for (int i = 1; i <= 9; ++i) t.SetFileStatus("f" + std::to_string(i), "processing");
  EXPECT_EQ(rels(t.GetSnapshot().recentFiles),
            (std::vector<std::string>{"f9", "f8", "f7", "f6", "f5", "f4", "f3", "f2"}));
  t.SetFileStatus("f5", "completed");
  auto recent = t.GetSnapshot().recentFiles;
  EXPECT_EQ(rels(recent), (std::vector<std::string>{"f5", "f9", "f8", "f7", "f6", "f4", "f3", "f2"}));
  EXPECT_EQ(recent[0].Status, "completed");
}

TEST(ImportTracker, DuplicateRelativePathsLaterEntryWins) {
  ImportTracker t;
  t.StartNewJobWithFiles({{"x", "same", "pending"}, {"y", "same", "pending"}}, "", ".", 0);
  t.SetFileStatus("same", "error");
  auto fs = t.GetFiles();
  EXPECT_EQ(fs[0].Status, "pending");
  EXPECT_EQ(fs[1].Status, "error");
}

TEST(ImportTracker, ProgressPercentAndOvershoot) {
  Harness h;
  ImportTracker t(h.Publish(), h.Opts());
  t.StartNewJob(3);
  const int64_t want[] = {33, 66, 100, 100};
  for (int i = 0; i < 4; ++i) {
    h.Advance(1000);
    size_t before = h.Count();
    auto p = t.IncrementProgress();
    EXPECT_EQ(p.completed, std::min(i + 1, 3));
    EXPECT_EQ(p.total, 3);
    EXPECT_EQ(p.percent, want[i]);
    EXPECT_EQ(h.Count(), before + 1);  // published also when nothing changed
  }
  EXPECT_EQ(ImportTracker::Percent(1, 0), 0);
  EXPECT_EQ(ImportTracker::Percent(5, -1), 0);
}

TEST(ImportTracker, ResetIfDoneOnlyClearsAFinishedJob) {
  Harness h;
  ImportTracker t(h.Publish(), h.Opts());
  h.Advance(1000);
  t.ResetIfDone();  // idle
  EXPECT_EQ(h.Count(), 0u);

  t.StartNewJobWithFiles(files({"a", "b", "c", "d", "e"}), "/cards", "Session 1", 9);
  t.SetFileStatus("a", "error");
  t.IncrementProgress();
  t.IncrementProgress();
  ASSERT_TRUE(h.WaitFor(2));  // the held-back changes have landed
  h.Advance(1000);
  size_t c = h.Count();
  t.ResetIfDone();  // running, 2 of 5
  ASSERT_TRUE(WaitUntil([&] { return !t.PublicationDueForTesting(); }));
  EXPECT_EQ(h.Count(), c);
  EXPECT_EQ(t.GetSnapshot().completed, 2);

  for (int i = 0; i < 3; ++i) t.IncrementProgress();
  ASSERT_TRUE(h.WaitFor(c + 2));  // the first at once, the rest trailing
  h.Advance(1000);
  c = h.Count();
  t.ResetIfDone();
  EXPECT_EQ(h.Count(), c + 1);
  EXPECT_EQ(h.Last().TotalQueued, 0);
  auto s = t.GetSnapshot();
  EXPECT_EQ(s.total, 0);
  EXPECT_EQ(s.completed, 0);
  EXPECT_EQ(s.errors, 0);
  EXPECT_TRUE(s.recentFiles.empty());
  EXPECT_TRUE(s.errorFiles.empty());
  EXPECT_TRUE(t.GetFiles().empty());
  auto ctx = t.GetLastImportContext();
  EXPECT_EQ(ctx.sourceDir, "/cards");
  EXPECT_EQ(ctx.targetDir, "Session 1");
  EXPECT_EQ(ctx.eventID, 9);
}

TEST(ImportTracker, MonitorJobKeepsTheLastImportContext) {
  ImportTracker t;
  t.StartNewJobWithFiles(files({"a"}), "/cards", "Round 2", 4);
  t.SetFileStatus("a", "error");
  t.StartNewJob(1);
  t.AppendToJob(1);
  auto s = t.GetSnapshot();
  EXPECT_EQ(s.total, 2);
  EXPECT_EQ(s.errors, 0);
  EXPECT_TRUE(s.errorFiles.empty());
  EXPECT_TRUE(t.GetFiles().empty());
  auto ctx = t.GetLastImportContext();
  EXPECT_EQ(ctx.sourceDir, "/cards");
  EXPECT_EQ(ctx.targetDir, "Round 2");
  EXPECT_EQ(ctx.eventID, 4);
  // A browser upload (no source folder) replaces it.
  t.StartNewJobWithFiles(files({"b"}), "", ".", 0);
  EXPECT_EQ(t.GetLastImportContext().sourceDir, "");
  EXPECT_EQ(t.GetLastImportContext().targetDir, ".");
}

TEST(ImportTracker, BroadcastCurrentStateRepublishes) {
  Harness h;
  ImportTracker t(h.Publish(), h.Opts());
  t.StartNewJob(2);
  h.Advance(1000);
  t.BroadcastCurrentState();
  ASSERT_EQ(h.Count(), 2u);
  EXPECT_EQ(h.Last().TotalQueued, 2);
}

// A monitor job has no list: its failures join the job with their reasons,
// a retry that works takes them out again, and the finished job stays on
// show while any failed. A job with a list counts only its own entries.
// A monitor job counts its successes and duplicates as a list counts them:
// each joins the job as an entry of its own; a late outcome of no job is dropped.
TEST(ImportTracker, AJobWithoutAListCountsItsSuccesses) {
  ImportTracker t;
  t.FinishFile("late.jpg", models::kFileCompleted);  // idle: nothing to join
  EXPECT_EQ(t.GetSnapshot().succeeded, 0);
  EXPECT_TRUE(t.GetFiles().empty());

  t.StartNewJob(1);
  t.AppendToJob(3);
  t.FinishFile("Day1/a.jpg", models::kFileCompleted);
  t.FinishFile("b.jpg", models::kFileCompleted);
  t.FinishFile("c.jpg", models::kFileDuplicate);
  t.FailFile("d.jpg", "Not a readable photo (damaged, or not an image)", "image decode failed: bad data");
  t.FinishFile("b.jpg", models::kFileCompleted);  // told twice: counted once
  for (int i = 0; i < 4; ++i) t.IncrementProgress();
  auto s = t.GetSnapshot();
  EXPECT_EQ(s.succeeded, 2);
  EXPECT_EQ(s.duplicates, 1);
  EXPECT_EQ(s.errors, 1);
  ASSERT_EQ(s.errorFiles.size(), 1u);
  EXPECT_EQ(s.errorFiles[0].Reason, "Not a readable photo (damaged, or not an image)");
  EXPECT_EQ(s.errorFiles[0].Detail, "image decode failed: bad data");
  ASSERT_EQ(s.recentFiles.size(), 4u);
  EXPECT_EQ(s.recentFiles[0].RelPath, "d.jpg");
  EXPECT_EQ(s.recentFiles[3].RelPath, "Day1/a.jpg");
  EXPECT_EQ(s.recentFiles[3].Status, "completed");

  // A job with a list counts only its own entries.
  t.StartNewJobWithFiles({{"x.jpg", "x.jpg", "pending"}}, "/src", ".", 0);
  t.FinishFile("other.jpg", models::kFileCompleted);
  t.FinishFile("x.jpg", models::kFileCompleted);
  EXPECT_EQ(t.GetSnapshot().succeeded, 1);
  EXPECT_EQ(t.GetFiles().size(), 1u);
}

TEST(ImportTracker, FailuresOfAJobWithoutAListAreListedWithTheirReasons) {
  ImportTracker t;
  t.FailFile("late.jpg", "no job");  // idle: nothing to join
  EXPECT_EQ(t.GetSnapshot().errors, 0);
  EXPECT_TRUE(t.GetFiles().empty());

  t.StartNewJob(1);
  t.AppendToJob(2);
  EXPECT_FALSE(t.HasFileList());
  t.FailFile("Day1/a.jpg", "failed to write temp file: No space left on device");
  t.FailFile("b.jpg", "image decode failed: bad data");
  for (int i = 0; i < 3; ++i) t.IncrementProgress();
  auto s = t.GetSnapshot();
  EXPECT_EQ(s.errors, 2);
  ASSERT_EQ(s.errorFiles.size(), 2u);
  EXPECT_EQ(s.errorFiles[0].RelPath, "Day1/a.jpg");
  EXPECT_EQ(s.errorFiles[0].Name, "a.jpg");
  EXPECT_EQ(s.errorFiles[0].Reason, "failed to write temp file: No space left on device");
  EXPECT_EQ(s.errorFiles[1].Reason, "image decode failed: bad data");

  t.ResetIfDoneWithoutFailures();  // failures stay on show
  EXPECT_EQ(t.GetSnapshot().total, 3);

  // Tried again: the one that works leaves the failed list, its reason with it.
  t.SetFileStatus("Day1/a.jpg", models::kFileProcessing);
  t.SetFileStatus("Day1/a.jpg", models::kFileCompleted);
  t.FailFile("b.jpg", "image decode failed: still bad");
  s = t.GetSnapshot();
  EXPECT_EQ(s.errors, 1);
  ASSERT_EQ(s.errorFiles.size(), 1u);
  EXPECT_EQ(s.errorFiles[0].Reason, "image decode failed: still bad");
  EXPECT_EQ(s.recentFiles.front().RelPath, "b.jpg");
  EXPECT_EQ(s.recentFiles[1].Reason, "");
  t.SetFileStatus("b.jpg", models::kFileDuplicate);
  t.ResetIfDoneWithoutFailures();
  EXPECT_EQ(t.GetSnapshot().total, 0);

  // A job with a list: its entries fail with reasons, strangers are ignored.
  t.StartNewJobWithFiles(files({"x.jpg"}), "/cards", ".", 1);
  EXPECT_TRUE(t.HasFileList());
  t.FailFile("stranger.jpg", "of an earlier job");
  t.SetFileStatus("x.jpg", models::kFileError, "open file failed: gone");
  s = t.GetSnapshot();
  EXPECT_EQ(s.errors, 1);
  ASSERT_EQ(s.errorFiles.size(), 1u);
  EXPECT_EQ(s.errorFiles[0].Reason, "open file failed: gone");
  EXPECT_EQ(t.GetFiles().size(), 1u);
}

// A further listed job joins the running one of its event, or one that still
// shows failed files; a finished clean job, another event's or a monitor's is
// replaced. Files of one relative path into two targets stay two entries.
TEST(ImportTracker, AFurtherListedJobJoinsTheRunningOneOfItsEvent) {
  auto in = [](std::string target, std::initializer_list<std::string> rels) {
    auto list = files(rels);
    for (auto& f : list) f.Target = target;
    return list;
  };
  struct Case {
    const char* name;
    std::function<void(ImportTracker&)> before;  // the first job, a.jpg and b.jpg into "A"
    int64_t event;
    bool joins;
  };
  const Case cases[] = {
      {"running", [](ImportTracker&) {}, 5, true},
      {"finished with a failure",
       [](ImportTracker& t) {
         t.SetFileStatus("A/a.jpg", models::kFileCompleted);
         t.FailFile("A/b.jpg", "damaged");
         t.IncrementProgress();
         t.IncrementProgress();
       },
       5, true},
      {"finished clean",
       [](ImportTracker& t) {
         t.SetFileStatus("A/a.jpg", models::kFileCompleted);
         t.SetFileStatus("A/b.jpg", models::kFileCompleted);
         t.IncrementProgress();
         t.IncrementProgress();
       },
       5, false},
      {"another event's", [](ImportTracker&) {}, 6, false},
      {"a monitor batch after it", [](ImportTracker& t) { t.StartNewJob(1); }, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportTracker t;
    t.StartNewJobWithFiles(in("A", {"a.jpg", "b.jpg"}), "", "A", 5);
    c.before(t);
    EXPECT_EQ(t.JoinOrStartListedJob(in("B", {"a.jpg"}), "/cards", "B", c.event), c.joins);
    EXPECT_EQ(t.GetLastImportContext().sourceDir, "/cards");
    const auto s = t.GetSnapshot();
    EXPECT_EQ(s.total, c.joins ? 3 : 1);
    EXPECT_EQ(t.GetFiles().size(), c.joins ? 3u : 1u);
    // Keyed by the target: the second a.jpg is told apart from the first.
    const std::string first = t.GetFiles().front().Status;
    t.SetFileStatus("B/a.jpg", models::kFileCompleted);
    EXPECT_EQ(t.GetFiles().back().Status, models::kFileCompleted);
    if (c.joins) {
      EXPECT_EQ(t.GetFiles().front().Status, first);
    }
  }
  EXPECT_EQ(ImportTracker::KeyOf(".", "x/a.jpg"), "x/a.jpg");
  EXPECT_EQ(ImportTracker::KeyOf("", "a.jpg"), "a.jpg");
  EXPECT_EQ(ImportTracker::KeyOf("T", "x/a.jpg"), "T/x/a.jpg");
}

}  // namespace
}  // namespace brl::services
