/*
 * Stores pricing tables and collages and reads the older prices table. The tiers of a pricing
 * table live encoded in its pricing_data column, so a change to one tier rewrites the whole list.
 * Such edits run from UpdatePrice or DeletePrice through EditTier and ChangeTiers to Change, which
 * holds the read, the edit and the write in one transaction, so that two edits at once can't lose
 * each other's work. Create and Update write what the caller passes without reading the row first.
 */
#include "repo/pricing_repo.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "repo/scan.h"

namespace brl::repo {

using models::Collage;
using models::Price;
using models::PricingTable;

namespace {

// ScanTable reads these columns by index, so both must change together. Callers append their own
// WHERE or ORDER BY.
constexpr std::string_view kTableColumns =
    "SELECT id, name, description, pricing_data, date_created FROM pricing_tables";
// ScanCollage depends on this order. COALESCE covers the nullable columns, leaving NULL in id or
// date_created to fail the read.
constexpr std::string_view kCollageColumns =
    "SELECT id, COALESCE(name, ''), COALESCE(amount, 0), COALESCE(template, ''), COALESCE(price, 0), date_created "
    "FROM collages";

Result<PricingTable> ScanTable(const db::Row& r) {
  PricingTable t;
  BRL_ASSIGN_OR_RETURN(t.ID, scan::Int(r, 0));
  BRL_ASSIGN_OR_RETURN(t.Name, scan::Text(r, 1));
  t.Description = scan::TextOr(r, 2);
  // A NULL column skips decoding, which leaves the list empty and HasPricingData at its initial
  // value.
  if (!r.IsNull(3)) t.PricingData = models::DecodePrices(r.Text(3), &t.HasPricingData);
  // A table without a creation date still loads with a zero time, while a collage without one
  // fails in ScanCollage.
  BRL_ASSIGN_OR_RETURN(t.DateCreated, scan::Time(r, 4, scan::TimeRule::NullZero));
  return t;
}

Result<Collage> ScanCollage(const db::Row& r) {
  Collage c;
  BRL_ASSIGN_OR_RETURN(c.ID, scan::Int(r, 0));
  c.Name = scan::TextOr(r, 1);
  BRL_ASSIGN_OR_RETURN(c.Amount, scan::IntOr(r, 2, 0));
  c.Template = scan::TextOr(r, 3);
  BRL_ASSIGN_OR_RETURN(c.Price, scan::FloatOr(r, 4, 0));
  BRL_ASSIGN_OR_RETURN(c.DateCreated, scan::Time(r, 5, scan::TimeRule::Strict));
  return c;
}

// Turns a statement that matched no row into NoRows(), which scan::Exec can't do because it drops
// the change count.
Status ExecExpectRow(const db::DB& db, std::string_view sql, const db::Args& args) {
  BRL_ASSIGN_OR_RETURN(auto r, db->Exec(sql, args));
  if (r.changes == 0) return Fail(NoRows());
  return Ok();
}

}  // namespace

Result<std::vector<PricingTable>> PricingTableRepo::GetAll() const {
  return scan::All<PricingTable>(DB, std::string(kTableColumns) + " ORDER BY name", {}, ScanTable);
}

Result<PricingTable> PricingTableRepo::GetByID(int64_t id) const {
  return scan::One<PricingTable>(DB, std::string(kTableColumns) + " WHERE id = ?", {id}, ScanTable);
}

Result<Price> PricingTableRepo::GetPriceByID(int64_t tableID, int64_t tierID) const {
  auto t = GetByID(tableID);
  if (!t) return Wrap(fmt::format("could not find pricing table {}", tableID), t.error());
  // Tiers have no rows of their own to query, so the loaded list is searched in stored order and
  // the first match wins.
  for (const auto& p : t->PricingData) {
    if (p.ID != tierID) continue;
    Price out;
    out.ID = p.ID;
    out.Name = p.Name;
    out.FromQuantity = p.FromQuantity;
    out.ToQuantity = p.ToQuantity;
    out.TotalPrice = p.TotalPrice;
    // Set from the argument and not from the stored tier, so the result names the table it was
    // asked for.
    out.PricingTableID = tableID;
    return out;
  }
  return Fail(fmt::format("tier {} not found in table {}", tierID, tableID), ErrKind::NotFound);
}

Status PricingTableRepo::Create(const PricingTable& t) const {
  // The flag goes along because an empty vector alone can't tell a table without a list from one
  // whose list is empty. A failed encoding returns before the insert.
  BRL_ASSIGN_OR_RETURN(auto text, models::EncodePrices(t.PricingData, t.HasPricingData));
  return scan::Exec(DB, "INSERT INTO pricing_tables (name, description, pricing_data) VALUES (?, ?, ?)",
                    {t.Name, t.Description, text});
}

Status PricingTableRepo::Update(const PricingTable& t) const {
  // Encoded before the statement runs, so a list that can't be encoded leaves the row as it was.
  BRL_ASSIGN_OR_RETURN(auto text, models::EncodePrices(t.PricingData, t.HasPricingData));
  return scan::Exec(DB, "UPDATE pricing_tables SET name = ?, description = ?, pricing_data = ? WHERE id = ?",
                    {t.Name, t.Description, text, t.ID});
}

Result<PricingTable> PricingTableRepo::Change(int64_t id, const std::function<Status(PricingTable&)>& fn) const {
  // Declared outside the transaction so that the table fn changed can be returned once the
  // transaction is done.
  PricingTable t;
  BRL_TRY(DB->Tx([&](db::Conn& c) -> Status {
    // Read through c and not DB, so that the read belongs to the same transaction as the write
    // below.
    BRL_TRY(c.QueryRow(std::string(kTableColumns) + " WHERE id = ?", {id}, [&](const db::Row& r) -> Status {
      BRL_ASSIGN_OR_RETURN(t, ScanTable(r));
      return Ok();
    }));
    // Runs while the transaction is open and holds up other writers, so fn should be short.
    BRL_TRY(fn(t));
    auto text = models::EncodePrices(t.PricingData, t.HasPricingData);
    if (!text) return Wrap("failed to marshal pricing data", text.error());
    // Bound to id and not t.ID, so fn can't steer the write to another row by changing the ID.
    BRL_TRY(c.Exec("UPDATE pricing_tables SET name = ?, description = ?, pricing_data = ? WHERE id = ?",
                   {t.Name, t.Description, *text, id}));
    return Ok();
  }));
  return t;
}

Result<std::vector<Price>> PricingTableRepo::ChangeTiers(int64_t id,
                                                         const std::function<Status(std::vector<Price>&)>& fn) const {
  BRL_ASSIGN_OR_RETURN(auto t, Change(id, [&](PricingTable& t) -> Status {
                         BRL_TRY(fn(t.PricingData));
                         // Once a tier list has been changed it is stored as a list, even when empty.
                         t.HasPricingData = true;
                         return Ok();
                       }));
  // A member of a local isn't moved implicitly; without std::move the list would be copied.
  return std::move(t.PricingData);
}

namespace {

// The first tier with tierID, or the not-found error of the tier edits.
Result<std::vector<Price>::iterator> FindTier(std::vector<Price>& tiers, int64_t tableID, int64_t tierID) {
  auto it = std::find_if(tiers.begin(), tiers.end(), [&](const Price& p) { return p.ID == tierID; });
  if (it == tiers.end())
    return Fail(fmt::format("price tier {} not found in table {}", tierID, tableID), ErrKind::NotFound);
  return it;
}

// A tier edit whose failure to read the table is "table not found: ...".
template <class F>
Result<std::vector<Price>> EditTier(const PricingTableRepo& repo, int64_t tableID, int64_t tierID, F edit) {
  // Tells the two kinds of failure apart: it turns true once ChangeTiers has loaded the table.
  // With table 7 missing it stays false and the error becomes "table not found: ..."; with table 7
  // present but no tier 3, the error stays "price tier 3 not found in table 7". A failed write
  // also keeps its own error.
  bool read = false;
  auto out = repo.ChangeTiers(tableID, [&](std::vector<Price>& tiers) -> Status {
    read = true;
    BRL_ASSIGN_OR_RETURN(auto it, FindTier(tiers, tableID, tierID));
    // edit may invalidate it, as erase does, so it must not be used after this call.
    edit(tiers, it);
    return Ok();
  });
  if (!out && !read) return Wrap("table not found", out.error());
  return out;
}

}  // namespace

Result<std::vector<Price>> PricingTableRepo::UpdatePrice(int64_t tableID, int64_t tierID, const Price& values) const {
  // The tier keeps its own ID, PricingTableID and DateCreated; those in values are ignored.
  return EditTier(*this, tableID, tierID, [&](std::vector<Price>&, std::vector<Price>::iterator it) {
    it->Name = values.Name;
    it->FromQuantity = values.FromQuantity;
    it->ToQuantity = values.ToQuantity;
    it->TotalPrice = values.TotalPrice;
  });
}

Result<std::vector<Price>> PricingTableRepo::DeletePrice(int64_t tableID, int64_t tierID) const {
  // Deleting the last tier leaves an empty list, not a missing one, because ChangeTiers sets
  // HasPricingData.
  return EditTier(*this, tableID, tierID,
                  [&](std::vector<Price>& tiers, std::vector<Price>::iterator it) { tiers.erase(it); });
}

Status PricingTableRepo::Delete(int64_t id) const {
  return ExecExpectRow(DB, "DELETE FROM pricing_tables WHERE id = ?", {id});
}

Result<std::vector<Price>> PriceRepo::GetAll() const {
  std::vector<Price> out;
  BRL_TRY(DB->Query(
      "SELECT id, pricing_table_id, name, fromQuantity, toQuantity, total_price, date_created FROM prices ORDER BY "
      "name, fromQuantity",
      {}, [&](const db::Row& r) -> Status {
        Price p;
        BRL_ASSIGN_OR_RETURN(p.ID, scan::Int(r, 0));
        // A price that belongs to no table reads as table 0; NULL in the other columns fails the
        // whole list.
        BRL_ASSIGN_OR_RETURN(p.PricingTableID, scan::IntOr(r, 1, 0));
        BRL_ASSIGN_OR_RETURN(p.Name, scan::Text(r, 2));
        BRL_ASSIGN_OR_RETURN(p.FromQuantity, scan::Int(r, 3));
        BRL_ASSIGN_OR_RETURN(p.ToQuantity, scan::Int(r, 4));
        BRL_ASSIGN_OR_RETURN(p.TotalPrice, scan::Float(r, 5));
        BRL_ASSIGN_OR_RETURN(p.DateCreated, scan::Time(r, 6, scan::TimeRule::Strict));
        out.push_back(std::move(p));
        return Ok();
      }));
  return out;
}

Result<std::vector<Collage>> CollageRepo::GetAll() const {
  return scan::All<Collage>(DB, std::string(kCollageColumns) + " ORDER BY date_created DESC", {}, ScanCollage);
}

Result<Collage> CollageRepo::GetByID(int64_t id) const {
  return scan::One<Collage>(DB, std::string(kCollageColumns) + " WHERE id = ?", {id}, ScanCollage);
}

Status CollageRepo::Create(const Collage& c) const {
  // SQLite stores a NaN as NULL, which kCollageColumns would read back as price 0, and scan::Float
  // refuses an infinity.
  if (!std::isfinite(c.Price)) return Fail("collage price is not a finite number", ErrKind::Invalid);
  return scan::Exec(
      DB, "INSERT INTO collages (name, amount, template, price, date_created) VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP)",
      {c.Name, c.Amount, c.Template, c.Price});
}

Status CollageRepo::Update(const Collage& c) const {
  if (!std::isfinite(c.Price)) return Fail("collage price is not a finite number", ErrKind::Invalid);
  // date_created is left out, so an edit doesn't move the collage in GetAll's newest-first order.
  return scan::Exec(DB, "UPDATE collages SET name = ?, amount = ?, template = ?, price = ? WHERE id = ?",
                    {c.Name, c.Amount, c.Template, c.Price, c.ID});
}

Status CollageRepo::Delete(int64_t id) const { return ExecExpectRow(DB, "DELETE FROM collages WHERE id = ?", {id}); }

}  // namespace brl::repo
