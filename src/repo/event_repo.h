#pragma once
// Every statement on the events table.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "db/database.h"
#include "models/event.h"

namespace brl::repo {

// The events table; any thread, errors as in registry.h.
class EventRepo {
 public:
  // Over db; opens nothing.
  explicit EventRepo(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  // Past events: search in name or location (matched literally),
  // year (> 0) and month (1-12) of the open date; newest first.
  Result<std::vector<models::Event>> GetFiltered(std::string_view search, int64_t year, int64_t month) const;
  // The years of the events' open dates, newest first, each once.
  Result<std::vector<int64_t>> GetDistinctYears() const;
  // The active event (lowest id when several are marked); none and no error when there is none.
  Result<std::optional<models::Event>> GetActive() const;
  // Nothing is cached between calls, so there is nothing to drop.
  void RefreshCache() const {}
  // Inserts e as given (its ID is ignored); Invalid when TotalSales is not finite.
  Status Create(const models::Event& e) const;
  // Writes everything but the open date.
  // Invalid when TotalSales is not finite; an unknown ID changes nothing.
  Status Update(const models::Event& e) const;
  // Only what the event form edits: names, locations, the six flags and the
  // pricing table; the active flag, total and snapshot stay as stored.
  Status UpdateFormFields(const models::Event& e) const;
  // The total and snapshot text an outgoing active event keeps; none keeps it unchanged.
  using FreezeFn = std::function<std::optional<std::pair<double, std::string>>(const models::Event& outgoing)>;
  // In one immediate transaction: every active event loses its active flag
  // (after freeze's figures are stored on it) and e is inserted as the active one.
  Status CreateActive(const models::Event& e, const FreezeFn& freeze) const;
  // NoRows() for a missing id.
  Result<models::Event> GetByID(int64_t id) const;
  // A missing id changes nothing and is no error.
  Status Delete(int64_t id) const;
};

}  // namespace brl::repo
