// The tablet's amounts over real HTTP carry the configured currency symbol,
// and an empty one shows the amounts alone: the cart's total, a collage's
// price, a whole session's price and its price per photo, the collage
// picker and the gallery's whole-session offer.
#include <gtest/gtest.h>

#include "customer/customer_fixture.h"
#include "support/status_matchers.h"

namespace brl::testing {
namespace {

// Fills one cart with a collage, a whole session and a single photo with a size, then switches the
// currency symbol twice and reads the cart, the picker and the gallery after each switch. The cart
// is not touched between the rounds, so only the symbol may differ. Each search joins symbol and
// amount into one string, so a missing or misplaced symbol fails.
const std::string kHtmxRequest = "HX-Request: true\r\n";

TEST_F(CustomerTest, EveryAmountCarriesTheConfiguredSymbolOrNone) {
  auto tab = NewTablet();
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(tab.Add("S1", fmt::format("IMG_{:04d}.jpg", i), "Lee")->status, 200);
  const std::string three = R"([{"src":"S1/IMG_0001.jpg","name":"a","class":"S1"},)"
                            R"({"src":"S1/IMG_0002.jpg","name":"b","class":"S1"},)"
                            R"({"src":"S1/IMG_0003.jpg","name":"c","class":"S1"}])";
  ASSERT_EQ(tab.Do("POST", "/cart/collage/add", fmt::format("collage_id={}&items_json={}", trioID, three), kHtmxRequest)
                ->status,
            200);
  ASSERT_EQ(tab.Do("POST", "/cart/add-round", "path=S2&name=S2")->status, 200);
  ASSERT_EQ(tab.Do("POST", "/cart/update-size", "item_3_size=6x4", kHtmxRequest)->status, 200);

  // The UTF-8 bytes of the euro sign first, then no symbol at all.
  for (const std::string sym : {"\xE2\x82\xAC", ""}) {
    SCOPED_TRACE(sym.empty() ? "empty" : sym);
    auto s = reg.Settings->Get();
    BRL_ASSERT_OK(s);
    s->CurrencySymbol = sym;
    BRL_ASSERT_OK(reg.Settings->Update(*s));

    auto cart = tab.Do("GET", "/cart", "", kHtmxRequest);
    BRL_ASSERT_OK(cart);
    ASSERT_EQ(cart->status, 200);
    const std::string& page = cart->body;
    const std::string total = reg.Orders->GetOrder(Rows()[0].Number)->OrderPrice;
    EXPECT_NE(page.find("Total: " + sym + total + "</div>"), std::string::npos) << page;
    EXPECT_NE(page.find("Price:</span> " + sym + "15.00</div>"), std::string::npos) << "the collage";
    EXPECT_NE(page.find("Price:</span> " + sym + "25.00</div>"), std::string::npos) << "the whole session";
    // 25.00 / 2 photos = 12.50. The leading ">" makes sure that nothing stands before the symbol,
    // or before the bare amount.
    EXPECT_NE(page.find(">" + sym + "12.50 / photo (2 photos)</div>"), std::string::npos) << "per photo";
    // These are the UTF-8 bytes of the pound sign, which would show up if a page had it fixed in
    // its text.
    EXPECT_EQ(page.find("\xC2\xA3"), std::string::npos) << "no other sign";

    auto picker = tab.Do("GET", "/cart/collage/pick", "", kHtmxRequest);
    BRL_ASSERT_OK(picker);
    EXPECT_NE(picker->body.find(sym + "15.00</div>"), std::string::npos) << picker->body;
    EXPECT_EQ(picker->body.find("\xC2\xA3"), std::string::npos);

    auto gallery = tab.Do("GET", "/gallery?path=S1", "", kHtmxRequest);
    BRL_ASSERT_OK(gallery);
    // The gallery sets a blank between symbol and amount; with no symbol the blank has to go as
    // well.
    EXPECT_NE(gallery->body.find("<div class=\"price\">" + (sym.empty() ? "" : sym + " ") + "25.00</div>"),
              std::string::npos)
        << gallery->body.substr(0, 4000);
    EXPECT_EQ(gallery->body.find("\xC2\xA3"), std::string::npos);
  }
}

}  // namespace
}  // namespace brl::testing
