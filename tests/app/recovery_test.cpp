// The real program killed or stopped at the moments that used to lose what
// was answered "success": while its start-up backup is written, while an
// order's folder is copied, in the middle of an upload and of the import
// counts. The next start carries on with all of it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/corrupt.h"
#include "db/database.h"
#include "db/lifecycle.h"
#include "http/client.h"
#include "imaging/make_images.h"
#include "repo/order_repo.h"
#include "repo/photographer_repo.h"
#include "support/child_process.h"
#include "support/order_line.h"
#include "support/program_test.h"
#include "support/session_counts.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using brl::http::testing::Fetch;
using brl::testing::ReadWhole;
using namespace std::chrono_literals;

constexpr std::string_view kRestoreTitle = "The database was restored from a backup";
constexpr std::string_view kNoBackupTitle = "The database was damaged and no backup could be used";
constexpr std::string_view kStopped = "the program stopped before this photo was imported";

std::vector<std::string> NamesIn(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class RecoveryTest : public brl::testing::ProgramTest {
 protected:
  RecoveryTest() : ProgramTest("recovery") {}

  std::string Cookie(const std::string& session) { return "Cookie: session=" + session + "\r\n"; }
  brl::Result<brl::http::testing::Resp> Get(const std::string& session, const std::string& target) {
    return Fetch(static_cast<uint16_t>(port), "GET", target, Cookie(session));
  }
  brl::Result<brl::http::testing::Resp> Post(const std::string& session, const std::string& target,
                                             const std::string& body = "") {
    return Fetch(static_cast<uint16_t>(port), "POST", target,
                 Cookie(session) + "Content-Type: application/x-www-form-urlencoded\r\n", body);
  }
  // The status page's failed files, by path, and the page itself for messages.
  struct Listed {
    std::map<std::string, std::string> failed;
    std::string body;
  };
  void FailedFiles(const std::string& session, Listed& out) {
    auto st = Get(session, "/system-status");
    BRL_ASSERT_OK(st);
    out.body = st->body;
    auto status = nlohmann::json::parse(st->body, nullptr, false);
    ASSERT_TRUE(status.is_object()) << st->body;
    if (status.contains("errorFiles"))
      for (const auto& f : status["errorFiles"]) out.failed[f["relPath"].get<std::string>()] = f["reason"];
  }
  brl::db::DB Open() {
    auto d = brl::db::Init(paths, {});
    EXPECT_TRUE(d) << d.error().message();
    return d ? *d : nullptr;
  }
};

// A start that ends before it serves fails the wait for it as soon as it has
// ended, with how it ended and what it printed on standard error.
TEST_F(RecoveryTest, AStartThatEndsBeforeItServesIsReportedAtOnceWithItsStandardError) {
  ASSERT_FALSE(StartSignedIn().empty());
  Stop();
  // Damage no backup mends, told on standard error; then the start is
  // killed once its new database's backup is written, before it serves.
  for (const auto& e : fs::directory_iterator(paths.Backups))
    std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << std::string(8192, '\x5a');
  std::ofstream(paths.DBPath, std::ios::binary | std::ios::trunc) << std::string(8192, '\x5a');

  Start({"BRINDLOW_CRASH_AT=backup-written"});
  ::testing::TestPartResultArray failures;
  bool served = true;
  {
    ::testing::ScopedFakeTestPartResultReporter caught(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    served = WaitServing();
  }
  EXPECT_FALSE(served);
  EXPECT_EQ(pid, -1) << "the ended start was not reaped";
  ASSERT_EQ(failures.size(), 1);
  const std::string said = failures.GetTestPartResult(0).message();
  EXPECT_NE(said.find("the program ended before it served, signal 9"), std::string::npos) << said;
  EXPECT_NE(said.find("The database was damaged and no backup could be used"), std::string::npos) << said;
  EXPECT_NE(ReadWhole(err).find("The database was damaged and no backup could be used"), std::string::npos);
}

// Killed while the start-up backup is written, then a damaged database at
// the next start: the program starts from the newest whole backup, the cut
// file is neither restored nor kept, and the dashboard tells the staff until
// an administrator dismisses it.
TEST_F(RecoveryTest, AKillWhileTheBackupIsWrittenThenADamagedDatabaseStartsFromTheNewestWholeBackup) {
  // A normal start: its backup, the newest whole one, holds the event.
  ASSERT_FALSE(StartSignedIn().empty());
  Stop();
  const auto before = NamesIn(paths.Backups);
  ASSERT_FALSE(before.empty());
  const std::string whole = before.back();

  Start({"BRINDLOW_CRASH_AT=backup-written"});
  ASSERT_TRUE(Ended(60s));
  ASSERT_TRUE(WIFSIGNALED(exitStatus) && WTERMSIG(exitStatus) == SIGKILL) << "status " << exitStatus;
  --starts;  // it died before it served: the next start is the one whose serving is waited for
  std::string cut;
  for (const auto& n : NamesIn(paths.Backups))
    if (n.ends_with(".writing")) cut = n;
  ASSERT_FALSE(cut.empty()) << "the kill left no backup being written";
  // What a power cut leaves of a file not yet synced: its first half.
  const fs::path cutPath = fs::path(paths.Backups) / cut;
  fs::resize_file(cutPath, fs::file_size(cutPath) / 2);
  std::ofstream(paths.DBPath, std::ios::binary | std::ios::trunc) << std::string(8192, '\x5a');

  const std::string session = StartSignedIn();
  ASSERT_FALSE(session.empty());
  auto page = Get(session, "/events");
  BRL_ASSERT_OK(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Riverside"), std::string::npos) << "the event of the whole backup is not back";
  EXPECT_NE(page->body.find(kRestoreTitle), std::string::npos) << page->body;
  EXPECT_NE(page->body.find(brl::db::BackupTimeOfName(whole)), std::string::npos);
  EXPECT_NE(page->body.find("app.db.corrupt."), std::string::npos);
  EXPECT_NE(page->body.find("Orders placed after that time may be missing"), std::string::npos);
  // The cut file is gone, and every backup kept opens and passes its check.
  int backups = 0;
  for (const auto& n : NamesIn(paths.Backups)) {
    EXPECT_FALSE(n.ends_with(".writing") || n.ends_with("-journal")) << n;
    if (!n.ends_with(".db")) continue;
    ++backups;
    auto copy = brl::db::Database::Open((fs::path(paths.Backups) / n).string());
    BRL_EXPECT_OK(brl::db::CheckIntegrity(*copy)) << n;
    copy->Close();
  }
  EXPECT_EQ(backups, static_cast<int>(before.size()) + 1);
  EXPECT_NE(ReadWhole(Log()).find("restored database from latest backup"), std::string::npos);

  auto dismissed = Post(session, "/events/dismiss-restore-notice");
  BRL_ASSERT_OK(dismissed);
  EXPECT_EQ(dismissed->status, 200);
  page = Get(session, "/events");
  BRL_ASSERT_OK(page);
  EXPECT_EQ(page->body.find(kRestoreTitle), std::string::npos);
  Stop();
  // Dismissed for good: the next start does not show it again.
  const std::string again = StartSignedIn();
  ASSERT_FALSE(again.empty());
  page = Get(again, "/events");
  BRL_ASSERT_OK(page);
  EXPECT_EQ(page->body.find(kRestoreTitle), std::string::npos);
  Stop();
}

// A damaged database with a write-ahead log beside it, replaced by its
// backup, and the program killed at each step of the replacement: the next
// start holds the backup's data, the damaged log is applied to nothing, and
// the damaged files are kept.
TEST_F(RecoveryTest, AKillAtAnyStepOfReplacingADamagedDatabaseLeavesTheNextStartTheBackupsData) {
  ASSERT_FALSE(StartSignedIn().empty());
  Stop();
  // A log that would rename the event, were it applied to a copy of the backup.
  const auto names = NamesIn(paths.Backups);
  ASSERT_FALSE(names.empty());
  const fs::path scratch = base / "scratch.db";
  fs::copy_file(fs::path(paths.Backups) / names.back(), scratch);
  std::string wal;
  {
    auto d = brl::db::Database::Open(scratch.string());
    BRL_ASSERT_OK(d->Exec("UPDATE events SET event_name = 'Tampered'"));
    wal = ReadWhole(scratch.string() + "-wal");
    d->Close();
  }
  ASSERT_GT(wal.size(), 0u);
  const std::string garbage(8192, '\x5a');
  const fs::path dbDir = fs::path(paths.DBPath).parent_path();

  for (std::string step : {"", "restore-archived", "restore-ready", "restore-side-files-removed"}) {
    SCOPED_TRACE("killed at " + (step.empty() ? std::string("no step") : step));
    std::ofstream(paths.DBPath, std::ios::binary | std::ios::trunc) << garbage;
    std::ofstream(paths.DBPath + "-wal", std::ios::binary | std::ios::trunc) << wal;
    fs::remove(paths.DBPath + "-shm");
    if (!step.empty()) {
      Start({"BRINDLOW_CRASH_AT=" + step});
      ASSERT_TRUE(Ended(60s));
      ASSERT_TRUE(WIFSIGNALED(exitStatus) && WTERMSIG(exitStatus) == SIGKILL) << "status " << exitStatus;
      --starts;  // it died before it served
    }
    const std::string session = StartSignedIn();
    ASSERT_FALSE(session.empty());
    auto page = Get(session, "/events");
    BRL_ASSERT_OK(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Riverside"), std::string::npos) << "the backup's event is not there";
    EXPECT_EQ(page->body.find("Tampered"), std::string::npos) << "the damaged database's log was applied";
    EXPECT_NE(page->body.find(kRestoreTitle), std::string::npos);
    // The damaged database and its log are kept under their archive names.
    bool keptDb = false, keptWal = false;
    for (const auto& n : NamesIn(dbDir)) {
      if (n.starts_with("app.db.corrupt.")) keptDb |= ReadWhole(dbDir / n) == garbage;
      if (n.starts_with("app.db-wal.corrupt.")) keptWal |= ReadWhole(dbDir / n) == wal;
    }
    EXPECT_TRUE(keptDb);
    EXPECT_TRUE(keptWal);
    auto dismissed = Post(session, "/events/dismiss-restore-notice");
    BRL_ASSERT_OK(dismissed);
    Stop();
    for (const auto& n : NamesIn(dbDir)) {
      if (n.starts_with("app.db.corrupt.") || n.starts_with("app.db-wal.corrupt.")) fs::remove(dbDir / n);
      EXPECT_FALSE(n.starts_with("restoring-backup")) << n;
    }
  }
}

// Pages added after a database's settings, then damaged: its check fails,
// its settings row still reads.
void DamageAfterTheSettings(const std::string& path) {
  auto d = brl::db::Database::Open(path);
  brl::testing::DamageAddedFiller(d);
}

// A damaged database that no backup can replace: the program starts on an
// empty database on the tablets' port (a damaged file still gives it), keeps
// every damaged file, and tells the staff until an administrator dismisses it.
struct NoUsableBackup {
  const char* name;
  bool backupsKept;  // every backup damaged; else none at all
};

class NoUsableBackupTest : public RecoveryTest, public ::testing::WithParamInterface<NoUsableBackup> {};

TEST_P(NoUsableBackupTest, StartsEmptyOnTheTabletsPortKeepsTheDamagedFilesAndTells) {
  const NoUsableBackup& c = GetParam();
  const fs::path backupsDir(paths.Backups);
  auto backups = NamesIn(backupsDir);
  ASSERT_GE(backups.size(), 2u);
  std::map<std::string, std::string> damaged;  // backup name, its bytes
  if (c.backupsKept) {
    std::ofstream(paths.DBPath, std::ios::binary | std::ios::trunc) << std::string(8192, '\x5a');
    for (auto s : {"-wal", "-shm"}) fs::remove(paths.DBPath + s);
    // The newest still gives the port; the others are no database at all.
    DamageAfterTheSettings((backupsDir / backups.back()).string());
    for (size_t i = 0; i + 1 < backups.size(); ++i)
      std::ofstream(backupsDir / backups[i], std::ios::binary | std::ios::trunc) << "cut short " << i;
    for (const auto& n : backups) damaged[n] = ReadWhole(backupsDir / n);
  } else {
    DamageAfterTheSettings(paths.DBPath);
    for (const auto& n : backups) fs::remove(backupsDir / n);
  }
  const std::string damagedDb = ReadWhole(paths.DBPath);

  // It serves on the port the tablets use, which the damaged files held.
  const std::string session = StartSignedIn();
  ASSERT_FALSE(session.empty()) << ReadWhole(err);
  auto page = Get(session, "/events");
  BRL_ASSERT_OK(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(kNoBackupTitle), std::string::npos) << page->body;
  EXPECT_NE(page->body.find("Brindlow started on a new, empty database"), std::string::npos);
  EXPECT_NE(page->body.find(paths.Backups), std::string::npos);
  EXPECT_EQ(page->body.find("Riverside"), std::string::npos);
  EXPECT_EQ(page->body.find(kRestoreTitle), std::string::npos);
  EXPECT_NE(ReadWhole(err).find(kNoBackupTitle), std::string::npos) << "standard error does not say it: " << err << "\n"
                                                                    << ReadWhole(err);
  EXPECT_NE(ReadWhole(Log()).find(kNoBackupTitle), std::string::npos) << "the log does not say it";
  // Every damaged file is kept, byte for byte, and named on the page.
  const fs::path dbDir = fs::path(paths.DBPath).parent_path();
  bool keptDb = false;
  for (const auto& n : NamesIn(dbDir))
    if (n.starts_with("app.db.corrupt.") && ReadWhole(dbDir / n) == damagedDb) {
      keptDb = true;
      EXPECT_NE(page->body.find((dbDir / n).string()), std::string::npos) << n << " is not named";
    }
  EXPECT_TRUE(keptDb);
  for (const auto& [n, bytes] : damaged) {
    const fs::path aside = backupsDir / (n + ".unreadable");
    EXPECT_EQ(ReadWhole(aside), bytes) << n;
    EXPECT_NE(page->body.find(aside.string()), std::string::npos) << aside << " is not named";
  }

  auto dismissed = Post(session, "/events/dismiss-restore-notice");
  BRL_ASSERT_OK(dismissed);
  EXPECT_EQ(dismissed->status, 200);
  page = Get(session, "/events");
  BRL_ASSERT_OK(page);
  EXPECT_EQ(page->body.find(kNoBackupTitle), std::string::npos);
  Stop();
  for (const auto& [n, bytes] : damaged) EXPECT_TRUE(fs::exists(backupsDir / (n + ".unreadable"))) << n;
}

INSTANTIATE_TEST_SUITE_P(Cases, NoUsableBackupTest,
                         ::testing::Values(NoUsableBackup{"EveryBackupDamaged", true},
                                           NoUsableBackup{"NoBackup", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An "app.db" cut to 0 bytes beside backups that hold the event: the program
// starts from the newest whole backup, on the tablets' port, and tells it.
TEST_F(RecoveryTest, AnEmptiedDatabaseBesideBackupsThatHoldDataIsRestored) {
  ASSERT_FALSE(StartSignedIn().empty());
  Stop();  // its start-up backup holds the event
  std::ofstream(paths.DBPath, std::ios::binary | std::ios::trunc);
  for (auto s : {"-wal", "-shm"}) fs::remove(paths.DBPath + s);
  ASSERT_EQ(fs::file_size(paths.DBPath), 0u);

  const std::string session = StartSignedIn();
  ASSERT_FALSE(session.empty());
  auto page = Get(session, "/events");
  BRL_ASSERT_OK(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Riverside"), std::string::npos) << "the event of the backup is not back";
  EXPECT_NE(page->body.find(kRestoreTitle), std::string::npos) << page->body;
  EXPECT_NE(page->body.find("app.db.corrupt."), std::string::npos);
  Stop();
}

// Staff complete an order while its folder is still being copied, and the
// program is killed: after the restart the folder holds every photo, byte
// for byte.
TEST_F(RecoveryTest, AnOrderCompletedWhileItsFolderIsCopiedIsWholeAfterAKill) {
  constexpr int kPhotos = 120;
  const std::string number = "Ros-1700000000001";
  std::map<std::string, std::string> photos;
  std::mt19937 rng(41);
  fs::create_directories(card / "S1");
  for (int i = 0; i < kPhotos; ++i) {
    std::string data(300000 + rng() % 1000, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    const std::string name = "IMG_" + std::to_string(1000 + i) + ".jpg";
    std::ofstream(card / "S1" / name, std::ios::binary) << data;
    photos[name] = std::move(data);
  }
  {
    auto d = Open();
    ASSERT_TRUE(d);
    brl::repo::OrderRepo o(d);
    BRL_ASSERT_OK(o.GetOrCreateCartOrder(number, "Ros", eventID));
    std::vector<brl::models::OrderItem> items;
    for (const auto& [name, _] : photos) {
      items.push_back(brl::testing::OrderLine("S1/" + name));
      ASSERT_TRUE(o.AddToCart(number, items.back()));
    }
    BRL_ASSERT_OK(o.UpdateOrder(number, "10.00", items, 0));
    d->Close();
  }
  const std::string session = StartSignedIn();
  ASSERT_FALSE(session.empty());
  const fs::path folder = orders / ("Ros " + number);
  std::thread send([&] { (void)Post(session, "/orders/send-to-orders/" + number); });
  // The copy runs: the folder has begun to fill.
  ASSERT_TRUE(brl::testing::WaitUntil([&] { return !NamesIn(folder).empty(); }, 60s));
  auto done = Post(session, "/orders/complete/" + number);
  ::kill(pid, SIGKILL);
  send.join();
  ASSERT_TRUE(Ended(60s));
  BRL_EXPECT_OK(done);

  const std::string again = StartSignedIn();
  ASSERT_FALSE(again.empty());
  auto whole = [&] {
    for (const auto& [name, data] : photos)
      if (!fs::exists(folder / name) || fs::file_size(folder / name) != data.size()) return false;
    return true;
  };
  EXPECT_TRUE(brl::testing::WaitUntil(whole, 60s)) << NamesIn(folder).size() << " of " << kPhotos;
  for (const auto& [name, data] : photos) EXPECT_TRUE(ReadWhole(folder / name) == data) << name << " differs";
  EXPECT_TRUE(brl::testing::WaitUntil(
      [&] { return ReadWhole(Log()).find("checked order folders at start-up") != std::string::npos; }, 60s));
  Stop();
}

std::string Multipart(const std::vector<std::pair<std::string, std::string>>& files, std::string_view boundary) {
  std::string b = "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n.\r\n";
  for (const auto& [rel, data] : files) {
    b += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"relative_path\"\r\n\r\n" + rel +
         "\r\n";
    b += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
         fs::path(rel).filename().string() + "\"\r\nContent-Type: image/jpeg\r\n\r\n" + data + "\r\n";
  }
  b += "--" + std::string(boundary) + "--\r\n";
  return b;
}

// A stop in the middle of an upload of 30 photos: after the restart each
// photo is in the gallery or listed as failed with the reason, and no
// temporary copy of an upload or of a settings image is left.
TEST_F(RecoveryTest, AStopDuringAnUploadLeavesEveryPhotoInTheGalleryOrListedAsFailed) {
  constexpr int kPhotos = 30;
  const fs::path tmp = base / "tmp";
  fs::create_directories(tmp);
  std::vector<std::pair<std::string, std::string>> files;
  const auto jpeg = brl::testimg::DetailedJPEG(3000, 2000);
  for (int i = 0; i < kPhotos; ++i)
    files.push_back({"Upload/IMG_" + std::to_string(100 + i) + ".jpg", std::string(jpeg.begin(), jpeg.end())});
  const std::string boundary = "brl-recovery-boundary";
  const std::string body = Multipart(files, boundary);

  const std::string session = StartSignedIn({"TMPDIR=" + tmp.string()});
  ASSERT_FALSE(session.empty());
  auto up = Fetch(static_cast<uint16_t>(port), "POST", "/imports/upload-batch",
                  Cookie(session) + "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n", body);
  BRL_ASSERT_OK(up);
  ASSERT_EQ(up->status, 200) << up->body;
  Stop();

  // A settings upload cut short by a crash left its hidden temporary file.
  fs::create_directories(paths.CustomImages);
  const fs::path settingsTemp = fs::path(paths.CustomImages) / ".watermark-abc.jpg.upload-4242-0";
  std::ofstream(settingsTemp) << "half an image";

  const std::string again = StartSignedIn({"TMPDIR=" + tmp.string()});
  ASSERT_FALSE(again.empty());
  Listed onStatus;
  ASSERT_NO_FATAL_FAILURE(FailedFiles(again, onStatus));
  auto& [failed, statusPage] = onStatus;
  int inGallery = 0;
  for (const auto& [rel, _] : files) {
    const bool made = fs::exists(fs::path(paths.OneClickUpload) / rel);
    inGallery += made;
    if (made) continue;
    ASSERT_TRUE(failed.contains(rel)) << rel << " is neither in the gallery nor listed\n" << statusPage;
    EXPECT_EQ(failed[rel], kStopped) << rel;
  }
  EXPECT_EQ(inGallery + static_cast<int>(failed.size()), kPhotos) << statusPage;
  std::cout << "after the stop: " << inGallery << " photos in the gallery, " << failed.size() << " listed as failed\n";
  for (const auto& n : NamesIn(tmp)) EXPECT_FALSE(n.starts_with("brl-upload-")) << n;
  for (const auto& n : NamesIn(paths.UploadTemp)) EXPECT_FALSE(n.starts_with("brl-upload-")) << n;
  EXPECT_FALSE(fs::exists(settingsTemp));
  const std::string log = ReadWhole(Log());
  if (!failed.empty()) {
    // The log says what happened at the stop and at the start.
    EXPECT_NE(log.find("they are listed as failed at the next start"), std::string::npos);
    EXPECT_NE(log.find("listed the photos the last stop left unimported as failed"), std::string::npos);
  }
  Stop();
}

// A kill in the middle of an upload of 30 photos: after the restart each
// photo is in the gallery or listed as not imported, as after a stop.
TEST_F(RecoveryTest, AKillDuringAnUploadLeavesEveryPhotoInTheGalleryOrListedAsFailed) {
  constexpr int kPhotos = 30;
  std::vector<std::pair<std::string, std::string>> files;
  const auto jpeg = brl::testimg::DetailedJPEG(3000, 2000);
  for (int i = 0; i < kPhotos; ++i)
    files.push_back({"Upload/IMG_" + std::to_string(100 + i) + ".jpg", std::string(jpeg.begin(), jpeg.end())});
  const std::string boundary = "brl-recovery-boundary";
  const std::string body = Multipart(files, boundary);

  const std::string session = StartSignedIn();
  ASSERT_FALSE(session.empty());
  auto up = Fetch(static_cast<uint16_t>(port), "POST", "/imports/upload-batch",
                  Cookie(session) + "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n", body);
  BRL_ASSERT_OK(up);
  ASSERT_EQ(up->status, 200) << up->body;
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(Ended(60s));
  int madeBefore = 0;
  for (const auto& [rel, _] : files) madeBefore += fs::exists(fs::path(paths.OneClickUpload) / rel);

  const std::string again = StartSignedIn();
  ASSERT_FALSE(again.empty());
  Listed onStatus;
  ASSERT_NO_FATAL_FAILURE(FailedFiles(again, onStatus));
  auto& [failed, statusPage] = onStatus;
  int inGallery = 0;
  for (const auto& [rel, _] : files) {
    const bool made = fs::exists(fs::path(paths.OneClickUpload) / rel);
    inGallery += made;
    if (made) continue;
    ASSERT_TRUE(failed.contains(rel)) << rel << " is neither in the gallery nor listed\n" << statusPage;
    EXPECT_EQ(failed[rel], kStopped) << rel;
  }
  EXPECT_EQ(inGallery + static_cast<int>(failed.size()), kPhotos) << statusPage;
  std::cout << "after the kill: " << madeBefore << " photos in the gallery, " << failed.size() << " listed as failed\n";
  Stop();
  // Listed once: the start after a stop lists only what the stop kept.
  ASSERT_FALSE(StartSignedIn().empty());
  const std::string log = ReadWhole(Log());
  const std::string_view listed = "listed the photos of an upload the program did not finish as failed";
  const size_t first = log.find(listed);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(listed, first + 1), std::string::npos);
  Stop();
}

// Two uploads of 60, one after the other or at once, then a stop or a kill:
// after the restart every photo of both is in the gallery or listed as failed
// with its reason, none of the first dropped by the second.
TEST_F(RecoveryTest, TwoUploadsThenAStopOrAKillLeaveEveryPhotoOfBothInTheGalleryOrListedAsFailed) {
  constexpr int kPhotos = 60;
  struct Case {
    const char* name;
    bool atOnce;
    int sig;
  };
  const Case cases[] = {
      {"one after the other, stopped", false, SIGTERM},
      {"one after the other, killed", false, SIGKILL},
      {"at once, stopped", true, SIGTERM},
  };
  const auto jpeg = brl::testimg::DetailedJPEG(1600, 1200);
  const std::string boundary = "brl-recovery-boundary";
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> uploads[2];
    for (int u = 0; u < 2; ++u)
      for (int i = 0; i < kPhotos; ++i)
        uploads[u].push_back(
            {fmt::format("Round{}-Card{}/IMG_{}.jpg", round, u, 100 + i), std::string(jpeg.begin(), jpeg.end())});
    ++round;
    const std::string session = StartSignedIn();
    ASSERT_FALSE(session.empty());
    auto send = [&](int u) {
      return Fetch(static_cast<uint16_t>(port), "POST", "/imports/upload-batch",
                   Cookie(session) + "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n",
                   Multipart(uploads[u], boundary));
    };
    brl::Result<brl::http::testing::Resp> answers[2] = {brl::Fail("not sent"), brl::Fail("not sent")};
    if (c.atOnce) {
      std::thread other([&] { answers[1] = send(1); });
      answers[0] = send(0);
      other.join();
    } else {
      answers[0] = send(0);
      answers[1] = send(1);
    }
    for (const auto& a : answers) {
      BRL_ASSERT_OK(a);
      ASSERT_EQ(a->status, 200) << a->body;
    }
    if (c.sig == SIGTERM) {
      Stop();
    } else {
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      ASSERT_TRUE(Ended(60s));
    }

    const std::string again = StartSignedIn();
    ASSERT_FALSE(again.empty());
    Listed onStatus;
    ASSERT_NO_FATAL_FAILURE(FailedFiles(again, onStatus));
    auto& [failed, statusPage] = onStatus;
    int inGallery = 0, listed = 0;
    for (const auto& files : uploads)
      for (const auto& [rel, _] : files) {
        const bool made = fs::exists(fs::path(paths.OneClickUpload) / rel);
        inGallery += made;
        if (made) continue;
        EXPECT_TRUE(failed.contains(rel)) << rel << " is neither in the gallery nor listed";
        if (!failed.contains(rel)) continue;
        ++listed;
        EXPECT_EQ(failed[rel], kStopped) << rel;
      }
    EXPECT_EQ(inGallery + listed, 2 * kPhotos) << statusPage;
    std::cout << c.name << ": " << inGallery << " photos in the gallery, " << listed << " listed as failed\n";
    Stop();
  }
}

// A kill while an upload's photos wait for the pool leaves their copies in
// the program's own upload folder, never in the shared temporary folder; the
// next start empties it.
TEST_F(RecoveryTest, AKillDuringAnUploadLeavesNoUploadFileAfterTheRestart) {
  constexpr int kPhotos = 40;
  const fs::path tmp = base / "tmp";
  fs::create_directories(tmp);
  std::vector<std::pair<std::string, std::string>> files;
  const auto jpeg = brl::testimg::DetailedJPEG(3000, 2000);
  for (int i = 0; i < kPhotos; ++i)
    files.push_back({"Upload/IMG_" + std::to_string(100 + i) + ".jpg", std::string(jpeg.begin(), jpeg.end())});
  const std::string boundary = "brl-recovery-boundary";
  const std::string session = StartSignedIn({"TMPDIR=" + tmp.string()});
  ASSERT_FALSE(session.empty());
  // Killed once the first photo waits in the upload folder, the upload still going.
  const std::string body = Multipart(files, boundary);
  std::thread upload([&] {
    (void)Fetch(static_cast<uint16_t>(port), "POST", "/imports/upload-batch",
                Cookie(session) + "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n", body);
  });
  const bool waiting = brl::testing::WaitUntil(
      [&] {
        for (const auto& n : NamesIn(paths.UploadTemp))
          if (n.starts_with("brl-upload-")) return true;
        return false;
      },
      60s);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  upload.join();
  ASSERT_TRUE(waiting) << "no photo of the upload waited for the pool";
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  pid = -1;
  brl::testing::ExpectNoSanitizerReport(err);  // what it printed before the kill
  std::vector<std::string> left;
  for (const auto& n : NamesIn(paths.UploadTemp))
    if (n.starts_with("brl-upload-")) left.push_back(n);
  for (const auto& n : NamesIn(tmp)) EXPECT_FALSE(n.starts_with("brl-upload-")) << n << " in the shared folder";
  ASSERT_FALSE(left.empty()) << "the kill came too late to leave photos waiting";

  ASSERT_FALSE(StartSignedIn({"TMPDIR=" + tmp.string()}).empty());
  for (const auto& n : NamesIn(paths.UploadTemp)) EXPECT_FALSE(n.starts_with("brl-upload-")) << n;
  EXPECT_NE(ReadWhole(Log()).find(fmt::format(R"("msg":"removed leftover uploads","path":"{}","removed":{})",
                                              paths.UploadTemp, left.size())),
            std::string::npos)
      << left.size() << " left\n"
      << ReadWhole(Log());
  Stop();
}

// Counts a kill lost (the copies made, their counts not yet written) are
// made whole at the next start from the gallery's copies.
TEST_F(RecoveryTest, ImportCountsEqualTheGalleryCopiesAfterTheStart) {
  const auto photo = brl::testimg::JPEG(48, 32, brl::testimg::Solid(90, 120, 150));
  for (const char* s : {"Ann", "Bob"}) {
    fs::create_directories(fs::path(paths.OneClickUpload) / s);
    for (int i = 0; i < (s[0] == 'A' ? 7 : 4); ++i)
      brl::testimg::WriteFile((fs::path(paths.OneClickUpload) / s / ("IMG_" + std::to_string(i) + ".jpg")).string(),
                              photo);
  }
  {
    auto d = Open();
    ASSERT_TRUE(d);
    BRL_ASSERT_OK(brl::repo::ImportEventRepo(d).RecordImagesCount(eventID, "Ann", 3, brl::timefmt::Time::Now()));
    d->Close();
  }
  ASSERT_FALSE(StartSignedIn().empty());
  Stop();
  auto d = Open();
  ASSERT_TRUE(d);
  EXPECT_EQ(brl::testing::SessionCounts(d, eventID), (std::map<std::string, int64_t>{{"Ann", 7}, {"Bob", 4}}));
  d->Close();
}

}  // namespace
