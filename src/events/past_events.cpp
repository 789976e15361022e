/*
 * Draws the past events list as HTML: a page with a filter form and, below it, a table of events.
 * Both builders return closures that own their data and write markup when they are run. The page
 * embeds the table, yet the table can also be drawn alone, since the filter controls fetch
 * /events/past and replace just the element whose id is past-events-table. The links that clear
 * the filters target admin-content instead, so the form is redrawn with them.
 */
#include "events/past_events.h"

#include <array>

#include <fmt/format.h>

#include "common/timefmt.h"
#include "templates/components/buttons.h"
#include "templates/components/icons.h"
#include "templates/page_names.h"

namespace brl::events {

using namespace tpl::page_names;

namespace {

// Indexed by month number less one: the filter counts months from 1 because 0 stands for all
// months.
constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

// Writes the opening tag and leaves the anchor open: the caller must add the content and the
// closing tag. The address carries no query, so the page comes back with every filter at its
// default.
void clearLink(Html& h, const char* cls, const char* title) {
  h << "<a href=\"/events/past\" hx-get=\"/events/past\" hx-target=\"#admin-content\" hx-push-url=\"true\""_h
    << attr("class", cls) << tpl::opt("title", title) << ">"_h;
}

}  // namespace

// The arguments are moved or copied into the closure, so it can run after the caller's own data is
// gone. The outer element must keep its id: the filter controls swap the whole element, and the
// next filter request has to find it again in the new markup.
Component PastEventsTable(std::vector<models::Event> events, bool filtered, std::string currency) {
  return [events = std::move(events), filtered, currency = std::move(currency)](Html& h) {
    h << R"~(<div id="past-events-table" class="bg-white rounded-2xl border border-gray-200 shadow-sm overflow-hidden"><table class="w-full text-left"><thead class="bg-gray-50 border-b border-gray-200"><tr>)~"_h;
    // Six headings, matching the six cells of each row and the colspan of the empty row; a new
    // column changes all three.
    for (const char* head : {"Event Name", "Location", "Date", "Total Sales", "Status", "Actions"})
      h << R"~(<th class="px-6 py-3 text-xs font-bold text-gray-500 uppercase tracking-wider">)~"_h << head
        << "</th>"_h;
    h << R"~(</tr></thead><tbody class="divide-y divide-gray-100">)~"_h;
    if (events.empty()) {
      h << R"~(<tr><td colspan="6" class="px-6 py-16 text-center"><div class="flex flex-col items-center gap-2 text-gray-400"><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" class="h-10 w-10 opacity-50" fill="none" stroke="currentColor" stroke-width="1.5"><rect x="3" y="3" width="7" height="7" rx="1"/><rect x="14" y="3" width="7" height="7" rx="1"/><rect x="3" y="14" width="7" height="7" rx="1"/><rect x="14" y="14" width="7" height="7" rx="1"/></svg>)~"_h;
      // An empty result under a filter offers a way back to the full list; an empty history has
      // nothing to clear.
      if (filtered) {
        h << R"~(<p class="text-sm font-semibold text-gray-600">No events found matching your filter criteria.</p><p class="text-xs text-gray-400">Try adjusting your search terms, year, or month.</p>)~"_h;
        clearLink(h, "text-sm font-semibold text-blue-600 hover:underline", "");
        h << "Clear all filters</a>"_h;
      } else {
        h << R"~(<p class="text-sm font-semibold text-gray-600">No events found in history.</p>)~"_h;
      }
      h << "</div></td></tr>"_h;
    }
    for (const auto& e : events) {
      const std::string href = "/events/past/" + std::to_string(e.ID);
      // A click anywhere on the row opens the event, for example /events/past/42 for ID 42. The
      // path is quoted as a script string before it goes into the attribute. The name is a real
      // link as well, and stops the click from bubbling so that the row's handler does not
      // navigate a second time.
      h << R"~(<tr class="group hover:bg-gray-50 cursor-pointer")~"_h
        << attr("onclick", "window.location.href=" + js::Quote(href)) << ">"_h
        << R"~(<td class="px-6 py-4"><a onclick="event.stopPropagation()" class="inline-flex items-center gap-1 text-sm font-bold text-gray-900 hover:text-blue-600")~"_h
        << attr("href", tpl::url(href)) << ">"_h << e.EventName
        << R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" class="h-4 w-4 opacity-0 group-hover:opacity-100 transition-opacity" fill="none" stroke="currentColor" stroke-width="2"><path d="m9 18 6-6-6-6"/></svg></a></td><td class="px-6 py-4 text-sm text-gray-600">)~"_h;
      if (e.EventLocation.empty()) h << R"~(<span class="text-gray-300">&mdash;</span>)~"_h;
      else h << e.EventLocation;
      // The date reads like 05 Mar 2024. The total has two decimals and no digit grouping, so
      // 1234.5 is shown as 1234.50 right after the currency text.
      h << R"~(</td><td class="px-6 py-4 text-sm text-gray-600 whitespace-nowrap">)~"_h
        << timefmt::Strftime(e.EventOpenDate, "%d %b %Y")
        << R"~(</td><td class="px-6 py-4"><span class="inline-flex px-2.5 py-0.5 rounded-full bg-green-50 text-green-700 text-sm font-bold">)~"_h
        << currency << fmt::format("{:.2f}", e.TotalSales) << R"~(</span></td><td class="px-6 py-4">)~"_h;
      if (e.IsActive)
        h << R"~(<span class="inline-flex items-center gap-1.5 px-2.5 py-0.5 rounded-full bg-green-100 text-green-700 text-xs font-bold"><span class="w-1.5 h-1.5 rounded-full bg-green-500 animate-pulse"></span>Active</span>)~"_h;
      else
        h << R"~(<span class="inline-flex px-2.5 py-0.5 rounded-full bg-gray-100 text-gray-600 text-xs font-bold">Closed</span>)~"_h;
      // The whole cell stops clicks from reaching the row; otherwise pressing the delete button
      // would also open the event. That button deletes nothing itself: it fetches a confirmation
      // and appends it to the body.
      h << R"~(</td><td class="px-6 py-4" onclick="event.stopPropagation()"><div class="flex items-center gap-2"><a class="inline-flex items-center gap-1 text-sm font-semibold text-blue-600 hover:underline")~"_h
        << attr("href", tpl::url(href)) << ">"_h
        << R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" class="h-4 w-4" fill="none" stroke="currentColor" stroke-width="2"><path d="M3 3v18h18"/><path d="M18 17V9"/><path d="M13 17V5"/><path d="M8 17v-3"/></svg>Analytics</a>)~"_h
        << c::HxButton({.Base = {.Variant = "icon", .Icon = "trash", .Class = "text-red-600 hover:bg-red-50"},
                        .Method = "GET",
                        .URL = "/events/confirm-delete/" + std::to_string(e.ID),
                        .Target = "body",
                        .Swap = "beforeend"})
        << "</div></td></tr>"_h;
    }
    h << "</tbody></table></div>"_h;
  };
}

