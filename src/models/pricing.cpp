/*
 * Converts pricing tables, their tiers and collages to JSON, and tier lists to and from their
 * stored text. One field table drives both the writing and the reading of a tier, so the two
 * directions share their keys. A missing list is kept apart from an empty one: it is written as
 * null, and reading reports it through hasList.
 */
#include "models/pricing.h"

#include "models/json_read.h"

namespace brl::models {

namespace {

// A tier as the tier list stores it.
constexpr jsonread::Field<Price> kPriceFields[] = {
    {"id", &Price::ID},
    {"pricing_table_id", &Price::PricingTableID},
    {"name", &Price::Name},
    {"from_quantity", &Price::FromQuantity},
    {"to_quantity", &Price::ToQuantity},
    {"total_price", &Price::TotalPrice},
    {"date_created", &Price::DateCreated},
};

}  // namespace

js::ordered_json ToJson(const Price& p) { return jsonread::WriteFields(p, kPriceFields); }

js::ordered_json ToJson(const PricingTable& t) {
  js::ordered_json j = js::ordered_json::object();
  j["id"] = t.ID;
  j["name"] = t.Name;
  j["description"] = t.Description;
  // Null needs both an empty list and a cleared flag; tiers that are present are written whatever
  // the flag says.
  if (t.PricingData.empty() && !t.HasPricingData) {
    j["pricing_data"] = nullptr;
  } else {
    js::ordered_json arr = js::ordered_json::array();
    for (const auto& p : t.PricingData) arr.push_back(ToJson(p));
    j["pricing_data"] = std::move(arr);
  }
  j["date_created"] = timefmt::FormatRFC3339(t.DateCreated);
  return j;
}

js::ordered_json ToJson(const Collage& c) {
  js::ordered_json j = js::ordered_json::object();
  j["id"] = c.ID;
  j["name"] = c.Name;
  j["amount"] = c.Amount;
  j["template"] = c.Template;
  j["price"] = c.Price;
  j["date_created"] = timefmt::FormatRFC3339(c.DateCreated);
  return j;
}

Result<std::string> EncodePrices(const std::vector<Price>& tiers, bool hasList) {
  if (tiers.empty() && !hasList) return std::string("null");
  js::ordered_json arr = js::ordered_json::array();
  for (const auto& p : tiers) arr.push_back(ToJson(p));
  return js::Dump(arr);
}

std::vector<Price> DecodePrices(std::string_view text, bool* hasList) {
  // Cleared first, so every early return reports no list; it is set only once the last element has
  // decoded.
  if (hasList) *hasList = false;
  auto j = js::Parse(text);
  if (!j || !j->is_array()) return {};
  std::vector<Price> out;
  for (const auto& e : *j) {
    Price p;
    // A null element keeps its place as a default tier: [null] gives one Price of zeros.
    if (!e.is_null()) {
      if (!e.is_object()) return {};
      // One bad element drops the tiers already read, so no caller gets part of a list.
      if (!jsonread::ReadFields(e, p, kPriceFields)) return {};
    }
    out.push_back(std::move(p));
  }
  if (hasList) *hasList = true;
  return out;
}

}  // namespace brl::models
