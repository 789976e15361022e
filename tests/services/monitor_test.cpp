// The folder monitor over a real inotify watch of a temporary folder, with a
// real worker pool writing real gallery copies; the fake notifier only where
// the kernel cannot be made to misbehave (queue overflow).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/migrate.h"
#include "imaging/make_images.h"
#include "imaging/pipeline.h"
#include "logging/log.h"
#include "repo/photographer_repo.h"
#include "services/image_pool.h"
#include "services/import_names.h"
#include "services/monitor_service.h"
#include "support/fake_notifier.h"
#include "support/log_capture.h"
#include "support/session_counts.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace brl::services {
namespace {

using namespace std::chrono_literals;
using brl::testing::WaitUntil;
namespace fs = std::filesystem;

constexpr auto kLong = 30s;  // generous: a loaded two-core machine

const testimg::Bytes& Photo() {
  static const testimg::Bytes b = testimg::JPEG(320, 240, testimg::Solid(200, 40, 40));
  return b;
}

// Top half green, bottom half blue: a copy of a truncated file lacks the blue.
constexpr int kSplitW = 640, kSplitH = 480;
const testimg::Bytes& SplitPhoto() {
  static const testimg::Bytes b = testimg::JPEG(kSplitW, kSplitH, [](int x, int y, uint8_t p[4]) {
    p[0] = 0, p[1] = y < kSplitH / 2 ? 200 : 0, p[2] = y < kSplitH / 2 ? 0 : 200, p[3] = 255;
    if ((x / 8 + y / 8) % 2) p[0] = 90;  // detail, so the file is not tiny
  });
  return b;
}

void WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    ASSERT_GT(k, 0) << std::strerror(errno);
    p += k, n -= static_cast<size_t>(k);
  }
}

int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = std::make_shared<brl::testing::LogCapture>();
    logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{logs}, true,
                                                         logging::Level::Debug));
    root = rootTmp.path();
    watch = root + "/cards";
    images = root + "/static/img";
    staging = root + "/staging";
    for (const auto& d : {watch, images, staging}) fs::create_directories(d);
    database = db::Database::Open(root + "/app.db");
    db::MigrateOptions mo;
    mo.baseDir = root;
    mo.adminPassword = "test-admin-password";
    BRL_ASSERT_OK(db::RunMigrations(*database, mo));
    repo = std::make_shared<repo::ImportEventRepo>(database);

    // The tracker may outlive the test in the pool's delayed reset: it publishes into a shared record.
    tracker = std::make_shared<ImportTracker>([rec = published](const models::GlobalSystemStatus& s) {
      std::lock_guard lk(rec->mu);
      rec->statuses.push_back(s);
    });
    ImageProcessorWorkerPool::Options po;
    po.stats = &stats;
    pool = std::make_unique<ImageProcessorWorkerPool>(2, po);
    pool->Start();
  }
  void TearDown() override {
    monitor.reset();
    pool.reset();
    if (database) database->Close();
    fs::remove_all(root);
    logging::SetLogger(nullptr);
  }

  MonitorService& Monitor(MonitorService::Options opt = {}) {
    opt.pool = pool.get();
    monitor = std::make_unique<MonitorService>(tracker, opt);
    return *monitor;
  }
  Status StartWatch() { return monitor->Start(watch, images, kEvent, repo); }

  // A photo copied in as a copier does: made elsewhere, then written into place.
  void CopyIn(const std::string& rel, const testimg::Bytes& data = Photo()) {
    const std::string src = staging + "/" + fs::path(rel).filename().string();
    testimg::WriteFile(src, data);
    fs::create_directories(fs::path(watch + "/" + rel).parent_path());
    fs::copy_file(src, watch + "/" + rel, fs::copy_options::overwrite_existing);
  }
  bool GalleryHas(const std::string& rel) {
    std::error_code ec;
    return fs::file_size(images + "/" + rel, ec) > 0 && !ec;
  }
  // The gallery copy the pipeline makes of the whole photo.
  testimg::Bytes CopyOfWhole(const testimg::Bytes& data) {
    testimg::WriteFile(staging + "/whole.jpg", data);
    BRL_EXPECT_OK(imaging::ProcessAndSaveImage(staging + "/whole.jpg", staging + "/whole-copy.jpg"));
    return testimg::ReadFile(staging + "/whole-copy.jpg");
  }
  // The gallery copy at rel is want; else what its bottom-left pixel shows.
  void ExpectCopy(const std::string& rel, const testimg::Bytes& want) {
    const testimg::Bytes got = testimg::ReadFile(images + "/" + rel);
    if (got == want) return;
    auto d = testimg::DecodeJPEGRGB(got);
    ASSERT_TRUE(d.ok) << rel << ": not a JPEG (" << got.size() << " bytes)";
    const uint8_t* px = &d.rgb[(static_cast<size_t>(d.h - 4) * d.w + 4) * 3];
    ADD_FAILURE() << rel << " is not the copy of the whole photo: " << d.w << "x" << d.h << ", bottom-left RGB "
                  << int(px[0]) << "," << int(px[1]) << "," << int(px[2]) << " (the photo's is blue)";
  }
  std::vector<std::string> GalleryNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(images)) names.push_back(e.path().filename().string());
    return names;
  }
  std::vector<models::GlobalSystemStatus> Published() {
    std::lock_guard lk(published->mu);
    return published->statuses;
  }
  bool SawStatus(int64_t total, int64_t completed) {
    for (const auto& s : Published())
      if (s.TotalQueued == total && s.Completed == completed) return true;
    return false;
  }
  std::map<std::string, int64_t> SessionCounts() { return brl::testing::SessionCounts(database, kEvent); }
  int LogCount(std::string_view msg) {
    int n = 0;
    for (const auto& l : logs->Lines())
      if (l.find("\"msg\":\"" + std::string(msg) + "\"") != std::string::npos) ++n;
    return n;
  }

  static constexpr int64_t kEvent = 7;
  std::shared_ptr<brl::testing::LogCapture> logs;
  brl::testing::TempDir rootTmp{"monitor"};
  std::string root, watch, images, staging;
  db::DB database;
  ImportRepoPtr repo;
  ImportStats stats{std::chrono::seconds(1)};
  struct Recorded {
    std::mutex mu;  // guards statuses
    std::vector<models::GlobalSystemStatus> statuses;
  };
  std::shared_ptr<Recorded> published = std::make_shared<Recorded>();
  std::shared_ptr<ImportTracker> tracker;
  std::unique_ptr<ImageProcessorWorkerPool> pool;
  std::unique_ptr<MonitorService> monitor;
};

