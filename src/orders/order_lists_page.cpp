/*
 * Renders the lists of active orders and of open carts, and the item panel that unfolds inside a
 * cart's row. The page functions move their data into the component they return, which writes the
 * HTML once it is run on a buffer. Both lists refetch their own page on the orderUpdated event and
 * cut just the list element out of the answer, so one rendering serves page load and refresh.
 * Thumbnails and item cells only borrow their item by reference, so they must run while its owner
 * is alive.
 */
#include <fmt/format.h>

#include "common/timefmt.h"
#include "common/uri_escape.h"
#include "orders/pages.h"
#include "templates/components/buttons.h"
#include "templates/components/collage.h"
#include "templates/components/icons.h"
#include "templates/page_helpers.h"
#include "templates/page_names.h"

namespace brl::orders {

using namespace tpl::page_names;

namespace {

// "a, b, c" with a blank before each name.
void writeNames(tpl::Html& h, const std::vector<models::OrderItem>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) h << ","_h;
    h << " "_h << items[i].ImgName;
  }
}

// The answer goes into the element with the id modal-container, which the surrounding page has to
// provide; the list underneath stays as it is.
tpl::Component HxGet(std::string text, std::string variant, std::string icon, std::string url, std::string cls = "") {
  c::HxButtonProps p;
  p.Base.Text = std::move(text);
  p.Base.Variant = std::move(variant);
  p.Base.Icon = std::move(icon);
  p.Base.Class = std::move(cls);
  p.Method = "GET";
  p.URL = std::move(url);
  p.Target = "#modal-container";
  p.Swap = "innerHTML";
  return c::HxButton(std::move(p));
}

constexpr tpl::Raw kBagIcon =
    R"(<svg class="w-12 h-12" fill="none" stroke="currentColor" stroke-width="1.5" viewBox="0 0 24 24" aria-hidden="true"><path stroke-linecap="round" stroke-linejoin="round" d="M6 7h12l1 13H5L6 7z"/><path stroke-linecap="round" stroke-linejoin="round" d="M9 7a3 3 0 016 0"/></svg>)"_h;
constexpr tpl::Raw kClockIcon =
    R"(<svg class="w-12 h-12" fill="none" stroke="currentColor" stroke-width="1.5" viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="9"/><path stroke-linecap="round" stroke-linejoin="round" d="M12 7v5l3 2"/></svg>)"_h;

// A long list is one large string: grown once, from the first row's size,
// not by doubling. rowStart: where the first row began.
void growForRows(tpl::Html& h, size_t rowStart, size_t rows) {
  // Call it right after the first row is written, as the row's size is the buffer's growth since
  // rowStart. A first row of 2,000 bytes and 100 rows give 2,000 * 5 / 4 * 100 = 250,000 bytes
  // plus 65,536 for the rest, on top of what is already written. The quarter extra allows for
  // longer rows. Multiplying by 5 before dividing by 4 keeps the integer rounding small.
  h.Reserve(h.str().size() + (h.str().size() - rowStart) * 5 / 4 * rows + (64 << 10));
}

void writeEmpty(tpl::Html& h, tpl::Raw icon, std::string_view heading, std::string_view text) {
  h << R"(<div class="bg-white rounded-2xl border border-dashed border-gray-300 p-12 text-center"><div class="mx-auto mb-4 w-12 h-12 text-gray-400 flex items-center justify-center">)"_h
    << icon << R"(</div><h3 class="text-lg font-semibold text-gray-800">)"_h << heading
    << R"(</h3><p class="mt-2 text-sm text-gray-500">)"_h << text << "</p></div>"_h;
}

}  // namespace

// Keeps a reference to the item and the bare pointer cls, copying neither, so both must stay valid
// until the component has run.
tpl::Component OrderThumb(const models::OrderItem& it, const char* cls) {
  return [&it, cls](tpl::Html& h) {
    h << "<img"_h << attr("src", tpl::url("/additional_static/" + uri::PathEscape(it.Src))) << attr("alt", it.ImgName)
      << attr("class", cls) << R"( loading="lazy">)"_h;
  };
}

// The item is held by reference, but the class strings are owned: the pointer handed to OrderThumb
// points into this closure and lasts while it runs.
tpl::Component OrderItemCell(const models::OrderItem& it, std::string wholeIconClass, std::string imageClass) {
  return [&it, wholeIconClass = std::move(wholeIconClass), imageClass = std::move(imageClass)](tpl::Html& h) {
    // The size alone decides: a whole-round line shows the icon in place of a photo and a badge in
    // place of the size.
    const bool whole = it.Size == models::kBuyYourRound;
    h << R"(<div class="flex items-center gap-4 p-3 bg-gray-50 rounded-lg">)"_h;
    if (whole) h << c::BuyRoundIcon(wholeIconClass);
    else h << OrderThumb(it, imageClass.c_str());
    h << R"(<div class="text-sm text-gray-700"><p><span class="font-semibold">Image:</span> )"_h << it.ImgName
      << R"(</p><p><span class="font-semibold">Class:</span> )"_h << it.Event
      << R"(</p><p><span class="font-semibold">Product:</span> )"_h;
    if (whole)
      h << R"(<span class="inline-block px-2 py-0.5 text-xs font-semibold rounded-full bg-purple-100 text-purple-800">Full Round Package</span>)"_h;
    else h << it.Size;
    h << "</p></div></div>"_h;
  };
}

