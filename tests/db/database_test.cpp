// The pool: every connection carries the settings, transactions take the
// write lock at their start, and a failure while stepping is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/corrupt.h"
#include "db/database.h"
#include "support/disk_full.h"
#include "support/pool_peer.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace brl::db {
namespace {

using brl::testing::TempDir;

std::string Pragma(Conn& c, const std::string& name) {
  std::string v = "<none>";
  EXPECT_TRUE(c.QueryRow("PRAGMA " + name, {}, [&](const Row& r) {
    v = r.Text(0);
    return Ok();
  }));
  return v;
}

TEST(Pool, EveryConnectionHasTheSettings) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  // Several connections at once, so each is a different one.
  std::vector<Lease> held;
  for (int i = 0; i < 4; ++i) {
    auto l = db::PoolPeer::Acquire(*db);
    BRL_ASSERT_OK(l);
    held.push_back(std::move(*l));
  }
  for (auto& l : held) {
    EXPECT_EQ(Pragma(*l, "busy_timeout"), "10000");
    EXPECT_EQ(Pragma(*l, "journal_mode"), "wal");
    EXPECT_EQ(Pragma(*l, "synchronous"), "1");  // NORMAL
    EXPECT_EQ(Pragma(*l, "foreign_keys"), "1");
    EXPECT_EQ(Pragma(*l, "wal_autocheckpoint"), "1000");
  }
}

TEST(Pool, TransactionsTakeTheWriteLockAtTheirStart) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  BRL_ASSERT_OK(db->Exec("CREATE TABLE t (x)"));
  auto other = Database::Open(dir / "app.db");
  auto probe = db::PoolPeer::Acquire(*other);
  BRL_ASSERT_OK(probe);
  BRL_ASSERT_OK((*probe)->Exec("PRAGMA busy_timeout = 0"));
  bool lockedInside = false, readInside = false;
  ASSERT_TRUE(db->Tx([&](Conn& c) -> Status {
    // Nothing written yet: an immediate transaction already holds the lock.
    auto b = (*probe)->Exec("BEGIN IMMEDIATE");
    lockedInside = !b && b.error().kind() == ErrKind::Busy;
    if (b) (void)(*probe)->Exec("ROLLBACK");
    // Readers go on meanwhile.
    readInside = bool((*probe)->QueryRow("SELECT COUNT(*) FROM t", {}, [](const Row&) { return Ok(); }));
    auto w = c.Exec("INSERT INTO t VALUES (1)");
    if (!w) return Fail(w.error());
    return Ok();
  }));
  EXPECT_TRUE(lockedInside);
  EXPECT_TRUE(readInside);

  // A failing body rolls back, and the connection goes back clean.
  auto s = db->Tx([&](Conn& c) -> Status {
    (void)c.Exec("INSERT INTO t VALUES (2)");
    return Fail("stop");
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "stop");
  int64_t n = 0;
  ASSERT_TRUE(db->QueryRow("SELECT COUNT(*) FROM t", {}, [&](const Row& r) {
    n = r.Int(0);
    return Ok();
  }));
  EXPECT_EQ(n, 1);
  auto b = (*probe)->Exec("BEGIN IMMEDIATE");
  BRL_EXPECT_OK(b);
  (void)(*probe)->Exec("ROLLBACK");
}

TEST(Pool, OpenLimitMakesCallersWait) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db", {.maxOpen = 2, .maxIdle = 1});
  auto a = db::PoolPeer::Acquire(*db);
  auto b = db::PoolPeer::Acquire(*db);
  ASSERT_TRUE(a && b);
  std::atomic<bool> got{false};
  std::atomic<pid_t> waiter{0};
  std::thread t([&] {
    waiter = testing::ThreadId();
    auto c = db::PoolPeer::Acquire(*db);
    got = bool(c);
  });
  // Asleep in its Acquire, unless it wrongly got a third connection.
  EXPECT_TRUE(testing::WaitUntil([&] { return got || (waiter && testing::ThreadSleeps(waiter)); }));
  EXPECT_FALSE(got.load());
  { auto drop = std::move(*a); }
  t.join();
  EXPECT_TRUE(got.load());
  db->Close();
  EXPECT_FALSE(db::PoolPeer::Acquire(*db));
  EXPECT_EQ(db::PoolPeer::Acquire(*db).error().kind(), ErrKind::Closed);
}

