// Closing the active event: its figures are frozen on its row, and the
// working tables and the imported-images folder are emptied for the next.
#include <charconv>

#include <fmt/format.h>

#include "events/analytics.h"
#include "common/strings.h"
#include "events/route_util.h"
#include "server/hx_redirect.h"
#include "server/imported_images.h"
#include "services/image_pool.h"
#include "services/import_stats.h"

namespace brl::events {

namespace {

constexpr const char* kWorkingTables[] = {"order_data", "import_events", "photographer_prefixes"};

// A failed step of the close: its log line and its answer.
struct CloseFailure {
  std::string log;
  logging::Attrs attrs;
  std::string answer;
};

// Why nothing was closed: the event was no longer active when the transaction began.
struct NotActive {};

}  // namespace

void CloseEvent(const Ctx& ctx, W& w, R& r) {
  const server::Deps& d = ctx.d;
  const auto& events = ctx.events;
  const auto& imports = ctx.imports;
  // Non-administrators cannot see past events: they go back to the dashboard.
  const std::string done = IsAdmin(r) ? "/events/past" : "/events";
  const std::string raw = r.Param("id");
  auto id = str::ParseInt(raw);
  if (!id) {
    logging::L().Error("invalid event id in handle close", {{"id", raw}, {"err", "invalid syntax"}});
    http::Error(w, "Invalid event ID", 400);
    return;
  }
  auto ev = events->GetByID(*id);
  if (!ev) {
    logging::L().Error("failed to get event by id on close", {{"event_id", *id}, {"err", ev.error()}});
    http::Error(w, "Event not found: " + ev.error().message(), 500);
    return;
  }
  auto finish = [&] { server::HxRedirect(w, done); };
  if (!ev->IsActive) {
    finish();  // only the active event is closed; nothing changes
    return;
  }

  StopMonitorOnClose(d, *id);
  // Photos still on their way would land in the next event's emptied
  // gallery, and their counts in the cleared table: drop the queued ones,
  // wait for the running ones, and write every count before the snapshot.
  if (auto* pool = services::ImagePool()) pool->DrainEvent(*id);
  services::FlushImportRecords(imports);

  std::optional<CloseFailure> failure;
  bool notActive = false;
  double total = 0;
  auto lease = d.DB->Acquire();
  if (!lease) {
    failure = CloseFailure{"failed to start close event transaction", {{"event_id", *id}, {"err", lease.error()}},
                           "Failed to start database transaction: " + lease.error().message()};
  } else if (auto begin = (*lease)->Exec("BEGIN IMMEDIATE"); !begin) {
    failure = CloseFailure{"failed to start close event transaction", {{"event_id", *id}, {"err", begin.error()}},
                           "Failed to start database transaction: " + begin.error().message()};
  } else {
    db::Conn& c = **lease;
    // Re-read under the write lock: of two closes arriving together only one clears.
    int64_t active = 0;
    auto st = c.QueryRow("SELECT is_active FROM events WHERE id = ?", {*id}, [&](const db::Row& row) -> Status {
      active = row.Int(0);
      return Ok();
    });
    if (!st && !IsNotFound(st.error())) {
      failure = CloseFailure{"failed to get event by id on close", {{"event_id", *id}, {"err", st.error()}},
                             "Event not found: " + st.error().message()};
    } else if (!st || active != 1) {
      notActive = true;
    } else {
      // Built while the transaction holds the write lock: no order committed
      // in between is lost by the clearing below.
      auto a = BuildAnalyticsData(*ev, d);
      total = a.Stats.TotalSales;
      auto json = models::EncodeAnalyticsData(a);
      if (!json) {
        failure = CloseFailure{"failed to encode analytics data on event close",
                               {{"event_id", *id}, {"err", json.error()}},
                               "Failed to encode analytics data: " + json.error().message()};
      }
      for (const char* table : kWorkingTables) {
        if (failure) break;
        if (auto del = c.Exec(std::string("DELETE FROM ") + table); !del)
          failure = CloseFailure{"failed to clear table on event close",
                                 {{"table", table}, {"event_id", *id}, {"err", del.error()}},
                                 fmt::format("Failed to clear {}: {}", table, del.error().message())};
      }
      if (!failure) {
        auto up = c.Exec("UPDATE events SET is_active = 0, total_sales = ?, analytics_data = ? WHERE id = ?",
                         {total, *json, *id});
        if (!up)
          failure = CloseFailure{"failed to update event to closed", {{"event_id", *id}, {"err", up.error()}},
                                 "Failed to close event: " + up.error().message()};
      }
    }
    if (failure || notActive) {
      (void)c.Exec("ROLLBACK");
    } else if (auto commit = c.Exec("COMMIT"); !commit) {
      (void)c.Exec("ROLLBACK");
      failure = CloseFailure{"failed to commit close event transaction", {{"event_id", *id}, {"err", commit.error()}},
                             "Failed to commit database transaction: " + commit.error().message()};
    }
  }
  if (failure) {
    logging::L().Error(failure->log, failure->attrs);
    http::Error(w, failure->answer, 500);
    return;
  }
  if (notActive) {
    finish();
    return;
  }
  events->RefreshCache();
  const std::string& images = d.Paths->OneClickUpload;
  if (auto st = server::DeleteImportedImages(images); !st)
    logging::L().Error("failed to delete imported images on event close", {{"path", images}, {"err", st.error()}});
  logging::L().Info("event closed successfully",
                    {{"event_name", ev->EventName}, {"event_id", *id}, {"total_sales", total}});
  finish();
}

}  // namespace brl::events
