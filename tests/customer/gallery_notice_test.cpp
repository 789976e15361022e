// What the tablet tells after its own actions, over real HTTP: the notice
// after a save names the recall code (to that tablet only, once), search
// results that find nothing say so, and the collage picker offers photos only.
#include <gtest/gtest.h>

#include "customer/cart_common.h"
#include "customer/customer_fixture.h"

namespace brl::testing {
namespace {

const std::string kHX = "HX-Request: true\r\n";

bool Has(const Result<Resp>& r, std::string_view text) { return r && r->body.find(text) != std::string::npos; }

TEST(RecallCode, IsTheLastFourCharacters) {
  struct Case {
    std::string number, code;
  } cases[] = {{"Smith-1700000001234", "1234"},
               {"1234", "1234"},
               {"12", "12"},
               {"", ""},
               {"Zo\xC3\xAB-1234", "1234"},
               {"ab\xC3\xA9"
                "12",
                "b\xC3\xA9"
                "12"},
               {"x\xF0\x9F\x93\xB7yz1", "\xF0\x9F\x93\xB7yz1"}};
  for (const auto& c : cases) EXPECT_EQ(customer::RecallCode(c.number), c.code) << c.number;
}

TEST_F(CustomerTest, TheSavingTabletIsToldItsCodeOnce) {
  auto tab = NewTablet();
  ASSERT_EQ(tab.Add("S1", "IMG_0001.jpg", "Zo%C3%AB")->status, 200);
  std::string number = Rows()[0].Number;
  std::string code = number.substr(number.size() - 4);
  auto saved = tab.Do("POST", "/favourites/save", "", kHX);
  ASSERT_EQ(saved->headers.Get("HX-Redirect"), "/gallery?success=true");

  // Another tablet, even at the same address, never learns it.
  auto other = NewTablet();
  auto elsewhere = other.Do("GET", "/gallery?success=true");
  EXPECT_TRUE(Has(elsewhere, "<h3>Order Submitted!</h3>"));
  EXPECT_FALSE(Has(elsewhere, code + "</span>"));

  auto told = tab.Do("GET", "/gallery?success=true");
  EXPECT_TRUE(Has(told, "<h3>Saved for later</h3><p>Your code is <span class=\"saved-code\">" + code +
                            "</span>. Enter it on any tablet to continue.</p>"))
      << told->body;
  EXPECT_FALSE(Has(told, "Order Submitted!"));
  // Told once: the next page is a plain gallery again.
  EXPECT_TRUE(Has(tab.Do("GET", "/gallery?success=true"), "<h3>Order Submitted!</h3>"));

  // The code told is the one the recall takes.
  auto recall = other.Do("POST", "/favourites/recall", "number=" + code, kHX);
  EXPECT_EQ(recall->status, 200);
  EXPECT_EQ(Rows()[0].Completed, models::StatusOpenCart);

  // Saving with no cart saves nothing and tells no code.
  auto empty = NewTablet();
  EXPECT_EQ(empty.Do("POST", "/favourites/save", "", kHX)->headers.Get("HX-Redirect"), "/gallery?success=true");
  EXPECT_TRUE(Has(empty.Do("GET", "/gallery?success=true"), "<h3>Order Submitted!</h3>"));
}

TEST_F(CustomerTest, SearchesThatFindNothingSaySo) {
  auto tab = NewTablet();
  struct Case {
    std::string query, shown;
  } cases[] = {{"Nowhere", "No photos or folders match \u201CNowhere\u201D."},
               {"%3Cb%3E%26%22", "No photos or folders match \u201C&lt;b&gt;&amp;&#34;\u201D."}};
  for (const auto& c : cases) {
    auto r = tab.Do("GET", "/gallery/search?q=" + c.query, "", kHX);
    EXPECT_TRUE(Has(r, c.shown)) << r->body;
    EXPECT_FALSE(Has(r, "Gallery is Empty")) << c.query;
  }
  EXPECT_TRUE(Has(tab.Do("GET", "/gallery/search?q=S2", "", kHX), "S2"));
}

// Before the first import the imported-images folder may be missing: the
// tablets show the empty gallery with its message, never an error.
TEST_F(CustomerTest, AMissingGalleryFolderIsAnEmptyGallery) {
  fs::remove_all(paths.OneClickUpload);
  auto tab = NewTablet();
  for (std::string target : {"/gallery", "/gallery?path=.", "/gallery?path=%2Fgallery"}) {
    auto r = tab.Do("GET", target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << target << ": " << r->body;
    EXPECT_TRUE(Has(r, "<h2 class=\"empty-gallery-title\">Gallery is Empty</h2>")) << target;
  }
  auto s = reg.Settings->Get();
  BRL_ASSERT_OK(s);
  s->NoFolderMessage = "Photos from the first race appear here soon.";
  BRL_ASSERT_OK(reg.Settings->Update(*s));
  auto shown = tab.Do("GET", "/gallery", "", kHX);
  EXPECT_EQ(shown->status, 200);
  EXPECT_TRUE(Has(shown, "<p class=\"empty-gallery-message\">Photos from the first race appear here soon.</p>"))
      << shown->body;
  EXPECT_EQ(tab.Do("GET", "/gallery/search?q=race", "", kHX)->status, 200);
  // A session folder that is missing is still not found.
  EXPECT_EQ(tab.Do("GET", "/gallery?path=S9")->status, 404);
}

TEST_F(CustomerTest, ThePickerOffersPhotosNotPackages) {
  auto tab = NewTablet();
  ASSERT_EQ(tab.Add("S1", "IMG_0001.jpg", "Kim")->status, 200);
  ASSERT_EQ(tab.Do("POST", "/cart/add-round", "path=S1&name=S1")->status, 200);
  ASSERT_EQ(Rows()[0].Items.size(), 2u);
  auto body = tab.Do("GET", "/cart/collage/pick/" + std::to_string(trioID), "", kHX);
  EXPECT_TRUE(Has(body, "data-src=\"S1/IMG_0001.jpg\""));
  EXPECT_FALSE(Has(body, "data-src=\"S1\"")) << body->body;
}

}  // namespace
}  // namespace brl::testing
