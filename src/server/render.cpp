#include "server/render.h"

#include "server/hx_trigger.h"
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

}  // namespace brl::server
