/*
 * Wraps a customer page in a complete HTML document with its scripts, styles, navigation bar and
 * notices. The properties feed the title, the idle limit and the bar, while the page itself is
 * written into the client-content element. The bar, the modal container and the notices are
 * siblings of that element, so replacing its content leaves them in place.
 */
#include "templates/client_layout.h"

namespace brl::tpl {

Component ClientLayout(ClientPageProps p, Component page) {
  // Takes over the properties and the page, because the document is written after ClientLayout has
  // returned.
  return [p = std::move(p), page = std::move(page)](Html& h) {
    // Alpine is deferred until the document is parsed; the other scripts run in the head, before
    // the body exists, so their top-level code cannot find its elements. Raise a script's v number
    // when it changes, or browsers may keep a cached copy. The modal container covers the screen
    // but ignores pointer events, so taps reach the page while it is empty. The idle notice lies
    // above the failure notice, which starts 64 pixels lower. The reason line needs !important
    // because the rule for paragraphs in its box is more specific, and it must be truly empty,
    // without spaces, to stay hidden.
    h << "<!doctype html><html lang=\"en\"><head>"_h
         "<meta charset=\"UTF-8\">"_h
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no\">"_h
         "<title>"_h
      << p.Title
      << " - Brindlow Gallery</title>"_h
         "<link rel=\"manifest\" href=\"/static/manifest.json\">"_h
         "<script src=\"/static/js/alpine-3.min.js\" defer></script>"_h
         "<script src=\"/static/js/htmx-2.0.8.min.js\"></script>"_h
         "<script src=\"/static/js/client.js?v=3\"></script>"_h
         "<script src=\"/static/js/gallery.js?v=4\"></script>"_h
         "<script src=\"/static/js/cart.js?v=3\"></script>"_h
         "<link rel=\"stylesheet\" href=\"/static/css/client_nav.css\">"_h
         "<link rel=\"stylesheet\" href=\"/static/css/loading.css\">"_h
         "<link rel=\"stylesheet\" href=\"/static/css/client.css\">"_h
         "</head>"_h
         "<body class=\"client-body\""_h
      << attr("data-idle-limit", std::to_string(p.RefreshTimer)) << ">"_h
      << "<div id=\"loading-spinner\" class=\"htmx-indicator\"><div class=\"spinner-overlay\"><div class=\"loader\"></div><p>Loading Images...</p></div></div>"_h
      << components::ClientNavbar(components::ClientNavbarProps{p.CurrentPath, p.ParentPath, p.Event, p.CartCount})
      << "<div id=\"client-content\" class=\"h-screen flex flex-col\">"_h << page << "</div>"_h
      << "<div id=\"modal-container\" class=\"fixed inset-0 z-50 flex items-center justify-center pointer-events-none\"></div>"_h
         "<div id=\"request-failed-notice\" class=\"request-failed-notice\" role=\"alert\"><div class=\"request-failed-box\">"
         "<p>Something went wrong. Please ask a member of staff.</p><p id=\"request-failed-reason\" class=\"request-failed-reason\"></p>"
         "</div></div>"_h
         "<div id=\"idle-reload-notice\" class=\"idle-reload-notice\"><div class=\"idle-reload-box\"><p>Returning to the gallery in <span id=\"idle-reload-countdown\">5</span>s due to inactivity...</p></div></div>"_h
         "</body>"_h
         "<style type=\"text/css\">"_h
         "body, html { margin: 0; padding: 0; width: 100%; height: 100%; background: #ffffff; font-family: Arial, \"Helvetica Neue\", Helvetica, sans-serif; }"_h
         ".client-body { background: #ffffff; }"_h
         ".fast-trigger { touch-action: manipulation; -webkit-touch-callout: none; -webkit-user-select: none; user-select: none; -webkit-tap-highlight-color: rgba(0, 0, 0, 0); cursor: pointer; }"_h
         ".idle-reload-notice { display: none; position: fixed; top: 16px; left: 50%; transform: translateX(-50%); z-index: 9999; align-items: center; justify-content: center; }"_h
         ".idle-reload-box { background: #1f2937; color: #f9fafb; padding: 10px 20px; border-radius: 8px; box-shadow: 0 4px 12px rgba(0, 0, 0, 0.25); font-size: 14px; }"_h
         ".idle-reload-box p { margin: 0; }"_h
         ".request-failed-notice { display: none; position: fixed; top: 80px; left: 50%; transform: translateX(-50%); z-index: 9998; width: max-content; max-width: 90%; }"_h
         ".request-failed-box { background: #dc2626; color: #ffffff; padding: 14px 22px; border-radius: 12px; box-shadow: 0 4px 12px rgba(0, 0, 0, 0.25); font-size: 16px; font-weight: 700; text-align: center; }"_h
         ".request-failed-box p { margin: 0; }"_h
         ".request-failed-reason { margin-top: 6px !important; font-weight: 400; font-size: 14px; overflow-wrap: anywhere; }"_h
         ".request-failed-reason:empty { display: none; }"_h
         "</style>"_h
         "</html>"_h;
  };
}

}  // namespace brl::tpl
