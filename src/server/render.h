#pragma once
// Sending pages: RenderTempl for desktop pages, fragments and dialogs;
// RenderPage for customer pages (bare to htmx, inside the tablet document
// otherwise); Notify and mergeHXTrigger for browser events in "HX-Trigger".
#include <memory>
#include <string_view>

#include "common/json.h"
#include "http/handler.h"
#include "templates/client_layout.h"
#include "templates/html.h"

namespace brl::server {

// The page renderer; holds no state the pages need.
class Templates {
 public:
  // Renders into memory first: a rendering failure is logged and answers 500
  // with its text, sending nothing of the page; otherwise 200
  // "text/html; charset=utf-8".
  void RenderTempl(http::ResponseWriter& w, http::Request& r, const tpl::Component& c) const;
  // Straight into the answer: a page of one piece (64 KiB) is sent whole with
  // its length, a longer one in pieces as it is drawn. A rendering error is
  // logged; within the first piece the page as far as it was drawn goes out
  // (still 200), after it the answer is aborted (no proper end).
  void RenderPage(http::ResponseWriter& w, http::Request& r, const tpl::Component& c, tpl::ClientPageProps props) const;
};
std::shared_ptr<Templates> NewTemplates();

// Adds the toast event "notify" to "HX-Trigger". Call before anything is written.
void Notify(http::ResponseWriter& w, bool success, std::string_view message);
// Adds or replaces one member of the "HX-Trigger" object. Same calling rule.
void mergeHXTrigger(http::ResponseWriter& w, std::string_view event, const js::json& value);

}  // namespace brl::server
