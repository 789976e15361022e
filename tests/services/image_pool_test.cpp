#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/files.h"
#include "db/database.h"
#include "db/schema.h"
#include "imaging/decode_budget.h"
#include "imaging/encode.h"
#include "imaging/make_images.h"
#include "logging/log.h"
#include "services/image_pool.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace brl::services {
namespace {

using namespace std::chrono_literals;
using brl::testing::WaitUntil;
namespace fs = std::filesystem;

// A processing step that waits for the test to open the gate.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::multiset<std::string> seen;
  std::set<std::string> failing;

  ImageProcessorWorkerPool::ProcessFn Fn() {
    return [this](const std::string& src, const std::string&) -> Status {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return open; });
      seen.insert(src);
      if (failing.count(src)) return Fail("image decode failed: test");
      return Ok();
    };
  }
  void Open() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
  size_t Seen() {
    std::lock_guard lk(mu);
    return seen.size();
  }
};

// The queue's bound as a producer meets it, on a pool whose workers take no
// job now: bound jobs of a spare event go in at once and the next one waits
// for room. Ending that event then counts them all as failed, the waiting one
// included, and leaves the queue empty.
void ExpectQueueHolds(ImageProcessorWorkerPool& pool, size_t bound) {
  constexpr int64_t kSpareEvent = 990001;
  std::atomic<size_t> returned{0};
  std::thread producer([&] {
    for (size_t i = 0; i <= bound; ++i) {
      ImageProcessJob job;
      job.SrcPath = "bound-" + std::to_string(i);
      job.EventID = kSpareEvent;
      pool.Enqueue(std::move(job));
      ++returned;
    }
  });
  EXPECT_TRUE(WaitUntil([&] { return pool.WaitersForTesting().waitingForRoom == 1 || returned.load() > bound; }, 60s));
  EXPECT_EQ(pool.WaitersForTesting().waitingForRoom, 1u);
  EXPECT_EQ(returned.load(), bound);
  EXPECT_EQ(pool.QueueLengthForTesting(), bound);
  pool.EndEvent(kSpareEvent);
  producer.join();
  EXPECT_EQ(returned.load(), bound + 1);
  EXPECT_EQ(pool.QueueLengthForTesting(), 0u);
  pool.ReopenEvent(kSpareEvent);
}

TEST(ImagePool, MoreJobsThanTheQueueHoldsNoneDroppedProducersWait) {
  Gate gate;
  ImageProcessorWorkerPool::Options opt;
  opt.capacity = 5;
  opt.process = gate.Fn();
  ImageProcessorWorkerPool pool(2, opt);
  pool.Start();
  auto tracker = std::make_shared<ImportTracker>();
  const int kJobs = 40;
  std::vector<models::ImportFileStatus> list;
  for (int i = 0; i < kJobs; ++i) list.push_back({std::to_string(i), std::to_string(i), "pending"});
  tracker->StartNewJobWithFiles(list, "/cards", ".", 0);
  for (int i = 0; i < kJobs; i += 7) gate.failing.insert("src" + std::to_string(i));

  std::atomic<int> queued{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 2; ++p)
    producers.emplace_back([&, p] {
      for (int i = p; i < kJobs; i += 2) {
        ImageProcessJob job;
        job.SrcPath = "src" + std::to_string(i);
        job.DstPath = "dst" + std::to_string(i);
        job.Tracker = tracker;
        job.FileKey = std::to_string(i);
        tracker->SetFileStatus(job.FileKey, "processing");
        pool.Enqueue(std::move(job));
        ++queued;
      }
    });

  // Two jobs are held by the workers, five fill the queue, the producers wait.
  ASSERT_TRUE(WaitUntil([&] { return pool.QueueLengthForTesting() == 5 && queued.load() == 7; }));
  EXPECT_TRUE(WaitUntil([&] { return pool.WaitersForTesting().waitingForRoom == 2; }));
  EXPECT_EQ(queued.load(), 7);
  EXPECT_EQ(pool.QueueLengthForTesting(), 5u);

  gate.Open();
  for (auto& p : producers) p.join();
  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().completed == kJobs; }));
  EXPECT_EQ(gate.Seen(), static_cast<size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(gate.seen.count("src" + std::to_string(i)), 1u) << i;
  auto s = tracker->GetSnapshot();
  EXPECT_EQ(s.errors, static_cast<int64_t>(gate.failing.size()));  // failures count as progress too
  EXPECT_EQ(s.succeeded, kJobs - static_cast<int64_t>(gate.failing.size()));
  EXPECT_EQ(s.percent, 100);
}

