/*
 * Draws the order processing screen: a form with the price and the action buttons, then the
 * collage groups, then the items that belong to no collage. The builders return components,
 * lambdas that write their HTML when streamed, so what they capture must still be alive at that
 * moment. ProcessOrderPage wraps ProcessOrderContent for a full page load, while the content alone
 * is what in-page answers swap in for #process-order-page. The field names "price" and
 * "item_{index}_size" are a contract with the handlers, which match sizes to items by position.
 */
#include <fmt/format.h>

#include <set>

#include "common/uri_escape.h"
#include "orders/pages.h"
#include "templates/components/buttons.h"
#include "templates/components/collage.h"
#include "templates/components/collage_picker.h"
#include "templates/components/icons.h"
#include "templates/components/text_box.h"
#include "templates/page_helpers.h"
#include "templates/page_names.h"

namespace brl::orders {

using namespace tpl::page_names;

namespace {

// Target and swap may stay blank: the two completing buttons leave them out, because their handler
// answers with a redirect and has no fragment to place.
c::HxButtonProps Hx(std::string text, std::string variant, std::string icon, std::string method, std::string url,
                    std::string target = "", std::string swap = "") {
  c::HxButtonProps p;
  p.Base.Text = std::move(text);
  p.Base.Variant = std::move(variant);
  p.Base.Icon = std::move(icon);
  p.Method = std::move(method);
  p.URL = std::move(url);
  p.Target = std::move(target);
  p.Swap = std::move(swap);
  return p;
}

// Captures its arguments by reference, so the component must be streamed while the caller's values
// live; ProcessOrderContent streams it in the same expression that makes it. The index must be the
// item's position in the order's full list, since the size field and the delete link both carry it
// back to the server.
tpl::Component ItemRow(const std::string& number, size_t index, const models::OrderItem& it,
                       const std::vector<std::string>& sizes, const std::string& currency) {
  return [&number, index, &it, &sizes, &currency](tpl::Html& h) {
    // A line for the whole round has an icon instead of a thumbnail and a fixed price text instead
    // of a size choice. It therefore posts no size field, and saving the form leaves its size as
    // it was.
    const bool whole = it.Size == models::kBuyYourRound;
    const std::string n = uri::SegmentEscape(number);
    h << "<div"_h << attr("id", fmt::format("item-{}", index))
      << R"( class="flex flex-wrap items-center gap-4 p-4 bg-white border border-gray-200 rounded-xl">)"_h;
    if (whole) h << c::BuyRoundIcon("w-20 h-20");
    else h << OrderThumb(it, "w-20 h-20 object-cover rounded");
    h << R"(<div class="flex-1 grid grid-cols-1 md:grid-cols-3 gap-4 text-sm"><div><p class="text-xs text-gray-500 uppercase">Name</p><p class="font-medium text-gray-900 break-all">)"_h
      << it.ImgName
      << R"(</p></div><div><p class="text-xs text-gray-500 uppercase">Folder</p><p class="text-gray-700">)"_h
      << it.Event << R"(</p></div><div><p class="text-xs text-gray-500 uppercase">Product</p>)"_h;
    if (whole) {
      h << R"(<p class="text-gray-700">)"_h << fmt::format("Full Round Package ({}{:.2f})", currency, it.Price)
        << "</p>"_h;
    } else {
      // A change posts straight away. htmx sends the values of the enclosing form with a POST, so
      // choices made in the other rows travel along and are stored in the same step.
      h << "<select"_h << attr("name", fmt::format("item_{}_size", index))
        << attr("hx-post", "/orders/recalculate/" + n)
        << R"( hx-trigger="change" hx-target="#process-order-page" hx-swap="outerHTML" class="mt-1 block w-full rounded-lg border border-gray-300 px-3 py-2 text-sm"><option value="">Select Size</option>)"_h;
      // When the item's size is not among the options, none is marked and the browser shows
      // "Select Size". Its value is empty, which the handlers read as "keep the stored size", so
      // an old size survives a save.
      for (const auto& s : sizes)
        h << "<option"_h << attr("value", s) << flag("selected", s == it.Size) << ">"_h << s << "</option>"_h;
      h << "</select>"_h;
    }
    auto del = Hx("Delete", "outline", "trash", "GET", fmt::format("/orders/item-delete-confirm/{}/{}", n, index),
                  "#modal-container", "innerHTML");
    // The row sits inside the edit form, where HTML lets a button submit the form unless its type
    // says otherwise.
    del.Base.Type = "button";
    h << "</div></div>"_h << c::HxButton(std::move(del)) << "</div>"_h;
  };
}

}  // namespace

// Matches the stored payment method exactly; anything else, an empty method included, falls
// through to "Mark Unpaid". The label goes on the button of a paid order, and pressing that button
// takes the payment back.
std::string paidButtonLabel(std::string_view method) {
  if (method == "card") return "Paid Card";
  if (method == "cash") return "Paid Cash";
  return "Mark Unpaid";
}

// Price tiers may repeat a size name, but the size list should show it once. The set only answers
// whether a name was seen, while the vector keeps the order of first appearance: A, B, A, C gives
// A, B, C.
std::vector<std::string> uniqueSizes(const std::vector<models::Price>& tiers) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& t : tiers)
    if (seen.insert(t.Name).second) out.push_back(t.Name);
  return out;
}

