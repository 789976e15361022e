// The pricing-table, tier and collage handlers of the "/settings" group.
#include <algorithm>

#include <fmt/format.h>

#include "admin/form_values.h"
#include "admin/pricing_dialogs.h"
#include "admin/settings_handlers.h"
#include "common/timefmt.h"
#include "models/pricing.h"
#include "repo/currency.h"
#include "server/route_error.h"

namespace brl::admin {

namespace {

// Where changes to tables and collages lead, since they are shown by loading the page anew. The
// tier handlers answer with a fresh PriceList instead.
constexpr const char* kSettingsPath = "/settings";

// Gives all values posted under key, in order. An absent key yields the static empty list, so the
// returned reference is valid in both cases. A found list belongs to the request, so do not keep
// it beyond the request, and parse the form first.
const std::vector<std::string>& List(http::Request& r, std::string_view key) {
  static const std::vector<std::string> none;
  const auto* v = r.Form().Find(key);
  return v ? *v : none;
}

// Expects a parsed form. Unreadable numbers become 0 and are not rejected. The ID is left unset: a
// create has none yet, and HandleEditCollage fills it in from the path.
models::Collage CollageFromForm(http::Request& r) {
  models::Collage c;
  c.Name = r.FormValue("name");
  c.Amount = IntOrZero(r.FormValue("amount"));
  c.Template = r.FormValue("template");
  c.Price = PriceOrZero(r.FormValue("price"));
  return c;
}

// A dialog over the row the path's "id" names, or 404 with notFound.
template <class Repo, class Dialog>
void RenderRowDialog(const SettingsHandlers& h, http::ResponseWriter& w, http::Request& r, const Repo& rows,
                     std::string_view notFound, Dialog dialog) {
  // A missing or unreadable id is looked up as 0. Every failed lookup gets the caller's fixed
  // text, so the error's own message is not sent.
  auto row = rows.GetByID(ParamInt(r, "id"));
  if (!row) return http::Error(w, notFound, 404);
  // The row is moved into the dialog, which has to own its data because it is rendered later.
  h.Render(w, r, dialog(std::move(*row)));
}

// Deletes the row the path's "id" names and reloads the page; no id is
// answered 400 with invalid.
template <class Repo>
void DeleteRow(http::ResponseWriter& w, http::Request& r, const Repo& rows, std::string_view invalid) {
  // ParamInt gives 0 for an absent id, for "abc" and for "0", so the one test below covers all
  // three.
  const int64_t id = ParamInt(r, "id");
  if (id == 0) return http::Error(w, invalid, 400);
  if (auto st = rows.Delete(id); !st) return server::RouteError(w, st.error());
  HxRedirect(w, kSettingsPath);
}

}  // namespace

// ---- pricing tables ----

void SettingsHandlers::CreatePricingTableModal(W& w, R& r) const { Render(w, r, PricingTableFormModal({})); }

// The form has to be parsed before its values are read; when that fails, FormOk has already
// answered and there is nothing left to write.
void SettingsHandlers::HandleCreatePricingTable(W& w, R& r) const {
  if (!FormOk(w, r)) return;
  models::PricingTable t;
  t.Name = r.FormValue("name");
  t.Description = r.FormValue("description");
  if (auto st = Tables->Create(t); !st) return http::Error(w, st.error().message(), 500);
  HxRedirect(w, kSettingsPath);
}

void SettingsHandlers::EditPricingTableModal(W& w, R& r) const {
  RenderRowDialog(*this, w, r, *Tables, "Table not found", PricingTableFormModal);
}

void SettingsHandlers::HandleEditPricingTable(W& w, R& r) const {
  if (!FormOk(w, r)) return;
  const std::string name = r.FormValue("name"), description = r.FormValue("description");
  // The callback edits the table that Change hands it and touches two fields, so the others, such
  // as the price list, keep their values.
  auto t = Tables->Change(ParamInt(r, "id"), [&](models::PricingTable& t) -> Status {
    t.Name = name;
    t.Description = description;
    return Ok();
  });
  // An id that names no table changes nothing and still reloads the page.
  if (!t && !IsNotFound(t.error())) return http::Error(w, t.error().message(), 500);
  HxRedirect(w, kSettingsPath);
}

void SettingsHandlers::ConfirmDeletePricingTable(W& w, R& r) const {
  RenderRowDialog(*this, w, r, *Tables, "Table not found", DeletePricingTableModal);
}

void SettingsHandlers::HandleDeletePricingTable(W& w, R& r) const {
  DeleteRow(w, r, *Tables, "Invalid pricing table ID");
}

// Answers with the bare fragment. The container id is built from the path's id, the same number
// that the tier forms target.
void SettingsHandlers::HandleGetTablePrices(W& w, R& r) const {
  const int64_t id = ParamInt(r, "id");
  auto t = Tables->GetByID(id);
  if (!t) return http::Error(w, "Pricing table not found", 404);
  Render(w, r, PriceList(id, std::move(t->PricingData)));
}

// ---- tiers ----

// A tier change that failed: what was not found, its table or the tier, in
// the tier routes' own words and never the database's.
void SettingsHandlers::TierError(W& w, const Error& e, int64_t tableID, int64_t tierID) const {
  // Just a not-found error needs sorting out; anything else is passed on as 500.
  if (!IsNotFound(e)) return http::Error(w, e.message(), 500);
  // Looks the table up again to learn which of the two is missing. If the table exists, or this
  // lookup fails for some other reason, the answer names the tier, for example "price tier 9 not
  // found in table 4".
  if (auto t = Tables->GetByID(tableID); !t && IsNotFound(t.error()))
    return http::Error(w, "table not found: " + std::string(server::kNotFoundCause), 404);
  http::Error(w, fmt::format("price tier {} not found in table {}", tierID, tableID), 404);
}

void SettingsHandlers::CreatePriceModal(W& w, R& r) const {
  models::Price p;
  // Sets the table alone and does not check that it exists; posting the form for an unknown table
  // ends in a 404 from HandleCreatePrice.
  p.PricingTableID = IntOrZero(r.QueryValue("table_id"));
  Render(w, r, PriceFormModal(std::move(p), repo::ShownCurrency(*Settings)));
}

void SettingsHandlers::HandleCreatePrice(W& w, R& r) const {
  if (!FormOk(w, r)) return;
  const int64_t tableID = IntOrZero(r.FormValue("pricing_table_id"));
  const std::string name = r.FormValue("name");
  // The number of from values decides how many tiers are added. Surplus values in the other two
  // lists are ignored, and with no from value no tier is added.
  const auto& from = List(r, "from_quantity");
  const auto& to = List(r, "to_quantity");
  const auto& price = List(r, "total_price");
  // Rows come as three lists of one length; a short one would leave a row half read.
  if (to.size() < from.size() || price.size() < from.size()) return http::Error(w, "Invalid form", 400);

  // Taken once, so all tiers of one request carry the same creation time.
  const timefmt::Time now = timefmt::Time::Now();
  auto tiers = Tables->ChangeTiers(tableID, [&](std::vector<models::Price>& tiers) -> Status {
    // New IDs continue from the highest one in use, not from the count. With tiers 1, 2 and 5, two
    // new rows get 6 and 7; in an empty table the first gets 1. The search must finish before the
    // loop appends, because each new ID adds the row's index to this base.
    int64_t base = 0;
    for (const auto& t : tiers) base = std::max(base, t.ID);
    for (size_t i = 0; i < from.size(); ++i) {
      models::Price p;
      p.ID = base + static_cast<int64_t>(i) + 1;
      p.PricingTableID = tableID;
      p.Name = name;
      p.FromQuantity = IntOrZero(from[i]);
      p.ToQuantity = IntOrZero(to[i]);
      p.TotalPrice = PriceOrZero(price[i]);
      p.DateCreated = now;
      tiers.push_back(std::move(p));
    }
    return Ok();
  });
  // Has to come before the list is used below, since a failed change holds no tiers.
  if (!tiers) {
    if (IsNotFound(tiers.error())) return http::Error(w, "Pricing table not found", 404);
    return http::Error(w, tiers.error().message(), 500);
  }
  Render(w, r, PriceList(tableID, std::move(*tiers)));
}

void SettingsHandlers::HandleEditPriceModal(W& w, R& r) const {
  // Both IDs come from the path, and any failure of this lookup is answered 404.
  auto p = Tables->GetPriceByID(ParamInt(r, "table_id"), ParamInt(r, "tier_id"));
  if (!p) return http::Error(w, "Price not found", 404);
  Render(w, r, EditPriceModal(std::move(*p), repo::ShownCurrency(*Settings)));
}

void SettingsHandlers::HandleEditPrice(W& w, R& r) const {
  const int64_t tierID = ParamInt(r, "tier_id"), tableID = ParamInt(r, "table_id");
  if (!FormOk(w, r)) return;
  // Carries just the editable fields; which tier they belong to is passed separately as the two
  // IDs.
  models::Price values;
  values.FromQuantity = IntOrZero(r.FormValue("from_quantity"));
  values.ToQuantity = IntOrZero(r.FormValue("to_quantity"));
  values.TotalPrice = PriceOrZero(r.FormValue("total_price"));
  values.Name = r.FormValue("name");
  auto tiers = Tables->UpdatePrice(tableID, tierID, values);
  // Built before the result is checked, so a failed update is logged as well, with an empty list.
  js::ordered_json list = js::ordered_json::array();
  if (tiers)
    for (const auto& t : *tiers) list.push_back(models::ToJson(t));
  // The logger is optional, hence the test.
  if (D.Logger) D.Logger->Debug("updated prices", {{"table_id", tableID}, {"prices", list}});
  if (!tiers) return TierError(w, tiers.error(), tableID, tierID);
  Render(w, r, PriceList(tableID, std::move(*tiers)));
}

void SettingsHandlers::ConfirmDeletePrice(W& w, R& r) const {
  // Makes sure the tier exists before asking for confirmation. The row itself is dropped, as the
  // dialog needs just the two IDs.
  if (auto p = Tables->GetPriceByID(ParamInt(r, "table_id"), ParamInt(r, "tier_id")); !p)
    return server::RouteError(w, p.error());
  Render(w, r, DeletePriceModal(ParamInt(r, "table_id"), ParamInt(r, "tier_id")));
}

void SettingsHandlers::HandleDeletePrice(W& w, R& r) const {
  const int64_t tierID = ParamInt(r, "tier_id");
  // Only the tier ID is checked up front. A table ID of 0 goes on to DeletePrice, and TierError
  // words the answer if that fails.
  if (tierID == 0) return http::Error(w, "Invalid price ID", 400);
  const int64_t tableID = ParamInt(r, "table_id");
  auto tiers = Tables->DeletePrice(tableID, tierID);
  if (!tiers) return TierError(w, tiers.error(), tableID, tierID);
  Render(w, r, PriceList(tableID, std::move(*tiers)));
}

// ---- collage products ----

void SettingsHandlers::CreateCollageModal(W& w, R& r) const {
  Render(w, r, CollageFormModal({}, repo::ShownCurrency(*Settings)));
}

void SettingsHandlers::HandleCreateCollage(W& w, R& r) const {
  if (!FormOk(w, r)) return;
  models::Collage c = CollageFromForm(r);
  if (auto st = Collages->Create(c); !st) return http::Error(w, st.error().message(), 500);
  // The answer takes the place of the form dialog, whose own id is the form's swap target.
  Render(w, r, CollageSuccessModal(c.Name));
}

void SettingsHandlers::EditCollageModal(W& w, R& r) const {
  // CollageFormModal also needs the currency, so a lambda adapts it to the one-argument call that
  // RenderRowDialog makes.
  RenderRowDialog(*this, w, r, *Collages, "Collage not found",
                  [&](models::Collage c) { return CollageFormModal(std::move(c), repo::ShownCurrency(*Settings)); });
}

void SettingsHandlers::HandleEditCollage(W& w, R& r) const {
  if (!FormOk(w, r)) return;
  models::Collage c = CollageFromForm(r);
  // The ID comes from the path, as the form has no field for it, and must be set before Update
  // uses it to find the row.
  c.ID = ParamInt(r, "id");
  // An id that names no product changes nothing and still reloads the page.
  if (auto st = Collages->Update(c); !st) return http::Error(w, st.error().message(), 500);
  HxRedirect(w, kSettingsPath);
}

void SettingsHandlers::ConfirmDeleteCollage(W& w, R& r) const {
  RenderRowDialog(*this, w, r, *Collages, "Collage not found", DeleteCollageModal);
}

void SettingsHandlers::HandleDeleteCollage(W& w, R& r) const { DeleteRow(w, r, *Collages, "Invalid collage ID"); }

}  // namespace brl::admin