TEST(ImagePool, TemporarySourceIsDeletedWhateverTheOutcome) {
  const brl::testing::TempDir dirTmp("pool-tmp");
  std::string dir = dirTmp.path();
  Gate gate;
  gate.open = true;
  std::string good = dir + "/upload-1", bad = dir + "/upload-2", kept = dir + "/kept";
  for (const auto& p : {good, bad, kept}) testimg::WriteFile(p, {1, 2, 3});
  gate.failing.insert(bad);
  ImageProcessorWorkerPool::Options opt;
  opt.process = gate.Fn();
  ImageProcessorWorkerPool pool(1, opt);
  pool.Start();
  auto tracker = std::make_shared<ImportTracker>();
  tracker->StartNewJobWithFiles({{"a", "a", "processing"}, {"b", "b", "processing"}, {"c", "c", "processing"}}, "", ".",
                                0);
  pool.Enqueue({good, dir + "/g.jpg", tracker, 0, "", nullptr, "a", true});
  pool.Enqueue({bad, dir + "/b.jpg", tracker, 0, "", nullptr, "b", true});
  pool.Enqueue({kept, dir + "/k.jpg", tracker, 0, "", nullptr, "c", false});
  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().completed == 3; }));
  EXPECT_FALSE(fs::exists(good));
  EXPECT_FALSE(fs::exists(bad));
  EXPECT_TRUE(fs::exists(kept));
  auto files = tracker->GetFiles();
  EXPECT_EQ(files[0].Status, "completed");
  EXPECT_EQ(files[1].Status, "error");
  fs::remove_all(dir);
}

TEST(ImagePool, DrainEventDropsItsQueuedJobsAndWaitsForItsRunningOne) {
  const brl::testing::TempDir dirTmp("pool-drain");
  std::string dir = dirTmp.path();
  Gate gate;
  std::string running = dir + "/running", queued = dir + "/queued", other = dir + "/other";
  for (const auto& p : {running, queued, other}) testimg::WriteFile(p, {1, 2, 3});
  ImageProcessorWorkerPool::Options opt;
  opt.process = gate.Fn();
  ImageProcessorWorkerPool pool(1, opt);
  pool.Start();
  auto tracker = std::make_shared<ImportTracker>();
  tracker->StartNewJobWithFiles({{"r", "r", "processing"}, {"q", "q", "processing"}}, "", ".", 0);
  pool.Enqueue({running, dir + "/r.jpg", tracker, 5, "S", nullptr, "r", true});
  ASSERT_TRUE(WaitUntil([&] { return pool.QueueLengthForTesting() == 0; }));  // the worker holds it
  pool.Enqueue({queued, dir + "/q.jpg", tracker, 5, "S", nullptr, "q", true});
  pool.Enqueue({other, dir + "/o.jpg", nullptr, 6, "S", nullptr, "", false});
  std::atomic<bool> drained{false};
  std::thread t([&] {
    pool.DrainEvent(5);
    drained = true;
  });
  // The queued job of event 5 is gone at once, its temporary source too; event 6 stays queued.
  ASSERT_TRUE(WaitUntil([&] { return pool.QueueLengthForTesting() == 1 && !fs::exists(queued); }));
  EXPECT_EQ(tracker->GetFiles()[1].Status, "error");
  // Asleep until the running job ends, unless it wrongly returned at once.
  EXPECT_TRUE(WaitUntil([&] { return drained || pool.WaitersForTesting().draining == 1; }));
  EXPECT_FALSE(drained) << "returned while a job of the event was running";
  gate.Open();
  t.join();
  EXPECT_TRUE(drained);
  EXPECT_EQ(tracker->GetSnapshot().completed, 2);
  ASSERT_TRUE(WaitUntil([&] { return gate.Seen() == 2; }));
  EXPECT_EQ(gate.seen.count(queued), 0u);
  EXPECT_EQ(gate.seen.count(other), 1u);
  fs::remove_all(dir);
}