TEST(Pool, WritesDoNotWaitForThePool) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db", {.maxOpen = 1, .maxIdle = 1});
  // The only pooled connection is lent out to a reader.
  auto reader = db::PoolPeer::Acquire(*db);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(db->Exec("CREATE TABLE t (x)"));
  ASSERT_TRUE(db->Tx([](Conn& c) -> Status {
    if (auto r = c.Exec("INSERT INTO t VALUES (1)"); !r) return Fail(r.error());
    return Ok();
  }));
  std::string returned;
  ASSERT_TRUE(db->WriteQuery("INSERT INTO t VALUES (2) RETURNING x", {}, [&](const Row& r) {
    returned = r.Text(0);
    return Ok();
  }));
  EXPECT_EQ(returned, "2");
  int64_t n = 0;
  ASSERT_TRUE((*reader)->QueryRow("SELECT COUNT(*) FROM t", {}, [&](const Row& r) {
    n = r.Int(0);
    return Ok();
  }));
  EXPECT_EQ(n, 2);
  db->Close();
  EXPECT_EQ(db->Exec("INSERT INTO t VALUES (3)").error().kind(), ErrKind::Closed);
}

TEST(Pool, TheLogReachesTheFileOnceItHoldsAThousandPages) {
  TempDir dir;
  const std::string path = dir / "app.db";
  auto db = Database::Open(path);
  ASSERT_TRUE(db->Exec("CREATE TABLE t (x)"));
  auto size = [&] {
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    return ec ? uintmax_t{0} : n;
  };
  // Copied on a thread of its own, not by the write: it still has to get there.
  const auto before = size();
  ASSERT_TRUE(
      db->Exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1200) "
               "INSERT INTO t SELECT randomblob(3000) FROM c"));
  EXPECT_TRUE(testing::WaitUntil([&] { return size() > before + 1200 * 3000; })) << size();
}

TEST(Pool, FailureWhileSteppingIsReturned) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  BRL_ASSERT_OK(db->Exec("CREATE TABLE t (x)"));
  int64_t before = brl::testing::PageCount(*db);
  ASSERT_TRUE(
      db->Exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 400) "
               "INSERT INTO t SELECT hex(randomblob(200)) FROM c"));
  brl::testing::DamagePagesAfter(db, before);
  db = Database::Open(dir / "app.db");
  int rows = 0;
  auto s = db->Query("SELECT x FROM t", {}, [&](const Row&) {
    ++rows;
    return Ok();
  });
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("malformed"), std::string::npos) << s.error().message();
}

TEST(Pool, DiskFullLastsFromAFailedWriteUntilAWriteIsStored) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  std::vector<bool> changes;
  db->OnDiskFullChange([&](bool full) { changes.push_back(full); });
  BRL_ASSERT_OK(db->Exec("CREATE TABLE t (x)"));
  EXPECT_FALSE(db->DiskFull());

  Error e = brl::testing::FailWriteForWantOfSpace(*db);
  EXPECT_NE(e.message().find("database or disk is full"), std::string::npos) << e.message();
  EXPECT_TRUE(db->DiskFull());
  // Reads, and writes that are rolled back, store nothing.
  BRL_ASSERT_OK(db->Query("SELECT count(*) FROM t", {}, [](const Row&) { return Ok(); }));
  EXPECT_FALSE(db->Tx([](Conn& c) -> Status {
    if (auto r = c.Exec("INSERT INTO t VALUES (1)"); !r) return Fail(r.error());
    return Fail("refused by the caller");
  }));
  EXPECT_TRUE(db->DiskFull());
  EXPECT_EQ(changes, std::vector<bool>{true});

  // One write on its own, then one inside a transaction, each clears it.
  BRL_ASSERT_OK(db->Exec("INSERT INTO t VALUES (2)"));
  EXPECT_FALSE(db->DiskFull());
  (void)brl::testing::FailWriteForWantOfSpace(*db);
  EXPECT_TRUE(db->DiskFull());
  ASSERT_TRUE(db->Tx([&](Conn& c) -> Status {
    if (auto r = c.Exec("INSERT INTO t VALUES (3)"); !r) return Fail(r.error());
    EXPECT_TRUE(db->DiskFull()) << "not stored before the commit";
    return Ok();
  }));
  EXPECT_FALSE(db->DiskFull());
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
  // A new handle on the same file starts from what its own writes find.
  EXPECT_FALSE(Database::Open(dir / "app.db")->DiskFull());
}

}  // namespace
}  // namespace brl::db
