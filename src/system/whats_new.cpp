/*
 * Renders the built-in changelog as a column of cards inside the admin layout, one card per
 * version with its date and list of changes.
 */
#include "system/whats_new.h"

#include "system/handlers.h"
#include "templates/layout.h"

namespace brl::system {

using namespace tpl::literals;

tpl::Component WhatsNew(std::vector<config::ChangelogEntry> entries) {
  // The function owns the entries, since it runs after WhatsNew has returned; it only reads them,
  // so it can be run more than once.
  return [entries = std::move(entries)](tpl::Html& h) {
    h << "<div class=\"space-y-6 pb-3\"><div class=\"flex items-center justify-between\">"_h
         "<h2 class=\"text-2xl font-bold text-gray-900\">What's New</h2></div>"_h;
    for (const auto& e : entries) {
      h << "<div class=\"bg-white rounded-3xl shadow-xl border border-gray-100 p-6 space-y-4\">"_h
           "<div class=\"flex items-center gap-3\"><h3 class=\"text-lg font-bold text-gray-800\">Version "_h
        << e.Version << "</h3><span class=\"text-xs font-bold text-gray-400 uppercase tracking-widest\">"_h << e.Date
        << "</span></div><ul class=\"space-y-2\">"_h;
      // An entry without changes still gets its card, with an empty list under the version and
      // date.
      for (const auto& c : e.Changes)
        h << "<li class=\"flex items-start gap-2 text-sm text-gray-600 font-medium\">"_h
             "<span class=\"text-blue-500 mt-0.5\">&#8226;</span> <span>"_h
          << c << "</span></li>"_h;
      h << "</ul></div>"_h;
    }
    // With no entries the loop above wrote nothing, so this card keeps the page from being blank
    // below its heading.
    if (entries.empty())
      h << "<div class=\"bg-white rounded-3xl shadow-xl border border-gray-100 p-6\">"_h
           "<p class=\"text-gray-500\">No release notes yet.</p></div>"_h;
    h << "</div>"_h;
  };
}

void WhatsNewPage(const SystemPages& s, W& w, R& r) {
  s.t->RenderTempl(w, r, tpl::AdminLayout("What's New", WhatsNew(config::Changelog())));
}

}  // namespace brl::system