TEST_F(MonitorTest, StartRefusesWithItsMessages) {
  auto& m = Monitor();
  testimg::WriteFile(root + "/plain.jpg", Photo());
  fs::create_directories(images + "/inside");
  fs::create_directory_symlink(images, root + "/link-to-images");
  struct Case {
    std::string folder, dest, want;
  } cases[] = {
      {"  ", images, "monitor path cannot be empty"},
      {"", images, "monitor path cannot be empty"},
      {root + "/missing", images, "folder path does not exist: stat " + root + "/missing: No such file or directory"},
      {root + "/plain.jpg", images, "path is not a directory"},
      {images, images, "monitor path overlaps the imported images folder"},
      {images + "/", images, "monitor path overlaps the imported images folder"},
      {images + "/inside", images, "monitor path overlaps the imported images folder"},
      {root + "/static", images, "monitor path overlaps the imported images folder"},
      {root + "/link-to-images", images, "monitor path overlaps the imported images folder"},
      {watch, watch + "/gallery-not-made-yet", "monitor path overlaps the imported images folder"},
  };
  for (const auto& c : cases) {
    auto st = m.Start(c.folder, c.dest, kEvent, repo);
    ASSERT_FALSE(st) << c.folder;
    EXPECT_EQ(st.error().message(), c.want) << c.folder;
    EXPECT_FALSE(m.IsActive());
    EXPECT_EQ(m.GetPath(), "");
  }
  // The cause of a missing folder stays reachable.
  auto st = m.Start(root + "/missing", images, kEvent, repo);
  ASSERT_NE(st.error().cause(), nullptr);
  EXPECT_TRUE(st.error().Is(ErrKind::NotFound));

  m.Stop();  // idle: nothing
  BRL_ASSERT_OK(m.Start("  " + watch + "/ \t", images, kEvent, repo));
  EXPECT_TRUE(m.IsActive());
  EXPECT_EQ(m.GetPath(), watch + "/");  // trimmed, not cleaned
  auto again = m.Start(watch, images, kEvent, repo);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "monitoring is already active");
  m.Stop();
  EXPECT_FALSE(m.IsActive());
  EXPECT_EQ(m.GetPath(), "");
  EXPECT_FALSE(m.IsBatchActive());
  EXPECT_EQ(LogCount("monitor starting"), 1);
  EXPECT_EQ(LogCount("monitor stopped"), 1);
}

