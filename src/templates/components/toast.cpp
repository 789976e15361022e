/*
 * Writes a hidden notice that waits for the notify event on window, takes success and message from
 * its detail and shows them for 4000 milliseconds. The success flag picks green or red, and x-text
 * inserts the message as plain text, not as HTML.
 */
#include "templates/components/toast.h"

namespace brl::tpl::components {

Component Toast() {
  return [](Html& h) {
    // One pending hide timer per page: a newer notice cancels the older timer.
    h << "<div"_h << attr("x-data", "{ show: false, success: true, message: '' }")
      << attr("@notify.window",
              "success = $event.detail.success; message = $event.detail.message; show = true; "
              "clearTimeout(window.__toastTimeout); window.__toastTimeout = setTimeout(() => { show = false }, 4000)")
      << " x-show=\"show\" x-transition x-cloak"_h
      << " class=\"fixed top-6 left-1/2 -translate-x-1/2 z-[1000] px-6 py-4 rounded-xl shadow-lg font-medium text-white mt-4\""_h
      << attr(":class", "success ? 'bg-green-600 border-green-300' : 'bg-red-600 border border-red-700'")
      << " x-text=\"message\"></div>"_h;
  };
}

}  // namespace brl::tpl::components
