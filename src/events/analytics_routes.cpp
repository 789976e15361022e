// The group "/analytics": the Event Analytics page and the photographer prefixes.
#include "events/analytics.h"
#include "events/analytics_pages.h"
#include "events/route_util.h"
#include "events/routes.h"
#include "http/router.h"
#include "repo/registry.h"
#include "templates/layout.h"

namespace brl::events {

namespace {

struct PrefixCtx {
  std::shared_ptr<const server::Templates> t;
  std::shared_ptr<repo::EventRepo> events;
  std::shared_ptr<repo::PhotographerPrefixRepo> prefixes;
};

// The panel of the active event; every read failure gives an empty list.
void Panel(const PrefixCtx& c, http::ResponseWriter& w, http::Request& r) {
  auto active = c.events->GetActive();
  if (!active || !*active) {
    c.t->RenderTempl(w, r, PhotographerPrefixPanel(0, {}, {}));
    return;
  }
  const int64_t id = (*active)->ID;
  auto rows = c.prefixes->GetForEvent(id);
  auto names = c.prefixes->ListKnownPhotographers();
  c.t->RenderTempl(w, r,
                   PhotographerPrefixPanel(id, rows ? std::move(*rows) : std::vector<models::PhotographerPrefix>{},
                                           names ? std::move(*names) : std::vector<std::string>{}));
}

// The active event's id for a prefix action, or the error answer already sent.
std::optional<int64_t> ActionEvent(const PrefixCtx& c, http::ResponseWriter& w, http::Request& r) {
  auto active = c.events->GetActive();
  if (!active || !*active) {
    http::Error(w, "No active event found", 400);
    return std::nullopt;
  }
  if (auto st = r.ParseForm(); !st) {
    http::Error(w, "Failed to parse form: " + st.error().message(), 400);
    return std::nullopt;
  }
  return (*active)->ID;
}

}  // namespace

http::Handler AnalyticsRoutes(std::shared_ptr<const server::Templates> t, server::Deps d) {
  auto c = std::make_shared<PrefixCtx>();
  c->t = t;
  const repo::Registry* reg = d.Registry.get();
  c->events = reg && reg->Events ? reg->Events : std::make_shared<repo::EventRepo>(d.DB);
  c->prefixes = reg && reg->PhotographerPrefixes ? reg->PhotographerPrefixes
                                                 : std::make_shared<repo::PhotographerPrefixRepo>(d.DB);
  http::Router g;
  g.Get("/", [c, d](http::ResponseWriter& w, http::Request& r) {
    auto active = c->events->GetActive();
    std::optional<models::Event> ev = active ? std::move(*active) : std::nullopt;
    c->t->RenderTempl(w, r, tpl::AdminLayout("Analytics", AnalyticsPage(BuildAnalyticsData(ev, d))));
  });
  g.Get("/photographer-prefixes", [c](http::ResponseWriter& w, http::Request& r) { Panel(*c, w, r); });
  g.Post("/photographer-prefixes", [c](http::ResponseWriter& w, http::Request& r) {
    auto id = ActionEvent(*c, w, r);
    if (!id) return;
    // Taken as sent: no trimming.
    const std::string prefix = r.PostFormValue("prefix");
    const std::string name = r.PostFormValue("photographer_name");
    if (!prefix.empty() && !name.empty()) {
      if (auto st = c->prefixes->Upsert(*id, prefix, name); !st) {
        http::Error(w, st.error().message(), 500);
        return;
      }
    }
    Panel(*c, w, r);
  });
  g.Post("/photographer-prefixes/delete", [c](http::ResponseWriter& w, http::Request& r) {
    auto id = ActionEvent(*c, w, r);
    if (!id) return;
    const int64_t row = ParseID(r.PostFormValue("id")).value_or(0);
    if (row != 0) {
      if (auto st = c->prefixes->Delete(*id, row); !st) {
        http::Error(w, st.error().message(), 500);
        return;
      }
    }
    Panel(*c, w, r);
  });
  return g.AsHandler();
}

}  // namespace brl::events
