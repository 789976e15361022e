#pragma once
// A write that fails with "database or disk is full" on a real database file:
// one pooled connection is held to the pages the file has, so the next page
// it needs is refused the way a full disk refuses it.
#include <string>

#include "db/database.h"
#include "support/pool_peer.h"

namespace brl::testing {

// Creates the table "filler" when missing, then fails to write into it. The
// limited connection is closed afterwards. Gives the failed write's error.
inline Error FailWriteForWantOfSpace(db::Database& db) {
  if (auto t = db.Exec("CREATE TABLE IF NOT EXISTS filler (b BLOB)"); !t) return t.error();
  auto lease = db::PoolPeer::Acquire(db);
  if (!lease) return lease.error();
  int64_t pages = 0;
  auto count = (*lease)->QueryRow("PRAGMA page_count", {}, [&](const db::Row& r) {
    pages = r.Int(0);
    return Ok();
  });
  if (!count) return count.error();
  auto limit =
      (*lease)->QueryRow("PRAGMA max_page_count = " + std::to_string(pages), {}, [](const db::Row&) { return Ok(); });
  if (!limit) return limit.error();
  auto w = (*lease)->Exec("INSERT INTO filler VALUES (zeroblob(1000000))");
  // A connection given back inside a transaction is closed, not pooled.
  (void)(*lease)->Exec("BEGIN");
  if (w) return Error("the write was stored");
  return w.error();
}

}  // namespace brl::testing
