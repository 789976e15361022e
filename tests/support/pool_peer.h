#pragma once
// A pooled connection of a database handle, for tests of the pool itself and
// of what one connection's own settings do (the program never borrows one).
#include "db/database.h"

namespace brl::db {

struct PoolPeer {
  static Result<Lease> Acquire(Database& db) { return db.Acquire(); }
};

}  // namespace brl::db