tpl::Component OrdersPage(std::vector<models::OrderSummary> orders, std::string currency,
                          std::set<std::string, std::less<>> lacking) {
  return [orders = std::move(orders), currency = std::move(currency), lacking = std::move(lacking)](tpl::Html& h) {
    // The id, hx-target and hx-select must name the same element, or a refresh would nest or lose
    // the list. As outerHTML replaces the element, the fresh copy brings the trigger along for the
    // next event. hx-disinherit stops the buttons inside from inheriting these attributes; with
    // the list's hx-select, a dialog's answer would be filtered down to nothing.
    h << R"(<div class="space-y-6"><div><h1 class="text-2xl font-bold text-gray-900">Active Orders</h1><p class="text-sm text-gray-500">Manage and track pending customer orders.</p></div>)"_h
      << R"(<div id="order-list-content" hx-disinherit="*" hx-get="/orders" hx-trigger="orderUpdated from:body" hx-target="#order-list-content" hx-select="#order-list-content" hx-swap="outerHTML" class="space-y-3">)"_h;
    if (orders.empty()) {
      writeEmpty(h, kBagIcon, "No active customer orders",
                 "When clients finalize checkout on viewing screens, their orders appear here in real time for "
                 "fulfillment.");
    }
    // The row's buttons differ only by the order's number: drawn once.
    const tpl::Stamp actions(h, [](std::string_view n) -> tpl::Component {
      // Because the block is drawn once for all rows, the number may only be inserted as text; a
      // branch on its value would come out the same in every row.
      return [n = std::string(n)](tpl::Html& h) {
        c::ButtonBase process;
        process.Text = "Process";
        process.Variant = "primary";
        h << c::LinkButton(process, "/orders/process/" + n)
          << HxGet("Combine", "outline", "combine", "/orders/combine-confirm/" + n, "text-blue-600")
          << HxGet("", "icon", "trash", "/orders/delete-confirm/" + n, "text-red-600");
      };
    });
    for (size_t i = 0; i < orders.size(); ++i) {
      const models::OrderSummary& o = orders[i];
      // Marks the start before anything of the row is written, so that growForRows can measure the
      // first row.
      const size_t rowStart = h.str().size();
      h << R"(<div class="bg-white rounded-xl border border-gray-200 p-4 flex flex-wrap items-center justify-between gap-4"><div class="flex flex-wrap items-center gap-6"><span class="font-semibold text-gray-900">)"_h
        << o.Name << R"(</span><span class="text-gray-700">)"_h << currency << o.OrderPrice
        << R"(</span><span class="text-sm text-gray-500">)"_h << static_cast<unsigned long>(o.ItemCount)
        << " items</span>"_h;
      // Any value other than 1 or 0 gets no badge.
      if (o.OrderPaid == 1)
        h << R"(<span class="px-2 py-0.5 text-xs font-semibold rounded-full bg-green-100 text-green-800">Paid</span>)"_h;
      else if (o.OrderPaid == 0)
        h << R"(<span class="px-2 py-0.5 text-xs font-semibold rounded-full bg-red-100 text-red-800">Unpaid</span>)"_h;
      if (!lacking.empty() && lacking.contains(o.Number))
        h << R"(<span class="missing-photos-mark px-2 py-0.5 text-xs font-semibold rounded-full bg-amber-100 text-amber-800">Photos missing from folder</span>)"_h;
      h << R"(</div><div class="flex items-center gap-2">)"_h;
      // Escaped here because the stamped block joins the number to its addresses as it comes.
      actions.Write(h, uri::SegmentEscape(o.Number));
      h << "</div></div>"_h;
      if (i == 0) growForRows(h, rowStart, orders.size());
    }
    h << "</div></div>"_h;
  };
}