// Takes its arguments by value and moves them into the lambda, so unlike ItemRow the component can
// outlive the caller's data.
tpl::Component ProcessOrderCollageGroupRow(std::string number, std::string groupID,
                                           std::vector<models::OrderItem> items, std::string currency) {
  return [number = std::move(number), groupID = std::move(groupID), items = std::move(items),
          currency = std::move(currency)](tpl::Html& h) {
    h << "<div"_h << attr("id", "collage-group-" + groupID)
      << R"( class="p-4 bg-purple-50 border border-purple-100 rounded-xl flex flex-wrap items-center gap-4"><div class="flex flex-wrap gap-2">)"_h;
    for (const auto& it : items) h << OrderThumb(it, "w-12 h-12 object-cover rounded");
    h << R"(</div><div class="flex-1 grid grid-cols-1 md:grid-cols-4 gap-4 text-sm"><div><p class="text-xs text-gray-500 uppercase">Collage</p><p class="font-medium text-gray-900">)"_h
      << c::collageGroupName(items)
      << R"(</p></div><div><p class="text-xs text-gray-500 uppercase">Images</p><p class="text-gray-700">)"_h
      << static_cast<unsigned long>(items.size())
      << R"(</p></div><div><p class="text-xs text-gray-500 uppercase">Price</p><p class="text-gray-700">)"_h << currency
      << fmt::format("{:.2f}", c::collageGroupPrice(items))
      << R"(</p></div><div><p class="text-xs text-gray-500 uppercase">Images:</p><p class="text-gray-700 break-all">)"_h;
    // The comma goes before every name but the first, so two images read "a.jpg, b.jpg".
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) h << ","_h;
      h << " "_h << items[i].ImgName;
    }
    // Removing a group changes the order's total and puts its images back among the loose items,
    // so the answer replaces the whole content and not just this row.
    auto rm = Hx("Remove", "outline", "trash", "POST",
                 "/orders/collage/remove/" + uri::SegmentEscape(number) + "/" + uri::SegmentEscape(groupID),
                 "#process-order-page", "outerHTML");
    rm.Base.Type = "button";
    h << "</p></div></div>"_h << c::HxButton(std::move(rm)) << "</div>"_h;
  };
}

