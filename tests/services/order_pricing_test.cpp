// The shop's price rule over a real database: tiers of a pricing table, the
// legacy prices table as fallback, fixed-price lines.
#include "services/order_pricing.h"

#include <gtest/gtest.h>

#include "repo/fixture.h"
#include "repo/pricing_repo.h"
#include "support/status_matchers.h"

namespace brl {
namespace {

using models::OrderItem;
using models::Price;

// The unit price goes into TotalPrice: with a tier from 5 at 4, each of five photos costs 4, so
// the lot costs 20. The tier's ID and PricingTableID are left at their defaults.
models::Price Tier(std::string name, int64_t from, int64_t to, double unit) {
  Price p;
  p.Name = std::move(name);
  p.FromQuantity = from;
  p.ToQuantity = to;
  p.TotalPrice = unit;
  return p;
}

// Only collage members and whole-session lines are given a price here. Any other line starts at 0,
// so a price found on it later was written by CalculateOrderPrice.
OrderItem Line(std::string size, std::string collage = "", double price = 0) {
  OrderItem it;
  it.Src = "S/x.jpg";
  it.Size = std::move(size);
  it.Collage = std::move(collage);
  it.Price = price;
  return it;
}

// A quantity is expressed as n separate lines of one size, not as a count on one line. With n of 0
// the order is empty.
std::vector<OrderItem> Photos(int n, const std::string& size) { return std::vector<OrderItem>(n, Line(size)); }

class OrderPricingTest : public testing::DBTest {
 protected:
  // A pricing table with the given tiers; its id.
  int64_t Table(const std::vector<Price>& tiers) {
    models::PricingTable t;
    // The counter gives each table within one test its own name.
    t.Name = "T" + std::to_string(++tables_);
    t.PricingData = tiers;
    t.HasPricingData = true;
    BRL_EXPECT_OK(repo::PricingTableRepo(db_).Create(t));
    // The id is read back as the highest one, which holds because nothing else inserts a pricing
    // table between the Create and this query.
    return std::stoll(Scalar("SELECT MAX(id) FROM pricing_tables"));
  }
  std::vector<Price> Standard() {
    return {Tier("6x4", 1, 4, 5), Tier("6x4", 5, 9, 4), Tier("6x4", 10, 999, 3), Tier("A4", 1, 99, 12)};
  }
  int tables_ = 0;
};

TEST_F(OrderPricingTest, WorkedExample) {
  int64_t id = Table(Standard());
  // The six 6x4 photos reach the tier from 5, so 6 x 4 = 24. A4 adds 12, the line without a size
  // 0, the three collage members 15 and the whole session 25, which makes 76.
  auto items = Photos(6, "6x4");
  items.push_back(Line("A4"));
  items.push_back(Line(""));
  for (int i = 0; i < 3; ++i) items.push_back(Line("6x4", "collage-1-1", 5));
  items.push_back(Line(std::string(models::kBuyYourRound), "", 25));
  double total = services::CalculateOrderPrice(items, id, db_);
  EXPECT_DOUBLE_EQ(total, 76.0);
  EXPECT_EQ(fmt::format("{:.2f}", total), "76.00");
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(items[i].Price, 4.0) << i;
  EXPECT_DOUBLE_EQ(items[6].Price, 12.0);
  EXPECT_DOUBLE_EQ(items[7].Price, 0.0);
  for (int i = 8; i < 11; ++i) EXPECT_DOUBLE_EQ(items[i].Price, 5.0) << i;
  EXPECT_DOUBLE_EQ(items[11].Price, 25.0);

  // Repricing what was written changes nothing.
  auto again = items;
  // The copy goes in with its prices already written, so a calculation that built on the old Price
  // of an ordinary line would miss 76.
  EXPECT_DOUBLE_EQ(services::CalculateOrderPrice(again, id, db_), 76.0);
  EXPECT_EQ(again, items);
}

TEST_F(OrderPricingTest, QuantityTiers) {
  int64_t id = Table(Standard());
  struct Case {
    int photos;
    std::string size;
    double unit;
  } cases[] = {
      {4, "6x4", 5},    {5, "6x4", 4},
      {9, "6x4", 4},    {10, "6x4", 3},
      {1000, "6x4", 3}, {3, "6X4", 0},  // sizes match byte for byte
      {2, "6x4 ", 0},   {1, "buy your round", 0},
      {0, "6x4", 0},
  };
  for (const auto& c : cases) {
    auto items = Photos(c.photos, c.size);
    // Four photos at 5 and five at 4 both total 20, so the total alone can't tell these tiers
    // apart; the check of each line's price below does. A size without a tier costs 0 and raises
    // no error.
    EXPECT_DOUBLE_EQ(services::CalculateOrderPrice(items, id, db_), c.photos * c.unit) << c.photos << " " << c.size;
    for (const auto& it : items) EXPECT_DOUBLE_EQ(it.Price, c.unit) << c.size;
  }
}

TEST_F(OrderPricingTest, TierChoiceRules) {
  // The tier with the highest from-quantity that the count reaches should win, and these are its
  // edge cases. Fifty photos still cost 6 each, 300 in all, although the tier's to-quantity is 2.
  struct Case {
    std::string what;
    std::vector<Price> tiers;
    int photos;
    double unit;
  } cases[] = {
      {"first of equal from-quantities", {Tier("P", 2, 9, 7), Tier("P", 2, 9, 8)}, 3, 7},
      {"from-quantity 0 applies to any count", {Tier("P", 0, 0, 2)}, 1, 2},
      {"a negative from-quantity never applies", {Tier("P", -1, 99, 9)}, 5, 0},
      {"below the smallest from-quantity", {Tier("P", 3, 9, 9)}, 2, 0},
      {"to-quantity plays no part", {Tier("P", 1, 2, 6)}, 50, 6},
      {"lowercase whole session is a size", {Tier("buy your round", 1, 9, 11)}, 1, 11},
  };
  for (const auto& c : cases) {
    int64_t id = Table(c.tiers);
    // The size ordered is the first tier's name, so a case that expects 0 gets it from the
    // quantity rule and not from an unknown size.
    auto items = Photos(c.photos, c.tiers[0].Name);
    EXPECT_DOUBLE_EQ(services::CalculateOrderPrice(items, id, db_), c.photos * c.unit) << c.what;
  }
}

TEST_F(OrderPricingTest, FixedLinesKeepTheirPrice) {
  // Both fixed lines have a size that this table also prices. If they were looked up, the total
  // would be 5 + 99 + 5 = 109 instead of 32.5.
  int64_t id = Table({Tier("6x4", 1, 9, 5), Tier(std::string(models::kBuyYourRound), 1, 9, 99)});
  std::vector<OrderItem> items = {Line("6x4", "collage-2-7", 2.5), Line(std::string(models::kBuyYourRound), "", 25),
                                  Line("6x4")};
  EXPECT_DOUBLE_EQ(services::CalculateOrderPrice(items, id, db_), 2.5 + 25 + 5);
  EXPECT_DOUBLE_EQ(items[0].Price, 2.5);
  EXPECT_DOUBLE_EQ(items[1].Price, 25);
  // The collage member's size is not counted: one 6x4 photo, first tier.
  EXPECT_DOUBLE_EQ(items[2].Price, 5);
  std::vector<OrderItem> none;
  EXPECT_DOUBLE_EQ(services::CalculateOrderPrice(none, id, db_), 0);
}

TEST_F(OrderPricingTest, ResolvePricesFallsBackToLegacyTable) {
  // The rows go in out of order, so the checks below also prove the sorting: by name, then by
  // from-quantity.
  Exec(
      "INSERT INTO prices (pricing_table_id, name, fromQuantity, toQuantity, total_price, date_created) "
      "VALUES (0, 'B', 1, 9, 2.0, '2026-01-01 10:00:00'), (0, 'A', 5, 9, 1.0, '2026-01-01 10:00:00'), "
      "(0, 'A', 1, 4, 1.5, '2026-01-01 10:00:00')");
  int64_t withTiers = Table({Tier("6x4", 1, 4, 5)});
  int64_t empty = Table({});

  auto own = services::resolvePrices(withTiers, db_);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].ID, 0);
  // Tier() never set this id, so it was filled in from the table the tiers were read from.
  EXPECT_EQ(own[0].PricingTableID, withTiers);
  EXPECT_EQ(own[0].Name, "6x4");

