#include "server/status.h"

#include "repo/registry.h"
#include "server/small_path.h"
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
  s.OpenCarts = orders.CountOpenCarts().value_or(0);
  s.Favourites = orders.CountFavourites().value_or(0);
}

}  // namespace

models::GlobalSystemStatus CurrentSystemStatus(const Deps& d) {
  models::GlobalSystemStatus s;
  if (d.Tracker) {
    auto snap = d.Tracker->GetSnapshot();
    s.TotalQueued = snap.total;
    s.Completed = snap.completed;
    s.Progress = snap.percent;
    s.SucceededCount = snap.succeeded;
    s.DuplicateCount = snap.duplicates;
    s.ErrorCount = snap.errors;
    s.RecentFiles = std::move(snap.recentFiles);
    s.ErrorFiles = std::move(snap.errorFiles);
  }
  FillLive(d, s);
  s.EngineStatus = "Ready";
  return s;
}

models::GlobalSystemStatus StreamStatusFrom(const Deps& d, const models::GlobalSystemStatus& published) {
  models::GlobalSystemStatus s;
  s.TotalQueued = published.TotalQueued;
  s.Completed = published.Completed;
  s.Progress = published.Progress;
  s.SucceededCount = published.SucceededCount;
  s.DuplicateCount = published.DuplicateCount;
  s.ErrorCount = published.ErrorCount;
  s.RecentFiles = published.RecentFiles;
  s.ErrorFiles = published.ErrorFiles;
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
