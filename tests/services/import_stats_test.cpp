#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/schema.h"
#include "imaging/make_images.h"
#include "logging/log.h"
#include "services/import_stats.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace brl::services {
namespace {

using namespace std::chrono_literals;
using brl::testing::WaitUntil;

// A real database file with the import statistics table, and a count of writes.
struct StatsDB {
  brl::testing::TempDir dirTmp{"stats"};
  std::string dir = dirTmp.path();
  db::DB handle = db::Database::Open(dir + "/app.db");
  ImportRepoPtr repo = std::make_shared<repo::ImportEventRepo>(handle);
  std::atomic<int> writes{0};
  std::atomic<bool> failWrites{false};

  StatsDB() {
    for (size_t i = 0; i < db::schema::kTables.size(); ++i) {
      if (db::schema::kTables[i] == "import_events") {
        BRL_EXPECT_OK(handle->Exec(db::schema::kCreateTables[i]));
      }
    }
  }
  ~StatsDB() {
    handle->Close();
    std::filesystem::remove_all(dir);
  }
  ImportStats::WriteFn Writer() {
    return [this](repo::ImportEventRepo& r, int64_t e, const std::string& s, int64_t c,
                  const timefmt::Time& at) -> Status {
      if (failWrites) {
        ++writes;
        return Fail("disk on fire");
      }
      auto ok = r.RecordImagesCount(e, s, c, at);
      ++writes;  // counted once the row is written
      return ok;
    };
  }
  int64_t Total(int64_t event) { return repo->GetTotalForEvent(event).value_or(-1); }
  int64_t Rows() {
    int64_t n = -1;
    (void)handle->QueryRow("SELECT COUNT(*) FROM import_events", {}, [&](const db::Row& r) {
      n = r.Int(0);
      return Ok();
    });
    return n;
  }
};

TEST(ImportStats, CountsOfOneSecondBecomeOneWritePerSession) {
  StatsDB d;
  ImportStats stats(300ms, d.Writer());  // the process uses 1 s; a shorter delay keeps the test quick
  auto armed = std::chrono::steady_clock::now();
  stats.Queue(d.repo, 5, "Round 1");
  stats.Queue(d.repo, 5, "Round 1");
  stats.Queue(d.repo, 5, "Round 1");
  stats.Queue(d.repo, 5, "Round 2");
  const int64_t pending = stats.PendingForTesting(5, "Round 1");
  const int written = d.writes.load();
  // Nothing written before the timer; read after it (a stalled machine), the
  // counts may already be stored.
  if (std::chrono::steady_clock::now() - armed < 300ms) {
    EXPECT_EQ(pending, 3);
    EXPECT_EQ(written, 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return d.writes.load() == 2; }, 3s));
  EXPECT_EQ(d.Total(5), 4);
  EXPECT_EQ(d.Rows(), 2);  // one row per session and day
  EXPECT_EQ(stats.PendingForTesting(5, "Round 1"), 0);
  ASSERT_TRUE(WaitUntil([&] { return stats.TimersForTesting() == 0; }, 3s));  // no timer left to write again
  EXPECT_EQ(d.writes.load(), 2);

  // The next count arms a new timer and adds to the same day's row.
  stats.Queue(d.repo, 5, "Round 1");
  ASSERT_TRUE(WaitUntil([&] { return d.writes.load() == 3; }, 3s));
  EXPECT_EQ(d.Total(5), 5);
  EXPECT_EQ(d.Rows(), 2);
}

TEST(ImportStats, FlushWritesAtOnceAndTheTimerThenFindsNothing) {
  StatsDB d;
  ImportStats stats(150ms, d.Writer());
  stats.Queue(d.repo, 8, "S");
  stats.Queue(d.repo, 8, "S");
  stats.Flush(d.repo);
  EXPECT_EQ(d.writes.load(), 1);
  EXPECT_EQ(d.Total(8), 2);
  ASSERT_TRUE(WaitUntil([&] { return stats.TimersForTesting() == 0; }, 3s));  // the armed timer fires on an empty map
  EXPECT_EQ(d.writes.load(), 1);
}

