/*
 * Binds the system handlers to their paths over a single shared SystemPages record, so all update
 * requests test the same updating flag.
 */
#include "system/routes.h"

#include "server/bind.h"
#include "system/handlers.h"

namespace brl::system {

void SystemRoutes(http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
  auto on = server::Bind(std::make_shared<SystemPages>(SystemPages{t, d}));
  g.Get("/logs", on(LogsPage));
  g.Get("/logs/download", on(DownloadLogs));
  g.Get("/whatsnew", on(WhatsNewPage));
  g.Get("/troubleshooting", on(TroubleshootingPage));
  g.Post("/update-app", on(UpdateApp));
}

}  // namespace brl::system
