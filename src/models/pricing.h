#pragma once
// Pricing tables with their quantity tiers, and collage products.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/timefmt.h"

namespace brl::models {

// One quantity tier of a product size; also one row of the legacy prices table.
// Tier JSON keys: "id", "pricing_table_id", "name", "from_quantity",
// "to_quantity", "total_price", "date_created".
struct Price {
  int64_t ID = 0;
  int64_t PricingTableID = 0;
  std::string Name;  // the product size
  int64_t FromQuantity = 0;
  int64_t ToQuantity = 0;
  double TotalPrice = 0;  // price per photo in this tier
  timefmt::Time DateCreated;

  bool operator==(const Price&) const = default;
};

struct PricingTable {
  int64_t ID = 0;
  std::string Name;
  std::string Description;
  std::vector<Price> PricingData;
  // False while the table has no tier list at all: an empty list is then
  // stored as the JSON literal null (a new table), otherwise as "[]".
  bool HasPricingData = false;
  timefmt::Time DateCreated;
};

struct Collage {
  int64_t ID = 0;
  std::string Name;
  int64_t Amount = 0;  // number of photos the collage takes
  std::string Template;
  double Price = 0;  // price of the whole collage
  timefmt::Time DateCreated;
};

js::ordered_json ToJson(const Price& p);
js::ordered_json ToJson(const PricingTable& t);  // keys id, name, description, pricing_data, date_created
js::ordered_json ToJson(const Collage& c);       // keys = column names

// The stored text of a tier list: a JSON array, or null when hasList is false
// and the list is empty. A price that is not a finite number fails.
Result<std::string> EncodePrices(const std::vector<Price>& tiers, bool hasList = true);
// Reads a stored tier list. Anything that does not decode completely as an
// array of tiers (wrong type anywhere, a date that is not RFC 3339) gives an
// empty list; hasList tells whether the text held a list at all.
std::vector<Price> DecodePrices(std::string_view text, bool* hasList = nullptr);

}  // namespace brl::models