TEST(ImportStats, NothingCountedWithoutRepositoryOrEvent) {
  StatsDB d;
  ImportStats stats(50ms, d.Writer());
  stats.Queue(nullptr, 3, "S");
  stats.Queue(d.repo, 0, "S");
  EXPECT_EQ(stats.PendingForTesting(3, "S"), 0);
  EXPECT_EQ(stats.PendingForTesting(0, "S"), 0);
  stats.Flush(d.repo);
  EXPECT_EQ(d.writes.load(), 0);
  // A flush without repository still empties the counts.
  stats.Queue(d.repo, 3, "S");
  stats.Flush(nullptr);
  EXPECT_EQ(stats.PendingForTesting(3, "S"), 0);
}

TEST(ImportStats, FailedWriteIsDroppedAfterALogLine) {
  StatsDB d;
  ImportStats stats(10s, d.Writer());
  d.failWrites = true;
  stats.Queue(d.repo, 2, "S");
  auto sink = std::make_shared<brl::testing::LogCapture>();
  auto before = logging::Current();
  logging::SetLogger(
      std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{sink}, true, logging::Level::Info));
  stats.Flush(d.repo);
  logging::SetLogger(before);
  EXPECT_NE(sink->Text().find("\"level\":\"ERROR\""), std::string::npos) << sink->Text();
  EXPECT_NE(sink->Text().find("\"msg\":\"failed to record batched import stats\",\"eventID\":2,\"session\":\"S\","
                              "\"count\":1,\"err\":\"disk on fire\""),
            std::string::npos)
      << sink->Text();
  EXPECT_EQ(d.writes.load(), 1);
  d.failWrites = false;
  stats.Flush(d.repo);
  EXPECT_EQ(d.writes.load(), 1);  // the failed count is gone
  EXPECT_EQ(d.Total(2), 0);
}

TEST(ImportStats, DefaultWriterUsesTheRepository) {
  StatsDB d;
  ImportStats stats(10s);
  stats.Queue(d.repo, 11, "Heat 3");
  stats.Flush(d.repo);
  EXPECT_EQ(d.Total(11), 1);
}

// After a kill the counts lag the gallery: start-up raises each session to
// its copies; a photo counted under another session is not counted twice.
TEST(ImportStats, StartUpRaisesTheCountsToTheGalleryCopies) {
  StatsDB d;
  namespace fs = std::filesystem;
  const std::string gallery = d.dir + "/gallery";
  auto put = [&](const std::string& rel) {
    fs::create_directories(fs::path(gallery + "/" + rel).parent_path());
    std::ofstream(gallery + "/" + rel) << "jpeg";
  };
  for (int i = 0; i < 5; ++i) put("S1/IMG_" + std::to_string(i) + ".jpg");
  for (int i = 0; i < 3; ++i) put("S2/deeper/IMG_" + std::to_string(i) + ".jpg");
  put("top.jpg");
  put("S1/.IMG_9.jpg.brindlow-temp");  // no copy yet
  put("S1/notes.txt");
  const auto now = timefmt::Time::Now();
  BRL_ASSERT_OK(d.repo->RecordImagesCount(7, "S1", 2, now));
  BRL_ASSERT_OK(d.repo->RecordImagesCount(7, "S2", 3, now));
  BRL_ASSERT_OK(d.repo->RecordImagesCount(8, "S1", 40, now));  // another event's
  auto r = ReconcileImportCounts(*d.repo, 7, gallery);
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->added, 4);
  EXPECT_EQ(r->sessions, 2);
  auto counts = d.repo->SessionTotalsForEvent(7);
  BRL_ASSERT_OK(counts);
  EXPECT_EQ(*counts, (std::map<std::string, int64_t>{{"S1", 5}, {"S2", 3}, {"Unassigned", 1}}));
  // Counted already: nothing more.
  r = ReconcileImportCounts(*d.repo, 7, gallery);
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->added, 0);
  // Upload into a folder counted its photos under "Unassigned": the total is whole, nothing is added.
  BRL_ASSERT_OK(d.repo->RecordImagesCount(9, "Unassigned", 9, now));
  r = ReconcileImportCounts(*d.repo, 9, gallery);
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->added, 0);
  EXPECT_EQ(d.Total(9), 9);
  // No gallery yet: nothing to do.
  r = ReconcileImportCounts(*d.repo, 7, d.dir + "/missing");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->added, 0);
}

}  // namespace
}  // namespace brl::services
