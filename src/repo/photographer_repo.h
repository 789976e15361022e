#pragma once
// Photographer prefixes per event, and the import counts per event, session and day.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/timefmt.h"
#include "db/database.h"
#include "models/photographer.h"

namespace brl::repo {

// Any thread, errors as in registry.h.
class PhotographerPrefixRepo {
 public:
  // Over db; opens nothing.
  explicit PhotographerPrefixRepo(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  Result<std::vector<models::PhotographerPrefix>> GetForEvent(int64_t eventID) const;  // by prefix, byte order
  // Adds the prefix, or gives an existing one (same event, exact text) the new name.
  Status Upsert(int64_t eventID, std::string_view prefix, std::string_view photographerName) const;
  // A row of another event, or a missing row, is left alone without error.
  Status Delete(int64_t eventID, int64_t id) const;
  // Every name used by any event, sorted, each once.
  Result<std::vector<std::string>> ListKnownPhotographers() const;
};

// Any thread, errors as in registry.h.
class ImportEventRepo {
 public:
  // Over db; opens nothing.
  explicit ImportEventRepo(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  // Adds count to the row of (event, session, the time's own calendar date); a count below 1 does nothing.
  Status RecordImagesCount(int64_t eventID, std::string_view sessionName, int64_t count, const timefmt::Time& at) const;
  // One point per day with imports, from the local date N days ago on, oldest first.
  Result<std::vector<models::ImportTrendPoint>> GetTrendForEvent(int64_t eventID, int64_t days) const;
  // The images imported for the event over all sessions and days; 0 when none.
  Result<int64_t> GetTotalForEvent(int64_t eventID) const;
  // Each session's count for the event, summed over the days.
  Result<std::map<std::string, int64_t>> SessionTotalsForEvent(int64_t eventID) const;
};

}  // namespace brl::repo
