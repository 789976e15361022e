/*
 * Renders a value above its label in a centred card; both texts are moved into the closure, so the
 * component can be written after the caller's strings are gone.
 */
#include "templates/components/stat_card.h"

namespace brl::tpl::components {

Component StatCard(std::string value, std::string label) {
  return [value = std::move(value), label = std::move(label)](Html& h) {
    h << R"~(<div class="bg-white rounded-2xl p-8 shadow-sm border border-gray-100 flex flex-col items-center justify-center text-center"><div class="text-3xl font-extrabold text-green-600 mb-1">)~"_h
      << value << R"~(</div><div class="text-gray-500 font-bold uppercase tracking-wider text-xs">)~"_h << label
      << "</div></div>"_h;
  };
}

}  // namespace brl::tpl::components
