#pragma once
// Help bubbles shown beside a trigger on hover or keyboard focus (CSS only).
#include <string>

#include "templates/html.h"

namespace brl::tpl::components {

// "top", "bottom", "left", "right"; anything else is "top".
using TooltipPosition = std::string;

struct TooltipProps {
  std::string Text;
  TooltipPosition Position;
  std::string Width;  // "w-52" when empty
  std::string Class;
};

Component defaultHelpIcon();
Component TooltipWithTrigger(TooltipProps props, Component trigger);
Component Tooltip(TooltipProps props);

}  // namespace brl::tpl::components
