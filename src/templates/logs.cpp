/*
 * Draws the log viewer: a heading with the support contact, the Copy and Download buttons, and the
 * log text in a scrolling box. Copy works in the browser on the text already shown, while Download
 * requests /logs/download.
 */
#include "templates/logs.h"

#include "templates/components/buttons.h"

namespace brl::tpl {

using namespace components;

Component ViewLogs(std::string logText) {
  return [logText = std::move(logText)](Html& h) {
    ButtonProps copy;
    copy.Base.Text = "Copy";
    copy.Base.Variant = "outline";
    copy.Base.Icon = "clipboard-check";
    // Finds the box by the id "log-content" given to the pre element below, so the two must change
    // together. innerText yields the text as displayed: a "<" escaped in the markup is copied as
    // "<".
    copy.Action = "navigator.clipboard.writeText(document.getElementById('log-content').innerText); loading = false";
    ButtonBase download;
    download.Text = "Download";
    download.Variant = "outline";
    download.Icon = "save";
    h << "<div class=\"space-y-6 pb-3\"><div class=\"flex items-center justify-between\"><div>"_h
         "<h2 class=\"text-2xl font-bold text-gray-900\">Application Logs</h2>"_h
         "<p class=\"text-sm text-gray-500 mt-1\">If you experience an error plase, copy these logs and send them to <span class=\"font-bold text-gray-700\">"_h
      << kSupportEmail << "</span></p></div>"_h
      << "<div class=\"flex items-center gap-3\">"_h << Button(std::move(copy))
      << LinkButton(std::move(download), "/logs/download") << "</div></div>"_h
      << "<div class=\"bg-white rounded-3xl shadow-xl border border-gray-100 p-6\">"_h
         "<pre id=\"log-content\" class=\"bg-gray-900 text-gray-100 text-xs font-mono p-6 rounded-xl overflow-y-auto max-h-[70vh] whitespace-pre-wrap break-words\">"_h
      << logText << "</pre></div></div>"_h;
  };
}

}  // namespace brl::tpl
