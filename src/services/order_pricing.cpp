/*
 * Prices an order's lines from quantity tiers and returns the order's total. Lines are counted per
 * size, that count picks one tier for the size, and the tier's price is written back into the
 * lines. Fixed-price lines keep their price and are added as they are.
 */
#include "services/order_pricing.h"

#include <map>
#include <optional>
#include <string>

#include "logging/log.h"
#include "repo/pricing_repo.h"

namespace brl::services {

using models::OrderItem;
using models::Price;

std::vector<Price> resolvePrices(int64_t pricingTableID, const db::DB& db) {
  std::vector<Price> out;
  if (pricingTableID > 0) {
    if (auto t = repo::PricingTableRepo(db).GetByID(pricingTableID)) {
      for (const auto& p : t->PricingData) {
        Price c;
        c.PricingTableID = pricingTableID;
        c.Name = p.Name;
        c.FromQuantity = p.FromQuantity;
        c.ToQuantity = p.ToQuantity;
        c.TotalPrice = p.TotalPrice;
        out.push_back(std::move(c));
      }
    }
  }
  // An id of 0 or less, an unknown table and a table without rows all fall through to the general
  // price list.
  if (!out.empty()) return out;
  auto legacy = repo::PriceRepo(db).GetAll();
  return legacy ? std::move(*legacy) : std::vector<Price>{};
}

bool IsFixedPrice(const OrderItem& item) { return !item.Collage.empty() || item.Size == models::kBuyYourRound; }

double CalculateOrderPrice(std::vector<OrderItem>& items, const std::vector<Price>& tiers) {
  double fixed = 0;
  std::map<std::string, int64_t, std::less<>> counts;
  for (const auto& it : items) {
    if (IsFixedPrice(it)) fixed += it.Price;
    else if (!it.Size.empty()) ++counts[it.Size];
  }
  std::map<std::string, double, std::less<>> unit;
  double tierSum = 0;
  for (const auto& [size, count] : counts) {
    const Price* chosen = nullptr;
    for (const auto& t : tiers) {
      if (t.Name != size || t.FromQuantity < 0 || t.FromQuantity > count) continue;
      // The highest start not above the count wins, and ToQuantity is not consulted: with tiers
      // from 1 at 5.00 and from 10 at 4.00, 12 lines cost 4.00 each, 48.00 together. On equal
      // starts the earlier tier stays.
      if (!chosen || t.FromQuantity > chosen->FromQuantity) chosen = &t;
    }
    double u = chosen ? chosen->TotalPrice : 0;
    unit[size] = u;
    tierSum += static_cast<double>(count) * u;
  }
  for (auto& it : items) {
    if (IsFixedPrice(it)) continue;
    auto f = unit.find(it.Size);
    // A line without a size was never counted, so its price becomes 0.
    it.Price = f == unit.end() ? 0 : f->second;
  }
  return tierSum + fixed;
}

double CalculateOrderPrice(std::vector<OrderItem>& items, int64_t pricingTableID, const db::DB& db) {
  return CalculateOrderPrice(items, resolvePrices(pricingTableID, db));
}

void LogIfRepriceFailed(const Status& st, std::string_view number, std::source_location loc) {
  if (st) return;
  logging::L().Log(logging::Level::Error, "order total could not be written after its lines changed",
                   {{"number", number}, {"err", st.error()}}, loc);
}

}  // namespace brl::services
