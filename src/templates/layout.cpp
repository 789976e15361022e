/*
 * Builds the desktop document around a content component, and the administration frame that can go
 * inside it. AdminLayout wraps its content in the frame and passes the result to Layout. The
 * components do their work when drawn, not when composed, so the request path and the page sources
 * are read at that later moment. The page sources are shared by the whole process through one
 * slot, which the set and get functions both go through.
 */
#include "templates/layout.h"

#include "common/process_slot.h"
#include "templates/components/toast.h"
#include "templates/context.h"
#include "templates/navbar.h"
#include "templates/sidebar.h"

namespace brl::tpl {

namespace {
ProcessSlot<PageSourcesStore>& pageSourcesSlot() { return ProcessSlot<PageSourcesStore>::Forever(); }
}  // namespace

void InstallPageSourcesStore(std::shared_ptr<PageSourcesStore> store) { pageSourcesSlot().Install(std::move(store)); }

void SetPageSources(PageSources s) { pageSourcesSlot().Get().Set(std::move(s)); }

PageSources CurrentPageSources() { return pageSourcesSlot().Get().Get(); }

Component Layout(std::string title, Component content) {
  return [title = std::move(title), content = std::move(content)](Html& h) {
    // A request context without a "path" gives "" here, so the tray is drawn in that case too.
    bool loginPage = ContextText(h, "path").value_or("") == "/login";
    // Deferred scripts run in document order, so the tray store and collapse files run before
    // Alpine starts; keep them ahead of it.
    h << "<!doctype html><html lang=\"en\" class=\"h-screen w-screen m-0 p-0 overflow-hidden\"><head>"_h
         "<meta charset=\"UTF-8\">"_h
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"_h
         "<meta name=\"brindlow-window-options\" content=\"enabled\">"_h
         "<title>"_h
      << title
      << " - Brindlow</title>"_h
         "<script src=\"/static/js/htmx-2.0.8.min.js\"></script>"_h
         // Back and Forward load the page afresh: a restored snapshot of the
         // body would hold a second tray bound to the one live store.
         "<script>window.addEventListener('DOMContentLoaded', function () { if (window.htmx) { htmx.config.selfRequestsOnly = false; htmx.config.historyCacheSize = 0; htmx.config.refreshOnHistoryMiss = true; } });</script>"_h
         "<script defer src=\"/static/js/initTrayStore.js\"></script>"_h
         "<script defer src=\"/static/js/collapse.min.js\"></script>"_h
         "<script defer src=\"/static/js/alpine-3.min.js\"></script>"_h
         "<script src=\"/static/js/chart-4.4.4.umd.min.js\"></script>"_h
         "<script src=\"/static/js/analytics-charts.js\"></script>"_h
         "<link rel=\"stylesheet\" href=\"/static/css/output.css\">"_h
         "<style>[x-cloak] { display: none !important; }</style>"_h
         "</head>"_h
         "<body class=\"bg-gray-50 text-gray-800 font-sans antialiased h-screen w-screen m-0 p-0 overflow-hidden grid grid-rows-[1fr_28px]\" hx-target=\"#main-content-swap\">"_h
         "<div id=\"main-content-swap\" class=\"w-full h-full min-h-0 overflow-hidden\">"_h
      << content << "</div>"_h;
    // The tray is a sibling of the swap area, not a child, so replacing the contents of
    // "#main-content-swap" leaves it in place.
    if (!loginPage) h << GlobalTray();
    h << "<div id=\"spinner\" class=\"htmx-indicator\" style=\"display: none;\">Loading...</div>"_h
         "<div id=\"modal-container\"></div>"_h
         // A whole document swapped into the swap area brings this script
         // along again; the listeners stay one per document.
         "<script>"_h
         "if (!window.__brindlowSwapHooks) { window.__brindlowSwapHooks = true;"_h
         " document.body.addEventListener('htmx:afterSwap', function (e) { if (window.Alpine) { window.Alpine.initTree(e.detail.target); } });"_h
         " document.body.addEventListener('htmx:load', function (e) { if (window.Alpine) { window.Alpine.initTree(e.detail.elt); } }); }"_h
         "</script>"_h
         "</body></html>"_h;
  };
}

Component adminLayoutContent(Component content) {
  return [content = std::move(content)](Html& h) {
    // Toast and dialog are written ahead of the frame, outside "#admin-content", so a swap of that
    // element's contents does not remove them.
    h << components::Toast();
    // A copy, so the test and the call below use the same function even if the sources are
    // replaced in between.
    auto src = CurrentPageSources();
    if (src.ConsumePendingUpdateNotice) {
      // Taking the notice also clears it, so drawing has a side effect: a second drawing of the
      // same component shows no dialog.
      if (auto notice = src.ConsumePendingUpdateNotice())
        h << components::UpdateSuccessModal(notice->ToVersion, notice->Entries);
    }
    h << "<div class=\"flex h-full bg-gray-100 overflow-hidden font-sans\">"_h << AdminSidebar()
      << "<div class=\"flex-1 flex flex-col min-w-0\">"_h << AdminNavbar()
      << "<main class=\"flex-1 overflow-y-auto p-10 bg-gray-100 \">"_h
         "<div class=\"w-full max-w-7xl mx-auto\" id=\"admin-content\">"_h
      << content << "</div></main></div></div>"_h;
  };
}

// "#admin-content" ends up inside "#main-content-swap": a swap into the inner one keeps sidebar
// and top bar, a swap into the outer one replaces them as well.
Component AdminLayout(std::string title, Component content) {
  return Layout(std::move(title), adminLayoutContent(std::move(content)));
}

}  // namespace brl::tpl
