#include "server/status.h"

#include "common/timefmt.h"
#include "repo/registry.h"
#include "server/small_path.h"
#include "services/empty_carts.h"
#include "services/import_tracker.h"
#include "services/monitor_service.h"

namespace brl::server {

namespace {

void FillLive(const Deps& d, models::GlobalSystemStatus& s) {
  // Without a folder monitor the status reports it idle.
  s.IsMonitoring = d.Monitor && d.Monitor->IsActive();
  s.MonitorPath = d.Monitor ? smallPath(d.Monitor->GetPath()) : "";
  s.BatchActive = d.Monitor && d.Monitor->IsBatchActive();
  s.DiskFull = d.DB && d.DB->DiskFull();
  s.ActiveOrders = s.OpenCarts = s.Favourites = 0;
  if (!d.Registry || !d.Registry->Orders) return;  // tolerated: the counts stay 0
  const repo::OrderRepo& orders = *d.Registry->Orders;
  // A count that fails reads 0.
  s.ActiveOrders = orders.CountActiveOrders().value_or(0);
  // Less the empty carts the tablets' idle sweep will remove: the staff see none of them.
  s.OpenCarts =
      orders.CountOpenCarts(services::IdleEmptyCartsBefore(*d.Registry, timefmt::Time::Now().UnixMillis())).value_or(0);
  s.Favourites = orders.CountFavourites().value_or(0);
}

// The import figures of from, as the tray shows them.
void CopyImportFigures(const models::GlobalSystemStatus& from, models::GlobalSystemStatus& to) {
  to.TotalQueued = from.TotalQueued;
  to.Completed = from.Completed;
  to.Progress = from.Progress;
  to.SucceededCount = from.SucceededCount;
  to.DuplicateCount = from.DuplicateCount;
  to.ErrorCount = from.ErrorCount;
  to.RecentFiles = from.RecentFiles;
  to.ErrorFiles = from.ErrorFiles;
}

void FillImportFigures(const Deps& d, models::GlobalSystemStatus& s) {
  if (d.Tracker) CopyImportFigures(d.Tracker->PublishedStatus(), s);  // tolerated: without one they stay 0
}

}  // namespace

models::GlobalSystemStatus CurrentSystemStatus(const Deps& d) {
  models::GlobalSystemStatus s;
  FillImportFigures(d, s);
  FillLive(d, s);
  s.EngineStatus = "Ready";
  return s;
}

models::GlobalSystemStatus StreamStatusFrom(const Deps& d, const models::GlobalSystemStatus& published) {
  models::GlobalSystemStatus s;
  if (published.WithoutImportFigures) {
    // A poke carries none: zeros here would blank the tray's import until
    // the tracker's next publication, which may never come after a finished job.
    FillImportFigures(d, s);
  } else {
    CopyImportFigures(published, s);
  }
  FillLive(d, s);
  s.EngineStatus = "Processing";
  return s;
}

http::Handler GetSystemStatus(Deps d) {
  return [d = std::move(d)](http::ResponseWriter& w, http::Request&) {
    w.Header().Set("Content-Type", "application/json");
    std::string body = models::StatusJSONText(CurrentSystemStatus(d));
    body += '\n';
    w.WriteHeader(200);
    (void)w.Write(body);
  };
}

}  // namespace brl::server