  // Four ways to have no tiers of one's own: id zero, a negative id, a table with an empty list,
  // and an id that no table has.
  for (int64_t id : {int64_t{0}, int64_t{-3}, empty, int64_t{999}}) {
    auto legacy = services::resolvePrices(id, db_);
    ASSERT_EQ(legacy.size(), 3u) << id;
    EXPECT_EQ(legacy[0].Name, "A");
    EXPECT_EQ(legacy[0].FromQuantity, 1);
    EXPECT_EQ(legacy[2].Name, "B");
  }
  auto items = Photos(5, "A");
  // Five photos reach the legacy tier from 5 at 1.0, giving 5.0; the tier from 1 would give 7.5.
  EXPECT_DOUBLE_EQ(services::CalculateOrderPrice(items, 0, db_), 5.0);
}

TEST_F(OrderPricingTest, UnreadableLegacyTableGivesNoTiers) {
  // With the table gone the read itself fails. That yields an empty list, so the ordinary line
  // costs 0 while the collage member keeps its 4.
  Exec("DROP TABLE prices");
  EXPECT_TRUE(services::resolvePrices(0, db_).empty());
  std::vector<OrderItem> items = {Line("6x4"), Line("6x4", "collage-1-1", 4)};
  EXPECT_DOUBLE_EQ(services::CalculateOrderPrice(items, 0, db_), 4);
}

}  // namespace
}  // namespace brl
