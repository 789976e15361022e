/*
 * Turns analytics figures and photographer prefixes into HTML. Each exported component moves its
 * arguments into a lambda and writes nothing until that lambda is called with an Html sink. Both
 * pages write the chart scripts first, then the stat cards, the donuts, the hourly chart and the
 * photographer table, all from one AnalyticsData. A chart is made of three parts tied together by
 * element ids: a canvas, a JSON data island, and an init call that hands the island to a builder
 * in the browser. Literals marked _h are markup, while data values are streamed without the mark.
 */
#include "events/analytics_pages.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/timefmt.h"
#include "templates/components/stat_card.h"
#include "templates/page_names.h"

namespace brl::events {

using namespace tpl::page_names;

namespace {

// A JSON data island: one value, < > & escaped, then a line break.
void dataIsland(Html& h, const std::string& id, const js::ordered_json& value) {
  // The JSON type keeps the browser from running the block, so it stays as text until the init
  // script reads its textContent. The id has to equal the dataID given to chartInitScript.
  h << "<script type=\"application/json\""_h << attr("id", id) << ">"_h;
  auto text = js::Dump(value);
  // A value that cannot be dumped becomes null, which JSON.parse still accepts. The line break
  // written after it is plain whitespace to the parser.
  h.ScriptText(text ? *text : std::string("null"));
  h << "\n</script>"_h;
}

// The definition goes ahead of the call because an inline script runs as soon as it is parsed, and
// the function must exist by then. The call is written for every chart, since its arguments
// differ.
void writeChartInit(Html& h, const c::Script& s) {
  c::WriteScriptOnce(h, s);
  h << "<script>"_h;
  h.ScriptText(s.Call);
  h << ";</script>"_h;
}

// Two decimals with the symbol directly in front and no thousands separator: "$" and 1234.5 give
// "$1234.50", and a negative amount reads "$-3.00".
std::string money(const std::string& currency, double v) { return currency + fmt::format("{:.2f}", v); }

// Neither tag is async or deferred, so the library runs before the builders. AnalyticsDonutChart
// does not load these itself: a page that shows one must call this too, or the chart's init goes
// on waiting for them.
void chartScripts(Html& h) {
  h << R"~(<script src="/static/js/chart-4.4.4.umd.min.js"></script><script src="/static/js/analytics-charts.js"></script>)~"_h;
}

// Money takes its currency from the same Stats as the amounts. The item average is rounded to one
// decimal here, so 2.34 shows as "2.3"; the stored figure keeps its precision.
void statCards(Html& h, const models::AnalyticsData& a) {
  const auto& s = a.Stats;
  h << R"~(<div class="grid grid-cols-2 md:grid-cols-3 lg:grid-cols-5 gap-4">)~"_h
    << c::StatCard(money(s.Currency, s.TotalSales), "Total Sales") << c::StatCard(money(s.Currency, s.AOV), "AOV")
    << c::StatCard(std::to_string(s.OrderCount), "Orders")
    << c::StatCard(fmt::format("{:.1f}", a.AvgItemsPerOrder), "Avg Items / Order")
    << c::StatCard(std::to_string(a.TotalImagesImported), "Images Imported") << "</div>"_h;
}

// The three chart ids must differ from each other and from other ids on the page, because the
// canvas and island ids are built from them: "product-chart" gives "product-chart-canvas" and
// "product-chart-data".
void insights(Html& h, const models::AnalyticsData& a) {
  h << R"~(<div class="bg-white rounded-2xl border border-gray-200 shadow-sm overflow-hidden"><div class="px-6 py-3 bg-gray-50 border-b border-gray-200 text-xs font-bold text-gray-500 uppercase tracking-wider">Insights</div><div class="grid grid-cols-1 md:grid-cols-3 gap-6 p-6">)~"_h
    << AnalyticsDonutChart("Top Photographers", a.TopPhotographers, "photographer-chart")
    << AnalyticsDonutChart("Popular Products", a.PopularProducts, "product-chart")
    << AnalyticsDonutChart("Payment Method", a.PaymentMethods, "payment-method-chart") << "</div></div>"_h;
}

// The caller passes emptyText because the two pages word the empty state differently.
void hourly(Html& h, const models::AnalyticsData& a, const char* emptyText) {
  h << R"~(<div class="bg-white rounded-2xl border border-gray-200 shadow-sm p-6 space-y-4"><div><h2 class="text-lg font-bold text-gray-900">Most Profitable Time of Day</h2><p class="text-sm text-gray-500">Revenue from completed orders, bucketed by hour submitted.</p></div><div class="h-64">)~"_h;
  // Leaving early has to close three open divs: the message, the fixed-height box and the card.
  // The canvas, island and script are all skipped, so no init looks for them.
  if (a.HourlyBreakdown.empty()) {
    h << R"~(<div class="h-full flex items-center justify-center text-sm text-gray-400">)~"_h << emptyText
      << "</div></div></div>"_h;
    return;
  }
  // The buckets go out in the order they came; nothing is sorted or filled in here.
  js::ordered_json list = js::ordered_json::array();
  for (const auto& b : a.HourlyBreakdown) list.push_back(models::ToJson(b));
  // The value axis writes its amounts behind the currency symbol.
  h << R"~(<canvas id="hourly-breakdown-canvas")~"_h << attr("data-currency", a.Stats.Currency) << "></canvas></div>"_h;
  dataIsland(h, "hourly-breakdown-data", list);
  // Both ids repeat the literals written just above. If one is changed alone, the init finds no
  // element and stops without an error, leaving an empty box.
  writeChartInit(h, chartInitScript("buildHourlyBarChart", "hourly-breakdown-data", "hourly-breakdown-canvas"));
  h << "</div>"_h;
}

void photographers(Html& h, const models::AnalyticsData& a, const char* emptyText) {
  h << R"~(<div class="bg-white rounded-2xl border border-gray-200 shadow-sm p-6 space-y-4"><div><h2 class="text-lg font-bold text-gray-900">Photographer Stats</h2><p class="text-sm text-gray-500">Photos taken, order appearances, and revenue generated per photographer for this event.</p></div>)~"_h;
  // Only the message and the card are open at this point, so two divs are closed.
  if (a.PhotographerStats.empty()) {
    h << R"~(<div class="p-8 border-2 border-dashed border-gray-200 rounded-xl text-center text-sm text-gray-400">)~"_h
      << emptyText << "</div></div>"_h;
    return;
  }
  h << R"~(<table id="photographer-stats" class="w-full text-left"><thead class="border-b border-gray-200"><tr>)~"_h;
  // The headings must stay in the order of the five cells written for each row below.
  for (const char* head : {"Photographer", "Photos Taken", "Photos Sold", "Orders", "Revenue"})
    h << R"~(<th class="py-2 pr-4 text-xs font-bold text-gray-500 uppercase tracking-wider">)~"_h << head << "</th>"_h;
  h << R"~(</tr></thead><tbody class="divide-y divide-gray-100">)~"_h;
  // Rows keep the order of PhotographerStats. A row carries no currency of its own, so its revenue
  // borrows the event's.
  for (const auto& s : a.PhotographerStats)
    h << R"~(<tr><td class="py-2 pr-4 text-sm font-semibold text-gray-900">)~"_h << s.PhotographerName
      << R"~(</td><td class="py-2 pr-4 text-sm text-gray-700">)~"_h << static_cast<long long>(s.PhotosTaken)
      << R"~(</td><td class="py-2 pr-4 text-sm text-gray-700">)~"_h << static_cast<long long>(s.PhotosSold)
      << R"~(</td><td class="py-2 pr-4 text-sm text-gray-700">)~"_h << static_cast<long long>(s.OrdersCount)
      << R"~(</td><td class="py-2 pr-4 text-sm font-bold text-green-700">)~"_h << money(a.Stats.Currency, s.Revenue)
      << "</td></tr>"_h;
  h << "</tbody></table></div>"_h;
}

}  // namespace

// The function body is the same for every chart and only the call changes, with the three names
// passed as quoted strings. The builder is looked up on window by name, so it has to be a global
// function.
c::Script chartInitScript(std::string_view builder, std::string_view dataID, std::string_view canvasID) {
  // A step ends quietly if the island or canvas is absent, and tries again after 50 ms while the
  // builder or Chart is undefined. Elements are looked up anew each time, so a canvas removed from
  // the page also ends the waiting. An error while parsing or drawing is logged to the console.
  // During loading the first step waits for DOMContentLoaded; in a page already loaded it runs at
  // once.
  return c::Script{
      "__brl_initChart",
      "function __brl_initChart(builder,dataId,canvasId){"
      "var step=function(){"
      "var island=document.getElementById(dataId),canvas=document.getElementById(canvasId);"
      "if(!island||!canvas)return;"
      "if(typeof window[builder]!=='function'||typeof window.Chart==='undefined'){setTimeout(step,50);return;}"
      "try{window[builder](canvas,JSON.parse(island.textContent));}"
      "catch(err){console.error('Chart render error:',err);}};"
      "if(document.readyState==='loading')document.addEventListener('DOMContentLoaded',step);else step();}"_h,
      c::ScriptCall("__brl_initChart", {js::Quote(builder), js::Quote(dataID), js::Quote(canvasID)})};
}

// The same entries feed both the chart's JSON and the legend, so the slices and the list agree in
// order and colour.
Component AnalyticsDonutChart(std::string title, std::vector<models::ChartEntry> entries, std::string chartID) {
  // The lambda owns its title, entries and id, so it can be rendered after the caller's values are
  // gone.
  return [title = std::move(title), entries = std::move(entries), id = std::move(chartID)](Html& h) {
    h << R"~(<div class="flex flex-col items-center gap-4"><h3 class="text-sm font-bold text-gray-700">)~"_h << title
      << "</h3>"_h;
    // Two divs are closed here, the placeholder and the column around it.
    if (entries.empty()) {
      h << R"~(<div class="w-48 h-48 rounded-full border-4 border-dashed border-gray-200 flex items-center justify-center text-sm text-gray-400">No data yet</div></div>)~"_h;
      return;
    }
    js::ordered_json list = js::ordered_json::array();
    for (const auto& e : entries) list.push_back(models::ToJson(e));
    // The suffixes "-canvas" and "-data" are used again in the init call below and must match it.
    h << R"~(<div class="w-48 aspect-square"><canvas)~"_h << attr("id", id + "-canvas") << "></canvas></div>"_h;
    dataIsland(h, id + "-data", list);
    writeChartInit(h, chartInitScript("buildDoughnutChart", id + "-data", id + "-canvas"));
    h << R"~(<ul class="w-full space-y-1.5">)~"_h;
    // Each swatch takes the colour stored in its entry rather than one chosen by position here. A
    // long label is cut by the truncate class, while the count keeps its place.
    for (const auto& e : entries)
      h << R"~(<li class="flex items-center gap-2 text-sm"><span class="w-3 h-3 rounded-sm shrink-0")~"_h
        << attr("style", tpl::style("background-color: " + e.Color))
        << R"~(></span><span class="flex-1 truncate text-gray-700">)~"_h << e.Label
        << R"~(</span><span class="text-xs text-gray-400">)~"_h << static_cast<long long>(e.Value) << "</span></li>"_h;
    h << "</ul></div>"_h;
  };
}

// The prefix panel is not part of the figures: a spinner holds its place and fetches it in a
// separate request.
Component AnalyticsPage(models::AnalyticsData a) {
  return [a = std::move(a)](Html& h) {
    chartScripts(h);
    h << R"~(<div class="space-y-6"><div><h1 class="text-3xl font-black text-gray-900 tracking-tight">Event Analytics</h1><p class="text-sm text-gray-500 mt-1">Measure performance across photographers, sessions, products and imports.</p></div>)~"_h;
    statCards(h, a);
    insights(h, a);
    hourly(h, a, "No completed orders yet.");
    photographers(h, a, "No photographer stats available for this event yet.");
    // The request fires once the element is loaded, and the answer replaces the whole element. The
    // answer carries the same id, which the panel's own forms then use as their target.
    h << R"~(<div id="photographer-prefix-panel" hx-get="/analytics/photographer-prefixes" hx-trigger="load" hx-target="this" hx-swap="outerHTML" class="flex justify-center p-8"><span class="animate-spin inline-block w-6 h-6 border-2 border-blue-600 border-t-transparent rounded-full"></span></div></div>)~"_h;
  };
}

// Shows only the figures it is given and computes none. It has no prefix panel: the prefix routes
// act on the active event alone, while this page may show a closed one.
Component EventDetailsPage(models::Event e, models::AnalyticsData a) {
  return [e = std::move(e), a = std::move(a)](Html& h) {
    chartScripts(h);
    h << R"~(<div class="space-y-6"><div class="space-y-3"><div class="flex items-center gap-3"><a href="/events/past" class="inline-flex items-center gap-1 text-sm font-semibold text-gray-500 hover:text-blue-600"><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" class="h-4 w-4" fill="none" stroke="currentColor" stroke-width="2"><path d="m15 18-6-6 6-6"/></svg>Back to Past Events</a>)~"_h;
    if (e.IsActive)
      h << R"~(<span class="inline-flex items-center gap-1.5 px-2.5 py-0.5 rounded-full bg-green-100 text-green-700 text-xs font-bold"><span class="w-1.5 h-1.5 rounded-full bg-green-500 animate-pulse"></span>Active Event</span>)~"_h;
    else
      h << R"~(<span class="inline-flex px-2.5 py-0.5 rounded-full bg-gray-100 text-gray-600 text-xs font-bold">Closed Event</span>)~"_h;
    h << R"~(</div><h1 class="text-3xl font-black text-gray-900 tracking-tight">)~"_h << e.EventName
      << R"~(</h1><p class="text-sm text-gray-500">)~"_h;
    // Without a location the separator is left out too, so the line starts at "Opened".
    if (!e.EventLocation.empty()) h << e.EventLocation << " \xE2\x80\xA2 "_h;
    h << "Opened "_h << timefmt::Strftime(e.EventOpenDate, "%d %b %Y") << "</p></div>"_h;
    statCards(h, a);
    insights(h, a);
    hourly(h, a, "No completed orders recorded.");
    photographers(h, a, "No photographer stats available for this event.");
    h << "</div>"_h;
  };
}

