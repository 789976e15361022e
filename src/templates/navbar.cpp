/*
 * Builds the administration top bar, its update notice and the status tray as components: closures
 * that write markup into an Html when they run. Server state is read at that moment through
 * CurrentPageSources, so a render shows the update status and version of its own time. The buttons
 * are plain records filled in by small functions and handed to HxButton; they POST and swap
 * nothing into the page. The tray's markup carries expressions instead of values, and Alpine.js
 * redraws it in the browser from the "tray" store.
 */
#include "templates/navbar.h"

#include "templates/components/icons.h"
#include "templates/layout.h"
#include "templates/page_helpers.h"

namespace brl::tpl {

using components::HxButton;
using components::HxButtonProps;

// The current page stays as it is: path travels as a value of the POST, and the "none" swap keeps
// the answer out of the page.
HxButtonProps openInBrowserButton(std::string text, std::string variant, std::string path) {
  HxButtonProps p;
  p.Base.Text = std::move(text);
  p.Base.Variant = std::move(variant);
  p.Base.Icon = "open-in-external";
  p.Base.IconRight = true;
  p.Method = "POST";
  p.URL = "/open-in-browser";
  p.Swap = "none";
  // The double braces make a JSON object, not an array: path "/imports" gives {"url":"/imports"}.
  // EncodeJSON logs and returns "" for a value it cannot encode.
  p.Vals = EncodeJSON(js::json{{"url", path}});
  return p;
}

// Unlike openInBrowserButton this sends no values, as the address alone names the action.
HxButtonProps restartToUpdateButton() {
  HxButtonProps p;
  p.Base.Text = "Restart to Update";
  p.Base.Variant = "outline";
  p.Base.Icon = "update";
  p.Base.Class = "px-4 py-2 rounded-lg font-bold text-sm";
  p.Method = "POST";
  p.URL = "/update-app";
  p.Swap = "none";
  p.LoadingText = "Updating...";
  return p;
}

Component UpdateBanner(std::string version) {
  // The closure owns the version text, because it runs after this call has returned and the
  // parameter is gone.
  return [version = std::move(version)](Html& h) {
    // Literals marked _h are written as markup; version is a plain string and goes out escaped.
    h << "<div class=\"flex items-center gap-3\"><span class=\"font-bold text-sm tracking-tight\">Version "_h << version
      << " available</span>"_h << HxButton(restartToUpdateButton()) << "</div>"_h;
  };
}

Component AdminNavbar() {
  return [](Html& h) {
    h << "<header class=\"bg-white border-b border-gray-200 h-16 flex items-center justify-between px-8 shrink-0\">"_h;
    // Fetched inside the closure, not when the component is made, so a component kept for later
    // still shows the current update status.
    auto src = CurrentPageSources();
    UpdateBannerState st;
    // The status source is optional. When none is set, st keeps its default values.
    if (src.CurrentUpdateStatus) st = src.CurrentUpdateStatus();
    // The header spaces its children with justify-between. The empty div stands in for the notice,
    // since a lone button group would move to the left edge.
    if (st.Available) h << UpdateBanner(st.LatestVersion);
    else h << "<div></div>"_h;
    h << "<div class=\"flex items-center gap-3\">"_h << HxButton(openInBrowserButton("Imports", "primary", "/imports"))
      << HxButton(openInBrowserButton("Orders", "primary", "/orders"))
      << HxButton(openInBrowserButton("Customer View", "secondary", "/gallery")) << "</div></header>"_h;
  };
}

// The job text follows three store values. With 8 queued and none completed it reads
// "Processing..." and the progress bar is hidden; at 3 it reads "Processing image 3 of 8" beside
// "3 / 8". At 8 of 8 it still counts as processing while batchActive is set. After that,
// errorCount 0 gives "All Images processed", 1 gives "Import finished with 1 error" and 2 gives "2
// errors". The bar's width comes from the store's own progress value and is not worked out here.
Component GlobalTray() {
  return [](Html& h) {
    // The version is fixed text in the markup, so unlike the store values it changes only with a
    // new render.
    auto version = CurrentPageSources().AppVersion;
    // x-data is the store itself, so the bindings below read its keys by name.
    // While files are queued the bar is blue: its text and icons turn white.
    h << "<div id=\"global-tray\" x-data=\"$store.tray\" class=\"w-full h-7 border-t font-sans select-none z-[9999] text-xs font-medium flex items-center justify-between px-4 transition-colors duration-300\""_h
         " :class=\"totalQueued > 0 ? 'border-blue-700 bg-blue-600 text-white' : 'border-gray-300'\">"_h
         "<div class=\"flex items-center min-w-0\">"_h
         "<span class=\"font-bold tracking-wide ml-2\" :class=\"totalQueued > 0 ? 'text-white' : 'text-black'\">System Status: </span>"_h
         // Monitor indicator.
         "<div class=\"flex items-center gap-2 ml-3 w-100\">"_h
         "<span x-show=\"!isMonitoring\" class=\"flex items-center gap-2\" data-tray=\"not-monitoring\">"_h
         "<span class=\"w-2 h-2 text-black rounded-full bg-red-500 border border-red-400\"></span><span>Not Monitoring</span></span>"_h
         "<span x-show=\"isMonitoring\" x-cloak class=\"flex items-center gap-2 min-w-0\" data-tray=\"monitoring\">"_h
         "<span class=\"relative flex h-2 w-2 shrink-0\"><span class=\"animate-ping absolute inline-flex h-full w-full rounded-full bg-green-400 opacity-75\"></span>"_h
         "<span class=\"relative inline-flex rounded-full h-2 w-2 bg-green-500\"></span></span>"_h
         "<span :class=\"totalQueued > 0 ? 'text-white' : 'text-black'\">Watching:</span><span class=\"font-mono text-[11px] truncate\" x-text=\"monitorPath\"></span></span>"_h
         "</div>"_h
         // Job text.
         "<div x-show=\"totalQueued > 0\" x-cloak class=\"flex items-center gap-2\" data-tray=\"job\">"_h
         "<span x-show=\"!(completed === totalQueued && !batchActive)\" class=\"flex items-center gap-2\" data-tray=\"processing\">"_h
         "<svg class=\"animate-spin h-3 w-3 text-white\" xmlns=\"http://www.w3.org/2000/svg\" fill=\"none\" viewBox=\"0 0 24 24\" stroke=\"currentColor\" stroke-width=\"4\">"_h
         "<circle cx=\"12\" cy=\"12\" r=\"9\" opacity=\".25\"/><path d=\"M21 12a9 9 0 0 0-9-9\" stroke-linecap=\"round\"/></svg>"_h
         "<span x-show=\"completed === 0\">Processing...</span>"_h
         "<span x-show=\"completed > 0\" x-text=\"'Processing image ' + completed + ' of ' + totalQueued\"></span>"_h
         "<span x-show=\"completed > 0\" class=\"font-bold bg-blue-700/50 px-1.5 py-0.5 rounded\" x-text=\"completed + ' / ' + totalQueued\"></span>"_h
         "</span>"_h
         "<span x-show=\"completed === totalQueued && !batchActive && !errorCount\" class=\"flex items-center gap-2\" data-tray=\"done\">"_h
         "<span class=\"font-bold text-white\">"_h
      << components::GetIcon("check")
      << "</span><span>All Images processed</span></span>"_h
         // A batch with failures never ends on the all-done text.
         "<span x-show=\"completed === totalQueued && !batchActive && errorCount > 0\" x-cloak class=\"flex items-center gap-2 font-bold\" data-tray=\"failed\""_h
         " x-text=\"'Import finished with ' + errorCount + ' error' + (errorCount === 1 ? '' : 's')\"></span>"_h
         "</div>"_h
         "</div>"_h
         // Progress bar.
         "<div x-show=\"totalQueued > 0 && completed > 0\" x-cloak class=\"flex-1 max-w-md mx-6 flex items-center gap-3\" data-tray=\"progress\">"_h
         "<div class=\"flex-1 bg-blue-800/60 h-2 rounded-full overflow-hidden relative\">"_h
         "<div class=\"absolute inset-y-0 left-0 bg-white rounded-full transition-all duration-300 ease-out\" :style=\"'width: ' + progress + '%'\"></div>"_h
         "</div>"_h
         "<span class=\"font-black text-[10px] text-blue-200 w-8 text-right\" x-text=\"progress + '%'\"></span>"_h
         "</div>"_h
         // Shown until a database write is stored again.
         "<span x-show=\"diskFull\" x-cloak class=\"mx-3 px-2 py-0.5 rounded bg-red-600 text-white font-bold\" data-tray=\"disk-full\" role=\"alert\">Disk full: orders cannot be saved</span>"_h
         "<span class=\"text-[10px] tracking-widest uppercase opacity-75 font-bold\">Version: "_h
      << version << "</span></div>"_h;
  };
}

}  // namespace brl::tpl
