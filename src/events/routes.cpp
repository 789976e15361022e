/*
 * Serves the "/events" group: the dashboard, creating and editing events, bulk folders, past
 * events and their analytics, and deletion. EventRoutes builds one shared context and binds each
 * handler to it. A handler parses its input, calls the repositories, and then renders a template,
 * redirects or answers with an error, returning right after an error so that one request gets one
 * answer. For editing and deleting, a GET draws the dialog and a POST to a matching path makes the
 * change.
 */
#include "events/routes.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/files.h"
#include "common/paths.h"
#include "common/strings.h"
#include "db/lifecycle.h"
#include "events/analytics.h"
#include "events/analytics_pages.h"
#include "events/dashboard.h"
#include "events/event_forms.h"
#include "events/past_events.h"
#include "events/route_util.h"
#include "http/router.h"
#include "logging/log.h"
#include "repo/currency.h"
#include "repo/registry.h"
#include "server/bind.h"
#include "server/hx_redirect.h"
#include "server/lan_address.h"
#include "server/route_error.h"
#include "services/image_pool.h"
#include "services/import_stats.h"
#include "templates/layout.h"

namespace brl::events {

namespace fs = std::filesystem;
using server::Deps;
using Tpl = std::shared_ptr<const server::Templates>;

namespace {

// A failed read gives an empty list, so the event form still opens, just without pricing tables to
// choose from.
std::vector<models::PricingTable> AllTables(const Ctx& c) {
  auto all = c.pricing->GetAll();
  return all ? std::move(*all) : std::vector<models::PricingTable>{};
}

// The event form's fields; check boxes are on only for exactly "true".
void ReadEventForm(http::Request& r, models::Event& e) {
  // Overwrites the form's fields and nothing else, so an event loaded before the call keeps its
  // ID, open date, active flag and analytics.
  e.EventName = r.FormValue("event_name");
  e.EventLocation = r.FormValue("event_location");
  e.ImagesLocation = r.FormValue("images_location");
  e.OrdersLocation = r.FormValue("orders_location");
  // A missing value or one that is no number becomes 0, which means no pricing table.
  e.PricingTableID = str::ParseInt(r.FormValue("pricing_table_id")).value_or(0);
  e.Search = r.FormValue("search") == "true";
  e.Upsell = r.FormValue("upsell") == "true";
  e.Watermark = r.FormValue("watermark") == "true";
  e.Packages = r.FormValue("packages") == "true";
  e.DisableCart = r.FormValue("disable_cart") == "true";
  e.OrderFolders = r.FormValue("order_folders") == "true";
}

// The pricing table a form names, when it names one, is one the program has:
// a table deleted since the form was drawn answers as an unknown id. False
// once answered.
bool PostedTableKnown(const Ctx& c, http::ResponseWriter& w, const models::Event& e) {
  // No table named is a valid choice and needs no lookup.
  if (e.PricingTableID == 0) return true;
  auto table = c.pricing->GetByID(e.PricingTableID);
  if (!table) server::RouteError(w, table.error());
  return table.has_value();
}

// The administrators' routes refuse anyone else before reading anything.
template <class Fn>
http::Handler AdminOnly(Fn fn) {
  return [fn = std::move(fn)](http::ResponseWriter& w, http::Request& r) {
    if (!IsAdmin(r)) {
      http::Error(w, "Access denied", 403);
      return;
    }
    fn(w, r);
  };
}

// One address, three sizes of answer, chosen by the HX-Target header: the table alone for a filter
// change, the page without its layout for the admin content area, and the full layout for anything
// else, such as a plain page load.
void PastEvents(const Ctx& c, http::ResponseWriter& w, http::Request& r) {
  const std::string q = str::Trim(r.QueryValue("q"));
  // Missing or unreadable numbers count as 0, so a bad year widens the list to all years instead
  // of failing.
  const int64_t year = str::ParseInt(r.QueryValue("year")).value_or(0);
  const int64_t month = str::ParseInt(r.QueryValue("month")).value_or(0);
  auto list = c.events->GetFiltered(q, year, month);
  if (!list) {
    http::Error(w, list.error().message(), 500);
    return;
  }
  // Unlike the list, the years are optional: when this read fails the page is still drawn, with
  // All Years as the one choice.
  auto years = c.events->GetDistinctYears();
  const bool filtered = !q.empty() || year != 0 || month != 0;
  std::string currency = repo::ShownCurrency(*c.d.Registry->Settings);
  const std::string target = r.header.Get("HX-Target");
  if (target == "past-events-table") {
    c.t->RenderTempl(w, r, PastEventsTable(std::move(*list), filtered, std::move(currency)));
    return;
  }
  // Filled by position, in the order PastEventsProps declares its fields. Year and month have the
  // same type, so swapping them would still compile.
  PastEventsProps p{std::move(*list),   years ? std::move(*years) : std::vector<int64_t>{}, year, month, q,
                    std::move(currency)};
  if (target == "admin-content") {
    c.t->RenderTempl(w, r, PastEventsPage(std::move(p)));
    return;
  }
  c.t->RenderTempl(w, r, tpl::AdminLayout("Past Events", PastEventsPage(std::move(p))));
}

void EventDetails(const Ctx& c, http::ResponseWriter& w, http::Request& r) {
  auto id = str::ParseInt(r.Param("id"));
  if (!id) {
    http::Error(w, "Invalid event ID", 400);
    return;
  }
  auto ev = c.events->GetByID(*id);
  if (!ev) {
    http::Error(w, "Event not found", 404);
    return;
  }
  // The stored snapshot wins, because it holds the figures as they were frozen; without one that
  // decodes, they are worked out now from the event.
  auto stored = models::DecodeAnalyticsData(ev->AnalyticsData);
  models::AnalyticsData a = stored ? std::move(*stored) : BuildAnalyticsData(*ev, c.d);
  // Built before the next line moves the event away.
  std::string title = ev->EventName + " - Analytics";
  c.t->RenderTempl(w, r, tpl::AdminLayout(std::move(title), EventDetailsPage(std::move(*ev), std::move(a))));
}

// The figures an outgoing event keeps: its total and snapshot text.
std::optional<std::pair<double, std::string>> Freeze(const models::Event& e, const Deps& d) {
  // Total and text come from the same figures, so the two cannot disagree. None when the figures
  // cannot be encoded.
  auto a = BuildAnalyticsData(e, d);
  auto text = models::EncodeAnalyticsData(a);
  if (!text) return std::nullopt;
  return std::make_pair(a.Stats.TotalSales, std::move(*text));
}

void HandleCreateEvent(const Ctx& c, http::ResponseWriter& w, http::Request& r) {
  models::Event e;
  ReadEventForm(r, e);
  // PostedTableKnown has already answered the request when it returns false.
  if (!PostedTableKnown(c, w, e)) return;
  e.EventOpenDate = timefmt::Time::Now();
  e.IsActive = true;
  // One transaction: a double submit never leaves two active events, and the
  // outgoing one keeps its figures, since the next close empties the tables.
  auto st = c.events->CreateActive(e, [&](const models::Event& out) { return Freeze(out, c.d); });
  if (!st) {
    http::Error(w, st.error().message(), 500);
    return;
  }
  server::HxRedirect(w, "/events");
}

// An id that is no number is looked up as 0, so callers have a single failure to handle, the one
// from GetByID.
Result<models::Event> EditTarget(const Ctx& c, http::Request& r) {
  return c.events->GetByID(str::ParseInt(r.Param("id")).value_or(0));
}

void HandleEditEvent(const Ctx& c, http::ResponseWriter& w, http::Request& r) {
  auto ev = EditTarget(c, r);
  if (!ev) {
    server::RouteError(w, ev.error());
    return;
  }
  // The form is laid over the stored event, so the update carries the ID that was loaded, not one
  // from the form.
  ReadEventForm(r, *ev);
  if (!PostedTableKnown(c, w, *ev)) return;
  // Only the form's columns: an edit racing a close cannot revive the event or drop its snapshot.
  if (auto st = c.events->UpdateFormFields(*ev); !st) {
    http::Error(w, st.error().message(), 500);
    return;
  }
  server::HxRedirect(w, "/events");
}

// EventOfIDParam logs and answers both failures itself, so nothing is left to do here without an
// event. The lambda captures nothing, as it must to convert to a plain function pointer.
void ConfirmCloseEvent(const Ctx& c, http::ResponseWriter& w, http::Request& r) {
  auto ev = EventOfIDParam(c, w, r, {"invalid event id in confirm close", "failed to get event for close confirmation"},
                           [](W& w, const Error& e) { server::RouteError(w, e); });
  if (!ev) return;
  c.t->RenderTempl(w, r, CloseEventModal(*ev));
}

void HandleBulkFolders(const Ctx& c, http::ResponseWriter& w, http::Request& r) {
  auto active = c.events->GetActive();
  // A failed read and having no active event get the same answer.
  if (!active || !*active) {
    http::Error(w, "No active event found", 400);
    return;
  }
  std::vector<std::string> names;
  auto parsed = js::Parse(r.FormValue("folder_names"));
  // A JSON null counts as an empty list and ends in a count of 0; any other value that is not an
  // array is refused.
  bool ok = parsed && (parsed->is_null() || parsed->is_array());
  if (ok && parsed->is_array()) {
    for (const auto& v : *parsed) {
      // One entry that is not text refuses the whole list, before any folder has been made.
      if (!v.is_string()) {
        ok = false;
        break;
      }
      names.push_back(v.get<std::string>());
    }
  }
  if (!ok) {
    http::Error(w, "Invalid folder names format", 400);
    return;
  }
  const std::string& images = (*active)->ImagesLocation;
  if (images.empty()) {
    // Not the program's working folder: that is nowhere the operator chose.
    http::Error(w, "The active event has no images location", 400);
    return;
  }
  // The new folders go beside the images folder, not inside it: /data/ev/images gives
  // /data/ev/Created Folders.
  const std::string base = paths::Join(paths::Dir(paths::Clean(images)), "Created Folders");
  if (auto st = paths::MkdirAll(base, 0755); !st) {
    http::Error(w, "Failed to create base directory: " + st.error().message(), 500);
    return;
  }
  int64_t count = 0;
  for (const auto& name : names) {
    // Each name must be a single path component, so "a/b" or ".." is skipped without an error and
    // the rest go on. The length 3 is spelled out because the set ends in a NUL character, which a
    // plain C string would drop.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      continue;
    const std::string dir = paths::Join(base, name);
    std::error_code ec;
    // The error code overload does not throw, and the code is not read: the check below decides. A
    // folder that was already there counts too, so the total is of names that now have a folder,
    // not of folders made.
    fs::create_directory(dir, ec);
    // A real folder only: a link of that name is not followed.
    if (files::IsFolderItself(dir)) ++count;
  }
  c.t->RenderTempl(w, r, BulkSuccessModal(count, base));
}

// An address the tablets can reach: none for a loopback one, which only this
// computer reaches.
std::string TabletAddress(std::string address) {
  // The prefix covers the whole 127 range, not just 127.0.0.1.
  if (address.empty() || address.starts_with("127.") || address == "::1" || address == "localhost") return "";
  return address;
}

// The dashboard.
void DashboardPage(const Ctx& c, W& w, R& r) {
  auto active = c.events->GetActive();
  // Only a failed read is an error here; with no active event the dashboard is still drawn.
  if (!active) {
    http::Error(w, active.error().message(), 500);
    return;
  }
  DashboardProps p;
  p.Event = std::move(*active);
  if (p.Event && p.Event->PricingTableID != 0) {
    // A table that cannot be read leaves the name empty instead of failing the page.
    if (auto pt = c.pricing->GetByID(p.Event->PricingTableID)) p.PricingTableName = pt->Name;
  }
  // Ports of 0 or below mean not set and show the default.
  p.ConfiguredPort = c.d.ConfiguredPort > 0 ? c.d.ConfiguredPort : models::kDefaultPort;
  p.ActivePort = c.d.ActivePort > 0 ? c.d.ActivePort : models::kDefaultPort;
  p.PortConflict = c.d.PortConflict;
  // Calling an empty std::function would throw, so a context without lan gives an empty address.
  p.LanAddress = TabletAddress(c.lan ? c.lan() : std::string());
  const auto mon = MonitorState(c.d);
  p.Monitoring = mon.first;
  p.MonitorPath = mon.second;
  if (auto n = db::ReadRestoreNotice(*c.d.Paths)) {
    RestoreNoticeView v{n->backupTime, n->archivedAs, IsAdmin(r)};
    v.Restored = n->restored;
    v.SetAside = n->setAside;
    // When no backup could be restored, the view gets its own title and text built from the
    // notice.
    if (!n->restored) {
      v.Title = std::string(db::kNoUsableBackupTitle);
      v.Text = db::NoUsableBackupText(*n);
    }
    p.Restore = std::move(v);
  }
  c.t->RenderTempl(w, r, tpl::AdminLayout("Setup / Closedown", Dashboard(std::move(p))));
}

// The notice of a restore from backup goes once an administrator has read it.
void DismissRestoreNotice(const Ctx& c, W& w, R&) {
  if (auto st = db::DismissRestoreNotice(*c.d.Paths); !st) {
    logging::L().Error("failed to dismiss the notice of a restore", {{"err", st.error()}});
    server::Notify(w, false, "The notice could not be dismissed: " + st.error().message());
    http::Error(w, st.error().message(), 500);
    return;
  }
  logging::L().Info("notice of a restore from backup dismissed");
  w.WriteHeader(200);
}

// No event passed means a blank form; EditEventModal passes the stored one.
void CreateEventModal(const Ctx& c, W& w, R& r) { c.t->RenderTempl(w, r, EventModal(std::nullopt, AllTables(c))); }

void EditEventModal(const Ctx& c, W& w, R& r) {
  auto ev = EditTarget(c, r);
  if (!ev) {
    server::RouteError(w, ev.error());
    return;
  }
  c.t->RenderTempl(w, r, EventModal(*ev, AllTables(c)));
}

// Draws the dialog and deletes nothing; HandleDeleteEvent does that on the POST.
void ConfirmDeleteEvent(const Ctx& c, W& w, R& r) {
  auto ev = c.events->GetByID(str::ParseInt(r.Param("id")).value_or(0));
  if (!ev) {
    http::Error(w, "Event not found", 404);
    return;
  }
  c.t->RenderTempl(w, r, DeleteEventModal(*ev));
}

void HandleDeleteEvent(const Ctx& c, W& w, R& r) {
  // Only the row goes; the outcome is not reported: an id already gone, or
  // no number, deletes nothing and the list is shown as it is.
  if (auto id = str::ParseInt(r.Param("id"))) (void)c.events->Delete(*id);
  server::HxRedirect(w, "/events/past");
}

}  // namespace

http::Handler EventRoutes(Tpl t, Deps d, std::function<std::string()> lanAddress) {
  auto c = NewCtx(std::move(t), std::move(d));
  // NewCtx leaves lan empty, so it is set here, before any request can reach a handler. The bound
  // handlers share this one context.
  c->lan = std::move(lanAddress);
  auto on = server::Bind(c);
  http::Router g;
  g.Get("/", on(DashboardPage));
  // AdminOnly goes outside the bound handler, so the role is checked before the handler runs.
  g.Post("/dismiss-restore-notice", AdminOnly(on(DismissRestoreNotice)));
  g.Get("/past", AdminOnly(on(PastEvents)));
  g.Get("/past/{id}", AdminOnly(on(EventDetails)));
  // The same handler as "/past/{id}", just as "/all" below repeats "/past".
  g.Get("/details/{id}", AdminOnly(on(EventDetails)));
  g.Get("/all", AdminOnly(on(PastEvents)));
  g.Get("/create", on(CreateEventModal));
  g.Post("/create", on(HandleCreateEvent));
  g.Get("/edit/{id}", on(EditEventModal));
  g.Post("/edit/{id}", on(HandleEditEvent));
  g.Get("/confirm-close/{id}", on(ConfirmCloseEvent));
  g.Post("/close/{id}", on(CloseEvent));
  g.Post("/monitor", on(StartMonitor));
  g.Post("/stop-monitor", on(StopMonitor));
  g.Post("/bulk-folders", on(HandleBulkFolders));
  g.Get("/confirm-delete/{id}", AdminOnly(on(ConfirmDeleteEvent)));
  g.Post("/delete/{id}", AdminOnly(on(HandleDeleteEvent)));
  return g.AsHandler();
}

}  // namespace brl::events