TEST_F(MonitorTest, TenQuickPhotosMakeOneJobAndALaterOneANewJob) {
  auto& m = Monitor();
  BRL_ASSERT_OK(StartWatch());
  for (int i = 0; i < 10; ++i) CopyIn("IMG_" + std::to_string(i) + ".jpg");
  auto last = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return SawStatus(10, 10); }, kLong));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(GalleryHas("IMG_" + std::to_string(i) + ".jpg"));
  ASSERT_TRUE(WaitUntil([&] { return !m.IsBatchActive(); }, kLong));
  for (const auto& s : Published()) EXPECT_LE(s.TotalQueued, 10);

  std::this_thread::sleep_until(last + 3s);  // the next photo comes 3 s after the last
  CopyIn("IMG_late.jpg");
  ASSERT_TRUE(WaitUntil([&] { return GalleryHas("IMG_late.jpg"); }, kLong));
  ASSERT_TRUE(WaitUntil([&] { return SawStatus(1, 1); }, kLong));
  for (const auto& s : Published()) EXPECT_LE(s.TotalQueued, 10) << "the late photo joined the old job";
  ASSERT_TRUE(WaitUntil([&] { return SessionCounts()["Unassigned"] == 11; }, kLong));
  EXPECT_EQ(SessionCounts(), (std::map<std::string, int64_t>{{"Unassigned", 11}}));
}

TEST_F(MonitorTest, SessionsRenamesNewFoldersAndIgnoredFiles) {
  Monitor();
  // A gallery copy with content counts as done; an empty one does not.
  testimg::WriteFile(images + "/kept.jpg", {'x'});
  testimg::WriteFile(images + "/empty.jpg", {});
  // A folder made elsewhere, photos already inside, moved in whole.
  fs::create_directories(staging + "/Day2/Stage");
  testimg::WriteFile(staging + "/Day2/Stage/d.jpg", Photo());
  BRL_ASSERT_OK(StartWatch());

  CopyIn(".hidden.jpg");
  CopyIn("notes.txt");
  CopyIn("RAW_0001.CR2");
  CopyIn("Ceremony/a.jpg");
  CopyIn("b.JPG");
  CopyIn("kept.jpg");
  CopyIn("empty.jpg");
  // Renamed into place once complete, as many copiers do.
  testimg::WriteFile(watch + "/c.jpg.part", Photo());
  fs::rename(watch + "/c.jpg.part", watch + "/c.jpg");
  fs::rename(staging + "/Day2", watch + "/Day2");
  // A folder made in place with a photo written at once.
  fs::create_directories(watch + "/Reception");
  testimg::WriteFile(watch + "/Reception/e.jpg", Photo());

  const std::vector<std::string> want = {"Ceremony/a.jpg",   "b.JPG",           "c.jpg",
                                         "Day2/Stage/d.jpg", "Reception/e.jpg", "empty.jpg"};
  ASSERT_TRUE(WaitUntil(
      [&] { return std::all_of(want.begin(), want.end(), [&](const std::string& r) { return GalleryHas(r); }); },
      kLong));
  ASSERT_TRUE(WaitUntil([&] { return SawStatus(7, 7); }, kLong));
  EXPECT_EQ(testimg::ReadFile(images + "/kept.jpg"), testimg::Bytes{'x'});
  EXPECT_FALSE(fs::exists(images + "/.hidden.jpg"));
  EXPECT_FALSE(fs::exists(images + "/notes.txt"));
  EXPECT_FALSE(fs::exists(images + "/RAW_0001.CR2"));
  EXPECT_FALSE(fs::exists(images + "/c.jpg.part"));
  const std::map<std::string, int64_t> sessions = {{"Ceremony", 1}, {"Day2", 1}, {"Reception", 1}, {"Unassigned", 3}};
  EXPECT_TRUE(WaitUntil([&] { return SessionCounts() == sessions; }, kLong))
      << ::testing::PrintToString(SessionCounts());
}

TEST_F(MonitorTest, DeletedAndRecreatedFolderIsWatchedAgain) {
  auto& m = Monitor();
  BRL_ASSERT_OK(StartWatch());
  CopyIn("first.jpg");
  ASSERT_TRUE(WaitUntil([&] { return GalleryHas("first.jpg"); }, kLong));
  fs::remove_all(watch);
  fs::create_directories(watch + "/Session");
  CopyIn("again.jpg");
  CopyIn("Session/deep.jpg");
  ASSERT_TRUE(WaitUntil([&] { return GalleryHas("again.jpg") && GalleryHas("Session/deep.jpg"); }, kLong));
  // Still watched after the re-creation.
  CopyIn("later.jpg");
  ASSERT_TRUE(WaitUntil([&] { return GalleryHas("later.jpg"); }, kLong));
  EXPECT_TRUE(m.IsActive());
}

