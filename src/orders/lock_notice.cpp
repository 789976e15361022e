/*
 * Writes a note naming who holds an order, with a button that posts the release and has the answer
 * swapped in for the note itself.
 */
#include "orders/lock_notice.h"

#include "common/uri_escape.h"
#include "templates/components/buttons.h"
#include "templates/page_names.h"

namespace brl::orders {

using namespace tpl::page_names;

tpl::Component OrderLockNotice(std::string number, std::string holder, std::string viewer) {
  return [number = std::move(number), holder = std::move(holder), viewer = std::move(viewer)](tpl::Html& h) {
    // A free order puts no element with the id order-lock on the page at all.
    if (holder.empty()) return;
    // An empty viewer can't match here, because an empty holder has already returned.
    const bool mine = holder == viewer;
    h << R"(<div id="order-lock" class="mb-6 flex flex-wrap items-center justify-between gap-4 p-4 rounded-xl border border-amber-200 bg-amber-50 text-amber-900")"_h
      << attr("data-holder", holder) << "><p class=\"text-sm font-medium\">"_h;
    if (mine) h << "You are processing this order. Release it to let another staff member take it or combine it."_h;
    else
      h << "This order is being processed by <strong>"_h << holder
        << "</strong>. Release it to take it over or to combine it."_h;
    c::HxButtonProps release;
    release.Base.Text = "Release";
    release.Base.Variant = "outline";
    release.Base.Type = "button";
    release.Method = "POST";
    release.URL = "/orders/unassign/" + uri::SegmentEscape(number);
    // The empty answer replaces the note: the order is free.
    release.Target = "#order-lock";
    // With innerHTML an empty answer would leave the coloured box standing; outerHTML takes the
    // div away with its text.
    release.Swap = "outerHTML";
    h << "</p>"_h << c::HxButton(std::move(release)) << "</div>"_h;
  };
}

}  // namespace brl::orders
