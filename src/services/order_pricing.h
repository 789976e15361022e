#pragma once
// The one price rule of the shop, shared by the tablet cart and the back office.
#include <cstdint>
#include <source_location>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "models/order.h"
#include "models/pricing.h"

namespace brl::services {

// The tiers that apply: those of the pricing table (ids copied as 0, the
// table id set, no creation time), else every row of the legacy prices table.
// Never fails: an unreadable table falls back, an unreadable legacy table gives none.
std::vector<models::Price> resolvePrices(int64_t pricingTableID, const db::DB& db);

// Writes each priced line's unit price (the tier with the largest
// from-quantity not above the count of its size; the first of equals) and
// returns the unrounded total. Collage members and whole-session lines keep
// their stored price; a line without a size, or a size no tier applies to, costs 0.
double CalculateOrderPrice(std::vector<models::OrderItem>& items, int64_t pricingTableID, const db::DB& db);
// The same rule over a tier list already resolved.
double CalculateOrderPrice(std::vector<models::OrderItem>& items, const std::vector<models::Price>& tiers);

// A line whose price is its own (a collage member or a whole session).
bool IsFixedPrice(const models::OrderItem& item);

// For a caller whose answer goes on without the new price (the lines were
// written already): a failed write of the price is logged with the order's
// number and the caller's place, not answered.
void LogIfRepriceFailed(const Status& st, std::string_view number,
                        std::source_location loc = std::source_location::current());

}  // namespace brl::services
