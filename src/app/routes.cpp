#include "app/routes.h"

#include "admin/settings_routes.h"
#include "admin/users_routes.h"
#include "customer/routes.h"
#include "events/routes.h"
#include "intake/routes.h"
#include "orders/reports.h"
#include "orders/routes.h"
#include "system/routes.h"

namespace brl::app {

// The web core's own routes are mounted by server::Router (src/server/router.cpp):
//   open:      "/" and "/login", "/logout"   server/login.cpp (page templates/login.h, accounts repo/user_repo.h)
//              "/api/navbar"                 server/navbar.cpp
//              "/open-in-browser"            server/open_browser.cpp
//   signed in: "/system-status"              server/status.cpp (order counts repo/order_repo.h)
//              "/status-stream"              server/status_stream.cpp
// Every feature's group is mounted below.
server::RouteMounts AppRoutes(customer::CustomerOptions shop) {
  server::RouteMounts m;
  shop = customer::SharedLimits(std::move(shop));
  // Open routes, beside the sign-in pages.
  m.open = [shop](http::Router& open, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
    open.Mount("/gallery", customer::GalleryRoutes(t, d));
    open.Mount("/cart", customer::CartRoutes(t, d, shop));
  };
  // Signed-in routes, behind the sign-in gate; each replaces its held place.
  m.signedIn = [shop](http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
    system::SystemRoutes(g, t, d);
    g.Mount("/imports", intake::ImportRoutes(t, d));
    g.Mount("/orders", orders::OrderRoutes(
                           t, d, {customer::HandleExportFavourites(t, d), customer::HandleExportAllFavourites(t, d)}));
    g.Mount("/reports", orders::ReportRoutes(t, d));
    g.Mount("/settings", admin::SettingsRoutes(t, d));
    g.Mount("/users", admin::UsersRoutes(t, d));
    g.Mount("/favourites", customer::FavouritesRoutes(t, d, shop));
    g.Mount("/events", events::EventRoutes(t, d));
    g.Mount("/analytics", events::AnalyticsRoutes(t, d));
  };
  return m;
}

}  // namespace brl::app