Component PastEventsPage(PastEventsProps p) {
  return [p = std::move(p)](Html& h) {
    // Must agree with the same test in the PastEvents handler, which passes the flag when it draws
    // the table alone.
    const bool filtered = !p.SearchQuery.empty() || p.SelectedYear != 0 || p.SelectedMonth != 0;
    // Each control sends its own request but includes the whole form, so changing the month keeps
    // the search text and the year. Typing waits for a pause of 300 ms, and the form's own browser
    // submission is turned off. The address is pushed to the history, so a filtered view can be
    // reloaded.
    h << R"~(<div class="space-y-6"><div><h1 class="text-3xl font-black text-gray-900 tracking-tight">Past Events</h1><p class="text-sm text-gray-500 mt-1">Browse event history and performance analytics snapshots.</p></div>)~"_h
      << R"~(<form id="past-events-filter-form" hx-get="/events/past" hx-target="#past-events-table" hx-swap="outerHTML" hx-push-url="true" onsubmit="return false" class="flex flex-wrap items-center gap-3"><div class="relative flex-1 min-w-[240px]"><div class="absolute left-3 top-1/2 -translate-y-1/2 text-gray-400 pointer-events-none">)~"_h
      << c::GetIcon("search")
      << R"~(</div><input type="text" name="q" id="past-events-search" placeholder="Search by name or location..." hx-get="/events/past" hx-trigger="keyup changed delay:300ms, search" hx-target="#past-events-table" hx-swap="outerHTML" hx-include="#past-events-filter-form" hx-push-url="true" class="w-full pl-10 pr-4 py-2 border border-gray-200 rounded-lg bg-white text-sm font-medium outline-none focus:ring-2 focus:ring-blue-500")~"_h
      << attr("value", p.SearchQuery) << R"~(></div>)~"_h
      << R"~(<select name="year" id="past-events-year" hx-get="/events/past" hx-trigger="change" hx-target="#past-events-table" hx-swap="outerHTML" hx-include="#past-events-filter-form" hx-push-url="true" class="px-4 py-2 border border-gray-200 rounded-lg bg-white text-sm font-medium"><option value="0")~"_h
      << flag("selected", p.SelectedYear == 0) << ">All Years</option>"_h;
    for (int64_t y : p.Years)
      h << "<option"_h << attr("value", std::to_string(y)) << flag("selected", y == p.SelectedYear) << ">"_h
        << static_cast<long long>(y) << "</option>"_h;
    h << R"~(</select><select name="month" id="past-events-month" hx-get="/events/past" hx-trigger="change" hx-target="#past-events-table" hx-swap="outerHTML" hx-include="#past-events-filter-form" hx-push-url="true" class="px-4 py-2 border border-gray-200 rounded-lg bg-white text-sm font-medium"><option value="0")~"_h
      << flag("selected", p.SelectedMonth == 0) << ">All Months</option>"_h;
    // For m = 3 the option submits "3" and shows kMonths[2], March.
    for (int m = 1; m <= 12; ++m)
      h << "<option"_h << attr("value", std::to_string(m)) << flag("selected", m == p.SelectedMonth) << ">"_h
        << kMonths[m - 1] << "</option>"_h;
    h << "</select>"_h;
    if (filtered) {
      clearLink(h, "inline-flex items-center gap-1 text-sm font-semibold text-gray-500 hover:text-red-600",
                "Reset filters");
      h << R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" class="h-4 w-4" fill="none" stroke="currentColor" stroke-width="2"><path d="M18 6 6 18"/><path d="m6 6 12 12"/></svg>Clear</a>)~"_h;
    }
    // The closure is not mutable, so p is const here and the events are copied into the table; the
    // page can therefore be drawn more than once.
    h << "</form>"_h << PastEventsTable(p.Events, filtered, p.Currency) << "</div>"_h;
  };
}

}  // namespace brl::events