TEST_F(MonitorTest, FileWrittenHalfwayThenFinishedGivesTheWholeCopy) {
  Monitor();
  BRL_ASSERT_OK(StartWatch());
  const int w = kSplitW, h = kSplitH;
  const testimg::Bytes& data = SplitPhoto();
  {
    std::ofstream f(watch + "/slow.jpg", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() / 2));
    f.flush();
    std::this_thread::sleep_for(1s);  // the copy stalls mid-write, past the settle time: the case itself
    f.write(reinterpret_cast<const char*>(data.data() + data.size() / 2),
            static_cast<std::streamsize>(data.size() - data.size() / 2));
  }
  ASSERT_TRUE(WaitUntil([&] { return SawStatus(1, 1); }, kLong));
  auto copy = testimg::DecodeJPEGRGB(testimg::ReadFile(images + "/slow.jpg"));
  ASSERT_TRUE(copy.ok);
  ASSERT_EQ(copy.w, w);
  const uint8_t* px = &copy.rgb[(static_cast<size_t>(h - 4) * w + 4) * 3];  // bottom-left
  EXPECT_LT(px[1], 60);
  EXPECT_GT(px[2], 150) << "the gallery copy lacks the second half";
  EXPECT_EQ(LogCount("monitor processing attempt failed"), 0);
}

// A copier makes the file (open with O_CREAT) and may stall before its first
// write for longer than the settle time, as on a loaded machine reading a slow
// card: the file is still being written until its close, so it is neither
// failed nor counted done while empty.
TEST_F(MonitorTest, FileMadeThenStalledBeforeItsFirstWriteIsTakenWhole) {
  Monitor();
  BRL_ASSERT_OK(StartWatch());
  const testimg::Bytes want = CopyOfWhole(SplitPhoto());
  const int fd = ::open((watch + "/stalled.jpg").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().total == 1; }, kLong));
  std::this_thread::sleep_for(1500ms);  // the stall itself, six settle times: the case under test
  const auto mid = tracker->GetSnapshot();
  EXPECT_EQ(mid.completed, 0) << "counted done while empty and still open";
  EXPECT_EQ(mid.errors, 0) << (mid.errorFiles.empty() ? "" : mid.errorFiles[0].Reason);
  WriteAll(fd, SplitPhoto().data(), SplitPhoto().size());
  ASSERT_EQ(::close(fd), 0);

  ASSERT_TRUE(WaitUntil([&] { return SawStatus(1, 1); }, kLong));
  ExpectCopy("stalled.jpg", want);
  EXPECT_EQ(GalleryNames(), (std::vector<std::string>{"stalled.jpg"}));
  for (const auto& s : Published()) {
    EXPECT_EQ(s.ErrorCount, 0);
    if (s.Completed == 1) {
      EXPECT_EQ(s.SucceededCount, 1);
    }
  }
  EXPECT_EQ(LogCount("worker failed to process image"), 0);
}

// The same stall with the photo's first part written after it, while the
// queue is busy: the photo is not taken from that part, whose grey-bottomed
// copy the whole file would find in place and keep.
TEST_F(MonitorTest, FileMadeThenStalledIsNotTakenFromItsFirstPart) {
  // Started only once the first part is in: a busy pool reaches a queued photo late.
  pool.reset();
  ImageProcessorWorkerPool::Options po;
  po.stats = &stats;
  pool = std::make_unique<ImageProcessorWorkerPool>(2, po);
  Monitor();
  BRL_ASSERT_OK(StartWatch());
  const testimg::Bytes& data = SplitPhoto();
  const testimg::Bytes want = CopyOfWhole(data);
  const int fd = ::open((watch + "/part.jpg").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().total == 1; }, kLong));
  std::this_thread::sleep_for(1500ms);  // the stall itself, six settle times: the case under test
  EXPECT_EQ(pool->QueueLengthForTesting(), 0u) << "queued while empty and still open";
  const size_t part = data.size() / 3;
  WriteAll(fd, data.data(), part);
  pool->Start();
  std::this_thread::sleep_for(1500ms);  // stalled again, the pool free meanwhile: the case under test
  WriteAll(fd, data.data() + part, data.size() - part);
  ASSERT_EQ(::close(fd), 0);

  ASSERT_TRUE(WaitUntil([&] { return SawStatus(1, 1); }, kLong));
  ExpectCopy("part.jpg", want);
  EXPECT_EQ(GalleryNames(), (std::vector<std::string>{"part.jpg"}));
  for (const auto& s : Published()) EXPECT_EQ(s.ErrorCount, 0);
}

