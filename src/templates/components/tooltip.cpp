/*
 * Wraps a trigger in a span and adds a text bubble that CSS alone shows on hover or keyboard
 * focus, with no script. TooltipWithTrigger accepts any component as trigger; Tooltip supplies the
 * small help icon.
 */
#include "templates/components/tooltip.h"

#include "templates/components/icons.h"

namespace brl::tpl::components {

namespace {

// Class lists for the bubble and its arrow. Both point at string literals, so the struct can be
// copied freely.
struct Placement {
  const char* bubble;
  const char* arrow;
};

// The two lists belong together. For "bottom" the bubble hangs below the trigger, and the arrow
// sits on the bubble's upper edge with only its bottom border coloured, which draws a triangle
// pointing up at the trigger.
Placement placementOf(const std::string& pos) {
  if (pos == "bottom")
    return {
        "top-full left-1/2 -translate-x-1/2 mt-2",
        "bottom-full left-1/2 -translate-x-1/2 border-b-gray-900 border-x-transparent border-t-transparent border-[5px]"};
  if (pos == "left")
    return {
        "right-full top-1/2 -translate-y-1/2 mr-2",
        "left-full top-1/2 -translate-y-1/2 border-l-gray-900 border-y-transparent border-r-transparent border-[5px]"};
  if (pos == "right")
    return {
        "left-full top-1/2 -translate-y-1/2 ml-2",
        "right-full top-1/2 -translate-y-1/2 border-r-gray-900 border-y-transparent border-l-transparent border-[5px]"};
  // Any other position, including an empty one, places the bubble on top.
  return {
      "bottom-full left-1/2 -translate-x-1/2 mb-2",
      "top-full left-1/2 -translate-x-1/2 border-t-gray-900 border-x-transparent border-b-transparent border-[5px]"};
}

}  // namespace

// The tabindex makes the icon focusable, which lets keyboard users open the bubble.
Component defaultHelpIcon() {
  return [](Html& h) {
    h << R"~(<span class="inline-flex items-center justify-center w-4 h-4 rounded-full text-gray-400 hover:text-gray-600 hover:bg-gray-100 transition-colors focus:outline-none focus:ring-1 focus:ring-gray-400 cursor-help" tabindex="0" role="button" aria-label="More information">)~"_h
      << R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" class="w-3.5 h-3.5 shrink-0">)~"_h
      << IconDrawing("info") << "</svg></span>"_h;
  };
}

Component TooltipWithTrigger(TooltipProps p, Component trigger) {
  return [p = std::move(p), trigger = std::move(trigger)](Html& h) {
    // The class group is what the group-hover and group-focus-within rules of the bubble refer to;
    // without it the bubble would stay invisible.
    std::string outer = "relative inline-flex items-center group";
    if (!p.Class.empty()) outer += " " + p.Class;
    Placement pl = placementOf(p.Position);
    std::string bubble =
        "absolute z-50 pointer-events-none invisible opacity-0 scale-95 group-hover:visible group-hover:opacity-100 group-hover:scale-100 group-focus-within:visible group-focus-within:opacity-100 group-focus-within:scale-100 transition-all duration-150 ease-out";
    bubble += ' ';
    bubble += pl.bubble;
    bubble += ' ';
    // An empty Width means w-52; any other text is used as the class itself.
    bubble += p.Width.empty() ? std::string("w-52") : p.Width;
    // Trigger and bubble must share the outer span, since hover and focus are watched there and
    // the bubble is positioned relative to it.
    h << "<span"_h << attr("class", outer) << ">"_h << trigger << "<span role=\"tooltip\""_h << attr("class", bubble)
      << R"~(><span class="relative block bg-gray-900 text-white text-xs font-normal rounded-lg px-2.5 py-1.5 shadow-xl text-center leading-relaxed">)~"_h
      << p.Text << " <span"_h << attr("class", std::string("absolute w-0 h-0 border-solid ") + pl.arrow)
      << "></span></span></span></span>"_h;
  };
}

Component Tooltip(TooltipProps p) { return TooltipWithTrigger(std::move(p), defaultHelpIcon()); }

}  // namespace brl::tpl::components
