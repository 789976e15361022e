// Closing the active event: its figures are frozen on its row, and the
// working tables and the imported-images folder are emptied for the next.
#include <signal.h>

#include <charconv>

#include <fmt/format.h>

#include "common/strings.h"
#include "events/analytics.h"
#include "events/route_util.h"
#include "server/hx_redirect.h"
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

// Steps at which a test's process kills itself (read once at start).
constexpr std::string_view kCrashBeforeCommit = "close-before-commit";
constexpr std::string_view kCrashAfterCommit = "close-after-commit";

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
    server::RouteError(w, ev.error());
    return;
  }
  auto finish = [&] { server::HxRedirect(w, done); };
  if (!ev->IsActive) {
    finish();  // only the active event is closed; nothing changes
    return;
  }

  StopMonitorOnClose(d, *id);
  // Photos still on their way would land in the next event's emptied
  // gallery, and their counts in the cleared table: the event's imports end
  // (queued photos dropped, running ones waited for), the desk's import
  // status goes idle, and every count is written before the snapshot.
  auto* pool = services::ImagePool();
  if (pool) pool->EndEvent(*id);
  if (d.Tracker) d.Tracker->EndJob();
  services::FlushImportRecords(imports);

  const std::string& images = d.Paths->OneClickUpload;
  const std::string crashAt = d.Installation ? d.Installation->CrashAt : std::string();
  std::optional<CloseFailure> failure;
  bool began = false, notActive = false;
  double total = 0;
  std::optional<std::string> aside;
  auto tx = d.DB->Tx([&](db::Conn& c) -> Status {
    began = true;
    // Re-read under the write lock: of two closes arriving together only one clears.
    int64_t active = 0;
    auto st = c.QueryRow("SELECT is_active FROM events WHERE id = ?", {*id}, [&](const db::Row& row) -> Status {
      active = row.Int(0);
      return Ok();
    });
    if (!st && !IsNotFound(st.error())) {
      failure = CloseFailure{"failed to get event by id on close",
                             {{"event_id", *id}, {"err", st.error()}},
                             "Event not found: " + st.error().message()};
      return Fail(st.error());
    }
    if (!st || active != 1) {
      notActive = true;
      return Fail("the event is no longer active");
    }
    // Built while the transaction holds the write lock: no order committed
    // in between is lost by the clearing below.
    auto a = BuildAnalyticsData(*ev, d);
    total = a.Stats.TotalSales;
    auto json = models::EncodeAnalyticsData(a);
    if (!json) {
      failure = CloseFailure{"failed to encode analytics data on event close",
                             {{"event_id", *id}, {"err", json.error()}},
                             "Failed to encode analytics data: " + json.error().message()};
      return Fail(json.error());
    }
    for (const char* table : kWorkingTables) {
      if (auto del = c.Exec(std::string("DELETE FROM ") + table); !del) {
        failure = CloseFailure{"failed to clear table on event close",
                               {{"table", table}, {"event_id", *id}, {"err", del.error()}},
                               fmt::format("Failed to clear {}: {}", table, del.error().message())};
        return Fail(del.error());
      }
    }
    if (auto up = c.Exec("UPDATE events SET is_active = 0, total_sales = ?, analytics_data = ? WHERE id = ?",
                         {total, *json, *id});
        !up) {
      failure = CloseFailure{"failed to update event to closed",
                             {{"event_id", *id}, {"err", up.error()}},
                             "Failed to close event: " + up.error().message()};
      return Fail(up.error());
    }
    // The gallery goes with the commit: set aside in one rename now, put back
    // if the commit fails, and removed after it (or at the next start).
    if (!images.empty()) {
      auto moved = services::MoveImagesAside(images, *id);
      if (!moved) {
        failure = CloseFailure{"failed to move imported images aside on event close",
                               {{"path", images}, {"event_id", *id}, {"err", moved.error()}},
                               "Failed to start database transaction: " + moved.error().message()};
        return Fail(moved.error());
      }
      aside = *moved;
    }
    if (crashAt == kCrashBeforeCommit) ::raise(SIGKILL);
    return Ok();
  });
  if (!tx) {
    if (aside) {
      if (auto back = services::MoveImagesBack(images, *aside); !back)
        logging::L().Error("failed to put back imported images after a failed close",
                           {{"path", *aside}, {"event_id", *id}, {"err", back.error()}});
    }
    if (!notActive && pool) pool->ReopenEvent(*id);
    if (notActive) {
      finish();
      return;
    }
    if (!failure) {
      failure = began ? CloseFailure{"failed to commit close event transaction",
                                     {{"event_id", *id}, {"err", tx.error()}},
                                     "Failed to commit database transaction: " + tx.error().message()}
                      : CloseFailure{"failed to start close event transaction",
                                     {{"event_id", *id}, {"err", tx.error()}},
                                     "Failed to start database transaction: " + tx.error().message()};
    }
    logging::L().Error(failure->log, failure->attrs);
    http::Error(w, failure->answer, 500);
    return;
  }
  if (crashAt == kCrashAfterCommit) ::raise(SIGKILL);
  events->RefreshCache();
  if (aside) {
    logging::L().Info("deleting imported images", {{"path", *aside}});
    services::AsideRemovals().Remove(*aside);
  }
  logging::L().Info("event closed successfully",
                    {{"event_name", ev->EventName}, {"event_id", *id}, {"total_sales", total}});
  finish();
}

}  // namespace brl::events
