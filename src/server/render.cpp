#include "server/render.h"

#include "logging/log.h"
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
// The page is whole before it is sent, so its length goes ahead of it:
// a long page is sent as it stands, with no chunk framing copied around it.
void writeWhole(http::ResponseWriter& w, const std::string& page) {
  w.Header().Set("Content-Length", std::to_string(page.size()));
  w.WriteHeader(200);
  (void)w.Write(page);
}

// What a tablet page gathers before it is sent: above the answer's own
// buffer, so each piece goes to the socket as it stands.
constexpr size_t kPagePiece = 64 << 10;
// The client stopped taking the answer: drawing the rest is of no use.
struct ClientGone {};

}  // namespace

std::shared_ptr<Templates> NewTemplates() { return std::make_shared<Templates>(); }

void Templates::RenderTempl(http::ResponseWriter& w, http::Request& r, const tpl::Component& c) const {
  tpl::Html h;
  try {
    // A scope, not WithContext: wrapping would copy the component, and a
    // list page's component holds every row it draws.
    tpl::ContextScope scope(h, tpl::LookupIn(r.ctx));
    h << c;
  } catch (...) {
    std::string err = FaultText(std::current_exception());
    logging::L().Error("page could not be drawn", {{"path", r.path}, {"err", err}});
    http::Error(w, err, 500);
    return;
  }
  w.Header().Set("Content-Type", kHTML);
  writeWhole(w, h.str());
}

void Templates::RenderPage(http::ResponseWriter& w, http::Request& r, const tpl::Component& c,
                           tpl::ClientPageProps props) const {
  w.Header().Set("Content-Type", kHTML);
  tpl::Html h;
  // A page past one piece leaves as it is drawn: a session of thousands of
  // photos is megabytes, and each tablet's copy held whole at once added up.
  h.StreamTo(
      [&w](std::string_view part) {
        if (!w.Write(part)) throw ClientGone{};
      },
      kPagePiece);
  try {
    tpl::ContextScope scope(h, tpl::LookupIn(r.ctx));
    if (r.header.Get("HX-Request") == "true") h << c;
    else h << tpl::ClientLayout(std::move(props), std::cref(c));
    if (h.Streamed()) h.Drain();
  } catch (const ClientGone&) {
    logging::L().Info("client left before the page was sent", {{"path", r.path}});
    return;
  } catch (...) {
    logging::L().Error("page could not be drawn", {{"path", r.path}, {"err", FaultText(std::current_exception())}});
    // Pieces already went: a proper end would pass the cut page off as whole.
    if (h.Streamed()) return w.Abort();
  }
  if (!h.Streamed()) writeWhole(w, h.str());
}

void mergeHXTrigger(http::ResponseWriter& w, std::string_view event, const js::json& value) {
  http::Headers& h = w.Header();
  h.Set("HX-Trigger", MergeHXTriggerValue(h.Get("HX-Trigger"), event, value));
}

void Notify(http::ResponseWriter& w, bool success, std::string_view message) {
  mergeHXTrigger(w, "notify", NotifyValue(success, message));
}

}  // namespace brl::server