// Every form here swaps the panel as a whole, so the outer div must keep its id for the next swap
// to find it. The event id is not put into the forms; the routes look up the active event again on
// each submit.
Component PhotographerPrefixPanel(int64_t eventID, std::vector<models::PhotographerPrefix> prefixes,
                                  std::vector<std::string> names) {
  return [eventID, prefixes = std::move(prefixes), names = std::move(names)](Html& h) {
    h << R"~(<div id="photographer-prefix-panel" hx-target="this" hx-swap="outerHTML" class="bg-white rounded-2xl border border-gray-200 shadow-sm p-6 space-y-4"><div><h2 class="text-lg font-bold text-gray-900">Photographer Prefixes</h2><p class="text-sm text-gray-500">Set these up once at the start of the event: map the beginning of an image filename (e.g. "elli") to a photographer (e.g. "Ellie") so photo sales are attributed automatically.</p></div>)~"_h;
    // Zero stands for no active event. The panel then ends without a form, since the add and
    // delete routes would refuse it.
    if (eventID == 0) {
      h << R"~(<div class="p-6 border-2 border-dashed border-gray-200 rounded-xl text-center text-sm text-gray-400">No active event.</div></div>)~"_h;
      return;
    }
    // These are suggestions for the Photographer field, joined to it by the list attribute; a name
    // outside them can still be typed.
    h << R"~(<datalist id="known-photographers">)~"_h;
    for (const auto& n : names) h << "<option"_h << attr("value", n) << "></option>"_h;
    h << "</datalist>"_h;
    if (!prefixes.empty()) {
      h << R"~(<table class="w-full text-left"><thead class="border-b border-gray-200"><tr><th class="py-2 pr-4 text-xs font-bold text-gray-500 uppercase tracking-wider">Filename Prefix</th><th class="py-2 pr-4 text-xs font-bold text-gray-500 uppercase tracking-wider">Photographer</th><th class="py-2 text-xs font-bold text-gray-500 uppercase tracking-wider">Remove</th></tr></thead><tbody class="divide-y divide-gray-100">)~"_h;
      // Each row has a form of its own with the row's ID in a hidden field, so a click removes
      // just that prefix.
      for (const auto& p : prefixes)
        h << R"~(<tr><td class="py-2 pr-4 font-mono text-sm text-gray-900">)~"_h << p.Prefix
          << R"~(</td><td class="py-2 pr-4 text-sm text-gray-700">)~"_h << p.PhotographerName
          << R"~(</td><td class="py-2"><form hx-post="/analytics/photographer-prefixes/delete" hx-target="#photographer-prefix-panel" hx-swap="outerHTML"><input type="hidden" name="id")~"_h
          << attr("value", std::to_string(p.ID))
          << R"~(><button type="submit" class="text-sm font-semibold text-red-600 hover:underline cursor-pointer">Remove</button></form></td></tr>)~"_h;
      h << "</tbody></table>"_h;
    }
    // The required attributes stop a blank field in the browser; AddPrefix checks both again on
    // the server.
    h << R"~(<form hx-post="/analytics/photographer-prefixes" hx-target="#photographer-prefix-panel" hx-swap="outerHTML" class="flex flex-wrap items-end gap-3"><div class="flex flex-col gap-1.5"><label for="prefix" class="text-sm font-semibold text-gray-700">Filename Prefix</label><input type="text" id="prefix" name="prefix" required placeholder="e.g. elli" class="px-4 py-2 border border-gray-200 rounded-lg text-sm font-mono outline-none focus:ring-2 focus:ring-blue-500"></div><div class="flex flex-col gap-1.5"><label for="photographer_name" class="text-sm font-semibold text-gray-700">Photographer</label><input type="text" id="photographer_name" name="photographer_name" required placeholder="e.g. Ellie" list="known-photographers" class="px-4 py-2 border border-gray-200 rounded-lg text-sm outline-none focus:ring-2 focus:ring-blue-500"></div><button type="submit" class="px-4 py-2 rounded-lg bg-blue-600 text-white text-sm font-medium hover:bg-blue-700 cursor-pointer">Add</button></form></div>)~"_h;
  };
}

}  // namespace brl::events
