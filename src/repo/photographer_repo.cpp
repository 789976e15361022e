/*
 * Keeps two per-event records in SQL: which photographer a file prefix belongs to, and how many
 * images were imported per session and day. Both writers are upserts, so callers don't look for an
 * existing row first; one replaces the stored name, the other adds to the stored count. The import
 * readers sum those rows by date, by session or over the whole event, so a day's row can grow
 * through many small calls.
 */
#include "repo/photographer_repo.h"

#include "repo/scan.h"

namespace brl::repo {

Result<std::vector<models::PhotographerPrefix>> PhotographerPrefixRepo::GetForEvent(int64_t eventID) const {
  std::vector<models::PhotographerPrefix> out;
  BRL_TRY(DB->Query(
      "SELECT id, event_id, prefix, photographer_name FROM photographer_prefixes WHERE event_id = ? ORDER BY prefix",
      {eventID}, [&](const db::Row& r) -> Status {
        models::PhotographerPrefix p;
        BRL_ASSIGN_OR_RETURN(p.ID, scan::Int(r, 0));
        BRL_ASSIGN_OR_RETURN(p.EventID, scan::Int(r, 1));
        BRL_ASSIGN_OR_RETURN(p.Prefix, scan::Text(r, 2));
        BRL_ASSIGN_OR_RETURN(p.PhotographerName, scan::Text(r, 3));
        out.push_back(std::move(p));
        return Ok();
      }));
  return out;
}

Status PhotographerPrefixRepo::Upsert(int64_t eventID, std::string_view prefix,
                                      std::string_view photographerName) const {
  // The conflict target needs a unique key on (event_id, prefix). A repeated prefix keeps its row
  // and id, and excluded is the name that was to be inserted.
  return scan::Exec(DB,
                    "INSERT INTO photographer_prefixes (event_id, prefix, photographer_name) VALUES (?, ?, ?) ON "
                    "CONFLICT(event_id, prefix) DO UPDATE SET photographer_name = excluded.photographer_name",
                    {eventID, prefix, photographerName});
}

Status PhotographerPrefixRepo::Delete(int64_t eventID, int64_t id) const {
  return scan::Exec(DB, "DELETE FROM photographer_prefixes WHERE event_id = ? AND id = ?", {eventID, id});
}

Result<std::vector<std::string>> PhotographerPrefixRepo::ListKnownPhotographers() const {
  std::vector<std::string> out;
  BRL_TRY(DB->Query("SELECT DISTINCT photographer_name FROM photographer_prefixes ORDER BY photographer_name", {},
                    [&](const db::Row& r) -> Status {
                      // A row that cannot be read is skipped.
                      if (auto n = scan::Text(r, 0)) out.push_back(std::move(*n));
                      // Ok for a skipped row too, since an error here would fail the whole list
                      // over one NULL name.
                      return Ok();
                    }));
  return out;
}

Status ImportEventRepo::RecordImagesCount(int64_t eventID, std::string_view sessionName, int64_t count,
                                          const timefmt::Time& at) const {
  // A zero row would show up in GetTrendForEvent as a day with imports.
  if (count < 1) return Ok();
  // count is bound twice, for a new row and for the addition to an existing one: 5 and then 3
  // images on one date leave 8.
  return scan::Exec(
      DB,
      "INSERT INTO import_events (event_id, session_name, image_count, imported_date, updated_at) VALUES (?, "
      "?, ?, ?, CURRENT_TIMESTAMP) ON CONFLICT(event_id, session_name, imported_date) DO UPDATE SET "
      "image_count = image_count + ?, updated_at = CURRENT_TIMESTAMP",
      {eventID, sessionName, count, timefmt::FormatDate(at), count});
}

Result<std::vector<models::ImportTrendPoint>> ImportEventRepo::GetTrendForEvent(int64_t eventID, int64_t days) const {
  // The start date is included: 7 days on 10 March gives 3 March, so up to eight dates come back.
  std::string start = timefmt::FormatDate(timefmt::Time::Now().AddDate(0, 0, -static_cast<int>(days)));
  std::vector<models::ImportTrendPoint> out;
  BRL_TRY(DB->Query(
      "SELECT imported_date, SUM(image_count) FROM import_events WHERE event_id = ? AND imported_date >= ? GROUP BY "
      "imported_date ORDER BY imported_date",
      {eventID, start}, [&](const db::Row& r) -> Status {
        BRL_ASSIGN_OR_RETURN(auto d, scan::Text(r, 0));
        BRL_ASSIGN_OR_RETURN(auto n, scan::Int(r, 1));
        out.push_back({std::move(d), n});
        return Ok();
      }));
  return out;
}

Result<int64_t> ImportEventRepo::GetTotalForEvent(int64_t eventID) const {
  // SUM over no rows is NULL, which scan::Int refuses; COALESCE makes it 0.
  return scan::QueryInt(DB, "SELECT COALESCE(SUM(image_count), 0) FROM import_events WHERE event_id = ?", {eventID});
}

Result<std::map<std::string, int64_t>> ImportEventRepo::SessionTotalsForEvent(int64_t eventID) const {
  std::map<std::string, int64_t> out;
  BRL_TRY(
      DB->Query("SELECT session_name, COALESCE(SUM(image_count), 0) FROM import_events WHERE event_id = ? GROUP BY "
                "session_name",
                {eventID}, [&](const db::Row& r) -> Status {
                  BRL_ASSIGN_OR_RETURN(auto name, scan::Text(r, 0));
                  // GROUP BY gives each session one row, so no total overwrites another.
                  BRL_ASSIGN_OR_RETURN(out[name], scan::Int(r, 1));
                  return Ok();
                }));
  return out;
}

}  // namespace brl::repo