TEST_F(MonitorTest, VanishingFileIsTriedFiveTimesThenCounted) {
  Monitor();
  BRL_ASSERT_OK(StartWatch());
  // Held open mid-write until it is seen, so it cannot settle before it goes.
  std::ofstream f(watch + "/gone.jpg", std::ios::binary);
  f.write(reinterpret_cast<const char*>(Photo().data()), 100);
  f.flush();
  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().total == 1; }, kLong));
  auto t0 = std::chrono::steady_clock::now();
  fs::remove(watch + "/gone.jpg");
  f.close();
  ASSERT_TRUE(WaitUntil([&] { return SawStatus(1, 1); }, 40s));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(LogCount("monitor processing attempt failed"), 5);
  EXPECT_EQ(LogCount("monitor could not process file after retries"), 1);
  EXPECT_GE(took, 7400ms);  // 0.5 + 1 + 1.5 + 2 + 2.5 s between and after the attempts
  EXPECT_NE(logs->Text().find("source file vanished: stat " + watch + "/gone.jpg"), std::string::npos);
}

TEST_F(MonitorTest, StopWhileFilesSettleStillCompletesTheJob) {
  auto& m = Monitor();
  BRL_ASSERT_OK(StartWatch());
  // Held open mid-write: it cannot settle before Stop.
  std::ofstream f(watch + "/held.jpg", std::ios::binary);
  f.write(reinterpret_cast<const char*>(Photo().data()), 100);
  f.flush();
  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().total == 1; }, kLong));
  m.Stop();
  EXPECT_FALSE(m.IsBatchActive());
  ASSERT_TRUE(WaitUntil([&] { return SawStatus(1, 1); }, kLong));
  f.close();
  EXPECT_FALSE(fs::exists(images + "/held.jpg"));
}

// A settle thread that waits for room in a full queue ends with the stop:
// its photo counts as failed at once, with the stop's reason.
TEST_F(MonitorTest, AStopEndsTheSettleThreadsWaitingForRoom) {
  pool.reset();
  ImageProcessorWorkerPool::Options po;
  po.stats = &stats;
  po.capacity = 1;
  pool = std::make_unique<ImageProcessorWorkerPool>(1, po);  // never started: the queue stays full
  ImageProcessJob filler;
  filler.SrcPath = staging + "/filler.jpg";
  pool->Enqueue(filler);
  auto& m = Monitor();
  BRL_ASSERT_OK(StartWatch());
  CopyIn("held.jpg");
  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().total == 1; }, kLong));
  ASSERT_TRUE(WaitUntil([&] { return pool->WaitersForTesting().waitingForRoom == 1; }, kLong))
      << "its settle thread waits for room";
  EXPECT_EQ(tracker->GetSnapshot().completed, 0);
  m.Stop();
  const auto after = tracker->GetSnapshot();
  EXPECT_EQ(after.completed, 1) << "a settle thread outlived the stop";
  ASSERT_EQ(after.errorFiles.size(), 1u);
  EXPECT_EQ(after.errorFiles[0].Reason, "the folder monitor was stopped before the photo was imported");
  EXPECT_EQ(pool->QueueLengthForTesting(), 1u);
}

// The watched folder keeps to itself: a link out of it is refused as the
// folder import refuses it; a link inside, symbolic or hard, is whole when
// made and taken after the settle time, as a file moved in.
TEST_F(MonitorTest, ALinkOutOfTheFolderIsRefused) {
  Monitor();
  BRL_ASSERT_OK(StartWatch());
  testimg::WriteFile(staging + "/outside.jpg", Photo());
  fs::create_directories(root + "/elsewhere");
  testimg::WriteFile(root + "/elsewhere/deep.jpg", Photo());
  fs::create_symlink(staging + "/outside.jpg", watch + "/out.jpg");
  fs::create_directory_symlink(root + "/elsewhere", watch + "/dirlink");
  CopyIn("after.jpg");  // seen after the links
  ASSERT_TRUE(WaitUntil([&] { return GalleryHas("after.jpg"); }, kLong));
  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().completed == tracker->GetSnapshot().total; }, kLong));
  EXPECT_EQ(GalleryNames(), (std::vector<std::string>{"after.jpg"}));
  EXPECT_EQ(tracker->GetSnapshot().total, 1);
  EXPECT_EQ(LogCount("monitor refused a link that leads out of the watched folder"), 1);
}

// A photo checked and queued, then swapped for a link out of the folder
// before a worker opens it: the worker does not follow the link, and the
// photo is listed as failed with why.
TEST_F(MonitorTest, APhotoSwappedForALinkAfterItWasQueuedIsNotFollowed) {
  ImageProcessorWorkerPool::Options po;
  po.stats = &stats;
  pool = std::make_unique<ImageProcessorWorkerPool>(2, po);  // not started: the photo waits in the queue
  Monitor();
  BRL_ASSERT_OK(StartWatch());
  testimg::WriteFile(staging + "/outside.jpg", Photo());
  CopyIn("swapped.jpg");
  ASSERT_TRUE(WaitUntil([&] { return pool->QueueLengthForTesting() == 1; }, kLong));
  fs::create_symlink(staging + "/outside.jpg", staging + "/link.jpg");
  fs::rename(staging + "/link.jpg", watch + "/swapped.jpg");
  pool->Start();
  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().errors >= 1; }, kLong));
  EXPECT_FALSE(GalleryHas("swapped.jpg"));
  const auto failed = tracker->GetSnapshot().errorFiles;
  ASSERT_FALSE(failed.empty());
  EXPECT_NE(failed.front().Reason.find("the file is a link, which is not followed"), std::string::npos)
      << failed.front().Reason;
}