tpl::Component OpenCartsPage(std::vector<models::OrderData> carts, std::string currency) {
  return [carts = std::move(carts), currency = std::move(currency)](tpl::Html& h) {
    h << R"(<div class="space-y-6"><div class="flex flex-wrap items-center justify-between gap-4"><div><h1 class="text-2xl font-bold text-gray-900">Open Carts</h1><p class="text-sm text-gray-500">View draft orders currently in customer carts.</p></div>)"_h;
    // The export button is offered only when there are carts. It stands outside open-carts-list,
    // so a refresh of the list doesn't redraw it.
    if (!carts.empty()) {
      c::ButtonBase exp;
      exp.Text = "Export for Website";
      exp.Variant = "primary";
      h << c::LinkButton(exp, "/orders/open-carts/export");
    }
    h << R"(</div><div id="open-carts-list" hx-disinherit="*" hx-get="/orders/open-carts" hx-trigger="orderUpdated from:body" hx-target="#open-carts-list" hx-select="#open-carts-list" hx-swap="outerHTML" class="space-y-3">)"_h;
    if (carts.empty())
      writeEmpty(h, kClockIcon, "No open customer carts",
                 "Carts currently being edited by clients on viewing tablets will appear here live.");
    for (const auto& o : carts) {
      const size_t rowStart = h.str().size();
      // Each row keeps its own expanded flag in the browser. A refresh replaces the rows, so they
      // come back folded.
      h << R"(<div x-data="{ expanded: false }" hx-disinherit="hx-select" class="bg-white rounded-xl border border-gray-200"><div @click="expanded = !expanded" class="p-4 flex flex-wrap items-center justify-between gap-4 cursor-pointer"><div class="flex flex-wrap gap-6 text-sm text-gray-700"><span><span class="font-semibold">Client:</span> )"_h
        << o.Name << R"(</span><span><span class="font-semibold">Items:</span> )"_h
        << static_cast<unsigned long>(o.Items.size()) << R"(</span><span><span class="font-semibold">Order:</span> )"_h
        << o.Number << R"(</span><span>Last active: )"_h << timefmt::Strftime(o.TimeOrderPlaced, "%H:%M:%S")
        << R"(</span></div><span class="w-8 h-8 rounded-full bg-gray-100 flex items-center justify-center transition-transform" :class="expanded ? 'rotate-180' : ''"><svg class="w-4 h-4" fill="none" stroke="currentColor" stroke-width="2" viewBox="0 0 24 24" aria-hidden="true"><path stroke-linecap="round" stroke-linejoin="round" d="M6 9l6 6 6-6"/></svg></span></div><div x-show="expanded" x-collapse x-cloak class="border-t border-gray-200 p-4">)"_h
        << OrderDetails(o.Number, o.Items, o.OrderPrice, currency) << "</div></div>"_h;
      // Comparing addresses finds the first cart without a counter; it works because o is a
      // reference into carts, where a copy would never match.
      if (&o == &carts.front()) growForRows(h, rowStart, carts.size());
    }
    h << "</div></div>"_h;
  };
}

tpl::Component orderDetailsCollageGroup(std::vector<models::OrderItem> items, std::string currency) {
  return [items = std::move(items), currency = std::move(currency)](tpl::Html& h) {
    h << R"(<div class="p-3 mb-3 bg-purple-50 rounded-lg border border-purple-100"><div class="flex flex-wrap gap-2 mb-2">)"_h;
    for (const auto& it : items) h << OrderThumb(it, "w-12 h-12 object-cover rounded");
    h << R"(</div><div class="text-sm text-gray-700"><p><span class="font-semibold">Collage:</span> )"_h
      << c::collageGroupName(items) << R"(</p><p><span class="font-semibold">Price:</span> )"_h << currency
      << fmt::format("{:.2f}", c::collageGroupPrice(items)) << R"(</p><p><span class="font-semibold">Images:</span>)"_h;
    // The label before this ends without a blank, since writeNames puts one before each name.
    writeNames(h, items);
    h << "</p></div></div>"_h;
  };
}

// The total shown is the price passed in, not a sum over the items, so the caller must keep the
// two in step.
tpl::Component OrderDetails(std::string number, std::vector<models::OrderItem> items, std::string price,
                            std::string currency) {
  return [number = std::move(number), items = std::move(items), price = std::move(price),
          currency = std::move(currency)](tpl::Html& h) {
    h << R"(<div class="space-y-4">)"_h;
    if (items.empty()) {
      h << R"(<p class="text-sm text-gray-500">No items found for this order.</p>)"_h;
    } else {
      // The ids fix the order in which the collages appear, and the groups are looked up by id.
      // Both must come from the same items, so that each id finds its group.
      const auto ids = c::orderedCollageGroupIDs(items);
      if (!ids.empty()) {
        const auto groups = c::groupCollageItems(items);
        for (const auto& id : ids) h << orderDetailsCollageGroup(groups.at(id), currency);
      }
      h << R"(<div class="grid grid-cols-1 md:grid-cols-2 gap-4">)"_h;
      for (const auto& it : items) {
        // Lines of a collage were drawn with their group above; without this they would appear
        // twice.
        if (!it.Collage.empty()) continue;
        h << OrderItemCell(it, "w-20 h-20", "w-20 h-20 object-cover rounded");
      }
      h << "</div>"_h;
    }
    // Escaped once for both addresses below.
    const std::string n = uri::SegmentEscape(number);
    c::HxButtonProps send;
    send.Base.Text = "Send to Orders";
    send.Base.Variant = "primary";
    send.Method = "POST";
    send.URL = "/orders/send-to-orders/" + n;
    send.LoadingText = "Sending...";
    h << R"(<div class="flex flex-wrap items-center justify-between gap-4 pt-2"><p class="font-semibold text-gray-900">Total:)"_h
      << currency << price << R"(</p><div class="flex items-center gap-2">)"_h << c::HxButton(std::move(send))
      << HxGet("Delete", "destructive", "trash", "/orders/delete-confirm/" + n) << "</div></div></div>"_h;
  };
}

}  // namespace brl::orders
