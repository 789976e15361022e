#include "repo/event_repo.h"

#include <cmath>

#include "common/strings.h"
#include "common/timefmt.h"
#include "models/text.h"
#include "repo/scan.h"

namespace brl::repo {

using models::Event;

namespace {

constexpr std::string_view kColumns =
    "SELECT id, event_name, event_location, images_location, orders_location, event_open_date, search, upsell, "
    "watermark, packages, disable_cart, order_folders, pricing_table_id, total_sales, is_active, analytics_data ";

Result<Event> ScanEvent(const db::Row& r) {
  Event e;
  auto id = scan::Int(r, 0);
  if (!id) return Fail(id.error());
  e.ID = *id;
  e.EventName = scan::TextOr(r, 1);
  e.EventLocation = scan::TextOr(r, 2);
  e.ImagesLocation = scan::TextOr(r, 3);
  e.OrdersLocation = scan::TextOr(r, 4);
  auto open = scan::Time(r, 5, scan::TimeRule::NullZero);
  if (!open) return Fail(open.error());
  e.EventOpenDate = *open;
  bool* flags[] = {&e.Search, &e.Upsell, &e.Watermark, &e.Packages, &e.DisableCart, &e.OrderFolders};
  for (int i = 0; i < 6; ++i) {
    auto f = scan::BoolOr(r, 6 + i, false);
    if (!f) return Fail(f.error());
    *flags[i] = *f;
  }
  auto pt = scan::IntOr(r, 12, 0);
  if (!pt) return Fail(pt.error());
  e.PricingTableID = *pt;
  auto ts = scan::FloatOr(r, 13, 0);
  if (!ts) return Fail(ts.error());
  e.TotalSales = *ts;
  auto act = scan::BoolOr(r, 14, false);
  if (!act) return Fail(act.error());
  e.IsActive = *act;
  e.AnalyticsData = scan::TextOr(r, 15);
  return e;
}

Result<std::vector<Event>> List(const db::DB& db, const std::string& sql, const db::Args& args) {
  std::vector<Event> out;
  auto st = db->Query(sql, args, [&](const db::Row& r) -> Status {
    auto e = ScanEvent(r);
    if (!e) return Fail(e.error());
    out.push_back(std::move(*e));
    return Ok();
  });
  if (!st) return Fail(st.error());
  return out;
}

}  // namespace

Result<std::vector<Event>> EventRepo::GetFiltered(std::string_view search, int64_t year, int64_t month) const {
  std::vector<std::string> conds;
  db::Args args;
  std::string q = str::Trim(search);
  if (!q.empty()) {
    // instr matches the text literally: "%" and "_" are no wildcards.
    conds.push_back("(instr(LOWER(event_name), ?) > 0 OR instr(LOWER(event_location), ?) > 0)");
    std::string pattern = models::LowerText(q);
    args.emplace_back(pattern);
    args.emplace_back(pattern);
  }
  if (year > 0) {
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

Result<std::vector<int64_t>> EventRepo::GetDistinctYears() const {
  std::vector<int64_t> out;
  auto st = DB->Query(
      "SELECT DISTINCT CAST(substr(event_open_date, 1, 4) AS INTEGER) AS yr FROM events WHERE event_open_date IS "
      "NOT NULL AND length(event_open_date) >= 4 AND yr > 0 ORDER BY yr DESC",
      {}, [&](const db::Row& r) -> Status {
        auto y = scan::Int(r, 0);
        if (!y) return Fail(y.error());
        out.push_back(*y);
        return Ok();
      });
  if (!st) return Fail(st.error());
  return out;
}

Result<std::optional<Event>> EventRepo::GetActive() const {
  std::optional<Event> out;
  auto st = DB->QueryRow(std::string(kColumns) + "FROM events WHERE is_active = 1 LIMIT 1", {},
                         [&](const db::Row& r) -> Status {
                           auto e = ScanEvent(r);
                           if (!e) return Fail(e.error());
                           out = std::move(*e);
                           return Ok();
                         });
  if (!st) {
    if (IsNotFound(st.error())) return std::optional<Event>{};
    return Fail(st.error());
  }
  return out;
}

Status EventRepo::Create(const Event& e) const {
  if (!std::isfinite(e.TotalSales)) return Fail("total sales is not a finite number", ErrKind::Invalid);
  auto st = scan::Exec(DB,
                 "INSERT INTO events (event_name, event_location, images_location, orders_location, event_open_date, "
                 "search, upsell, watermark, packages, disable_cart, order_folders, pricing_table_id, total_sales, "
                 "is_active, analytics_data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {e.EventName, e.EventLocation, e.ImagesLocation, e.OrdersLocation,
                  timefmt::FormatStored(e.EventOpenDate), e.Search, e.Upsell, e.Watermark, e.Packages, e.DisableCart,
                  e.OrderFolders, e.PricingTableID, e.TotalSales, e.IsActive, e.AnalyticsData});
  RefreshCache();
  return st;
}

Status EventRepo::Update(const Event& e) const {
  if (!std::isfinite(e.TotalSales)) return Fail("total sales is not a finite number", ErrKind::Invalid);
  auto st = scan::Exec(DB,
                 "UPDATE events SET event_name=?, event_location=?, images_location=?, orders_location=?, search=?, "
                 "upsell=?, watermark=?, packages=?, disable_cart=?, order_folders=?, pricing_table_id=?, "
                 "total_sales=?, is_active=?, analytics_data=? WHERE id=?",
                 {e.EventName, e.EventLocation, e.ImagesLocation, e.OrdersLocation, e.Search, e.Upsell, e.Watermark,
                  e.Packages, e.DisableCart, e.OrderFolders, e.PricingTableID, e.TotalSales, e.IsActive,
                  e.AnalyticsData, e.ID});
  RefreshCache();
  return st;
}

Status EventRepo::UpdateFormFields(const Event& e) const {
  return scan::Exec(DB,
                    "UPDATE events SET event_name=?, event_location=?, images_location=?, orders_location=?, "
                    "search=?, upsell=?, watermark=?, packages=?, disable_cart=?, order_folders=?, "
                    "pricing_table_id=? WHERE id=?",
                    {e.EventName, e.EventLocation, e.ImagesLocation, e.OrdersLocation, e.Search, e.Upsell,
                     e.Watermark, e.Packages, e.DisableCart, e.OrderFolders, e.PricingTableID, e.ID});
}

Status EventRepo::CreateActive(const Event& e, const FreezeFn& freeze) const {
  if (!std::isfinite(e.TotalSales)) return Fail("total sales is not a finite number", ErrKind::Invalid);
  return DB->Tx([&](db::Conn& c) -> Status {
    std::vector<Event> active;
    auto rd = c.Query(std::string(kColumns) + "FROM events WHERE is_active = 1", {}, [&](const db::Row& r) -> Status {
      auto ev = ScanEvent(r);
      if (!ev) return Fail(ev.error());
      active.push_back(std::move(*ev));
      return Ok();
    });
    if (!rd) return rd;
    for (const auto& out : active) {
      // The outgoing event keeps its figures; only its active flag goes.
      if (freeze) {
        if (auto snap = freeze(out)) {
          auto st = c.Exec("UPDATE events SET total_sales=?, analytics_data=? WHERE id=?",
                           {snap->first, snap->second, out.ID});
          if (!st) return Fail(st.error());
        }
      }
      auto st = c.Exec("UPDATE events SET is_active=0 WHERE id=?", {out.ID});
      if (!st) return Fail(st.error());
    }
    auto ins = c.Exec(
        "INSERT INTO events (event_name, event_location, images_location, orders_location, event_open_date, "
        "search, upsell, watermark, packages, disable_cart, order_folders, pricing_table_id, total_sales, "
        "is_active, analytics_data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?)",
        {e.EventName, e.EventLocation, e.ImagesLocation, e.OrdersLocation, timefmt::FormatStored(e.EventOpenDate),
         e.Search, e.Upsell, e.Watermark, e.Packages, e.DisableCart, e.OrderFolders, e.PricingTableID, e.TotalSales,
         e.AnalyticsData});
    if (!ins) return Fail(ins.error());
    return Ok();
  });
}

Result<Event> EventRepo::GetByID(int64_t id) const {
  Event out;
  auto st = DB->QueryRow(std::string(kColumns) + "FROM events WHERE id = ?", {id}, [&](const db::Row& r) -> Status {
    auto e = ScanEvent(r);
    if (!e) return Fail(e.error());
    out = std::move(*e);
    return Ok();
  });
  if (!st) return Fail(st.error());
  RefreshCache();
  return out;
}

Status EventRepo::Delete(int64_t id) const {
  auto st = scan::Exec(DB, "DELETE FROM events WHERE id = ?", {id});
  RefreshCache();
  return st;
}

}  // namespace brl::repo
