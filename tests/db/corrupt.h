#pragma once
// Damages the pages a test added to a database file, so that reading them
// fails while a statement steps (not when it is prepared).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/lifecycle.h"
#include "support/status_matchers.h"

namespace brl::testing {

inline int64_t PageCount(db::Database& d) {
  int64_t n = 0;
  EXPECT_TRUE(d.QueryRow("PRAGMA page_count", {}, [&](const db::Row& r) {
    n = r.Int(0);
    return Ok();
  }));
  return n;
}

// Folds the log into the file, closes the handle and overwrites every page
// after the first `keep` pages with bytes no page can hold.
inline void DamagePagesAfter(db::DB& d, int64_t keep) {
  int64_t pageSize = 0;
  ASSERT_TRUE(d->QueryRow("PRAGMA page_size", {}, [&](const db::Row& r) {
    pageSize = r.Int(0);
    return Ok();
  }));
  int64_t total = PageCount(*d);
  ASSERT_GT(total, keep + 4) << "the test added too little to damage";
  BRL_ASSERT_OK(db::CheckpointWAL(d));
  std::string path = d->path();
  d->Close();
  d.reset();
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f);
  f.seekp(keep * pageSize);
  f << std::string(static_cast<size_t>((total - keep) * pageSize), '\xff');
  ASSERT_TRUE(f.good());
}

// Adds a table of about 900 KB after what the database holds, damages those
// pages and removes the log files: the check fails, the earlier rows read.
inline void DamageAddedFiller(db::DB& d) {
  const std::string path = d->path();
  BRL_ASSERT_OK(d->Exec("CREATE TABLE filler (b BLOB)"));
  const int64_t keep = PageCount(*d);
  BRL_ASSERT_OK(
      d->Exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 300) "
              "INSERT INTO filler SELECT randomblob(3000) FROM c"));
  DamagePagesAfter(d, keep);
  for (auto s : {"-wal", "-shm"}) std::remove((path + s).c_str());
}

}  // namespace brl::testing
