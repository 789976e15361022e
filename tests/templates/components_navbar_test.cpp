/*
 * Renders the customer header and its two recall dialogs and compares the HTML with text assembled
 * here. The constants and small helpers hold the fragments that recur: the back link, the cart
 * button, the recall dialog and the error dialog. A test joins them in page order around the part
 * it is about, so one change of shared markup shows in several tests. The cart button and the cart
 * page's buttons are themselves rendered through the button components, so comparisons with them
 * prove which button appears and with which properties, while separate literal checks pin parts of
 * their markup. The last test covers assigning an event record to the header's props.
 */
#include <gtest/gtest.h>

#include "templates/components/buttons.h"
#include "templates/components/client_navbar.h"

namespace brl::tpl::components {
namespace {

// Adjacent literals join with nothing between them, so the blank at the end of a piece is part of
// the expected markup.
const std::string kBackArrowSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\" viewBox=\"0 0 24 24\" fill=\"none\" "
    "stroke=\"currentColor\" stroke-width=\"2.5\" stroke-linecap=\"round\" stroke-linejoin=\"round\"><circle cx=\"12\" "
    "cy=\"12\" r=\"10\"/><polyline points=\"12 8 8 12 12 16\"/><line x1=\"16\" y1=\"12\" x2=\"8\" y2=\"12\"/></svg>";
const std::string kRecall =
    "<div id=\"recallModal\" class=\"modal-overlay\" style=\"display: none; z-index: 2000; align-items: center; "
    "justify-content: center;\"><div class=\"name-modal-content\"><h3 style=\"margin-top: 0;\">Recall Saved Order</h3>"
    "<p>Please enter the last 4 digits of your saved order number:</p><input type=\"text\" id=\"recallOrderInput\" "
    "maxlength=\"4\" style=\"width: 100%; margin-bottom: 10px; box-sizing: border-box; padding: 12px; border: 1px solid "
    "#ddd; border-radius: 8px; font-size: 18px; text-align: center; letter-spacing: 4px;\" placeholder=\"0000\"><div "
    "id=\"recallError\" style=\"color: #ef4444; font-size: 14px; margin-bottom: 20px; display: none;\">Please enter "
    "exactly 4 digits.</div><div style=\"display: flex; justify-content: flex-end; gap: 10px; margin-top: 20px;\"><button "
    "class=\"modal-btn btn-teal fast-trigger\" onclick=\"closeRecallModal()\">Cancel</button> <button class=\"modal-btn "
    "btn-blue fast-trigger\" onclick=\"submitRecallOrder()\">Recall Order</button></div></div></div>";
// The message goes in unescaped, so a caller expecting markup characters must pass them in their
// escaped form, as the dialog test does.
std::string errorModal(const std::string& msg) {
  return "<div id=\"recallErrorModal\" class=\"modal-overlay\" style=\"display: none; z-index: 2000; align-items: "
         "center; justify-content: center;\"><div class=\"name-modal-content\"><h3 style=\"margin-top: 0;\">Error "
         "Recalling Order</h3><p id=\"recallErrorMessage\">" +
         msg +
         "</p><div style=\"display: flex; justify-content: flex-end; gap: 10px; margin-top: 20px;\"><button "
         "class=\"modal-btn btn-blue\" onclick=\"htmx.trigger(document.body, 'closeRecallErrorModal')\">Close"
         "</button></div></div></div>";
}
// Leaves the header-content div open: the two closing tags end back-button and header-left. The
// caller appends the rest of the header and the last closing div. The address must already be
// query-encoded.
std::string back(const std::string& hxGet) {
  return "<div class=\"header-content\"><div class=\"header-left\"><div id=\"back-button\"><a hx-get=\"" + hxGet +
         "\" hx-target=\"#client-content\" hx-push-url=\"true\" hx-indicator=\"#loading-spinner\" class=\"back-button "
         "fast-trigger\">" +
         kBackArrowSvg + "</a></div></div>";
}
std::string cartButton(const std::string& label) {
  return Render(HxButton({.Base = {.Id = "cart-count", .Text = label, .Class = "cart-button fast-trigger"},
                          .Method = "GET",
                          .URL = "/cart",
                          .Target = "#client-content",
                          .Swap = "innerHTML",
                          .Indicator = "#loading-spinner",
                          .PushURL = "true"}));
}

// The first flag of NavbarEvent turns the search box on and the second replaces the cart with
// favourites. The back link uses ParentPath and the search address uses CurrentPath, where "Round
// 1/Heat A" becomes "Round+1%2FHeat+A".
TEST(NavbarInner, GalleryPageWithSearch) {
  auto got = Render(NavbarInner(
      {.CurrentPath = "Round 1/Heat A", .ParentPath = "Round 1", .Event = NavbarEvent{true, false}, .CartCount = 4}));
  EXPECT_EQ(got, back("/gallery?path=Round+1") +
                     "<div class=\"header-center flex items-center\" id=\"search-bar\"><input type=\"text\" name=\"q\" "
                     "placeholder=\"Search Folders\" class=\"search-input fast-trigger\" "
                     "hx-get=\"/gallery/search?path=Round+1%2FHeat+A\" hx-trigger=\"keyup changed delay:500ms\" "
                     "hx-target=\"#gallery-results\" hx-swap=\"innerHTML\" hx-indicator=\"#loading-spinner\"></div>"
                     "<div class=\"header-right\">" +
                     cartButton("View Cart [ 4 ]") + "</div></div>" + kRecall + errorModal(""));
  // Pins the start of the tag literally, because the helper is built by the component and would
  // follow a change in it.
  EXPECT_NE(cartButton("x").find("<button id=\"cart-count\" class=\""), std::string::npos);
}

// The path "/cart" has its own layout: the back link is plain "/gallery" although ParentPath is
// set, and the search box is missing although the event allows it.
TEST(NavbarInner, CartPage) {
  const std::string collage =
      "<script>function __brl_openCollagePicker(){htmx.ajax('GET','/cart/collage/pick',{target:'#modal-container',"
      "swap:'innerHTML'});}</script>";
  const std::string recall = "<script>function __brl_showRecallModal(){showRecallModal();}</script>";
  auto got = Render(
      NavbarInner({.CurrentPath = "/cart", .ParentPath = "x", .Event = NavbarEvent{true, false}, .CartCount = 2}));
  // Each button is rendered on its own and brings the script that defines its click function in
  // front of it.
  const std::string buttons =
      Render(Button(
          {.Base = {.Text = "Add a Collage", .Class = "cart-button fast-trigger", .OnClick = OpenCollagePicker()}})) +
      Render(
          Button({.Base = {.Text = "View Saved", .Class = "cart-button fast-trigger", .OnClick = ShowRecallModal()}}));
  EXPECT_TRUE(buttons.starts_with(collage));
  EXPECT_NE(buttons.find(recall), std::string::npos);
  // Three divs are closed here: the button row, header-right and header-content.
  EXPECT_EQ(got,
            back("/gallery") +
                "<div class=\"header-right\"><div class=\"flex flex-row items-center gap-2\" style=\"margin-right: "
                "1em;\">" +
                buttons + "</div></div></div>" + kRecall + errorModal(""));
  EXPECT_NE(got.find("onclick=\"__brl_openCollagePicker()\""), std::string::npos);
  EXPECT_NE(got.find("onclick=\"__brl_showRecallModal()\""), std::string::npos);

  // Favourites instead of a cart: only "View Saved".
  auto fav = Render(NavbarInner({.CurrentPath = "/cart", .Event = NavbarEvent{false, true}}));
  EXPECT_EQ(fav.find("Add a Collage"), std::string::npos);
  // The label is matched with its span, so text elsewhere in the header or the dialogs cannot
  // satisfy the check.
  EXPECT_NE(fav.find("<span>View Saved</span>"), std::string::npos);
  // No event: both buttons.
  auto noEvent = Render(NavbarInner({.CurrentPath = "/cart"}));
  EXPECT_NE(noEvent.find("Add a Collage"), std::string::npos);
}

TEST(NavbarInner, Cases) {
  struct Case {
    ClientNavbarProps p;
    std::string backURL;
    bool search;
    std::string label;  // empty: the cart page's two buttons
  };
  // The cart layout needs the exact path: "/cart/" and "/Cart" get an ordinary header. Without an
  // event an ordinary page shows favourites and no search box, as the third row expects. The
  // fourth row traces the encoding: "Mary's & Co/sub dir" becomes "Mary%27s+%26+Co%2Fsub+dir".
  const Case cases[] = {
      {{.CurrentPath = "/cart/", .ParentPath = "", .Event = NavbarEvent{true, false}, .CartCount = 0},
       "/gallery?path=",
       true,
       "View Cart [ 0 ]"},
      {{.CurrentPath = "/Cart", .ParentPath = "/", .Event = NavbarEvent{false, false}, .CartCount = 1},
       "/gallery?path=%2F",
       false,
       "View Cart [ 1 ]"},
      {{.CurrentPath = "/gallery", .ParentPath = "/gallery", .CartCount = 5},
       "/gallery?path=%2Fgallery",
       false,
       "View Favourites [ 5 ]"},
      {{.CurrentPath = "a", .ParentPath = "Mary's & Co/sub dir", .Event = NavbarEvent{true, true}, .CartCount = 12},
       "/gallery?path=Mary%27s+%26+Co%2Fsub+dir",
       true,
       "View Favourites [ 12 ]"},
      {{.CurrentPath = "/cart", .ParentPath = "p", .Event = NavbarEvent{true, false}}, "/gallery", false, ""},
  };
  for (const auto& c : cases) {
    auto got = Render(NavbarInner(c.p));
    // The prefix includes the quote that ends the address, so "/gallery" cannot pass for
    // "/gallery?path=".
    EXPECT_TRUE(got.starts_with(back(c.backURL))) << c.p.CurrentPath << "\n" << got;
    EXPECT_EQ(got.find("id=\"search-bar\"") != std::string::npos, c.search) << c.p.CurrentPath;
    if (c.label.empty()) {
      EXPECT_EQ(got.find("cart-count"), std::string::npos);
    } else {
      EXPECT_NE(got.find(cartButton(c.label)), std::string::npos) << c.p.CurrentPath << "\n" << got;
    }
    EXPECT_TRUE(got.ends_with(kRecall + errorModal(""))) << c.p.CurrentPath;
  }
}

// The wrapper adds one div around the same inside. In htmx the delay restarts with each new event,
// so a burst of navbar-update events within 50 ms leads to one request.
TEST(ClientNavbar, WrapsTheInside) {
  ClientNavbarProps p{.CurrentPath = "x", .ParentPath = "y", .CartCount = 3};
  EXPECT_EQ(Render(ClientNavbar(p)),
            "<div class=\"main-header\" hx-get=\"/api/navbar\" hx-trigger=\"navbar-update from:body delay:50ms\">" +
                Render(NavbarInner(p)) + "</div>");
}

TEST(RecallDialogs, Markup) {
  EXPECT_EQ(Render(RecallOrderModal()), kRecall);
  EXPECT_EQ(Render(recallerrorModal("")), errorModal(""));
  EXPECT_EQ(Render(recallerrorModal("<b>No & \"such\"</b>")), errorModal("&lt;b&gt;No &amp; &#34;such&#34;&lt;/b&gt;"));
}

// The local struct shows that the conversion works from the field names Search and DisableCart,
// not from one particular record type. The extra ID is ignored.
TEST(NavbarEvent, ConvertsFromAnEventRecord) {
  struct Ev {
    int ID = 3;
    bool Search = true;
    bool DisableCart = true;
  };
  std::optional<Ev> ev = Ev{};
  ClientNavbarProps p;
  p.Event = ev;
  ASSERT_TRUE(p.Event);
  EXPECT_TRUE(p.Event->Search);
  EXPECT_TRUE(p.Event->DisableCart);
  // Assigning an empty optional must clear the value set just before, not leave the old flags
  // standing.
  p.Event = std::optional<Ev>{};
  EXPECT_FALSE(p.Event);
}

}  // namespace
}  // namespace brl::tpl::components
