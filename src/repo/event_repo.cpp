/*
 * Reads and writes the events table. Queries share one column list and one row reader, ScanEvent,
 * which goes by position, so the two must change together. GetFiltered builds its WHERE clause
 * from whichever filters are set, while the write methods bind an Event's fields in the order of
 * their placeholders. CreateActive is the path that moves the active flag from the old event to a
 * new one, and it does so in one transaction; Create and Update store the flag as given and leave
 * other events alone.
 */
#include "repo/event_repo.h"

#include <cmath>

#include "common/strings.h"
#include "common/timefmt.h"
#include "models/text.h"
#include "repo/scan.h"

namespace brl::repo {

using models::Event;

namespace {

// The position of a name here is the index ScanEvent reads, so a new column belongs at the end or
// shifts the indexes after it. The trailing space matters because callers append "FROM events"
// directly.
constexpr std::string_view kColumns =
    "SELECT id, event_name, event_location, images_location, orders_location, event_open_date, search, upsell, "
    "watermark, packages, disable_cart, order_folders, pricing_table_id, total_sales, is_active, analytics_data ";

// Turns one row selected with kColumns into an Event. A column read through BRL_ASSIGN_OR_RETURN
// can fail the whole row, while the texts read with TextOr cannot.
Result<Event> ScanEvent(const db::Row& r) {
  Event e;
  BRL_ASSIGN_OR_RETURN(e.ID, scan::Int(r, 0));
  e.EventName = scan::TextOr(r, 1);
  e.EventLocation = scan::TextOr(r, 2);
  e.ImagesLocation = scan::TextOr(r, 3);
  e.OrdersLocation = scan::TextOr(r, 4);
  BRL_ASSIGN_OR_RETURN(e.EventOpenDate, scan::Time(r, 5, scan::TimeRule::NullZero));
  // The pointers stand in the order of columns 6 to 11, so index i reads column 6 + i: Search
  // comes from 6 and OrderFolders from 11. Swapping two entries would silently swap two flags.
  bool* flags[] = {&e.Search, &e.Upsell, &e.Watermark, &e.Packages, &e.DisableCart, &e.OrderFolders};
  for (int i = 0; i < 6; ++i) {
    BRL_ASSIGN_OR_RETURN(*flags[i], scan::BoolOr(r, 6 + i, false));
  }
  BRL_ASSIGN_OR_RETURN(e.PricingTableID, scan::IntOr(r, 12, 0));
  BRL_ASSIGN_OR_RETURN(e.TotalSales, scan::FloatOr(r, 13, 0));
  BRL_ASSIGN_OR_RETURN(e.IsActive, scan::BoolOr(r, 14, false));
  e.AnalyticsData = scan::TextOr(r, 15);
  return e;
}

Result<std::vector<Event>> List(const db::DB& db, const std::string& sql, const db::Args& args) {
  return scan::All<Event>(db, sql, args, ScanEvent);
}

}  // namespace

// Each filter adds its condition and its arguments together, which keeps the placeholders and args
// in step. With search " Gala ", year 2024 and month 5, the three conditions are joined by AND and
// args holds "gala", "gala", 2024, 5. A blank search, a year of 0 or less, or a month outside 1 to
// 12 adds nothing, so without a usable filter the query lists the whole table.
Result<std::vector<Event>> EventRepo::GetFiltered(std::string_view search, int64_t year, int64_t month) const {
  std::vector<std::string> conds;
  db::Args args;
  std::string q = str::Trim(search);
  if (!q.empty()) {
    // instr matches the text literally: "%" and "_" are no wildcards.
    conds.push_back("(instr(LOWER(event_name), ?) > 0 OR instr(LOWER(event_location), ?) > 0)");
    // Lowered to match LOWER() in the condition, and bound twice because the condition has one
    // placeholder for the name and one for the location.
    std::string pattern = models::LowerText(q);
    args.emplace_back(pattern);
    args.emplace_back(pattern);
  }
  if (year > 0) {
    // This relies on dates being stored with the year in characters 1 to 4 and the month in 6 and
    // 7: "2024-05-17" gives 2024 here and "05", cast to 5, below. A change of the stored format
    // would break both filters and GetDistinctYears.
    conds.push_back("CAST(substr(event_open_date, 1, 4) AS INTEGER) = ?");
    args.emplace_back(year);
  }
  if (month >= 1 && month <= 12) {
    conds.push_back("CAST(substr(event_open_date, 6, 2) AS INTEGER) = ?");
    args.emplace_back(month);
  }
  std::string sql = std::string(kColumns) + "FROM events";
  if (!conds.empty()) sql += " WHERE " + str::Join(conds, " AND ");
  sql += " ORDER BY event_open_date DESC";
  return List(DB, sql, args);
}

// The year is cut out of the stored text as in GetFiltered, so a year from this list finds its
// events there. Text that does not start with digits casts to 0 and is dropped by yr > 0, just as
// GetFiltered treats 0 as no year.
Result<std::vector<int64_t>> EventRepo::GetDistinctYears() const {
  std::vector<int64_t> out;
  BRL_TRY(DB->Query(
      "SELECT DISTINCT CAST(substr(event_open_date, 1, 4) AS INTEGER) AS yr FROM events WHERE event_open_date IS "
      "NOT NULL AND length(event_open_date) >= 4 AND yr > 0 ORDER BY yr DESC",
      {}, [&](const db::Row& r) -> Status {
        BRL_ASSIGN_OR_RETURN(auto y, scan::Int(r, 0));
        out.push_back(y);
        return Ok();
      }));
  return out;
}

Result<std::optional<Event>> EventRepo::GetActive() const {
  return scan::Optional<Event>(DB, std::string(kColumns) + "FROM events WHERE is_active = 1 LIMIT 1", {}, ScanEvent);
}

// The total is checked before the statement runs, so a refused event writes nothing. The active
// flag goes in as e has it and other events keep theirs; CreateActive is the method that replaces
// the active event.
Status EventRepo::Create(const Event& e) const {
  if (!std::isfinite(e.TotalSales)) return Fail("total sales is not a finite number", ErrKind::Invalid);
  auto st =
      scan::Exec(DB,
                 "INSERT INTO events (event_name, event_location, images_location, orders_location, event_open_date, "
                 "search, upsell, watermark, packages, disable_cart, order_folders, pricing_table_id, total_sales, "
                 "is_active, analytics_data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {e.EventName, e.EventLocation, e.ImagesLocation, e.OrdersLocation,
                  timefmt::FormatStored(e.EventOpenDate), e.Search, e.Upsell, e.Watermark, e.Packages, e.DisableCart,
                  e.OrderFolders, e.PricingTableID, e.TotalSales, e.IsActive, e.AnalyticsData});
  RefreshCache();
  return st;
}

