#pragma once
// The icon registry: 24x24 stroke drawings framed by one standard svg.
#include <string>
#include <string_view>

#include "templates/html.h"

namespace brl::tpl::components {

// The framed icon for a registered name (exact match), else DefaultIcon().
Component GetIcon(std::string_view name);
// The standard frame around a drawing: 16 px by its classes, 24 px where no
// utility sheet is loaded (the tablet pages).
Component IconWrapper(Component icon);
// Placeholder for names the registry lacks.
Component DefaultIcon();
// The coloured photo-stack illustration of the whole-session product.
Component BuyRoundIcon(std::string cls);

// The bare drawing of a registered icon (no frame), else an empty component.
Component IconDrawing(std::string_view name);

}  // namespace brl::tpl::components