struct StatsDB {
  brl::testing::TempDir dirTmp{"pool-stats"};
  std::string dir = dirTmp.path();
  db::DB handle = db::Database::Open(dir + "/app.db");
  ImportRepoPtr repo = std::make_shared<repo::ImportEventRepo>(handle);
  std::atomic<int> writes{0};
  StatsDB() {
    for (size_t i = 0; i < db::schema::kTables.size(); ++i) {
      if (db::schema::kTables[i] == "import_events") {
        BRL_EXPECT_OK(handle->Exec(db::schema::kCreateTables[i]));
      }
    }
  }
  ~StatsDB() {
    handle->Close();
    fs::remove_all(dir);
  }
};

// A close during a card dump: two producers wait for room in a full queue,
// each inside its admission as the doors queue. The event's end drops what
// is queued, fails what the producers hold, and waits for the running photo
// only, not for room to be made for them one photo at a time.
TEST(ImagePool, TheEventsEndDoesNotWaitForProducersHeldByAFullQueue) {
  std::atomic<int> processed{0};
  ImageProcessorWorkerPool::Options opt;
  opt.capacity = 2;
  opt.process = [&](const std::string&, const std::string&) -> Status {
    std::this_thread::sleep_for(400ms);  // one photo's work, the unit the end's bound is measured in
    ++processed;
    return Ok();
  };
  ImageProcessorWorkerPool pool(1, opt);
  pool.Start();
  auto tracker = std::make_shared<ImportTracker>();
  auto job = [&](int64_t event, const std::string& key) {
    ImageProcessJob j;
    j.SrcPath = "/nowhere/" + key;
    j.DstPath = "/nowhere/copy-" + key;
    j.EventID = event;
    j.Tracker = tracker;
    j.FileKey = key;
    return j;
  };
  std::vector<models::ImportFileStatus> files;
  for (const char* k : {"m.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg"})
    files.push_back({k, k, models::kFilePending});
  tracker->StartNewJobWithFiles(files, "/cards", "", 9);

  // One photo's time on this machine, now.
  auto t0 = std::chrono::steady_clock::now();
  pool.Enqueue(job(8, "m.jpg"));
  ASSERT_TRUE(WaitUntil([&] { return processed == 1; }, 60s));
  const auto photo = std::chrono::steady_clock::now() - t0;

  pool.Enqueue(job(9, "p1.jpg"));
  ASSERT_TRUE(WaitUntil([&] { return pool.QueueLengthForTesting() == 0; }, 60s));  // p1 running
  pool.Enqueue(job(9, "p2.jpg"));
  pool.Enqueue(job(9, "p3.jpg"));  // the queue is full
  std::atomic<int> waiting{0}, returned{0};
  auto producer = [&](const char* key) {
    return std::thread([&, key] {
      ++waiting;
      EXPECT_TRUE(pool.Admit(9, [&] { pool.Enqueue(job(9, key)); }));
      ++returned;
    });
  };
  std::thread a = producer("p4.jpg"), b = producer("p5.jpg");
  ASSERT_TRUE(WaitUntil([&] { return waiting == 2 && pool.WaitersForTesting().waitingForRoom == 2; }, 60s))
      << "both in their wait for room";
  EXPECT_EQ(returned, 0);

  t0 = std::chrono::steady_clock::now();
  pool.EndEvent(9);
  const auto took = std::chrono::steady_clock::now() - t0;
  a.join();
  b.join();
  const auto bound = std::max<std::chrono::steady_clock::duration>(2 * photo, brl::testing::WaitFloor(100ms));
  EXPECT_LT(took, bound) << "the end took " << std::chrono::duration<double>(took).count() << " s, one photo "
                         << std::chrono::duration<double>(photo).count() << " s";
  EXPECT_EQ(processed, 2) << "only the photo running at the end was made";
  EXPECT_EQ(returned, 2);
  EXPECT_EQ(pool.QueueLengthForTesting(), 0u);
  for (const auto& f : tracker->GetFiles()) {
    if (f.RelPath == "m.jpg" || f.RelPath == "p1.jpg") continue;
    EXPECT_EQ(f.Status, models::kFileError) << f.RelPath;
    EXPECT_EQ(f.Reason, "the event was closed before the photo was imported") << f.RelPath;
  }
  EXPECT_FALSE(pool.Admit(9, [] {}));
}

