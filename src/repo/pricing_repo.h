#pragma once
// Pricing tables with their tiers, the legacy prices table, collage products.
#include <cstdint>
#include <functional>
#include <vector>

#include "common/error.h"
#include "db/database.h"
#include "models/pricing.h"

namespace brl::repo {

// Any thread, errors as in registry.h; a stored tier list that does not
// decode fails its table's read with Invalid.
class PricingTableRepo {
 public:
  // Over db; opens nothing.
  explicit PricingTableRepo(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  Result<std::vector<models::PricingTable>> GetAll() const;  // ordered by name
  Result<models::PricingTable> GetByID(int64_t id) const;    // NoRows() when missing
  // A copy of the first tier with that id, PricingTableID set, DateCreated zero.
  Result<models::Price> GetPriceByID(int64_t tableID, int64_t tierID) const;
  // Inserts t (its ID ignored); Update writes name, description and tiers to
  // the row with t's ID, an unknown ID changing nothing.
  Status Create(const models::PricingTable& t) const;
  Status Update(const models::PricingTable& t) const;
  // Reads the table, lets fn change it and writes name, description and
  // tiers back, all in one immediate transaction; a failing fn writes
  // nothing. NoRows() when the table is missing. The table as written.
  Result<models::PricingTable> Change(int64_t id, const std::function<Status(models::PricingTable&)>& fn) const;
  // The same for the tier list alone; the list as written.
  Result<std::vector<models::Price>> ChangeTiers(int64_t id,
                                                 const std::function<Status(std::vector<models::Price>&)>& fn) const;
  // Changes name, quantities and price of the first tier with that id; the changed list.
  Result<std::vector<models::Price>> UpdatePrice(int64_t tableID, int64_t tierID, const models::Price& values) const;
  Status Delete(int64_t id) const;  // NoRows() when nothing was deleted
  // Removes the first tier with that id; the remaining list.
  Result<std::vector<models::Price>> DeletePrice(int64_t tableID, int64_t tierID) const;
};

// The legacy prices table, read only; any thread, errors as in registry.h.
class PriceRepo {
 public:
  // Over db; opens nothing.
  explicit PriceRepo(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  Result<std::vector<models::Price>> GetAll() const;  // ordered by name, fromQuantity
};

// Any thread, errors as in registry.h.
class CollageRepo {
 public:
  // Over db; opens nothing.
  explicit CollageRepo(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  Result<std::vector<models::Collage>> GetAll() const;  // newest first
  Result<models::Collage> GetByID(int64_t id) const;    // NoRows() when missing
  // Inserts c (its ID ignored, created now); Update writes the row with c's ID,
  // an unknown ID changing nothing. Both Invalid when the price is not finite.
  Status Create(const models::Collage& c) const;
  Status Update(const models::Collage& c) const;
  Status Delete(int64_t id) const;  // NoRows() when nothing was deleted
};

}  // namespace brl::repo
