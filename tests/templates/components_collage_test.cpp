// The collage groups of an order's lines and the two-step collage picker.
#include <gtest/gtest.h>

#include "templates/components/collage.h"
#include "templates/components/collage_picker.h"
#include "templates/html.h"

namespace brl::tpl::components {
namespace {

// Builds a cart line with just the fields the grouping reads; the rest keep their defaults. An
// empty group marks a line that belongs to no collage.
models::OrderItem Member(std::string src, std::string group, std::string name, double price) {
  models::OrderItem it;
  it.Src = std::move(src);
  it.Collage = std::move(group);
  it.CollageName = std::move(name);
  it.Price = price;
  return it;
}

TEST(CollageGroups, OrderOfFirstOccurrence) {
  // The first line has no group and must not appear as one. "g2" is met before "g1", so a result
  // sorted by ID would fail the check below.
  std::vector<models::OrderItem> lines = {Member("a", "", "", 4),       Member("b", "g2", "Duo", 7.5),
                                          Member("c", "g1", "Trio", 5), Member("d", "g2", "Duo", 7.5),
                                          Member("e", "g1", "Trio", 5), Member("f", "g1", "Trio", 5)};
  EXPECT_EQ(orderedCollageGroupIDs(lines), (std::vector<std::string>{"g2", "g1"}));
  auto groups = groupCollageItems(lines);
  ASSERT_EQ(groups.size(), 2u);
  // Stops the test here if lines are lacking, since the indexing that follows would read past the
  // end of the vector.
  ASSERT_EQ(groups["g1"].size(), 3u);
  EXPECT_EQ(groups["g1"][0].Src, "c");
  EXPECT_EQ(groups["g1"][2].Src, "f");
  EXPECT_EQ(collageGroupName(groups["g2"]), "Duo");
  // A collage's price is spread over its lines, so the group price is their sum: 5 + 5 + 5 = 15.
  EXPECT_DOUBLE_EQ(collageGroupPrice(groups["g1"]), 15);
  // An empty group yields an empty name and a price of 0, so a caller need not test for emptiness
  // before asking.
  EXPECT_EQ(collageGroupName({}), "");
  EXPECT_DOUBLE_EQ(collageGroupPrice({}), 0);
}

TEST(CollagePicker, ProductList) {
  models::Collage trio;
  trio.ID = 7;
  // The angle brackets show that the name is escaped on its way into the page.
  trio.Name = "Trio <3>";
  trio.Amount = 3;
  trio.Price = 15;
  std::string html =
      Render(CollagePickerModal({trio}, "/cart/collage/pick", "/cart/collage/add", "#cart-container", "$"));
  EXPECT_NE(html.find("id=\"collage-picker-modal\" class=\"cp-overlay\""), std::string::npos);
  EXPECT_NE(html.find("Choose a Collage"), std::string::npos);
  EXPECT_NE(html.find("Trio &lt;3&gt;"), std::string::npos);
  EXPECT_NE(html.find("3 images &middot; $15.00"), std::string::npos);
  EXPECT_NE(html.find("hx-get=\"/cart/collage/pick/7\""), std::string::npos);
  // The add address and result target travel as JSON with the pick request, so that the image step
  // can receive them. The JSON stands inside a double-quoted attribute, hence its quotes appear as
  // &#34;.
  EXPECT_NE(html.find("hx-vals=\"{&#34;add_url&#34;: &#34;/cart/collage/add&#34;, &#34;result_target&#34;: "
                      "&#34;#cart-container&#34;}\""),
            std::string::npos)
      << html;
  // Picking a product replaces the inside of the picker body, so the overlay around it stays in
  // place.
  EXPECT_NE(html.find("hx-target=\"#collage-picker-body\" hx-swap=\"innerHTML\">Select</button>"), std::string::npos);

  std::string none = Render(CollagePickerModal({}, "/cart/collage/pick", "/cart/collage/add", "#cart-container", "$"));
  EXPECT_NE(none.find("<p>No collages have been set up yet.</p>"), std::string::npos);
  // The search text leaves the class value open, so it would also catch a list with further
  // classes after cp-list.
  EXPECT_EQ(none.find("class=\"cp-list"), std::string::npos);
}

TEST(CollagePicker, ImageStep) {
  models::Collage trio;
  trio.ID = 7;
  trio.Name = "Trio";
  trio.Amount = 3;
  models::OrderItem line;
  line.Src = "Session 1/IMG 1.jpg";
  line.ImgName = "IMG 1.jpg";
  line.Event = "Session 1";
  std::string html = Render(CollageImagePickerBody(trio, {line}, "/cart/collage/add", "#cart-container"));
  EXPECT_NE(html.find("Select exactly <strong>3</strong> images for &quot;Trio&quot;."), std::string::npos);
  // The image address is percent-encoded per path segment: the blanks become %20 while the slash
  // stays. The data attributes checked next keep the raw path.
  EXPECT_NE(html.find("src=\"/additional_static/Session%201/IMG%201.jpg\""), std::string::npos) << html;
  EXPECT_NE(html.find("data-src=\"Session 1/IMG 1.jpg\" data-name=\"IMG 1.jpg\" data-class=\"Session 1\""),
            std::string::npos);
  // With nothing chosen the counter starts at 0 and the confirm button is disabled; the 3 comes
  // from Amount.
  EXPECT_NE(html.find("<span id=\"collage-picker-counter\">0 of 3 selected</span>"), std::string::npos);
  EXPECT_NE(html.find("id=\"collage-picker-confirm\" class=\"cp-btn\" disabled"), std::string::npos);
  EXPECT_NE(html.find(">Add to Cart</button>"), std::string::npos);
  EXPECT_NE(html.find("data-add-url=\"/cart/collage/add\" data-result-target=\"#cart-container\""), std::string::npos);

  std::string empty = Render(CollageImagePickerBody(trio, {}, "/cart/collage/add", "#cart-container"));
  EXPECT_NE(empty.find("No images in the cart yet to build a collage from. Add some images first."), std::string::npos);
}

TEST(CollagePicker, OnlyKnownAddressPairs) {
  // The fallback pair, returned when the requested pair is not accepted.
  CollagePickerTargets own{"/cart/collage/add", "#cart-container"};
  // Address and target are judged as a pair. If either is unknown, or both are known but do not
  // belong together, both values come from the fallback. An order address needs one non-empty
  // segment after its prefix, so "/orders/collage/add/" and the path with ".." are refused.
  struct Case {
    std::string add, target, wantAdd, wantTarget;
  } cases[] = {
      {"/cart/collage/add", "#cart-container", "/cart/collage/add", "#cart-container"},
      {"/orders/collage/add/Smith-1765000000000", "#process-order-page", "/orders/collage/add/Smith-1765000000000",
       "#process-order-page"},
      {"https://evil.example/x", "#cart-container", "/cart/collage/add", "#cart-container"},
      {"/cart/collage/add", "body", "/cart/collage/add", "#cart-container"},
      {"/orders/collage/add/", "#process-order-page", "/cart/collage/add", "#cart-container"},
      {"/orders/collage/add/a/../../x", "#process-order-page", "/cart/collage/add", "#cart-container"},
      {"/orders/collage/add/x", "#cart-container", "/cart/collage/add", "#cart-container"},
      {"", "", "/cart/collage/add", "#cart-container"},
  };
  for (const auto& c : cases) {
    auto got = ResolveCollagePickerTargets(c.add, c.target, own);
    EXPECT_EQ(got.AddURL, c.wantAdd) << c.add;
    EXPECT_EQ(got.ResultTarget, c.wantTarget) << c.add;
  }
}

}  // namespace
}  // namespace brl::tpl::components