TEST_F(MonitorTest, LinksInsideAreTakenAfterTheSettleTimeAsAFileMovedIn) {
  Monitor();
  BRL_ASSERT_OK(StartWatch());
  // A file moved in, timed on this machine just before.
  testimg::WriteFile(staging + "/moved.jpg", Photo());
  auto t0 = std::chrono::steady_clock::now();
  fs::rename(staging + "/moved.jpg", watch + "/moved.jpg");
  ASSERT_TRUE(WaitUntil([&] { return GalleryHas("moved.jpg"); }, kLong));
  const auto moved = std::chrono::steady_clock::now() - t0;
  const auto bound = std::max<std::chrono::steady_clock::duration>(4 * moved, brl::testing::WaitFloor(3s));

  t0 = std::chrono::steady_clock::now();
  fs::create_symlink("moved.jpg", watch + "/soft.jpg");
  ASSERT_EQ(::link((watch + "/moved.jpg").c_str(), (watch + "/hard.jpg").c_str()), 0) << std::strerror(errno);
  ASSERT_TRUE(WaitUntil([&] { return GalleryHas("soft.jpg") && GalleryHas("hard.jpg"); }, kLong));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, bound) << "links took " << std::chrono::duration<double>(took).count() << " s, a moved file "
                         << std::chrono::duration<double>(moved).count() << " s";
  EXPECT_EQ(testimg::ReadFile(images + "/soft.jpg"), testimg::ReadFile(images + "/moved.jpg"));
  EXPECT_EQ(testimg::ReadFile(images + "/hard.jpg"), testimg::ReadFile(images + "/moved.jpg"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(images + "/soft.jpg")));
}

// Photos already in the folder when the watch starts (left by a stop or a
// crash) go the way of new files: those without a gallery copy form one
// batch, counted once each; copies already made are neither counted nor made again.
TEST_F(MonitorTest, PhotosWaitingAtStartAreImportedAsOneBatch) {
  auto& m = Monitor();
  std::vector<std::string> waiting;
  for (int i = 0; i < 8; ++i) {
    waiting.push_back("Day1/w" + std::to_string(i) + ".jpg");
    CopyIn(waiting.back());
  }
  CopyIn("top.jpg");
  CopyIn(".hidden.jpg");
  CopyIn("notes.txt");
  const std::vector<std::string> made = {"Day1/w0.jpg", "Day1/w1.jpg", "top.jpg"};
  for (const auto& r : made) {
    fs::create_directories(fs::path(images + "/" + r).parent_path());
    testimg::WriteFile(images + "/" + r, {'x'});
  }
  BRL_ASSERT_OK(StartWatch());
  ASSERT_TRUE(WaitUntil(
      [&] { return std::all_of(waiting.begin(), waiting.end(), [&](const std::string& r) { return GalleryHas(r); }); },
      kLong));
  ASSERT_TRUE(WaitUntil([&] { return SawStatus(6, 6); }, kLong));
  ASSERT_TRUE(WaitUntil([&] { return !m.IsBatchActive(); }, kLong));
  for (const auto& s : Published()) EXPECT_LE(s.TotalQueued, 6);
  for (const auto& r : made) EXPECT_EQ(testimg::ReadFile(images + "/" + r), testimg::Bytes{'x'}) << r;
  EXPECT_FALSE(fs::exists(images + "/.hidden.jpg"));
  EXPECT_FALSE(fs::exists(images + "/notes.txt"));
  EXPECT_EQ(LogCount("monitor queued photos without a gallery copy"), 1);
  ASSERT_TRUE(WaitUntil([&] { return SessionCounts()["Day1"] == 6; }, kLong));
  EXPECT_EQ(SessionCounts(), (std::map<std::string, int64_t>{{"Day1", 6}}));

  // Watching goes on as before.
  CopyIn("Day1/late.jpg");
  ASSERT_TRUE(WaitUntil([&] { return GalleryHas("Day1/late.jpg"); }, kLong));
}

