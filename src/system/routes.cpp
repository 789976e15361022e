#include "system/routes.h"

#include "system/logs.h"
#include "system/troubleshooting.h"
#include "system/update.h"
#include "system/whats_new.h"

namespace brl::system {

void SystemRoutes(http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
  g.Get("/logs", ViewLogs(t, d));
  g.Get("/logs/download", DownloadLogs(d));
  g.Get("/whatsnew", WhatsNew(t));
  g.Get("/troubleshooting", Troubleshooting(t));
  g.Post("/update-app", HandleUpdateApp(d));
}

}  // namespace brl::system
