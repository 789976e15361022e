/*
 * Turns the target a desktop page sends into a full address and hands it to the desktop window,
 * which passes it to the system browser. A request without a window context gets 500 before any
 * address is built.
 */
#include "server/open_browser.h"

#include <fmt/format.h>

#include "common/strings.h"
#include "models/settings.h"
#include "server/lan_address.h"

namespace brl::server {

std::string OpenBrowserAddress(std::string target, const std::string& lanAddress, int activePort) {
  if (target.empty()) target = "/gallery";
  if (str::StartsWith(target, "http://") || str::StartsWith(target, "https://")) return target;
  // "orders/7" becomes "/orders/7"; without the slash the path would run into the port number.
  if (target.front() != '/') target.insert(target.begin(), '/');
  // Zero or less counts as no known port.
  if (activePort <= 0) activePort = models::kDefaultPort;
  return fmt::format("http://{}:{}{}", lanAddress, activePort, target);
}

http::Handler HandleOpenBrowser(Deps d) {
  return [d = std::move(d)](http::ResponseWriter& w, http::Request& r) {
    WindowCtx ctx = GetWindowCtx(r);
    if (!ctx) {
      http::Error(w, "window context missing: only the desktop window can open the browser", 500);
      return;
    }
    std::string address = OpenBrowserAddress(r.FormValue("url"), GetLocalIP(), d.ActivePort);
    // A failure of the host to open the browser is not reported.
    (void)ctx->OpenURL(address);
    w.WriteHeader(200);
    (void)w.Write("Opened in browser!");
  };
}

}  // namespace brl::server
