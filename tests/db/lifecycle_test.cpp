/*
 * Runs the database's start-up, recovery, backup and checkpoint code against real files in
 * temporary folders and judges it by what is left behind. Tests on the fixture plant or damage
 * files, start through Boot or Init, then look at rows, folder listings, the restore notice and
 * the log. The log is read back from its file and covers the starts so far in the test, so message
 * counts add up over several boots. Handles are shut before a database's files are swapped,
 * because rows may still sit in the "-wal" file. The plain tests further down call the same
 * functions directly, without a whole start.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/paths.h"
#include "config/paths.h"
#include "db/corrupt.h"
#include "db/lifecycle.h"
#include "logging/log.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

namespace brl::db {
namespace {

using brl::testing::Names;
using brl::testing::TempDir;
namespace fs = std::filesystem;

// Keeps the order Names gives, and the tests index the result as oldest first. With fixed-width
// time stamps, name order is time order. The suffix test leaves out "….db.unreadable" and
// "….db.writing", and the folder test leaves out a directory called "app_backup_y.db".
std::vector<std::string> BackupNames(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& n : Names(dir))
    if (n.starts_with("app_backup_") && n.ends_with(".db") && !fs::is_directory(dir + "/" + n)) out.push_back(n);
  return out;
}

// Starts at -1 so that a query that fails or gives no row cannot pass for a count of zero. The
// failure is recorded with the SQL text, and the caller goes on.
int64_t Count(Database& db, const std::string& sql) {
  int64_t n = -1;
  auto s = db.QueryRow(sql, {}, [&](const Row& r) {
    n = r.Int(0);
    return Ok();
  });
  BRL_EXPECT_OK(s) << sql;
  return n;
}

// Reads in binary so that the bytes compare exactly. A missing file gives the same empty string as
// an empty one, so existence has to be checked separately where that matters.
std::string ReadAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Used with regex_match, so the whole name must fit: "app_backup_20260905_143012_007.db" does,
// with date, time and milliseconds. Planted names with a full stamp fit too, so a match alone does
// not show that a start made the file.
const std::regex kBackupName(R"(app_backup_\d{8}_\d{6}_\d{3}\.db)");

// One installation in a temp LOCALAPPDATA with its log captured.
class Start : public ::testing::Test {
 protected:
  // The order matters: the log goes to a folder that is known only once the paths are set up. A
  // failed assertion here makes the framework skip the test body, so tests can use paths without
  // checking it.
  void SetUp() override {
    installation.Home = root.path();
    installation.LocalAppData = root.path();
    auto p = config::InitPathsAtStart(installation);
    BRL_ASSERT_OK(p);
    paths = *p;
    BRL_ASSERT_OK(logging::Init(paths.Logs, {.rotate = nullptr, .console = logging::FdSink(-1)}));
  }
  // Runs before the members are destroyed, so the logger is dropped while the temp folder still
  // exists, and the next test does not inherit it.
  void TearDown() override { logging::SetLogger(nullptr); }

  // One whole start on the current paths. A failure is recorded but not fatal and gives a null
  // handle, so callers assert the handle before they use it. Tests that expect a start to fail
  // call Init themselves to get at the error.
  DB Boot() {
    auto db = Init(paths);
    BRL_EXPECT_OK(db);
    return db ? *db : nullptr;
  }
  // The checkpoint comes before the close so that committed rows are in the main file. Tests go on
  // to delete "-wal" and "-shm" or overwrite the database, and rows left in the log would be lost
  // with it. The handle is taken by reference and is null afterwards.
  static void Shut(DB& db) {
    BRL_ASSERT_OK(CheckpointWAL(db));
    db->Close();
    db.reset();
  }

  // Parsing throws on a line that is not JSON, so reading the log also checks its format. The
  // ordered type keeps the keys as written; the plain one would sort them and hide a wrong order.
  std::vector<nlohmann::ordered_json> Log() {
    std::vector<nlohmann::ordered_json> out;
    std::ifstream in(logging::FilePath(paths.Logs));
    for (std::string l; std::getline(in, l);) out.push_back(nlohmann::ordered_json::parse(l));
    return out;
  }
  // Messages stay in file order with repeats kept, so callers can compare positions as well as
  // count.
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (auto& r : Log()) out.push_back(r["msg"]);
    return out;
  }
  // Counts exact matches over the whole log, not just the latest start. A test that wants the
  // count for one start has to ask before it boots again.
  size_t CountMsg(const std::string& m) {
    auto ms = Messages();
    return static_cast<size_t>(std::count(ms.begin(), ms.end(), m));
  }

  TempDir root;
  // Boot reads this at the time of the call, so a test that assigns new paths moves its next start
  // to other folders.
  config::Paths paths;
  config::Installation installation;
};

TEST_F(Start, FirstAndSecondStart) {
  DB db = Boot();
  ASSERT_TRUE(db);
  EXPECT_EQ(paths.BaseDir, root / "brindlow/brindlow");
  EXPECT_TRUE(fs::is_regular_file(paths.DBPath));
  // SQLite's own tables, such as the one behind AUTOINCREMENT, are filtered out by the name
  // pattern. The number is exact, so a migration that adds or drops a table has to change it.
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"), 11);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='idx_order_data_completed'"), 1);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM pricing_tables"), 1);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM users WHERE role = 'admin'"), 1);

  // The generated administrator password is in an owner-only file and nowhere in the log.
  std::string pwFile = paths.BaseDir + "/initial-admin-password";
  struct stat st {};
  ASSERT_EQ(::stat(pwFile.c_str(), &st), 0);
  // The mask strips the file type bits and leaves the permissions; 0600 is read and write for the
  // owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string pw;
  std::getline(std::ifstream(pwFile), pw);
  std::ifstream logIn(logging::FilePath(paths.Logs));
  std::string logText((std::istreambuf_iterator<char>(logIn)), {});
  // Finding an empty string succeeds at position 0, so a password file with an empty first line
  // fails here too instead of passing unnoticed.
  EXPECT_EQ(logText.find(pw), std::string::npos);
  EXPECT_NE(logText.find(pwFile), std::string::npos);

  auto backups = BackupNames(paths.Backups);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(std::regex_match(backups[0], kBackupName)) << backups[0];
  {
    // Opening the copy and reading a row shows that the backup is a usable database, not just a
    // file with the right name.
    auto copy = Database::Open(paths.Backups + "/" + backups[0]);
    EXPECT_EQ(Count(*copy, "SELECT COUNT(*) FROM settings"), 1);
  }

  // One JSON object per line, keys in order; no table listed before the migrations.
  auto log = Log();
  ASSERT_FALSE(log.empty());
  for (auto& r : log) {
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    // Guards the iterator arithmetic below. Only the first four keys are fixed; fields such as
    // "path" or "name" follow them and vary by message.
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"time", "level", "source", "msg"}));
  }
  // These counts are taken before the second start, while the log holds the first one alone. The
  // second start does list tables, so the zero would not hold later.
  EXPECT_EQ(CountMsg("found table"), 0u);
  EXPECT_EQ(CountMsg("sqlite initialized"), 1u);
  EXPECT_EQ(CountMsg("database backup created successfully"), 1u);
  for (auto& r : log)
    if (r["msg"] == "sqlite initialized") {
      EXPECT_EQ(r["path"], paths.DBPath);
    }
  Shut(db);

  // Second start: nothing added twice, tables listed, a second backup.
  BRL_ASSERT_OK(config::InitPathsAtStart(installation));
  db = Boot();
  ASSERT_TRUE(db);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM pricing_tables"), 1);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM users"), 1);
  // A set, so that a table logged twice counts once. The size check below is a lower bound, unlike
  // the exact table count of the first start.
  std::set<std::string> found;
  for (auto& r : Log())
    if (r["msg"] == "found table") found.insert(r["name"]);
  EXPECT_TRUE(found.contains("users"));
  EXPECT_TRUE(found.contains("settings"));
  EXPECT_GE(found.size(), 10u);
  EXPECT_EQ(BackupNames(paths.Backups).size(), 2u);
  Shut(db);
  // Either no log file or an empty one is accepted. The existence test comes first because
  // file_size throws on a missing file.
  EXPECT_FALSE(fs::exists(paths.DBPath + "-wal") && fs::file_size(paths.DBPath + "-wal") > 0);
}

TEST_F(Start, KeepsFiveNewestBackupsAndIgnoresOtherNames) {
  for (int i = 0; i < 6; ++i)
    std::ofstream(paths.Backups + "/app_backup_20200101_00000" + std::to_string(i) + "_000.db") << "x";
  std::ofstream(paths.Backups + "/app_backup_x.txt") << "x";
  std::ofstream(paths.Backups + "/backup.db") << "x";
  fs::create_directory(paths.Backups + "/app_backup_y.db");
  DB db = Boot();
  ASSERT_TRUE(db);
  auto names = Names(paths.Backups);
  auto backups = BackupNames(paths.Backups);
  // Six planted backups and the one from this start make seven. Five are kept, so those ending in
  // 000000_000 and 000001_000 go and the oldest left is 000002_000.
  ASSERT_EQ(backups.size(), 5u);
  EXPECT_EQ(backups[0], "app_backup_20200101_000002_000.db");
  EXPECT_EQ(backups[3], "app_backup_20200101_000005_000.db");
  EXPECT_TRUE(std::regex_match(backups[4], kBackupName));
  // The planted names also fit the pattern, so the year is what shows that the last entry was made
  // by this start.
  EXPECT_FALSE(backups[4].starts_with("app_backup_2020"));
  for (const char* other : {"app_backup_x.txt", "backup.db", "app_backup_y.db"})
    EXPECT_TRUE(fs::exists(paths.Backups + "/" + other)) << other;
  // Two from seven whole backups; the other three names neither count towards the limit nor get
  // removed.
  EXPECT_EQ(CountMsg("pruned old database backup"), 2u);
  Shut(db);
}

TEST_F(Start, GarbageDatabaseRestoredFromNewestBackup) {
  DB db = Boot();
  ASSERT_TRUE(db);
  // The first start has already made a backup without this row. Finding the row after recovery
  // therefore proves that the newer backup was used.
  BRL_ASSERT_OK(db->Exec("INSERT INTO events (event_name) VALUES ('kept')"));
  BRL_ASSERT_OK(PerformBackup(*db, paths.Backups));  // the newest backup holds the event
  Shut(db);
  // The log files go as well, so what the next start finds is the garbage alone. The empty suffix
  // stands for the database itself.
  for (auto s : {"", "-wal", "-shm"}) fs::remove(paths.DBPath + s);
  std::ofstream(paths.DBPath, std::ios::binary) << std::string(8192, '\x5a');

  db = Boot();
  ASSERT_TRUE(db);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM events WHERE event_name = 'kept'"), 1);
  std::regex corrupt(R"(app\.db\.corrupt\.\d{8}_\d{6})");
  std::vector<std::string> archived;
  for (auto& n : Names(paths.BaseDir))
    if (std::regex_match(n, corrupt)) archived.push_back(n);
  ASSERT_EQ(archived.size(), 1u);
  // The size matches the 8192 bytes planted above, so the archived file is the damaged one and not
  // the restored database.
  EXPECT_EQ(fs::file_size(paths.BaseDir + "/" + archived[0]), 8192u);
  // The staff are told: the backup's time and where the damaged file went.
  auto notice = ReadRestoreNotice(paths);
  ASSERT_TRUE(notice);
  auto newest = BackupNames(paths.Backups);
  ASSERT_GE(newest.size(), 2u);
  // The recovering start adds a backup of its own at the end of the list, so the one restored from
  // is the last but one. With three names that is index 1, the backup that holds the event.
  EXPECT_EQ(notice->backup, paths.Backups + "/" + newest[newest.size() - 2]);
  EXPECT_EQ(notice->backupTime, BackupTimeOfName(newest[newest.size() - 2]));
  EXPECT_EQ(notice->archivedAs, paths.BaseDir + "/" + archived[0]);

  auto ms = Messages();
  // Positions within this start, which begins at the failed check.
  auto from = std::find(ms.begin(), ms.end(), "database integrity check failed; attempting recovery");
  ASSERT_NE(from, ms.end());
  // Searches from the failed check on, because the first start also logged "sqlite initialized". A
  // message that is absent gets ms.size(), beyond all real positions, and so fails a comparison
  // where it stands on the left.
  auto pos = [&](const std::string& m) { return std::find(from, ms.end(), m) - ms.begin(); };
  EXPECT_LT(pos("database integrity check failed; attempting recovery"), pos("archived corrupt database file"));
  EXPECT_LT(pos("archived corrupt database file"), pos("restored database from latest backup"));
  EXPECT_LT(pos("restored database from latest backup"), pos("successfully restored database from backup; re-opening"));
  EXPECT_LT(pos("successfully restored database from backup; re-opening"), pos("sqlite initialized"));
  EXPECT_EQ(CountMsg("no existing backup found; creating fresh database"), 0u);
  for (auto& r : Log()) {
    if (r["msg"] == "database integrity check failed; attempting recovery") {
      EXPECT_EQ(r["level"], "ERROR");
      // This prefix means that quick_check could not run at all because the file is no database. A
      // real database with bad pages gives a different message.
      EXPECT_TRUE(r["err"].get<std::string>().starts_with("failed to run quick_check: ")) << r["err"];
    }
  }
  Shut(db);
}

// Damage that no backup mends starts on an empty database: nothing is
// deleted, the damaged backups are set aside whole, and the notice names the
// backups folder and the damaged file, in the same words as the log.
TEST_F(Start, NoBackupThatPassesItsCheckStartsEmptyAndDeletesNothing) {
  const std::string garbage(8192, '\x5a');
  std::ofstream(paths.DBPath, std::ios::binary) << garbage;
  const std::string b1 = paths.Backups + "/app_backup_20200101_000000_000.db";
  const std::string b2 = paths.Backups + "/app_backup_20200102_000000_000.db";
  // Two kinds of damage: nine bytes, too short for a database header, and below it a full 4096
  // bytes that do not start with one.
  std::ofstream(b1, std::ios::binary) << "cut short";
  std::ofstream(b2, std::ios::binary) << std::string(4096, '\x01');
  std::vector<std::string> told;
  InitOptions opt;
  // Collects what Init tells its caller, so that the text can be compared with the notice and the
  // log further down.
  opt.tell = [&](const std::string& t) { told.push_back(t); };
  auto db = Init(paths, opt);
  BRL_ASSERT_OK(db);
  EXPECT_EQ(Count(**db, "SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(Count(**db, "SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(ReadAll(b1 + ".unreadable"), "cut short");
  EXPECT_EQ(ReadAll(b2 + ".unreadable"), std::string(4096, '\x01'));
  std::string archived;
  for (auto& n : Names(paths.BaseDir)) {
    if (n.starts_with("app.db.corrupt.")) archived = paths.BaseDir + "/" + n;
    EXPECT_EQ(n.find("brindlow-temp"), std::string::npos) << n;
  }
  ASSERT_FALSE(archived.empty());
  EXPECT_EQ(ReadAll(archived), garbage);
  EXPECT_EQ(CountMsg("backup failed its check; trying an older one"), 2u);
  auto notice = ReadRestoreNotice(paths);
  ASSERT_TRUE(notice);
  EXPECT_FALSE(notice->restored);
  EXPECT_EQ(notice->reason, "every backup failed its check");
  EXPECT_EQ(notice->backupsDir, paths.Backups);
  EXPECT_EQ(notice->archivedAs, archived);
  // The order is the order of trying: the backup of 2 January comes first, then the older one of 1
  // January.
  EXPECT_EQ(notice->setAside, (std::vector<std::string>{b2 + ".unreadable", b1 + ".unreadable"}));
  std::string text;
  // Joins the paragraphs with single spaces, which is the form that both the told text and the
  // log's "text" field must match exactly.
  for (auto& para : NoUsableBackupText(*notice)) text += (text.empty() ? "" : " ") + para;
  EXPECT_NE(text.find(paths.Backups), std::string::npos) << text;
  EXPECT_NE(text.find(archived), std::string::npos) << text;
  // Standard error and the log say what the dashboard says.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], std::string(kNoUsableBackupTitle) + ".\n" + text);
  int logged = 0;
  for (auto& r : Log())
    if (r["msg"] == kNoUsableBackupTitle) {
      ++logged;
      EXPECT_EQ(r["level"], "ERROR");
      EXPECT_EQ(r["text"], text);
    }
  EXPECT_EQ(logged, 1);
  Shut(*db);

  // Kept while the notice names them, however many backups follow.
  for (int i = 0; i < kBackupsKept + 1; ++i) {
    DB again = Boot();
    ASSERT_TRUE(again);
    Shut(again);
  }
  EXPECT_TRUE(fs::exists(b1 + ".unreadable"));
  EXPECT_TRUE(fs::exists(b2 + ".unreadable"));
  EXPECT_TRUE(fs::exists(archived));
  // Once it is dismissed, rotation takes them after the kept whole backups.
  BRL_ASSERT_OK(DismissRestoreNotice(paths));
  // The removal is looked for after another start, since rotation runs with a start's backup. The
  // archived database is not part of that rotation and stays.
  DB last = Boot();
  ASSERT_TRUE(last);
  Shut(last);
  EXPECT_FALSE(fs::exists(b1 + ".unreadable"));
  EXPECT_FALSE(fs::exists(b2 + ".unreadable"));
  EXPECT_EQ(CountMsg("removed a backup set aside as unreadable"), 2u);
  EXPECT_TRUE(fs::exists(archived));
}

// A damaged database that no backup replaces keeps the tablets' port when
// the damaged file or a damaged backup still gives it.
TEST_F(Start, NoUsableBackupKeepsThePortADamagedFileGives) {
  // A database whose settings hold port, with pages added after it and damaged.
  auto damagedWithPort = [&](const std::string& path, int port) {
    auto d = Database::Open(path);
    // The migrations create the settings row that the UPDATE below changes. Without them there
    // would be no port to find.
    BRL_ASSERT_OK(RunMigrations(*d, {.baseDir = root.path()}));
    BRL_ASSERT_OK(d->Exec("UPDATE settings SET server_port = ?", {port}));
    // Closes and resets d before it writes the damage. Only pages added after the settings are
    // overwritten, so the integrity check fails while server_port can still be read.
    brl::testing::DamageAddedFiller(d);
  };
  struct Case {
    const char* name;
    // When false, the database is plain garbage and the port can come only from the backup.
    bool damagedDatabaseGivesIt;
  };
  for (const Case& c : {Case{"the damaged database", true}, Case{"a damaged backup", false}}) {
    SCOPED_TRACE(c.name);
    // The cases share the fixture's folders, so the backups and the database of the previous pass
    // are cleared first. A leftover backup would change the reason given in the notice.
    for (auto& n : Names(paths.Backups)) fs::remove(paths.Backups + "/" + n);
    for (auto s : {"", "-wal", "-shm"}) fs::remove(paths.DBPath + s);
    if (c.damagedDatabaseGivesIt) {
      damagedWithPort(paths.DBPath, 9123);
    } else {
      // Holds no database, so there is no port to read here. The backup uses 9124 rather than
      // 9123, so the final value shows which file it came from.
      std::ofstream(paths.DBPath, std::ios::binary) << std::string(8192, '\x5a');
      damagedWithPort(paths.Backups + "/app_backup_20200101_000000_000.db", 9124);
    }
    auto db = Init(paths);
    BRL_ASSERT_OK(db);
    EXPECT_EQ(Count(**db, "SELECT server_port FROM settings"), c.damagedDatabaseGivesIt ? 9123 : 9124);
    auto notice = ReadRestoreNotice(paths);
    ASSERT_TRUE(notice);
    EXPECT_FALSE(notice->restored);
    // The first case has an empty backups folder. The second has one backup, which gives a port
    // but still does not pass its check, and so is not restored.
    EXPECT_EQ(notice->reason, c.damagedDatabaseGivesIt ? "there is no backup" : "every backup failed its check");
    Shut(*db);
    // Clears the notice so that the next pass cannot read this one's.
    BRL_ASSERT_OK(DismissRestoreNotice(paths));
  }
}

// The notice file as it was kept, read as JSON.
nlohmann::json NoticeFile(const config::Paths& p) {
  std::ifstream in(RestoreNoticePath(p));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The last argument turns exceptions off, so bad text gives a discarded value instead of
  // throwing. That becomes null below, and a missing, empty or malformed notice all fail is_object
  // in the same way.
  auto j = nlohmann::json::parse(text, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

// An "app.db" that lost its data (emptied, or no database's header) beside
// backups that hold an event is restored from the newest whole one and told;
// beside backups of an empty database it is a first start.
TEST_F(Start, ADatabaseThatLostItsDataBesideBackupsThatHoldDataIsRestored) {
  struct Case {
    const char* name;
    std::string bytes;
    // Chooses whether an event is added and backed up. The other case still has a backup, the one
    // Boot makes, but it holds no events.
    bool backupHoldsData;
    bool restored;
  };
  const std::vector<Case> cases{
      {"empty file, backup with an event", "", true, true},
      {"no header, backup with an event", std::string(4096, '\0'), true, true},
      {"empty file, backup of an empty database", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases run in the same folders. The loop over the base folder also removes archives
    // called "app.db.corrupt…", which start with the same name.
    for (auto& n : Names(paths.Backups)) fs::remove(paths.Backups + "/" + n);
    for (auto& n : Names(paths.BaseDir))
      if (n.starts_with("app.db")) fs::remove(paths.BaseDir + "/" + n);
    (void)DismissRestoreNotice(paths);
    DB db = Boot();
    ASSERT_TRUE(db);
    if (c.backupHoldsData) {
      BRL_ASSERT_OK(db->Exec("INSERT INTO events (event_name) VALUES ('kept')"));
      BRL_ASSERT_OK(PerformBackup(*db, paths.Backups));
    }
    Shut(db);
    for (auto s : {"-wal", "-shm"}) fs::remove(paths.DBPath + s);
    // Truncation matters for the cases with no bytes: nothing is written, and the file is left
    // with length zero but still present.
    std::ofstream(paths.DBPath, std::ios::binary | std::ios::trunc) << c.bytes;

    db = Boot();
    ASSERT_TRUE(db);
    // The start succeeds in all the cases, so only the event tells a restored database from a new
    // one.
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM events WHERE event_name = 'kept'"), c.restored ? 1 : 0);
    auto notice = NoticeFile(paths);
    if (c.restored) {
      ASSERT_TRUE(notice.is_object());
      EXPECT_NE(notice.value("backup", ""), "");
      // A notice without the key counts as restored here, so only an explicit false fails.
      EXPECT_TRUE(notice.value("restored", true));
      std::string kept = notice.value("archived_as", "");
      // Has to come before the comparison. Reading an empty path gives an empty string, which
      // would equal the planted bytes of the empty-file case.
      ASSERT_NE(kept, "");
      EXPECT_EQ(ReadAll(kept), c.bytes);
    } else {
      EXPECT_FALSE(notice.is_object()) << notice.dump();
    }
    Shut(db);
  }
}

// Backups of an emptied database never push out the newest one that holds
// events or orders.
TEST_F(Start, RotationKeepsTheNewestBackupThatHoldsData) {
  DB db = Boot();
  ASSERT_TRUE(db);
  const int64_t t0 = 1767225600000;  // 2026-01-01
  BRL_ASSERT_OK(db->Exec("INSERT INTO events (event_name) VALUES ('kept')"));
  BRL_ASSERT_OK(PerformBackup(*db, paths.Backups, t0));
  const std::string withData = BackupFileName(t0);
  // A second copy with the event, half a second later. Its name differs from the first only in the
  // milliseconds, 500 against 000, and only this newer one earns the exception from rotation.
  BRL_ASSERT_OK(PerformBackup(*db, paths.Backups, t0 + 500));
  BRL_ASSERT_OK(db->Exec("DELETE FROM events"));
  // Seven backups without events, from one to seven seconds after t0. With a limit of five, age
  // alone would have removed both copies that hold the event.
  for (int i = 1; i <= kBackupsKept + 2; ++i) BRL_ASSERT_OK(PerformBackup(*db, paths.Backups, t0 + i * 1000));
  auto names = BackupNames(paths.Backups);
  // The newest backups, and the newest one with the event; the older copy of it goes.
  EXPECT_EQ(names.size(), static_cast<size_t>(kBackupsKept + 1));
  EXPECT_FALSE(fs::exists(paths.Backups + "/" + withData));
  ASSERT_FALSE(names.empty());
  // The kept backup is older than the rest, so it comes first in the list and stands outside the
  // usual limit.
  EXPECT_EQ(names[0], BackupFileName(t0 + 500));
  {
    auto copy = Database::Open(paths.Backups + "/" + names[0]);
    EXPECT_EQ(Count(*copy, "SELECT COUNT(*) FROM events"), 1);
    copy->Close();
  }
  Shut(db);
}

// On a disk with too little room to copy the newest backup for the restore:
// the backup, whole, is kept as it is (never set aside), every file stays,
// the start says why, and the leftover of a backup cut short is gone. Runs
// only where a small tmpfs can be mounted (root).
TEST_F(Start, NoRoomToRestoreKeepsEveryFileAndSaysSo) {
  // Declared before the unmount guard. Locals are destroyed in reverse order, so the file system
  // is detached before its folder is cleaned up.
  TempDir mnt;
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  if (std::system(("mount -t tmpfs -o size=6m brindlow-test " + mnt.path() + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "a tmpfs could not be mounted here";
  // Unmounts on all ways out of the test, a failed assertion included. The lazy option detaches
  // the mount even if a file on it is still open.
  struct Unmount {
    std::string at;
    ~Unmount() { (void)std::system(("umount -l " + at).c_str()); }
  } unmount{mnt.path()};
  installation.LocalAppData = mnt.path();
  auto p = config::InitPathsAtStart(installation);
  BRL_ASSERT_OK(p);
  paths = *p;
  DB db = Boot();
  ASSERT_TRUE(db);
  BRL_ASSERT_OK(db->Exec("INSERT INTO events (event_name) VALUES ('kept')"));
  BRL_ASSERT_OK(db->Exec("CREATE TABLE filler (b BLOB)"));
  // 400 rows of 4000 random bytes make about 1.6 MB. That is enough to be short of room for a copy
  // later and still fits the 6 MB disk several times.
  BRL_ASSERT_OK(
      db->Exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 400) "
               "INSERT INTO filler SELECT randomblob(4000) FROM c"));
  BRL_ASSERT_OK(PerformBackup(*db, paths.Backups));
  Shut(db);
  std::vector<std::string> whole = BackupNames(paths.Backups);
  ASSERT_FALSE(whole.empty());
  const std::string newest = paths.Backups + "/" + whole.back();
  const std::string newestBytes = ReadAll(newest);
  // The fill below stops at half this size plus 300000 bytes of free space. That is less than the
  // whole size only for a backup above 600000 bytes, so this check also keeps the set-up
  // meaningful.
  ASSERT_GT(newestBytes.size(), 1500000u);
  // The damaged database keeps its size; a backup cut short lies beside.
  {
    // Opening for both reading and writing does not truncate, so only the first 8192 bytes change.
    // An ofstream would cut the file and free the space that the test wants taken.
    std::fstream f(paths.DBPath, std::ios::in | std::ios::out | std::ios::binary);
    f << std::string(8192, '\x5a');
  }
  const std::string cut = paths.Backups + "/app_backup_20200101_000000_000.db.writing";
  std::ofstream(cut, std::ios::binary) << std::string(100000, 'c');
  // The rest of the disk filled, short of room for the backup's copy.
  {
    std::ofstream fill(mnt / "fill", std::ios::binary);
    const std::string block(64 * 1024, 'f');
    // For a backup of 1,600,000 bytes this stops once 1,100,000 or fewer are free: too little for
    // the copy, but some is left for the empty database the start must still create. The flush
    // after each block makes the next free-space reading count it.
    while (FreeSpace(mnt.path()) > static_cast<int64_t>(newestBytes.size()) / 2 + 300000 &&
           fill.write(block.data(), block.size()))
      fill.flush();
  }
  ASSERT_LT(FreeSpace(mnt.path()), static_cast<int64_t>(newestBytes.size()));
  // Also lists the half-written backup, which is meant to disappear. The loop further down
  // therefore checks only the names ending in ".db".
  const auto before = Names(paths.Backups);

  db = Boot();
  ASSERT_TRUE(db);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM events"), 0);
  Shut(db);
  // Compared inside EXPECT_TRUE so that a failure prints the message and not more than a megabyte
  // of binary data.
  EXPECT_TRUE(ReadAll(newest) == newestBytes) << "the whole backup was changed";
  for (const auto& n : Names(paths.Backups)) EXPECT_FALSE(n.ends_with(".unreadable")) << n;
  EXPECT_FALSE(fs::exists(cut));
  for (const auto& n : before)
    if (n.ends_with(".db")) {
      EXPECT_TRUE(fs::exists(paths.Backups + "/" + n)) << n;
    }
  auto notice = NoticeFile(paths);
  ASSERT_TRUE(notice.is_object());
  // The default is true, so a notice that lacks the key fails: it has to say outright that nothing
  // was restored.
  EXPECT_FALSE(notice.value("restored", true));
  const std::string reason = notice.value("reason", "");
  EXPECT_NE(reason.find("no room on the disk"), std::string::npos) << reason;
  // The reason must name the backup that could not be copied, so that staff know which file to
  // restore once there is room.
  EXPECT_NE(reason.find(newest), std::string::npos) << reason;
  const std::string archived = notice.value("archived_as", "");
  ASSERT_NE(archived, "");
  EXPECT_TRUE(fs::exists(archived));

  // With room again the backup is whole and passes its check.
  fs::remove(mnt / "fill");
  auto copy = Database::Open(newest);
  BRL_EXPECT_OK(CheckIntegrity(*copy));
  EXPECT_EQ(Count(*copy, "SELECT COUNT(*) FROM events"), 1);
  copy->Close();
}

TEST_F(Start, GarbageDatabaseWithoutBackupStartsFresh) {
  std::ofstream(paths.DBPath, std::ios::binary) << "this is not a database at all, just some bytes";
  DB db = Boot();
  ASSERT_TRUE(db);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(CountMsg("no existing backup found; creating fresh database"), 1u);
  for (auto& r : Log())
    if (r["msg"] == "no existing backup found; creating fresh database") {
      EXPECT_EQ(r["level"], "WARN");
    }
  // The backups folder was empty before, so this one is the backup of the fresh database.
  EXPECT_EQ(BackupNames(paths.Backups).size(), 1u);
  Shut(db);
}

// Only damage is recovered: a database that cannot be opened for another
// reason (here a folder in its place) ends start-up and is left as it is.
TEST_F(Start, UnopenableDatabaseIsFatalWithoutRecovery) {
  // Leaves a good backup behind. Recovery would have had something to restore, so the zero counts
  // below show that it was not tried.
  DB seed = Boot();
  ASSERT_TRUE(seed);
  Shut(seed);
  for (auto s : {"", "-wal", "-shm"}) fs::remove(paths.DBPath + s);
  fs::create_directory(paths.DBPath);
  // A file inside the folder shows later that the folder was neither removed nor replaced.
  std::ofstream(paths.DBPath + "/keep") << "x";
  auto db = Init(paths);
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().message().starts_with("database integrity check could not run: ")) << db.error().message();
  EXPECT_TRUE(fs::exists(paths.DBPath + "/keep"));
  for (auto& n : Names(paths.BaseDir)) EXPECT_EQ(n.find(".corrupt"), std::string::npos) << n;
  EXPECT_EQ(CountMsg("database integrity check could not run"), 1u);
  EXPECT_EQ(CountMsg("database integrity check failed; attempting recovery"), 0u);
  EXPECT_EQ(CountMsg("restored database from latest backup"), 0u);
}

TEST_F(Start, DamagedFileThatCannotBeMovedIsNeverOverwritten) {
  // A name too long to take the ".corrupt." suffix makes the move fail.
  config::Paths p = paths;
  // The name has 243 bytes. The suffix ".corrupt." with a stamp such as 20260905_143012 adds 24
  // and makes 267, over the 255 that a file name may have.
  p.DBPath = paths.BaseDir + "/" + std::string(240, 'd') + ".db";
  const std::string garbage = "not a database, and still somebody's data";
  std::ofstream(p.DBPath, std::ios::binary) << garbage;
  // A good backup is at hand, so the start fails for the sake of the damaged file and not for want
  // of something to restore. The temporary handle lives until the end of the statement, long
  // enough for the backup.
  BRL_ASSERT_OK(PerformBackup(*Database::Open(paths.BaseDir + "/seed.db"), paths.Backups));
  auto db = Init(p);
  ASSERT_FALSE(db);
  std::ifstream in(p.DBPath, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), garbage);
  EXPECT_EQ(CountMsg("failed to archive corrupt file"), 1u);
  EXPECT_EQ(CountMsg("damaged database could not be moved aside; not restoring over it"), 1u);
  EXPECT_EQ(CountMsg("restored database from latest backup"), 0u);
}

// The lengths are exact: 230 bytes for the database plus 24 for the suffix give 254, which fits,
// but "-wal" brings it to 258, which does not. The main file is therefore archived before its
// companion fails, and that first step has to be undone.
TEST_F(Start, CompanionThatCannotBeMovedKeepsTheSetTogether) {
  // The database's own name still takes the suffix, its companions' names no
  // longer do (names are limited to 255 bytes).
  const std::string db = paths.BaseDir + "/" + std::string(227, 'w') + ".db";
  const std::string garbage(8192, 'Z');
  const std::string wal(5000, '\x17');
  std::ofstream(db, std::ios::binary) << garbage;
  std::ofstream(db + "-wal", std::ios::binary) << wal;
  ASSERT_TRUE(fs::exists(db + "-wal"));
  EXPECT_FALSE(ArchiveCorruptDatabase(db));
  auto read = [](const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // Both files are back under their own names, untouched.
  EXPECT_EQ(read(db), garbage);
  EXPECT_EQ(read(db + "-wal"), wal);
  for (auto& n : Names(paths.BaseDir)) EXPECT_EQ(n.find(".corrupt."), std::string::npos) << n;
  // One message for each step: the database was archived, its "-wal" could not be, and the archive
  // already made was removed again.
  EXPECT_EQ(CountMsg("archived corrupt database file"), 1u);
  EXPECT_EQ(CountMsg("failed to archive corrupt file"), 1u);
  EXPECT_EQ(CountMsg("removed a partial archive file"), 1u);

  // With every file kept the set is archived together; the files stay until
  // one rename replaces the database.
  const std::string ok = paths.BaseDir + "/app.db";
  std::ofstream(ok) << "a";
  std::ofstream(ok + "-wal") << "b";
  std::ofstream(ok + "-shm") << "c";
  std::ofstream(ok + "-journal") << "d";
  std::string archivedAs;
  EXPECT_TRUE(ArchiveCorruptDatabase(ok, &archivedAs));
  EXPECT_EQ(read(archivedAs), "a");
  // The contents are gathered and sorted so that the listing order does not matter. "abcd" then
  // means that each of the four files was archived exactly once.
  std::string kept;
  for (auto& n : Names(paths.BaseDir))
    if (n.starts_with("app.db") && n.find(".corrupt.") != std::string::npos) kept += read(paths.BaseDir + "/" + n);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, "abcd");
  // Archiving leaves the originals in place, so there is no moment at which the database path is
  // empty.
  EXPECT_EQ(read(ok), "a");
  EXPECT_EQ(read(ok + "-wal"), "b");
}

TEST_F(Start, BaseFolderWithApostropheBacksUp) {
  TempDir other;
  // A single quote ends an SQL string unless it is doubled, so this folder name breaks a statement
  // that has the path pasted in as it is.
  installation.LocalAppData = other / "it's here";
  auto p = config::InitPathsAtStart(installation);
  BRL_ASSERT_OK(p);
  paths = *p;
  DB db = Boot();
  ASSERT_TRUE(db);
  auto backups = BackupNames(paths.Backups);
  ASSERT_EQ(backups.size(), 1u);
  for (auto& r : Log())
    if (r["msg"] == "database backup created successfully") {
      EXPECT_EQ(r["path"], paths.Backups + "/" + backups[0]);  // as built, quotes not doubled
    }
  Shut(db);
}

TEST_F(Start, FailedBackupIsLoggedWithTheFreeSpace) {
  // A file where the backups folder belongs: the backup cannot be written.
  fs::remove_all(paths.Backups);
  fs::create_directories(fs::path(paths.Backups).parent_path());
  // A plain file blocks the folder for root as well, which removing write permission would not do.
  std::ofstream(paths.Backups) << "x";
  DB db = Boot();
  // A failed backup is logged but does not stop the start.
  ASSERT_TRUE(db);
  int found = 0;
  for (auto& r : Log()) {
    if (r["msg"] != "failed to perform startup backup") continue;
    ++found;
    EXPECT_EQ(r["level"], "ERROR");
    ASSERT_TRUE(r.contains("freeBytes")) << r.dump();
    // FreeSpace gives -1 for a folder it cannot examine, so a positive value shows that the log
    // holds a real measurement.
    EXPECT_GT(r["freeBytes"].get<int64_t>(), 0);
  }
  EXPECT_EQ(found, 1);
  Shut(db);
}

TEST(Lifecycle, FreeSpaceOfAFolder) {
  TempDir dir;
  EXPECT_GT(FreeSpace(dir.path()), 0);
  // A missing folder gives -1 and not 0, which would look like a full disk.
  EXPECT_EQ(FreeSpace(dir / "missing"), -1);
}

// A database at path holding one row of value v.
void MakeDatabase(const std::string& path, int v) {
  auto db = Database::Open(path);
  BRL_ASSERT_OK(db->Exec("CREATE TABLE t (x)"));
  BRL_ASSERT_OK(db->Exec("INSERT INTO t VALUES (?)", {v}));
  // Moves the rows into the main file before the side files are deleted, so that the one file left
  // is complete, as a backup has to be.
  BRL_ASSERT_OK(CheckpointWAL(db));
  db->Close();
  for (auto s : {"-wal", "-shm"}) fs::remove(path + s);
}

int64_t ValueIn(const std::string& path) {
  auto db = Database::Open(path);
  int64_t v = Count(*db, "SELECT x FROM t");
  db->Close();
  return v;
}

// The backups a restore chooses from: only names of backups count, the newest
// is taken, and a folder that cannot be listed or holds none gives none.
TEST(Lifecycle, ChooseBackupTakesTheNewestBackup) {
  TempDir dir;
  BackupChoice missing = ChooseBackup(dir / "missing");
  // Separates a folder that could not be read from one that was read and is empty; both leave the
  // choice without a backup.
  EXPECT_TRUE(missing.listFailed);
  EXPECT_TRUE(missing.backup.empty());
  EXPECT_NE(missing.why.find(dir / "missing"), std::string::npos) << missing.why;

  fs::create_directory(dir / "b");
  BackupChoice none = ChooseBackup(dir / "b");
  EXPECT_FALSE(none.listFailed);
  EXPECT_TRUE(none.backup.empty());
  EXPECT_TRUE(none.damaged.empty());
  EXPECT_TRUE(none.notChecked.empty());

  MakeDatabase(dir / "b/app_backup_20260101_000000_000.db", 1);
  MakeDatabase(dir / "b/app_backup_20260905_143012_007.db", 2);
  // This name sorts after both backups, so it is the ".db" ending and not the order that has to
  // rule it out.
  std::ofstream(dir / "b/app_backup_z.txt") << "not a backup";
  BackupChoice two = ChooseBackup(dir / "b");
  EXPECT_EQ(two.backup, dir / "b/app_backup_20260905_143012_007.db");
  EXPECT_TRUE(two.damaged.empty());
}

// A newest backup that is partial (a crash cut it short under its final
// name, as earlier releases wrote it) or not a database is passed over for
// the newest one that passes its check; the ones passed over are set aside whole.
TEST_F(Start, RestoreFallsBackToTheNewestBackupThatPassesItsCheck) {
  MakeDatabase(paths.Backups + "/app_backup_20260101_000000_000.db", 1);
  MakeDatabase(paths.Backups + "/app_backup_20260102_000000_000.db", 2);
  const std::string partial = paths.Backups + "/app_backup_20260103_000000_000.db";
  MakeDatabase(partial, 3);
  // Adds about 800 KB, so that halving the file cuts away pages that the database refers to. The
  // checkpoint in each round puts the rows in the main file, the part that gets cut.
  for (int i = 0; i < 200; ++i) {
    auto db = Database::Open(partial);
    BRL_ASSERT_OK(db->Exec("INSERT INTO t VALUES (?)", {std::string(4000, 'p')}));
    BRL_ASSERT_OK(CheckpointWAL(db));
    db->Close();
  }
  fs::resize_file(partial, fs::file_size(partial) / 2);
  const std::string partialBytes = ReadAll(partial);
  // Has the latest date of all, so a restore has to get past this file and then the partial one
  // before it reaches a good backup.
  const std::string garbage = paths.Backups + "/app_backup_20260104_000000_000.db";
  std::ofstream(garbage) << "not a database at all";
  std::ofstream(paths.DBPath, std::ios::binary) << std::string(8192, '\x5a');
  DB db = Boot();
  ASSERT_TRUE(db);
  // The values 1, 2 and 3 mark the backups by age; 2 is the newest that passes its check.
  EXPECT_EQ(Count(*db, "SELECT x FROM t"), 2);
  Shut(db);
  // Passed over: kept as they were, no longer counted as backups.
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(ReadAll(partial + ".unreadable"), partialBytes);
  EXPECT_EQ(ReadAll(garbage + ".unreadable"), "not a database at all");
  EXPECT_EQ(BackupNames(paths.Backups).size(), 3u);  // the two sound ones and this start's
  for (auto& n : Names(paths.BaseDir)) EXPECT_EQ(n.find("brindlow-temp"), std::string::npos) << n;
}

// A backup is whole or absent: until it is synced it bears a name no listing
// takes for a backup, and rotation removes what a backup cut short left.
TEST(Lifecycle, ABackupIsWrittenUnderATemporaryName) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  BRL_ASSERT_OK(db->Exec("CREATE TABLE t (x)"));
  fs::create_directory(dir / "b");
  // Three leftovers of backups that never finished. The fourth file below has a similar ending but
  // lacks the "app_backup_" start and must survive.
  std::ofstream(dir / "b/app_backup_20200101_000000_000.db.writing") << "cut short";
  std::ofstream(dir / "b/app_backup_20200101_000000_000.db-journal") << "journal";
  std::ofstream(dir / "b/app_backup_20200101_000001_000.db.writing-journal") << "journal";
  std::ofstream(dir / "b/other.db-journal") << "not ours";
  const int64_t now = 1788618612007;
  const std::string final = dir / ("b/" + BackupFileName(now));
  bool seen = false;
  // The callback runs after the data is written under the temporary name and before the final name
  // exists, the state that a crash at that moment would leave.
  BRL_ASSERT_OK(PerformBackup(*db, dir / "b", now, [&] {
    seen = true;
    EXPECT_FALSE(fs::exists(final));
    EXPECT_TRUE(fs::exists(BackupTempName(final)));
    // Not yet a backup, nor a damaged one: a restore now finds none.
    BackupChoice c = ChooseBackup(dir / "b");
    EXPECT_TRUE(c.backup.empty());
    EXPECT_TRUE(c.damaged.empty());
    EXPECT_TRUE(c.notChecked.empty());
    EXPECT_FALSE(c.listFailed);
  }));
  // Without this, a callback that is never called would let all the checks inside it pass unseen.
  EXPECT_TRUE(seen);
  EXPECT_EQ(Names(dir / "b"), (std::vector<std::string>{BackupFileName(now), "other.db-journal"}));
  db->Close();
}

TEST(Lifecycle, RestoreNoticeIsKeptUntilDismissed) {
  TempDir dir;
  // Only the base folder is filled in, which is enough because the notice is kept there.
  config::Paths p;
  p.BaseDir = dir.path();
  EXPECT_FALSE(ReadRestoreNotice(p));
  RestoreNotice n{"2026-09-05 14:30:12", "/b/app_backup_20260905_143012_007.db", "/a/app.db.corrupt.x"};
  BRL_ASSERT_OK(WriteRestoreNotice(p, n));
  auto back = ReadRestoreNotice(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, n);
  BRL_ASSERT_OK(DismissRestoreNotice(p));
  EXPECT_FALSE(ReadRestoreNotice(p));
  // Dismissing when there is no notice succeeds, so it can be repeated without harm.
  BRL_EXPECT_OK(DismissRestoreNotice(p));
  // Taken from the name alone, with the milliseconds dropped; a name without a full stamp gives an
  // empty string.
  EXPECT_EQ(BackupTimeOfName("app_backup_20260905_143012_007.db"), "2026-09-05 14:30:12");
  EXPECT_EQ(BackupTimeOfName("app_backup_x.db"), "");
}

TEST(Lifecycle, RotateBackupsKeepsGreatestNames) {
  TempDir dir;
  for (const char* n : {"app_backup_3.db", "app_backup_1.db", "app_backup_2.db", "app_backup_.db", "x.db"})
    std::ofstream(dir / n) << "x";
  // Four names count as backups. "app_backup_.db" sorts lowest because a dot comes before the
  // digits, so it goes together with number 1. None of these files is a database with data, so no
  // extra one is kept.
  BRL_ASSERT_OK(RotateBackups(dir.path(), 2));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"app_backup_2.db", "app_backup_3.db", "x.db"}));
  // With a limit above the two backups left, nothing more is removed.
  BRL_ASSERT_OK(RotateBackups(dir.path(), 5));
  EXPECT_EQ(Names(dir.path()).size(), 3u);
  auto bad = RotateBackups(dir / "missing", 5);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed to read backups directory: "));
}

// The file name uses local time, so the zone is fixed to UTC for the expected text and unset again
// afterwards for the other tests.
TEST(Lifecycle, BackupFileNameFromLocalTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The last three digits of the time, 007, become the milliseconds and keep their leading zeros;
  // names sort by time only while the width is fixed.
  EXPECT_EQ(BackupFileName(1788618612007), "app_backup_20260905_143012_007.db");
  EXPECT_EQ(BackupFileName(1788618612000), "app_backup_20260905_143012_000.db");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(Lifecycle, BackupReplacesFileOfTheSameName) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  BRL_ASSERT_OK(db->Exec("CREATE TABLE t (x)"));
  BRL_ASSERT_OK(db->Exec("INSERT INTO t VALUES (42)"));
  const int64_t now = 1788618612007;
  std::string name = dir / ("b/" + BackupFileName(now));
  fs::create_directory(dir / "b");
  std::ofstream(name) << "stale";
  // The same time gives the same file name, so the backup has to replace the stale file. Reading
  // 42 from it shows that it did.
  BRL_ASSERT_OK(PerformBackup(*db, dir / "b", now));
  auto copy = Database::Open(name);
  EXPECT_EQ(Count(*copy, "SELECT x FROM t"), 42);

  // A backups folder that cannot be made.
  std::ofstream(dir / "file") << "x";
  // The parent of this path is a plain file, so the folder cannot be created and the error comes
  // before anything is written.
  auto s = PerformBackup(*db, dir / "file/b");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("failed to ensure backups directory: ")) << s.error().message();
}

// A reader still in the log keeps the checkpoint from truncating it: that is
// a failure to report, not a checkpoint done.
TEST(Lifecycle, ACheckpointKeptFromTheLogIsAFailure) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  BRL_ASSERT_OK(db->Exec("CREATE TABLE t (x)"));
  BRL_ASSERT_OK(db->Exec("INSERT INTO t VALUES (1)"));
  std::promise<void> reading, done;
  std::thread reader([&] {
    (void)db->Query("SELECT x FROM t", {}, [&](const Row&) {
      // A promise can be set only once, so the table must hold exactly one row; a second row would
      // make this throw inside the reader.
      reading.set_value();
      // Waiting inside the row callback keeps the statement, and with it its read of the log, open
      // until the checkpoint has been tried.
      done.get_future().wait();
      return Ok();
    });
  });
  reading.get_future().wait();
  auto held = CheckpointWAL(db);
  // The reader is released and joined before any assertion. A fatal one would return from the
  // test, and destroying a thread that was not joined ends the program.
  done.set_value();
  reader.join();
  ASSERT_FALSE(held);
  EXPECT_NE(held.error().message().find("failed to checkpoint WAL"), std::string::npos) << held.error().message();
  EXPECT_GT(fs::file_size(dir / "app.db-wal"), 0u);
  // Nothing but the reader stood in the way: the same call now works and cuts the log to zero
  // bytes.
  BRL_EXPECT_OK(CheckpointWAL(db));
  EXPECT_EQ(fs::file_size(dir / "app.db-wal"), 0u);
}

TEST(Lifecycle, CheckIntegrityAndCheckpoint) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  BRL_EXPECT_OK(CheckIntegrity(*db));
  BRL_ASSERT_OK(db->Exec("CREATE TABLE t (x)"));
  BRL_ASSERT_OK(db->Exec("INSERT INTO t VALUES (1)"));
  EXPECT_GT(fs::file_size(dir / "app.db-wal"), 0u);
  BRL_EXPECT_OK(CheckpointWAL(db));
  EXPECT_EQ(fs::file_size(dir / "app.db-wal"), 0u);
  // A null handle counts as nothing to do and gives success.
  BRL_EXPECT_OK(CheckpointWAL(nullptr));

  // A real database with one damaged page: the check runs and reports it.
  {
    auto d = Database::Open(dir / "damaged.db");
    BRL_ASSERT_OK(d->Exec("CREATE TABLE t (x)"));
    ASSERT_TRUE(
        d->Exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 2000) "
                "INSERT INTO t SELECT randomblob(100) FROM c"));
    // The pages have to be in the main file, since that is where the damage is written.
    BRL_ASSERT_OK(CheckpointWAL(d));
    d->Close();
  }
  {
    std::fstream f(dir / "damaged.db", std::ios::in | std::ios::out | std::ios::binary);
    // With pages of 4096 bytes this is byte 20580, 100 bytes into the sixth page. The header in
    // the first page stays whole, so the database still opens and the check can run; 2000 rows of
    // 100 bytes fill far more than six pages.
    f.seekp(4096 * 5 + 100);
    f << std::string(200, '\xff');
  }
  auto damaged = Database::Open(dir / "damaged.db");
  auto ds = CheckIntegrity(*damaged);
  ASSERT_FALSE(ds);
  // Here the check ran and found damage. The file below is no database at all, so its check cannot
  // run and the message starts differently.
  EXPECT_TRUE(ds.error().message().starts_with("integrity check failed with status: ")) << ds.error().message();

  std::ofstream(dir / "bad.db", std::ios::binary) << std::string(4096, '\x01');
  auto bad = Database::Open(dir / "bad.db");
  auto s = CheckIntegrity(*bad);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("failed to run quick_check: ")) << s.error().message();
}

TEST(Lifecycle, ManyWritersNeverSeeBusy) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  BRL_ASSERT_OK(db->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, w INTEGER, n INTEGER)"));
  constexpr int kThreads = 16, kEach = 40;
  std::atomic<int> failures{0};
  // One slot for each thread, and a thread writes only its own, so no lock is needed.
  std::vector<std::string> errors(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < kThreads; ++w) {
      // w is copied because the loop changes it while the threads run. The rest is taken by
      // reference and outlives them.
      threads.emplace_back([&, w] {
        for (int i = 0; i < kEach; ++i) {
          Status s = Ok();
          if (i % 2 == 0) {
            auto r = db->Exec("INSERT INTO t (w, n) VALUES (?, ?)", {w, i});
            if (!r) s = Fail(r.error());
          } else {
            // Read, then write, in one immediate transaction.
            s = db->Tx([&](Conn& c) -> Status {
              int64_t before = 0;
              if (auto q = c.QueryRow("SELECT COUNT(*) FROM t", {},
                                      [&](const Row& r) {
                                        before = r.Int(0);
                                        return Ok();
                                      });
                  !q)
                return q;
              auto r = c.Exec("INSERT INTO t (w, n) VALUES (?, ?)", {w, i});
              if (!r) return Fail(r.error());
              return Ok();
            });
          }
          int64_t seen = 0;
          auto q = db->QueryRow("SELECT COUNT(*) FROM t WHERE w = ?", {w}, [&](const Row& r) {
            seen = r.Int(0);
            return Ok();
          });
          if (!s || !q) {
            ++failures;
            // Keeps only the thread's latest error, while the counter takes in all failed rounds.
            // The write's error goes before the read's when both fail.
            errors[static_cast<size_t>(w)] = !s ? s.error().message() : q.error().message();
          }
        }
      });
    }
  }
  // The block above has ended, which joined all the threads, so the counter and the error slots
  // are final.
  EXPECT_EQ(failures.load(), 0) << ::testing::PrintToString(errors);
  int64_t n = 0;
  ASSERT_TRUE(db->QueryRow("SELECT COUNT(*) FROM t", {}, [&](const Row& r) {
    n = r.Int(0);
    return Ok();
  }));
  // 16 threads with 40 inserts each give 640 rows, half of them through transactions. A lost or
  // doubled insert shows here even if no call reported an error.
  EXPECT_EQ(n, kThreads * kEach);
}

}  // namespace
}  // namespace brl::db
