// The group "/analytics": the Event Analytics page and the photographer prefixes.
#include "common/strings.h"
#include "events/analytics.h"
#include "events/analytics_pages.h"
#include "events/route_util.h"
#include "events/routes.h"
#include "http/router.h"
#include "repo/registry.h"
#include "server/bind.h"
#include "templates/layout.h"

namespace brl::events {

namespace {

// The panel of the active event; every read failure gives an empty list.
void Panel(const Ctx& c, http::ResponseWriter& w, http::Request& r) {
  // The failure test must come first, as the result may only be dereferenced when the read
  // succeeded. Either case gives the panel for id 0.
  auto active = c.events->GetActive();
  if (!active || !*active) {
    c.t->RenderTempl(w, r, PhotographerPrefixPanel(0, {}, {}));
    return;
  }
  const int64_t id = (*active)->ID;
  auto rows = c.prefixes->GetForEvent(id);
  auto names = c.prefixes->ListKnownPhotographers();
  // The two lists fall back separately, so a failed read of the names still shows the prefixes.
  c.t->RenderTempl(w, r,
                   PhotographerPrefixPanel(id, rows ? std::move(*rows) : std::vector<models::PhotographerPrefix>{},
                                           names ? std::move(*names) : std::vector<std::string>{}));
}

// The active event's id for a prefix action, or the error answer already sent.
std::optional<int64_t> ActionEvent(const Ctx& c, http::ResponseWriter& w, http::Request& r) {
  // When this returns nothing, the caller must return without writing more.
  auto active = c.events->GetActive();
  if (!active || !*active) {
    http::Error(w, "No active event found", 400);
    return std::nullopt;
  }
  // The form is parsed here, before the handlers read their fields.
  if (auto st = r.ParseForm(); !st) {
    http::Error(w, "Failed to parse form: " + st.error().message(), 400);
    return std::nullopt;
  }
  return (*active)->ID;
}

// A failed read is treated like no active event: both leave ev empty, and the page shows every
// event together.
void ShowAnalytics(const Ctx& c, W& w, R& r) {
  auto active = c.events->GetActive();
  std::optional<models::Event> ev = active ? std::move(*active) : std::nullopt;
  c.t->RenderTempl(w, r, tpl::AdminLayout("Analytics", AnalyticsPage(BuildAnalyticsData(ev, c.d))));
}

// Answers with the panel read afresh after the write, so the new row is in it. With either field
// empty nothing is written and the panel comes back unchanged.
void AddPrefix(const Ctx& c, W& w, R& r) {
  auto id = ActionEvent(c, w, r);
  if (!id) return;
  // Taken as sent: no trimming.
  const std::string prefix = r.PostFormValue("prefix");
  const std::string name = r.PostFormValue("photographer_name");
  if (!prefix.empty() && !name.empty()) {
    if (auto st = c.prefixes->Upsert(*id, prefix, name); !st) {
      http::Error(w, st.error().message(), 500);
      return;
    }
  }
  Panel(c, w, r);
}

// Text that is no number becomes 0, which deletes nothing. The event id goes along with the row
// id.
void DeletePrefix(const Ctx& c, W& w, R& r) {
  auto id = ActionEvent(c, w, r);
  if (!id) return;
  const int64_t row = str::ParseInt(r.PostFormValue("id")).value_or(0);
  if (row != 0) {
    if (auto st = c.prefixes->Delete(*id, row); !st) {
      http::Error(w, st.error().message(), 500);
      return;
    }
  }
  Panel(c, w, r);
}

}  // namespace

// Paths are relative to the group, while the panel's forms name them in full, as in
// "/analytics/photographer-prefixes"; change both together.
http::Handler AnalyticsRoutes(std::shared_ptr<const server::Templates> t, server::Deps d) {
  auto on = server::Bind(NewCtx(std::move(t), std::move(d)));
  http::Router g;
  g.Get("/", on(ShowAnalytics));
  g.Get("/photographer-prefixes", on(Panel));
  g.Post("/photographer-prefixes", on(AddPrefix));
  g.Post("/photographer-prefixes/delete", on(DeletePrefix));
  return g.AsHandler();
}

}  // namespace brl::events