// Every failed photo of a monitor batch is a failed file with its reason; the
// batch stays on show, and a retry (also after Stop) makes the photo once it
// can be read.
TEST_F(MonitorTest, FailedPhotosAreListedWithTheirReasonsAndRetried) {
  pool.reset();
  ImageProcessorWorkerPool::Options po;
  po.stats = &stats;
  po.resetDelay = 200ms;
  pool = std::make_unique<ImageProcessorWorkerPool>(2, po);
  pool->Start();
  auto& m = Monitor();
  const long held = tracker.use_count();
  BRL_ASSERT_OK(StartWatch());
  CopyIn("good.jpg");
  CopyIn("Day1/bad.jpg", {'b', 'a', 'd'});
  ASSERT_TRUE(WaitUntil([&] { return SawStatus(2, 2) && !m.IsBatchActive(); }, kLong));
  // Past the reset of a finished batch: its thread, as the photos' jobs, held the tracker.
  ASSERT_TRUE(WaitUntil([&] { return tracker.use_count() == held; }, kLong)) << tracker.use_count();
  auto s = tracker->GetSnapshot();
  EXPECT_EQ(s.total, 2);
  EXPECT_EQ(s.errors, 1);
  ASSERT_EQ(s.errorFiles.size(), 1u);
  EXPECT_EQ(s.errorFiles[0].RelPath, "Day1/bad.jpg");
  EXPECT_EQ(s.errorFiles[0].Name, "bad.jpg");
  // Staff read plain words; the decoder's own text is the detail beside them.
  EXPECT_EQ(s.errorFiles[0].Reason, kUnreadablePhoto);
  EXPECT_NE(s.errorFiles[0].Detail.find("image decode failed"), std::string::npos) << s.errorFiles[0].Detail;
  // Its success is counted as a folder import counts one.
  EXPECT_EQ(s.succeeded, 1);
  bool published = false;
  for (const auto& st : Published())
    published |= st.ErrorCount == 1 && st.ErrorFiles.size() == 1 && !st.ErrorFiles[0].Reason.empty();
  EXPECT_TRUE(published);

  m.Stop();
  testimg::WriteFile(watch + "/Day1/bad.jpg", Photo());
  EXPECT_EQ(m.RetryFailed(kEvent), 1);
  // Without failures left the finished batch goes, as any other.
  ASSERT_TRUE(WaitUntil([&] { return GalleryHas("Day1/bad.jpg") && tracker->GetSnapshot().total == 0; }, kLong));
  EXPECT_EQ(m.RetryFailed(kEvent), 0);
  // Failures of another event than the active one are never tried again.
  EXPECT_EQ(m.RetryFailed(kEvent + 1), 0);
  ASSERT_TRUE(WaitUntil([&] { return SessionCounts()["Day1"] == 1; }, kLong));
}

TEST_F(MonitorTest, OverflowRescansTheTree) {
  std::shared_ptr<FakeNotifier> fake;
  MonitorService::Options opt;
  opt.newNotifier = [&]() -> Result<NotifierPtr> {
    fake = std::make_shared<FakeNotifier>();
    return fake;
  };
  auto& m = Monitor(opt);
  fs::create_directories(watch + "/A/B");
  BRL_ASSERT_OK(StartWatch());
  EXPECT_EQ(fake->Added(), (std::vector<std::string>{watch, watch + "/A", watch + "/A/B", root}));
  // Copied in unseen: the fake reports nothing until the overflow.
  CopyIn("top.jpg");
  CopyIn("A/B/deep.jpg");
  // Nothing is meant to happen, so no state to wait for: time for a monitor
  // that looked past its notifier to find them.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tracker->GetSnapshot().total, 0);

  fake->PushError(Error("inotify event queue overflowed"), true);
  ASSERT_TRUE(WaitUntil([&] { return GalleryHas("top.jpg") && GalleryHas("A/B/deep.jpg"); }, kLong));
  ASSERT_TRUE(WaitUntil([&] { return SawStatus(2, 2); }, kLong));
  EXPECT_EQ(LogCount("monitor watcher error"), 1);

  // A plain error is only logged.
  CopyIn("unseen.jpg");
  fake->PushError(Error("something else"), false);
  ASSERT_TRUE(WaitUntil([&] { return LogCount("monitor watcher error") == 2; }, kLong));
  m.Stop();
  EXPECT_TRUE(fake->IsClosed());
  EXPECT_FALSE(GalleryHas("unseen.jpg"));
}