TEST(ImagePool, RealPhotosCountedAndFlushedWhenTheJobCompletes) {
  StatsDB d;
  ImportStats stats(std::chrono::hours(1),
                    [&](repo::ImportEventRepo& r, int64_t e, const std::string& s, int64_t c, const timefmt::Time& at) {
                      auto ok = r.RecordImagesCount(e, s, c, at);
                      ++d.writes;  // counted once the row is written
                      return ok;
                    });
  ImageProcessorWorkerPool::Options opt;
  opt.stats = &stats;
  ImageProcessorWorkerPool pool(DefaultWorkerCount(), opt);
  EXPECT_GE(pool.NumWorkers(), 4);
  ExpectQueueHolds(pool, 1000);  // not started: no worker takes a job
  pool.Start();

  std::string src = d.dir + "/cards", dst = d.dir + "/gallery";
  fs::create_directories(src);
  auto tracker = std::make_shared<ImportTracker>();
  std::vector<models::ImportFileStatus> list;
  for (int i = 0; i < 3; ++i) {
    std::string name = "IMG_" + std::to_string(i) + ".jpg";
    testimg::WriteFile(src + "/" + name, testimg::JPEG(1800, 1200, testimg::Solid(10, 20, 30)));
    list.push_back({name, "Round 1/" + name, "pending"});
  }
  testimg::WriteFile(src + "/broken.jpg", {0x00, 0x01});
  list.push_back({"broken.jpg", "Round 1/broken.jpg", "pending"});
  tracker->StartNewJobWithFiles(list, src, ".", 42);
  for (const auto& f : list)
    pool.Enqueue({src + "/" + f.Name, dst + "/" + f.RelPath, tracker, 42, "Round 1", d.repo, f.RelPath, false});

  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().completed == 4; }));
  ASSERT_TRUE(WaitUntil([&] { return d.writes.load() == 1; }));  // flushed by the last photo, not the 1 h timer
  EXPECT_EQ(d.repo->GetTotalForEvent(42).value_or(-1), 3);       // the failed photo is not counted
  for (int i = 0; i < 3; ++i) {
    std::string out = dst + "/Round 1/IMG_" + std::to_string(i) + ".jpg";
    EXPECT_TRUE(fs::exists(out)) << out;
    EXPECT_FALSE(fs::exists(files::GalleryTempPath(out)));
    EXPECT_EQ(testimg::DecodeJPEGRGB(testimg::ReadFile(out)).w, 1200);
  }
  EXPECT_FALSE(fs::exists(dst + "/Round 1/broken.jpg"));
  auto s = tracker->GetSnapshot();
  EXPECT_EQ(s.succeeded, 3);
  EXPECT_EQ(s.errors, 1);
  // A job with a file list stays visible after it finished: no delayed
  // reset holds the tracker once the jobs that did have let it go.
  ASSERT_TRUE(WaitUntil([&] { return tracker.use_count() == 1; })) << tracker.use_count();
  EXPECT_EQ(tracker->GetSnapshot().total, 4);
}

