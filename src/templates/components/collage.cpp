/*
 * Sorts order lines into collage groups by their Collage key and derives a group's name and price
 * from its members. Lines with an empty key belong to no group.
 */
#include "templates/components/collage.h"

#include <algorithm>

namespace brl::tpl::components {

// The map from groupCollageItems iterates in key order; this list keeps line order. Keys B, A,
// empty, B give B, A.
std::vector<std::string> orderedCollageGroupIDs(const std::vector<models::OrderItem>& lines) {
  std::vector<std::string> ids;
  for (const auto& l : lines)
    if (!l.Collage.empty() && std::find(ids.begin(), ids.end(), l.Collage) == ids.end()) ids.push_back(l.Collage);
  return ids;
}

std::map<std::string, std::vector<models::OrderItem>> groupCollageItems(const std::vector<models::OrderItem>& lines) {
  std::map<std::string, std::vector<models::OrderItem>> groups;
  for (const auto& l : lines)
    if (!l.Collage.empty()) groups[l.Collage].push_back(l);
  return groups;
}

std::string collageGroupName(const std::vector<models::OrderItem>& members) {
  return members.empty() ? std::string() : members.front().CollageName;
}

double collageGroupPrice(const std::vector<models::OrderItem>& members) {
  double sum = 0;
  for (const auto& m : members) sum += m.Price;
  return sum;
}

}  // namespace brl::tpl::components