TEST_F(MonitorTest, StartStopCyclesLeaveNoThreadOrDescriptor) {
  auto threads = [] { return CountEntries("/proc/self/task"); };
  auto fds = [] { return CountEntries("/proc/self/fd"); };
  auto& m = Monitor();
  const long held = tracker.use_count();
  // One cycle first: the timer thread is made on first use and stays.
  BRL_ASSERT_OK(StartWatch());
  CopyIn("warm.jpg");
  ASSERT_TRUE(WaitUntil([&] { return GalleryHas("warm.jpg"); }, kLong));
  m.Stop();
  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().total == 0; }, kLong));  // the pool's delayed reset
  // Settle and reset threads end on their own, each letting go of the tracker.
  ASSERT_TRUE(WaitUntil([&] { return tracker.use_count() == held; }, kLong)) << tracker.use_count();
  const int t0 = threads(), f0 = fds();

  for (int i = 0; i < 20; ++i) {
    BRL_ASSERT_OK(StartWatch());
    if (i % 5 == 0) CopyIn("cycle" + std::to_string(i) + ".jpg");
    m.Stop();
  }
  EXPECT_TRUE(WaitUntil([&] { return threads() <= t0 && fds() <= f0; }, kLong))
      << "threads " << threads() << " (was " << t0 << "), descriptors " << fds() << " (was " << f0 << ")";
}

TEST(InotifyNotifier, MapsEventsAndFollowsMovedFolders) {
  const brl::testing::TempDir rootTmp("notifier");
  std::string root = rootTmp.path();
  auto n = NewInotifyNotifier();
  BRL_ASSERT_OK(n);
  Notifier& w = **n;
  fs::create_directories(root + "/a");
  BRL_ASSERT_OK(w.Add(root + "/a"));
  auto st = w.Add(root + "/missing");
  ASSERT_FALSE(st);

  auto next = [&](const std::string& path, uint32_t op) -> NotifyEvent {
    for (;;) {
      NotifyItem it = w.Next();
      EXPECT_EQ(it.kind, NotifyItem::Event);
      if (it.kind != NotifyItem::Event) return {};
      if (it.event.Path == path && (it.event.Op & op)) return it.event;
    }
  };
  testimg::WriteFile(root + "/a/x.jpg", {'1', '2'});
  NotifyEvent made = next(root + "/a/x.jpg", kOpCreate);
  EXPECT_EQ(made.Op, kOpCreate);
  EXPECT_TRUE(made.Made);
  EXPECT_FALSE(next(root + "/a/x.jpg", kOpWrite).Closed);
  EXPECT_TRUE(next(root + "/a/x.jpg", kOpWrite).Closed);
  testimg::WriteFile(root + "/y.tmp", {'1'});
  fs::rename(root + "/y.tmp", root + "/a/y.jpg");
  NotifyEvent moved = next(root + "/a/y.jpg", kOpCreate);
  EXPECT_EQ(moved.Op, kOpCreate);
  EXPECT_FALSE(moved.Made) << "a file moved in is whole";
  fs::create_directory(root + "/a/sub");
  EXPECT_FALSE(next(root + "/a/sub", kOpCreate).Made);

  // The watched folder moves and is added again under its new name.
  fs::rename(root + "/a", root + "/b");
  BRL_ASSERT_OK(w.Add(root + "/b"));
  testimg::WriteFile(root + "/b/z.jpg", {'1'});
  EXPECT_EQ(next(root + "/b/z.jpg", kOpCreate).Op, kOpCreate);

  // Close wakes a reader waiting for events.
  const pid_t reader = brl::testing::ThreadId();
  std::thread closer([&] {
    EXPECT_TRUE(WaitUntil([&] { return brl::testing::ThreadSleeps(reader); })) << "the reader never waited";
    w.Close();
  });
  while (w.Next().kind != NotifyItem::End) {
  }
  closer.join();
  EXPECT_EQ(w.Next().kind, NotifyItem::End);
  EXPECT_FALSE(w.Add(root + "/b"));
  fs::remove_all(root);
}

TEST(ImportNames, SessionsAndImageNames) {
  struct {
    const char* dir;
    const char* want;
  } sessions[] = {{"", "Unassigned"},
                  {".", "Unassigned"},
                  {"/", "Unassigned"},
                  {"Ceremony", "Ceremony"},
                  {"Ceremony/Rings", "Ceremony"},
                  {"/Day1/x", "Day1"},
                  {"a\\b", "a"},
                  {"./x/../y", "y"},
                  {"//z", "z"}};
  for (const auto& c : sessions) EXPECT_EQ(sessionNameFromRelPath(c.dir), c.want) << c.dir;
  for (const char* yes : {"a.jpg", "B.JPEG", "c.Png", "d.webp", ".e.jpg"}) EXPECT_TRUE(HasImageExtension(yes)) << yes;
  for (const char* no : {"a.txt", "b.CR2", "jpg", "c.jpg.part", ""}) EXPECT_FALSE(HasImageExtension(no)) << no;
}

}  // namespace
}  // namespace brl::services