TEST(ImagePool, FinishedMonitorJobIsResetAfterTheDelay) {
  Gate gate;
  gate.open = true;
  ImageProcessorWorkerPool::Options opt;
  opt.process = gate.Fn();
  // Long enough that a loaded machine's poll still sees the finished batch first.
  opt.resetDelay = 1000ms;
  ImageProcessorWorkerPool pool(2, opt);
  pool.Start();
  auto tracker = std::make_shared<ImportTracker>();
  tracker->StartNewJob(1);
  tracker->AppendToJob(1);
  pool.Enqueue({"m1", "d1", tracker, 0, "", nullptr, "", false});
  pool.Enqueue({"m2", "d2", tracker, 0, "", nullptr, "", false});
  ASSERT_TRUE(WaitUntil([&] {
    auto s = tracker->GetSnapshot();
    return s.completed == 2 && s.total == 2;
  }));
  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().total == 0; }));
  // The one reset is counted armed, and run once its thread is through.
  EXPECT_TRUE(WaitUntil([&] { return pool.ResetsForTesting().due == 0; })) << pool.ResetsForTesting().due;
  EXPECT_EQ(pool.ResetsForTesting().armed, 1u);
}

TEST(ImagePool, ThrowingPhotoIsAFailureAndTheWorkerGoesOn) {
  auto sink = std::make_shared<brl::testing::LogCapture>();
  auto before = logging::Current();
  logging::SetLogger(
      std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{sink}, true, logging::Level::Info));
  ImageProcessorWorkerPool::Options opt;
  opt.process = [](const std::string& src, const std::string&) -> Status {
    if (src == "huge") throw std::bad_alloc();
    return Ok();
  };
  {
    ImageProcessorWorkerPool pool(1, opt);  // one worker: it must survive the throw
    pool.Start();
    auto tracker = std::make_shared<ImportTracker>();
    tracker->StartNewJobWithFiles({{"a", "a", "processing"}, {"b", "b", "processing"}, {"c", "c", "processing"}}, "",
                                  ".", 0);
    pool.Enqueue({"first", "d1", tracker, 0, "", nullptr, "a", false});
    pool.Enqueue({"huge", "d2", tracker, 0, "", nullptr, "b", false});
    pool.Enqueue({"last", "d3", tracker, 0, "", nullptr, "c", false});
    ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().completed == 3; }));
    auto files = tracker->GetFiles();
    EXPECT_EQ(files[0].Status, "completed");
    EXPECT_EQ(files[1].Status, "error");
    EXPECT_EQ(files[2].Status, "completed");
  }
  logging::SetLogger(before);
  int found = 0;
  for (const auto& l : sink->Lines()) {
    if (l.find("\"msg\":\"worker failed to process image\"") == std::string::npos) continue;
    ++found;
    EXPECT_NE(l.find("\"level\":\"ERROR\""), std::string::npos) << l;
    EXPECT_NE(l.find("\"worker\":1,\"src\":\"huge\",\"err\":\"image processing failed: std::bad_alloc\""),
              std::string::npos)
        << l;
  }
  EXPECT_EQ(found, 1);
}

