#pragma once
// The processing page's note on who holds the order, with its release.
#include <string>

#include "templates/html.h"

namespace brl::orders {

// Nothing when the order is free; else who holds it ("You" for the viewer)
// and a "Release" that frees it for everyone.
tpl::Component OrderLockNotice(std::string number, std::string holder, std::string viewer);

}  // namespace brl::orders
