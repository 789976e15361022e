#pragma once
// Every statement on the events table.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "db/database.h"
#include "models/event.h"

namespace brl::repo {

class EventRepo {
 public:
  explicit EventRepo(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  // Past events: search in name or location ("%" and "_" act as wildcards),
  // year (> 0) and month (1-12) of the open date; newest first.
  Result<std::vector<models::Event>> GetFiltered(std::string_view search, int64_t year, int64_t month) const;
  Result<std::vector<int64_t>> GetDistinctYears() const;
  // The active event (lowest id when several are marked); none and no error when there is none.
  Result<std::optional<models::Event>> GetActive() const;
  // Nothing is cached between calls, so there is nothing to drop.
  void RefreshCache() const {}
  Status Create(const models::Event& e) const;
  // Writes everything but the open date.
  Status Update(const models::Event& e) const;
  // NoRows() for a missing id.
  Result<models::Event> GetByID(int64_t id) const;
  Status Delete(int64_t id) const;
};

}  // namespace brl::repo
