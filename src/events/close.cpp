// Closing the active event: its figures are frozen on its row, and the
// working tables and the imported-images folder are emptied for the next.

#include <atomic>

#include <fmt/format.h>

#include "common/crash_point.h"
#include "events/analytics.h"
#include "events/route_util.h"
#include "server/hx_redirect.h"
#include "server/render.h"
#include "server/route_error.h"
#include "services/image_pool.h"
#include "services/import_stats.h"
#include "services/import_tracker.h"
#include "services/imported_images.h"

namespace brl::events {

namespace {

constexpr const char* kWorkingTables[] = {"order_data", "import_events", "photographer_prefixes"};

// A failed step of the close: its log line and its answer.
struct CloseFailure {
  std::string log;
  logging::Attrs attrs;
  std::string answer;
};

// A close under way: a second click answers at once instead of waiting
// behind it (only the active event is ever closed, so one flag serves).
std::atomic<bool> gClosing{false};

// One close of the active event, as its steps hand it on.
struct Closing {
  const Ctx& ctx;
  int64_t id = 0;
  models::Event ev;
  std::string images;  // the imported-images folder
  services::ImageProcessorWorkerPool* pool = nullptr;
  std::optional<CloseFailure> failure;
  bool began = false, notActive = false;
  double total = 0;
  std::optional<std::string> aside;      // where the gallery was set aside
  std::optional<std::string> monitored;  // the folder the monitor watched until the close stopped it
};

// Photos still on their way would land in the next event's emptied gallery,
// and their counts in the cleared table: the event's imports end (queued
// photos dropped, running ones waited for), the desk's import status goes
// idle, and every count is written before the snapshot.
void endImports(Closing& c) {
  const server::Deps& d = c.ctx.d;
  c.monitored = StopMonitorOnClose(d, c.id);
  c.pool = services::ImagePool();
  if (c.pool) c.pool->EndEvent(c.id);
  if (d.Tracker) d.Tracker->EndJob();
  services::FlushImportRecords(c.ctx.imports);
}

// The gallery goes with the commit: set aside in one rename now, put back if
// the commit fails, and removed after it (or at the next start).
Status setAside(Closing& c) {
  if (c.images.empty()) return Ok();
  auto moved = services::MoveImagesAside(c.images, c.id);
  if (!moved) {
    c.failure = CloseFailure{
        "failed to move imported images aside on event close",
        {{"path", c.images}, {"event_id", c.id}, {"err", moved.error()}},
        "The photos of this event could not be set aside, so it was not closed: " + moved.error().message()};
    return Fail(moved.error());
  }
  c.aside = *moved;
  return Ok();
}

// The snapshot, the emptied tables, the closed row and the gallery set aside,
// in one transaction.
Status buildAndCommit(Closing& c) {
  const server::Deps& d = c.ctx.d;
  const int64_t id = c.id;
  return d.DB->Tx([&](db::Conn& conn) -> Status {
    c.began = true;
    // Re-read under the write lock: of two closes arriving together only one clears.
    int64_t active = 0;
    auto st = conn.QueryRow("SELECT is_active FROM events WHERE id = ?", {id}, [&](const db::Row& row) -> Status {
      active = row.Int(0);
      return Ok();
    });
    if (!st && !IsNotFound(st.error())) {
      c.failure = CloseFailure{"failed to get event by id on close",
                               {{"event_id", id}, {"err", st.error()}},
                               "Event not found: " + st.error().message()};
      return Fail(st.error());
    }
    if (!st || active != 1) {
      c.notActive = true;
      return Fail("the event is no longer active");
    }
    // Built while the transaction holds the write lock: no order committed
    // in between is lost by the clearing below.
    // Only a whole read is frozen: a failed one would store empty figures
    // and clear the orders they came from.
    auto a = BuildCompleteAnalyticsData(c.ev, d);
    if (!a) {
      c.failure =
          CloseFailure{"failed to read the event's figures on event close",
                       {{"event_id", id}, {"err", a.error()}},
                       "The figures of this event could not be read, so it was not closed: " + a.error().message()};
      return Fail(a.error());
    }
    c.total = a->Stats.TotalSales;
    auto json = models::EncodeAnalyticsData(*a);
    if (!json) {
      c.failure = CloseFailure{"failed to encode analytics data on event close",
                               {{"event_id", id}, {"err", json.error()}},
                               "Failed to encode analytics data: " + json.error().message()};
      return Fail(json.error());
    }
    for (const char* table : kWorkingTables) {
      if (auto del = conn.Exec(std::string("DELETE FROM ") + table); !del) {
        c.failure = CloseFailure{"failed to clear table on event close",
                                 {{"table", table}, {"event_id", id}, {"err", del.error()}},
                                 fmt::format("Failed to clear {}: {}", table, del.error().message())};
        return Fail(del.error());
      }
    }
    if (auto up = conn.Exec("UPDATE events SET is_active = 0, total_sales = ?, analytics_data = ? WHERE id = ?",
                            {c.total, *json, id});
        !up) {
      c.failure = CloseFailure{"failed to update event to closed",
                               {{"event_id", id}, {"err", up.error()}},
                               "Failed to close event: " + up.error().message()};
      return Fail(up.error());
    }
    BRL_TRY(setAside(c));
    crash::At("close-before-commit");
    return Ok();
  });
}

// A close that did not commit: the gallery goes back, the event's imports
// may go on, and the answer says why (none when the event was no longer active).
std::optional<CloseFailure> afterFailedCommit(Closing& c, const Error& err) {
  if (c.aside) {
    if (auto back = services::MoveImagesBack(c.images, *c.aside); !back)
      logging::L().Error("failed to put back imported images after a failed close",
                         {{"path", *c.aside}, {"event_id", c.id}, {"err", back.error()}});
  }
  if (!c.notActive && c.pool) c.pool->ReopenEvent(c.id);
  if (c.notActive) return std::nullopt;
  if (c.failure) return c.failure;
  return c.began ? CloseFailure{"failed to commit close event transaction",
                                {{"event_id", c.id}, {"err", err}},
                                "Failed to commit database transaction: " + err.message()}
                 : CloseFailure{"failed to start close event transaction",
                                {{"event_id", c.id}, {"err", err}},
                                "Failed to start database transaction: " + err.message()};
}

// The close is on disk: the cached active event goes, and so does the gallery
// set aside, on the remover's thread.
void afterCommit(Closing& c) {
  crash::At("close-after-commit");
  c.ctx.events->RefreshCache();
  if (c.aside) {
    logging::L().Info("deleting imported images", {{"path", c.images}});
    logging::L().Info("removing the imported images set aside", {{"path", *c.aside}});
    services::AsideRemovals().Remove(*c.aside);
  }
  logging::L().Info("event closed successfully",
                    {{"event_name", c.ev.EventName}, {"event_id", c.id}, {"total_sales", c.total}});
}

}  // namespace

void CloseEvent(const Ctx& ctx, W& w, R& r) {
  const server::Deps& d = ctx.d;
  // Non-administrators cannot see past events: they go back to the dashboard.
  const std::string done = IsAdmin(r) ? "/events/past" : "/events";
  auto ev = EventOfIDParam(ctx, w, r, {"invalid event id in handle close", "failed to get event by id on close"},
                           [](W& w, const Error& e) {
                             // An event that is not there is told in plain words, never the database's.
                             if (IsNotFound(e))
                               return http::Error(w, "Event not found: " + std::string(server::kNotFoundCause), 404);
                             http::Error(w, "Event not found: " + e.message(), 500);
                           });
  if (!ev) return;
  if (!ev->IsActive) {
    server::HxRedirect(w, done);  // only the active event is closed; nothing changes
    return;
  }

  if (gClosing.exchange(true)) {
    logging::L().Info("close already under way", {{"event_id", ev->ID}});
    server::HxRedirect(w, done);
    return;
  }
  struct Release {
    ~Release() { gClosing = false; }
  } release;

  Closing c{.ctx = ctx, .id = ev->ID, .ev = *ev, .images = d.Paths->OneClickUpload};
  endImports(c);
  if (auto tx = buildAndCommit(c); !tx) {
    if (auto failure = afterFailedCommit(c, tx.error())) {
      logging::L().Error(failure->log, failure->attrs);
      std::string told = failure->answer;
      // The event stays open, so the monitor it had goes on watching.
      if (c.monitored)
        if (auto notBack = RestartMonitorAfterRefusedClose(ctx, w, c.id, *c.monitored)) told += ". " + *notBack;
      // The dialog stays open on a 500: the notice is what the staff see.
      server::Notify(w, false, told);
      http::Error(w, told, 500);
      return;
    }
    server::HxRedirect(w, done);
    return;
  }
  afterCommit(c);
  server::HxRedirect(w, done);
}

}  // namespace brl::events
