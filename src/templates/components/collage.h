#pragma once
// Collage groups among an order's lines, shared by the cart and the order pages.
#include <map>
#include <string>
#include <vector>

#include "models/order.h"

namespace brl::tpl::components {

// The distinct non-empty group keys in the order of their first line.
std::vector<std::string> orderedCollageGroupIDs(const std::vector<models::OrderItem>& lines);
// The lines of each group, in line order.
std::map<std::string, std::vector<models::OrderItem>> groupCollageItems(const std::vector<models::OrderItem>& lines);
// The collage name of the first member; empty without members.
std::string collageGroupName(const std::vector<models::OrderItem>& members);
// The sum of the members' prices.
double collageGroupPrice(const std::vector<models::OrderItem>& members);

}  // namespace brl::tpl::components
