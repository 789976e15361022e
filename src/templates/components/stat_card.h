#pragma once
#include <string>

#include "templates/html.h"

namespace brl::tpl::components {

// A white card with one large green figure over an upper-case caption.
Component StatCard(std::string value, std::string label);

}  // namespace brl::tpl::components