// One worker, the real pipeline: sources that are no regular file, or too
// big, each fail at once with their reason, and the photo after them is made.
TEST(ImagePool, NonRegularSourcesFailAloneAndTheNextPhotoCompletes) {
  auto sink = std::make_shared<brl::testing::LogCapture>();
  auto before = logging::Current();
  logging::SetLogger(
      std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{sink}, true, logging::Level::Info));
  const brl::testing::TempDir dirTmp("pool-odd");
  std::string dir = dirTmp.path();
  std::string src = dir + "/cards", dst = dir + "/gallery";
  fs::create_directories(src + "/x.jpg");
  ASSERT_EQ(::mkfifo((src + "/fifo.jpg").c_str(), 0644), 0);
  testimg::WriteFile(src + "/big.jpg", testimg::JPEG(64, 48, testimg::Solid(1, 2, 3)));
  fs::resize_file(src + "/big.jpg", (uintmax_t{512} << 20) + 1);  // sparse
  testimg::WriteFile(src + "/good.jpg", testimg::JPEG(1800, 1200, testimg::Solid(10, 20, 30)));
  const std::vector<std::pair<std::string, std::string>> expect = {
      {"fifo.jpg", "not a regular file"},
      {"x.jpg", "not a regular file"},
      {"big.jpg", "larger than the limit"},
      {"good.jpg", ""},
  };
  {
    ImageProcessorWorkerPool pool(1);
    pool.Start();
    auto tracker = std::make_shared<ImportTracker>();
    std::vector<models::ImportFileStatus> list;
    for (const auto& [name, reason] : expect) list.push_back({name, name, "pending"});
    tracker->StartNewJobWithFiles(list, src, ".", 0);
    for (const auto& f : list) {
      tracker->SetFileStatus(f.RelPath, "processing");
      pool.Enqueue({src + "/" + f.Name, dst + "/" + f.Name, tracker, 0, "", nullptr, f.RelPath, false});
    }
    ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().completed == 4; }, 20s));
    auto files = tracker->GetFiles();
    for (size_t i = 0; i < expect.size(); ++i)
      EXPECT_EQ(files[i].Status, expect[i].second.empty() ? "completed" : "error") << files[i].Name;
    auto s = tracker->GetSnapshot();
    EXPECT_EQ(s.errors, 3);
    EXPECT_EQ(s.succeeded, 1);
  }
  logging::SetLogger(before);
  EXPECT_EQ(testimg::DecodeJPEGRGB(testimg::ReadFile(dst + "/good.jpg")).w, 1200);
  for (const auto& [name, reason] : expect) {
    if (reason.empty()) continue;
    EXPECT_FALSE(fs::exists(dst + "/" + name)) << name;
    int found = 0;
    for (const auto& l : sink->Lines())
      if (l.find("worker failed to process image") != std::string::npos &&
          l.find(src + "/" + name) != std::string::npos) {
        ++found;
        EXPECT_NE(l.find("\"err\":\"open file failed: open " + src + "/" + name + ": "), std::string::npos) << l;
        EXPECT_NE(l.find(reason), std::string::npos) << l;
      }
    EXPECT_EQ(found, 1) << name;
  }
  fs::remove_all(dir);
}