// Overwrites the listed columns from e, so e should be a complete event as read before, with its
// changes made on top: a field left at its default is stored as that default, the active flag and
// total included.
Status EventRepo::Update(const Event& e) const {
  if (!std::isfinite(e.TotalSales)) return Fail("total sales is not a finite number", ErrKind::Invalid);
  auto st = scan::Exec(
      DB,
      "UPDATE events SET event_name=?, event_location=?, images_location=?, orders_location=?, search=?, "
      "upsell=?, watermark=?, packages=?, disable_cart=?, order_folders=?, pricing_table_id=?, "
      "total_sales=?, is_active=?, analytics_data=? WHERE id=?",
      {e.EventName, e.EventLocation, e.ImagesLocation, e.OrdersLocation, e.Search, e.Upsell, e.Watermark, e.Packages,
       e.DisableCart, e.OrderFolders, e.PricingTableID, e.TotalSales, e.IsActive, e.AnalyticsData, e.ID});
  RefreshCache();
  return st;
}

// Needs no check of TotalSales, because the total is not among the columns written.
Status EventRepo::UpdateFormFields(const Event& e) const {
  return scan::Exec(DB,
                    "UPDATE events SET event_name=?, event_location=?, images_location=?, orders_location=?, "
                    "search=?, upsell=?, watermark=?, packages=?, disable_cart=?, order_folders=?, "
                    "pricing_table_id=? WHERE id=?",
                    {e.EventName, e.EventLocation, e.ImagesLocation, e.OrdersLocation, e.Search, e.Upsell, e.Watermark,
                     e.Packages, e.DisableCart, e.OrderFolders, e.PricingTableID, e.ID});
}

// Reading the active events, clearing their flags and inserting the new one share a transaction,
// so other connections do not see a moment with two active events or with none.
Status EventRepo::CreateActive(const Event& e, const FreezeFn& freeze) const {
  if (!std::isfinite(e.TotalSales)) return Fail("total sales is not a finite number", ErrKind::Invalid);
  return DB->Tx([&](db::Conn& c) -> Status {
    // The rows are collected first, so the updates below, which change the very column the query
    // filters on, start after it has finished.
    std::vector<Event> active;
    BRL_TRY(c.Query(std::string(kColumns) + "FROM events WHERE is_active = 1", {}, [&](const db::Row& r) -> Status {
      BRL_ASSIGN_OR_RETURN(auto ev, ScanEvent(r));
      active.push_back(std::move(ev));
      return Ok();
    }));
    for (const auto& out : active) {
      // The outgoing event keeps its figures; only its active flag goes.
      if (freeze) {
        // Runs inside the open transaction, so the time freeze takes adds to how long that is
        // held. An empty result skips this update, and the flag is cleared either way.
        if (auto snap = freeze(out)) {
          BRL_TRY(c.Exec("UPDATE events SET total_sales=?, analytics_data=? WHERE id=?",
                         {snap->first, snap->second, out.ID}));
        }
      }
      BRL_TRY(c.Exec("UPDATE events SET is_active=0 WHERE id=?", {out.ID}));
    }
    // is_active is the literal 1, so e.IsActive is ignored and 14 arguments fill 15 columns.
    // Adding a column means keeping its argument clear of that gap.
    BRL_TRY(
        c.Exec("INSERT INTO events (event_name, event_location, images_location, orders_location, event_open_date, "
               "search, upsell, watermark, packages, disable_cart, order_folders, pricing_table_id, total_sales, "
               "is_active, analytics_data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?)",
               {e.EventName, e.EventLocation, e.ImagesLocation, e.OrdersLocation,
                timefmt::FormatStored(e.EventOpenDate), e.Search, e.Upsell, e.Watermark, e.Packages, e.DisableCart,
                e.OrderFolders, e.PricingTableID, e.TotalSales, e.AnalyticsData}));
    return Ok();
  });
}

// RefreshCache is reached only when the row was found and read; an error leaves through the macro
// first.
Result<Event> EventRepo::GetByID(int64_t id) const {
  BRL_ASSIGN_OR_RETURN(Event out,
                       scan::One<Event>(DB, std::string(kColumns) + "FROM events WHERE id = ?", {id}, ScanEvent));
  RefreshCache();
  return out;
}

Status EventRepo::Delete(int64_t id) const {
  auto st = scan::Exec(DB, "DELETE FROM events WHERE id = ?", {id});
  RefreshCache();
  return st;
}

}  // namespace brl::repo