// The tiers are reduced to size names when the component is built, not when it is drawn, so the
// lambda keeps only the names. Submitting the form saves the price as typed together with the
// sizes.
tpl::Component ProcessOrderContent(models::OrderData order, std::vector<models::Price> tiers, std::string currency) {
  return [o = std::move(order), sizes = uniqueSizes(tiers), currency = std::move(currency)](tpl::Html& h) {
    const std::string n = uri::SegmentEscape(o.Number);
    h << R"(<div id="process-order-page" class="space-y-6"><form)"_h << attr("hx-post", "/orders/edit/" + n)
      << R"( hx-target="body" class="space-y-6"><div class="bg-white rounded-2xl border border-gray-200 p-6 space-y-6"><div class="flex flex-wrap items-start justify-between gap-4"><div><h2 class="text-2xl font-bold text-gray-900">)"_h
      << o.Name
      << R"(</h2><p class="text-xs text-gray-500 uppercase tracking-wider">Order Name</p></div><div class="text-right"><p class="text-lg font-semibold text-gray-900">)"_h
      << o.Number
      << R"(</p><p class="text-xs text-gray-500 uppercase tracking-wider">Transaction ID</p></div></div><div><p class="text-sm font-semibold text-gray-700 mb-1">Price</p><div class="flex items-center gap-2">)"_h;
    if (!currency.empty()) h << R"(<span class="text-lg font-semibold text-gray-700">)"_h << currency << "</span>"_h;
    c::TextBoxProps price;
    price.Name = "price";
    price.Value = o.OrderPrice;
    price.Base.Placeholder = "Enter Price";
    h << c::TextBox(std::move(price)) << R"(</div></div><div class="flex flex-wrap items-center gap-3">)"_h;
    h << c::HxButton(
        Hx("Add Collage", "outline", "plus", "GET", "/orders/collage/pick/" + n, "#modal-container", "innerHTML"));
    c::ButtonProps save;
    save.Base.Text = "Save Price";
    save.Base.Variant = "outline";
    save.Type = "submit";
    h << c::Button(std::move(save));
    // A paid order gets a direct toggle: 1 - 1 makes the link end in "?paid=0". An unpaid one
    // opens a dialog instead, because a payment method has to be chosen first. The primary style
    // moves with the state, from taking payment to completing the order.
    if (o.OrderPaid == 1) {
      h << c::HxButton(Hx(paidButtonLabel(o.PaymentMethod), "secondary", "", "POST",
                          fmt::format("/orders/pay/{}?paid={}", n, 1 - o.OrderPaid), "#process-order-page",
                          "outerHTML"))
        << c::HxButton(Hx("Complete Order", "primary", "check", "POST", "/orders/complete/" + n));
    } else {
      h << c::HxButton(
               Hx("Take Payment", "primary", "", "GET", "/orders/pay-confirm/" + n, "#modal-container", "innerHTML"))
        << c::HxButton(Hx("Complete", "secondary", "", "POST", "/orders/complete/" + n));
    }
    h << c::HxButton(
        Hx("Delete", "destructive", "trash", "GET", "/orders/delete-confirm/" + n, "#modal-container", "innerHTML"));
    h << R"(</div></div><hr class="border-gray-200"><div class="space-y-3">)"_h;
    // The ids give the drawing order and the map gives the members. Both must come from the same
    // item list, because at() throws on an id the map lacks.
    const auto ids = c::orderedCollageGroupIDs(o.Items);
    if (!ids.empty()) {
      const auto groups = c::groupCollageItems(o.Items);
      for (const auto& id : ids) h << ProcessOrderCollageGroupRow(o.Number, id, groups.at(id), currency);
    }
    // Collage members are skipped but still counted. With items 0 and 2 loose and item 1 in a
    // collage, the rows are numbered 0 and 2, which are the positions the handlers expect.
    for (size_t i = 0; i < o.Items.size(); ++i)
      if (o.Items[i].Collage.empty()) h << ItemRow(o.Number, i, o.Items[i], sizes, currency);
    h << "</div></form></div>"_h;
  };
}

// The picker scripts and the notice are written before the content element, so they stay on the
// page when an in-page answer replaces that element. The notice may be an empty component and is
// then left out.
tpl::Component ProcessOrderPage(models::OrderData order, std::vector<models::Price> tiers, std::string currency,
                                tpl::Component notice) {
  return [content = ProcessOrderContent(std::move(order), std::move(tiers), std::move(currency)),
          notice = std::move(notice)](tpl::Html& h) {
    h << c::CollagePickerScripts();
    if (notice) h << notice;
    h << content;
  };
}

}  // namespace brl::orders
