/*
 * Draws the sales report: three figures on top and the processed orders with their items below.
 * The figures arrive ready made in the stats, so nothing is added up here. The root element's id
 * is the target of the toggle buttons, whose answer replaces the whole report, figures included.
 */
#include <fmt/format.h>

#include "common/uri_escape.h"
#include "orders/pages.h"
#include "orders/reports.h"
#include "templates/components/buttons.h"
#include "templates/components/icons.h"
#include "templates/components/stat_card.h"
#include "templates/page_helpers.h"
#include "templates/page_names.h"

namespace brl::orders {

using namespace tpl::page_names;

namespace {

// The text tells the present state, while the link asks for the opposite one: an excluded order
// reads "Excluded from Report" and posts "?excluded=0". The value is explicit rather than a flip,
// so pressing twice on a stale page gives the same result as pressing once.
tpl::Component ToggleButton(const models::OrderData& o) {
  c::HxButtonProps p;
  const bool excluded = o.ExcludedFromReport == 1;
  p.Base.Text = excluded ? "Excluded from Report" : "Exclude from Report";
  p.Base.Variant = excluded ? "secondary" : "outline";
  p.Method = "POST";
  p.URL = "/reports/exclude/" + uri::SegmentEscape(o.Number) + (excluded ? "?excluded=0" : "?excluded=1");
  p.Target = "#reports-page";
  p.Swap = "outerHTML";
  return c::HxButton(std::move(p));
}

}  // namespace

// Owns its data by value, so the component can be drawn after the handler's own copies are gone.
tpl::Component ReportsPage(std::vector<models::OrderData> orders, models::ReportStats stats) {
  return [orders = std::move(orders), stats = std::move(stats)](tpl::Html& h) {
    h << R"(<div id="reports-page" class="space-y-6"><div class="grid grid-cols-1 md:grid-cols-3 gap-6">)"_h
      << c::StatCard(fmt::format("{}{:.2f}", stats.Currency, stats.AOV), "AOV")
      << c::StatCard(fmt::format("{}{:.2f}", stats.Currency, stats.TotalSales), "Total Sales")
      << c::StatCard(std::to_string(stats.OrderCount), "Amount of Orders")
      << R"(</div><div class="bg-white rounded-2xl shadow-sm border border-gray-100"><div class="flex border-b border-gray-200 px-6"><span class="py-4 px-2 border-b-2 border-blue-600 text-blue-600 font-semibold text-sm">Fulfilled Orders</span></div>)"_h;
    // Without orders a placeholder stands in for the list; the cards above are still drawn.
    if (orders.empty()) {
      h << R"(<div class="flex flex-col items-center justify-center py-16 text-gray-400"><svg class="w-12 h-12 mb-3" fill="none" stroke="currentColor" stroke-width="2" viewBox="0 0 24 24" aria-hidden="true"><path stroke-linecap="round" stroke-linejoin="round" d="M4 20V10m6 10V4m6 16v-7m4 7H2"/></svg><p>No processed orders yet</p></div>)"_h;
    } else {
      h << R"(<div class="divide-y divide-gray-200">)"_h;
      for (const auto& o : orders) {
        // An excluded order is dimmed, not hidden, so its button stays within reach.
        h << "<div"_h << attr("class", o.ExcludedFromReport == 1 ? "p-6 space-y-4 opacity-50" : "p-6 space-y-4")
          << R"(><div class="flex flex-wrap items-center justify-between gap-4"><div class="flex flex-wrap gap-6 text-sm text-gray-700"><p><span class="font-semibold">Name:</span> )"_h
          << o.Name << R"(</p><p><span class="font-semibold">Number:</span> )"_h << o.Number
          << R"(</p><p><span class="font-semibold">Total:</span> )"_h << stats.Currency << o.OrderPrice
          << "</p></div>"_h << ToggleButton(o) << R"(</div><div class="grid grid-cols-1 md:grid-cols-2 gap-4">)"_h;
        for (const auto& it : o.Items)
          h << OrderItemCell(it, "w-16 h-16 object-contain", "w-16 h-16 object-cover rounded");
        h << "</div></div>"_h;
      }
      h << "</div>"_h;
    }
    h << "</div></div>"_h;
  };
}

}  // namespace brl::orders
