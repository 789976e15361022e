/*
 * Renders the customer header from three independent lookups: the active event, the current path
 * and the session's cart count. Each falls back to none, empty or zero when its source is absent,
 * so the header is still rendered.
 */
#include "server/navbar.h"

#include "repo/registry.h"
#include "templates/components/client_navbar.h"

namespace brl::server {

http::Handler Navbar(std::shared_ptr<const Templates> t, Deps d) {
  return [t = std::move(t), d = std::move(d)](http::ResponseWriter& w, http::Request& r) {
    std::optional<tpl::components::NavbarEvent> event;
    if (d.Registry && d.Registry->Events) {
      // A failure counts as no event.
      if (auto active = d.Registry->Events->GetActive(); active && *active) event = **active;
    }
    // An explicit "path" parameter wins; only without it is the path taken from the page address
    // that htmx sends.
    std::string current = r.QueryValue("path");
    if (current.empty()) {
      std::string hx = r.header.Get("HX-Current-Url");
      // The fragment stays in the browser; the path is what comes before it.
      hx = hx.substr(0, hx.find('#'));
      if (!hx.empty()) {
        if (auto u = http::ParseRequestTarget(hx)) current = u->path;
      }
    }
    int64_t count = 0;
    if (d.Registry && d.Registry->Orders && d.SessionManager) {
      // The cart is found through the session's order number; without one the count stays zero and
      // no query is made.
      std::string number = d.SessionManager->GetString(r, "order_number");
      if (!number.empty()) count = d.Registry->Orders->GetCartItemCount(number);
    }
    tpl::components::ClientNavbarProps props;
    props.CurrentPath = std::move(current);
    props.ParentPath = "/";
    props.Event = event;
    props.CartCount = static_cast<int>(count);
    t->RenderTempl(w, r, tpl::components::NavbarInner(std::move(props)));
  };
}

}  // namespace brl::server