// Pool, tracker and statistics together: thousands of tiny photos from
// several producers through a small queue, while readers poll and republish.
// Every count is exact, the job completes, nothing deadlocks. (Also run under
// ThreadSanitizer: configure with -DBRINDLOW_SANITIZE=thread.)
TEST(ImagePool, ThousandsOfJobsFromSeveralProducersCountExactly) {
  auto sink = std::make_shared<brl::testing::LogCapture>();  // hundreds of failure lines
  auto before = logging::Current();
  logging::SetLogger(
      std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{sink}, true, logging::Level::Info));
  struct Restore {
    std::shared_ptr<logging::Logger> l;
    ~Restore() { logging::SetLogger(l); }
  } restore{before};
  StatsDB d;
  ImportStats stats(std::chrono::milliseconds(3));  // flush timers fire all through the run
  const int kProducers = 4, kPerProducer = 1500, kJobs = kProducers * kPerProducer;
  auto failing = [](int i) { return i % 13 == 0; };
  ImageProcessorWorkerPool::Options opt;
  opt.capacity = 32;
  opt.stats = &stats;
  opt.process = [&](const std::string& src, const std::string&) -> Status {
    if (failing(std::stoi(src))) return Fail("image decode failed: test");
    return Ok();
  };
  std::atomic<int64_t> published{0};
  std::atomic<int64_t> lastCompleted{0};
  auto tracker = std::make_shared<ImportTracker>([&](const models::GlobalSystemStatus& s) {
    ++published;
    lastCompleted = s.Completed;
  });
  std::vector<models::ImportFileStatus> list;
  for (int i = 0; i < kJobs; ++i) list.push_back({std::to_string(i), std::to_string(i), "pending"});
  tracker->StartNewJobWithFiles(list, "/cards", ".", 7);
  ImageProcessorWorkerPool pool(6, opt);
  pool.Start();

  std::atomic<bool> done{false};
  std::thread reader([&] {
    int64_t seen = 0;
    while (!done) {
      auto s = tracker->GetSnapshot();
      EXPECT_GE(s.completed, seen);  // progress never goes back
      EXPECT_LE(s.completed, s.total);
      EXPECT_LE(s.succeeded + s.errors, s.total);
      seen = s.completed;
      tracker->BroadcastCurrentState();
      (void)tracker->GetFiles();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = p; i < kJobs; i += kProducers) {
        std::string key = std::to_string(i);
        tracker->SetFileStatus(key, "processing");
        pool.Enqueue({key, "dst", tracker, 7, "Session " + std::to_string(i % 5), d.repo, key, false});
      }
    });
  for (auto& t : producers) t.join();
  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().completed == kJobs; }, 50s));
  done = true;
  reader.join();

  int expectErrors = 0;
  std::map<std::string, int64_t> perSession;
  for (int i = 0; i < kJobs; ++i) {
    if (failing(i)) ++expectErrors;
    else ++perSession["Session " + std::to_string(i % 5)];
  }
  auto s = tracker->GetSnapshot();
  EXPECT_EQ(s.total, kJobs);
  EXPECT_EQ(s.completed, kJobs);
  EXPECT_EQ(s.percent, 100);
  EXPECT_EQ(s.errors, expectErrors);
  EXPECT_EQ(s.succeeded, kJobs - expectErrors);
  EXPECT_EQ(static_cast<int>(s.errorFiles.size()), expectErrors);
  auto files = tracker->GetFiles();
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(files[i].Status, failing(i) ? "error" : "completed") << i;
  // The last photo's flush and any timer flush still writing land in the database.
  ASSERT_TRUE(WaitUntil([&] { return d.repo->GetTotalForEvent(7).value_or(-1) == kJobs - expectErrors; }, 10s))
      << d.repo->GetTotalForEvent(7).value_or(-1);
  std::map<std::string, int64_t> stored;
  ASSERT_TRUE(
      d.handle->Query("SELECT session_name, SUM(image_count) FROM import_events WHERE event_id = 7 "
                      "GROUP BY session_name",
                      {}, [&](const db::Row& r) {
                        stored[r.Text(0)] = r.Int(1);
                        return Ok();
                      }));
  EXPECT_EQ(stored, perSession);
  EXPECT_EQ(stats.PendingForTesting(7, "Session 0"), 0);
  // The final state is published (the trailing publication carries it).
  ASSERT_TRUE(WaitUntil([&] { return lastCompleted.load() == kJobs; }));
  EXPECT_LT(published.load(), 4 * kJobs);  // throttled, whatever the readers asked for
}

TEST(ImagePool, DefaultWorkerCountFollowsTheProcessorsWeMayUse) {
  // Checked on a thread of its own, whose processor mask the test narrows.
  int want = 0, got = 0;
  std::thread([&] {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    int avail = CPU_COUNT(&all);
    EXPECT_EQ(DefaultWorkerCount(), std::max(avail, 4));
    // Five processors (or all there are) show whether the mask is honoured above the floor of 4.
    cpu_set_t some;
    CPU_ZERO(&some);
    int k = 0;
    for (int c = 0; c < CPU_SETSIZE && k < 5; ++c)
      if (CPU_ISSET(c, &all)) CPU_SET(c, &some), ++k;
    ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
    want = std::max(k, 4);
    got = DefaultWorkerCount();
  }).join();
  EXPECT_EQ(got, want);
}

