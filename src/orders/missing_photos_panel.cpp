/*
 * Lists the photos an order's folder lacks, each with its reason, above a button that posts for
 * another copy and swaps the answer in for the whole panel.
 */
#include "orders/missing_photos_panel.h"

#include "common/uri_escape.h"

#include "templates/components/buttons.h"
#include "templates/page_helpers.h"
#include "templates/page_names.h"

namespace brl::orders {

using namespace tpl::page_names;

tpl::Component MissingPhotosPanel(std::string number, std::vector<services::MissingPhoto> missing) {
  return [number = std::move(number), missing = std::move(missing)](tpl::Html& h) {
    // The wrapper is written even with nothing missing, so the id stays on the page.
    h << R"(<div id="missing-photos">)"_h;
    if (!missing.empty()) {
      h << R"(<div class="bg-red-50 border border-red-200 rounded-2xl p-4 mb-6 space-y-3" role="alert"><p class="font-semibold text-red-800">)"_h
        << (missing.size() == 1 ? std::string("1 photo is missing from this order's folder")
                                : std::to_string(missing.size()) + " photos are missing from this order's folder")
        << R"(</p><ul class="text-sm text-red-700 space-y-1">)"_h;
      for (const auto& m : missing)
        h << R"(<li><span class="font-medium break-all">)"_h << m.Name << "</span>: "_h << m.Reason << "</li>"_h;
      h << "</ul>"_h;
      c::HxButtonProps copy;
      copy.Base.Text = "Copy missing photos again";
      copy.Base.Variant = "outline";
      copy.Base.Type = "button";
      copy.Method = "POST";
      copy.URL = "/orders/copy-missing/" + uri::SegmentEscape(number);
      copy.Target = "#missing-photos";
      // The wrapper is replaced too, so an answer that is this panel again doesn't nest a second
      // element with the same id, and the button's target still exists afterwards.
      copy.Swap = "outerHTML";
      copy.LoadingText = "Copying...";
      h << c::HxButton(std::move(copy)) << "</div>"_h;
    }
    h << "</div>"_h;
  };
}

}  // namespace brl::orders
