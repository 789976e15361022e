#pragma once
// Photos counted per session for an event, summed over the days (import_events).
#include <cstdint>
#include <map>
#include <string>

#include "db/database.h"

namespace brl::testing {

inline std::map<std::string, int64_t> SessionCounts(const db::DB& database, int64_t eventID) {
  std::map<std::string, int64_t> out;
  (void)database->Query("SELECT session_name, SUM(image_count) FROM import_events WHERE event_id = ? GROUP BY 1",
                        {eventID}, [&](const db::Row& r) -> Status {
                          out[r.Text(0)] = r.Int(1);
                          return Ok();
                        });
  return out;
}

}  // namespace brl::testing