// Workers are never stopped, so they may still count and encode while the
// process exits: what they use must outlive the exit.
TEST(ImagePoolDeathTest, ExitWhileWorkersCountAndEncode) {
  // Forked (death tests run first, before other tests start threads), so the
  // child writes into this test's own database folder, which is removed here.
  GTEST_FLAG_SET(death_test_style, "fast");
  const brl::testing::TempDir dirTmp("pool-exit");
  std::string dir = dirTmp.path();
  EXPECT_EXIT(
      {
        db::DB handle = db::Database::Open(dir + "/app.db");
        for (size_t i = 0; i < db::schema::kTables.size(); ++i)
          if (db::schema::kTables[i] == "import_events" && !handle->Exec(db::schema::kCreateTables[i])) std::exit(2);
        auto repo = std::make_shared<repo::ImportEventRepo>(handle);
        std::atomic<int> rounds{0};
        for (int w = 0; w < 4; ++w)
          std::thread([&rounds, repo] {
            for (;;) {
              ImportStats::Global().Queue(repo, 1, "Round " + std::to_string(rounds % 7));
              auto scratch = imaging::GetPooledRGBA(64, 64);
              scratch.image.row(0)[0] = 1;
              scratch.release();
              ++rounds;
            }
          }).detach();
        while (rounds.load() < 4000) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(dir);
}

TEST(ImagePool, ProcessPoolIsCreatedOnce) {
  auto sink = std::make_shared<brl::testing::LogCapture>();
  auto before = logging::Current();
  logging::SetLogger(
      std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{sink}, true, logging::Level::Info));
  bool first = ImagePool() == nullptr;  // not on a repeated run of the tests
  InitImageProcessorPool(4);
  logging::SetLogger(before);
  int started = 0;
  for (const auto& l : sink->Lines())
    if (l.find("\"msg\":\"image processor worker pool started\",\"workers\":4") != std::string::npos) ++started;
  EXPECT_EQ(started, first ? 1 : 0);
  ImageProcessorWorkerPool* p = ImagePool();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->NumWorkers(), 4);
  InitImageProcessorPool(9);
  EXPECT_EQ(ImagePool(), p);

  // Its bound, met while its workers wait for the decode budget the test
  // holds whole; each then makes its photo.
  const brl::testing::TempDir dirTmp("pool-bound");
  const std::string photo = dirTmp.path() + "/held.jpg";
  testimg::WriteFile(photo, testimg::JPEG(64, 48, testimg::Solid(1, 2, 3)));
  auto& budget = imaging::ProcessDecodeBudget();
  const uint64_t whole = budget.Limit();
  ASSERT_TRUE(budget.TryAcquire(whole));
  auto tracker = std::make_shared<ImportTracker>();
  std::vector<models::ImportFileStatus> list;
  for (int i = 0; i < p->NumWorkers(); ++i) list.push_back({std::to_string(i), std::to_string(i), "pending"});
  tracker->StartNewJobWithFiles(list, dirTmp.path(), ".", 0);
  for (const auto& f : list)
    p->Enqueue({photo, dirTmp.path() + "/out-" + f.Name + ".jpg", tracker, 0, "", nullptr, f.RelPath, false});
  const bool held = WaitUntil([&] { return p->QueueLengthForTesting() == 0; });  // each worker holds one
  EXPECT_TRUE(held);
  if (held) ExpectQueueHolds(*p, 1000);
  budget.Release(whole);
  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().completed == p->NumWorkers(); }, 60s));
  EXPECT_EQ(tracker->GetSnapshot().succeeded, p->NumWorkers());
}

}  // namespace
}  // namespace brl::services
