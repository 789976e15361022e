#include "server/render.h"

#include <fmt/format.h>

#include "common/strings.h"
#include "repo/registry.h"
#include "server/hx_trigger.h"
#include "server/netutil.h"
#include "templates/context.h"

namespace brl::server {

namespace {
constexpr const char* kHTML = "text/html; charset=utf-8";

std::string FaultText(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const Error& e) {
    return e.message();
  } catch (...) {
    return "rendering failed";
  }
}
}  // namespace

std::shared_ptr<Templates> NewTemplates() { return std::make_shared<Templates>(); }

void Templates::RenderTempl(http::ResponseWriter& w, http::Request& r, const tpl::Component& c) const {
  tpl::Html h;
  try {
    tpl::WithContext(r.ctx, c)(h);
  } catch (...) {
    http::Error(w, FaultText(std::current_exception()), 500);
    return;
  }
  w.Header().Set("Content-Type", kHTML);
  w.WriteHeader(200);
  (void)w.Write(h.str());
}

void Templates::RenderPage(http::ResponseWriter& w, http::Request& r, const tpl::Component& c,
                           tpl::ClientPageProps props) const {
  w.Header().Set("Content-Type", kHTML);
  tpl::Component page = r.header.Get("HX-Request") == "true" ? c : tpl::ClientLayout(std::move(props), c);
  tpl::Html h;
  try {
    tpl::WithContext(r.ctx, page)(h);
  } catch (...) {
    // Not reported: the answer ends where rendering stopped.
  }
  w.WriteHeader(200);
  (void)w.Write(h.str());
}

void mergeHXTrigger(http::ResponseWriter& w, std::string_view event, const js::json& value) {
  http::Headers& h = w.Header();
  h.Set("HX-Trigger", MergeHXTriggerValue(h.Get("HX-Trigger"), event, value));
}

void Notify(http::ResponseWriter& w, bool success, std::string_view message) {
  mergeHXTrigger(w, "notify", NotifyValue(success, message));
}

http::Handler Navbar(std::shared_ptr<const Templates> t, Deps d) {
  return [t = std::move(t), d = std::move(d)](http::ResponseWriter& w, http::Request& r) {
    std::optional<tpl::components::NavbarEvent> event;
    if (d.Registry && d.Registry->Events) {
      // A failure counts as no event.
      if (auto active = d.Registry->Events->GetActive(); active && *active) event = **active;
    }
    std::string current = r.QueryValue("path");
    if (current.empty()) {
      const std::string hx = r.header.Get("HX-Current-Url");
      if (!hx.empty()) {
        if (auto u = http::ParseRequestTarget(hx)) current = u->path;
      }
    }
    int64_t count = 0;
    if (d.Registry && d.Registry->Orders && d.SessionManager) {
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

std::string OpenBrowserAddress(std::string target, const std::string& lanAddress, int activePort) {
  if (target.empty()) target = "/gallery";
  if (str::StartsWith(target, "http://") || str::StartsWith(target, "https://")) return target;
  if (target.front() != '/') target.insert(target.begin(), '/');
  if (activePort <= 0) activePort = 8080;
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
