/*
 * Checks the JSON form of price tiers, pricing tables and collages. Tiers go through EncodePrices
 * and DecodePrices; the written text is compared whole or in part, so key order and number form
 * are pinned, and one test sends decoded tiers through both again. Tables and collages are only
 * written, by ToJson followed by js::Dump.
 */
#include "models/pricing.h"
#include "support/status_matchers.h"

#include <limits>

#include <gtest/gtest.h>

using namespace brl;
using namespace brl::models;

TEST(Prices, EncodeTierKeysInOrder) {
  Price p;
  p.ID = 1;
  p.PricingTableID = 2;
  p.Name = "6x4";
  p.FromQuantity = 1;
  p.ToQuantity = 5;
  p.TotalPrice = 7.5;
  // The offset of 3600 seconds prints as +01:00, and the 500000000 nanoseconds print as .5 with no
  // trailing zeros.
  p.DateCreated = timefmt::Time::FromCivil(2026, 9, 5, 14, 30, 12, 500000000, 3600, "BST");
  auto text = EncodePrices({p});
  BRL_ASSERT_OK(text);
  EXPECT_EQ(*text, R"([{"id":1,"pricing_table_id":2,"name":"6x4","from_quantity":1,"to_quantity":5,)"
                   R"("total_price":7.5,"date_created":"2026-09-05T14:30:12.5+01:00"}])");
  p.DateCreated = {};
  p.TotalPrice = 10;
  // A whole double is written as 10, not 10.0, and a default time as the first day of year 1.
  EXPECT_NE(EncodePrices({p})->find(R"("total_price":10,"date_created":"0001-01-01T00:00:00Z")"), std::string::npos);
  EXPECT_EQ(*EncodePrices({}, true), "[]");
  EXPECT_EQ(*EncodePrices({}, false), "null");
}

TEST(Prices, NonFiniteTierFails) {
  Price p;
  p.TotalPrice = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(EncodePrices({p}));
  p.TotalPrice = -std::numeric_limits<double>::infinity();
  EXPECT_FALSE(EncodePrices({p}));
}

TEST(Prices, DecodeStrictly) {
  // Starts true so that the first check proves the decoder clears it.
  bool has = true;
  EXPECT_TRUE(DecodePrices("null", &has).empty());
  EXPECT_FALSE(has);
  EXPECT_TRUE(DecodePrices("", &has).empty());
  EXPECT_FALSE(has);
  EXPECT_TRUE(DecodePrices("[]", &has).empty());
  EXPECT_TRUE(has);
  // One bad element drops the whole list: in the fourth text the sound {"id":1} is lost with the 3
  // after it.
  for (const char* bad :
       {R"({"id":1})", R"([{"id":"1"}])", R"([{"id":1,"date_created":"yesterday"}])", R"([{"id":1},3])",
        R"([{"total_price":"2"}])", R"([{"from_quantity":1.5}])", R"([{"date_created":"2026-09-05 13:30:12"}])"}) {
    EXPECT_TRUE(DecodePrices(bad, &has).empty()) << bad;
    EXPECT_FALSE(has) << bad;
  }
  // An unknown key is passed over, and absent keys leave the defaults.
  auto tiers =
      DecodePrices(R"([{"id":2,"name":"8x10","other":true,"total_price":4,"date_created":"2026-09-05T13:30:12Z"},
                               {"id":3}])");
  ASSERT_EQ(tiers.size(), 2u);
  EXPECT_EQ(tiers[0].ID, 2);
  EXPECT_EQ(tiers[0].Name, "8x10");
  EXPECT_EQ(tiers[0].TotalPrice, 4);
  EXPECT_EQ(timefmt::FormatRFC3339(tiers[0].DateCreated), "2026-09-05T13:30:12Z");
  EXPECT_TRUE(tiers[1].DateCreated.IsZero());
  // Round trip keeps every field.
  auto again = DecodePrices(*EncodePrices(tiers));
  EXPECT_EQ(again, tiers);
}

TEST(Prices, TableJson) {
  PricingTable t;
  t.ID = 4;
  t.Name = "Default Pricing";
  auto j = js::Dump(ToJson(t));
  EXPECT_EQ(
      *j,
      R"({"id":4,"name":"Default Pricing","description":"","pricing_data":null,"date_created":"0001-01-01T00:00:00Z"})");
  Collage c{1, "Trio", 3, "t", 12.5, timefmt::Time::FromCivilUTC(2026, 9, 5, 13, 30, 12)};
  EXPECT_EQ(*js::Dump(ToJson(c)),
            R"({"id":1,"name":"Trio","amount":3,"template":"t","price":12.5,"date_created":"2026-09-05T13:30:12Z"})");
}
