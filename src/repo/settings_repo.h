#pragma once
// The single settings row.
#include <functional>

#include "common/error.h"
#include "db/database.h"
#include "models/settings.h"

namespace brl::repo {

// Any thread, errors as in registry.h.
class SettingsRepo {
 public:
  // Over db; opens nothing.
  explicit SettingsRepo(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  // The first row, read on every call; NoRows() when the table is empty.
  Result<models::Settings> Get() const;
  // Writes every column from the record to the row with its ID.
  // Invalid, writing nothing, when BuyRoundPrice is not finite.
  Status Update(const models::Settings& s) const;
  // Reads the row, lets fn change it and writes it back, all in one immediate
  // transaction, so concurrent changes to different fields all survive. A
  // failing fn writes nothing. The row as written.
  Result<models::Settings> Change(const std::function<Status(models::Settings&)>& fn) const;
  // Nothing is cached between calls, so there is nothing to drop.
  void RefreshCache() const {}
};

}  // namespace brl::repo
