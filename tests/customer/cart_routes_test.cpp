// The tablet's cart over real HTTP: starting a cart, sizes and tier totals,
// whole sessions, collages, removal, completion into a fulfilment folder,
// save and recall, unsafe input, and races with other tablets and staff.
#include <gtest/gtest.h>

#include <regex>

#include "common/uri_escape.h"
#include "customer/customer_fixture.h"
#include "support/status_matchers.h"

namespace brl::testing {
namespace {

// Plays a customer's tablet against the running routes and checks each step from up to three
// sides: the answer's status, body and headers, the order rows read back through Rows(), and the
// files on disk. A Tablet keeps the session cookie between calls, so the first Add must carry an
// order name to open a cart, while later calls find that cart by the cookie alone. Table-driven
// loops often share one cart, and the order of their cases then matters. The header below is the
// one htmx sends; with it a successful complete or save answers 200 and HX-Redirect instead of a
// plain redirect.
const std::string kHX = "HX-Request: true\r\n";

TEST_F(CustomerTest, StartingACart) {
  auto tab = NewTablet();
  // With no third argument Add leaves order_name out of the form altogether, and this session has
  // no cart yet to fall back on.
  auto first = tab.Add("S1", "IMG_0001.jpg");
  BRL_ASSERT_OK(first);
  EXPECT_EQ(first->status, 409);
  EXPECT_EQ(first->headers.Get("HX-Trigger"), "cartNameRequired");
  EXPECT_EQ(first->body, "");
  // The refusal has to come before anything is stored, or each nameless try would leave an empty
  // cart behind.
  EXPECT_TRUE(Rows().empty());

  // The same photo again, now with a name: a count of 1 shows that the refused try added nothing.
  auto named = tab.Add("S1", "IMG_0001.jpg", "Smith");
  BRL_ASSERT_OK(named);
  EXPECT_EQ(named->status, 200);
  EXPECT_EQ(named->body, "View Cart [ 1 ]");
  EXPECT_EQ(named->headers.Get("HX-Trigger"), "{\"cartUpdated\":{\"count\":1,\"disableCart\":false}}");
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // A number is the name, a hyphen and 13 digits. Other tests here cut those last 13 digits off to
  // build URLs and element ids.
  EXPECT_TRUE(std::regex_match(rows[0].Number, std::regex("^Smith-\\d{13}$"))) << rows[0].Number;
  EXPECT_EQ(rows[0].Completed, models::StatusOpenCart);
  ASSERT_EQ(rows[0].Items.size(), 1u);
  EXPECT_EQ(rows[0].Items[0].Src, "S1/IMG_0001.jpg");
  EXPECT_EQ(rows[0].Items[0].Event, "S1");

  // No name is sent this time. The cookie from the previous answer leads to the open cart, so the
  // count grows while the number of rows stays at one.
  auto second = tab.Add("S1", "IMG_0002.jpg");
  EXPECT_EQ(second->body, "View Cart [ 2 ]");
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(CustomerTest, SizesGiveTierTotals) {
  auto tab = NewTablet();
  // Ten lines give the form positions 0 to 9. The name is needed by the first call only; repeating
  // it does not open another cart.
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(tab.Add("S1", fmt::format("IMG_{:04d}.jpg", i), "Smith")->status, 200);
  // The tier reached prices every photo of that size, not just those above the step: 4 at 5 and 5
  // at 4 both make 20.00, and 10 at 3 make 30.00. One A4 costs 12.00, and lines without a size
  // cost nothing.
  struct Case {
    int sized;
    std::string size;
    std::string total;
  } cases[] = {{4, "6x4", "Total: $20.00"},
               {5, "6x4", "Total: $20.00"},
               {10, "6x4", "Total: $30.00"},
               {1, "A4", "Total: $12.00"},
               {10, "", "Total: $0.00"}};
  for (const auto& c : cases) {
    std::string body;
    for (int i = 0; i < 10; ++i) body += fmt::format("item_{}_size={}&", i, i < c.sized ? c.size : "");
    auto r = tab.Do("POST", "/cart/update-size", body, kHX);
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_NE(r->body.find(c.total), std::string::npos) << c.sized << " " << c.size;
    EXPECT_NE(r->body.find("id=\"cart-container\""), std::string::npos);
  }
  // An invented size would be free: refused, nothing changes.
  auto bad = tab.Do("POST", "/cart/update-size", "item_0_size=Poster", kHX);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body, "Invalid size\n");
  // The last case left every line without a size, so an empty value here proves that the refused
  // one was not stored.
  EXPECT_EQ(Rows()[0].Items[0].Size, "");
}

TEST_F(CustomerTest, WholeSessions) {
  auto tab = NewTablet();
  struct Case {
    std::string path;
    int status;
    std::string body;
  } refused[] = {{".", 400, "Invalid session\n"},
                 {"", 400, "Invalid session\n"},
                 {"../originals", 400, "Invalid session\n"},
                 {"S1/../..", 400, "Invalid session\n"},
                 {"S1/IMG_0001.jpg", 400, "Invalid session\n"},
                 {"Nope", 400, "Invalid session\n"},
                 // Stored as posted, and the order folder reads a rooted source as outside.
                 {"/S1", 400, "Invalid session\n"},
                 {"%2FS1", 400, "Invalid session\n"},
                 // A link to a folder is not a session folder.
                 {"S1link", 400, "Invalid session\n"}};
  // The link leads to the real S1 with its photos. Without it the S1link case would be refused
  // merely as a missing folder, the same as "Nope".
  std::filesystem::create_symlink(paths.OneClickUpload + "/S1", paths.OneClickUpload + "/S1link");
  for (const auto& c : refused) {
    // A name is sent along so that the path alone decides the answer; without one, a tablet that
    // has no cart could be asked for a name instead.
    auto r = tab.Do("POST", "/cart/add-round", "path=" + c.path + "&name=x&order_name=Kim");
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->body, c.body) << c.path;
  }
  // None of the refused paths may open a cart, although each request carried a usable name.
  EXPECT_TRUE(Rows().empty());

  auto ok = tab.Do("POST", "/cart/add-round", "path=S1&name=S1&order_name=Kim");
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "View Cart [ 1 ]");
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // A whole session costs the fixed round price from the settings, whatever the number of its
  // photos.
  EXPECT_EQ(rows[0].OrderPrice, "25.00");
  EXPECT_EQ(rows[0].Items[0].ImgName, "Entire Round - S1");
  auto page = tab.Do("GET", "/cart", "", kHX);
  EXPECT_NE(page->body.find("Full Digital Round"), std::string::npos);
  // The price per photo is for display and is rounded: 25.00 / 12 = 2.083, shown as 2.08.
  EXPECT_NE(page->body.find("$2.08 / photo (12 photos)"), std::string::npos);
  EXPECT_NE(page->body.find("Total: $25.00"), std::string::npos);
  // The page offers no size for it; one posted anyway changes nothing.
  for (std::string size : {"6x4", "A4", ""}) {
    auto sized = tab.Do("POST", "/cart/update-size", "item_0_size=" + size, kHX);
    // The request is answered as a success and the line is left alone. Its Size field holds the
    // marker kBuyYourRound; if a posted size replaced it, the line would lose its fixed price of
    // 25.00.
    EXPECT_EQ(sized->status, 200) << size;
    auto row = reg.Orders->GetOrder(rows[0].Number);
    EXPECT_EQ(row->Items[0].Size, models::kBuyYourRound) << size;
    EXPECT_EQ(row->OrderPrice, "25.00") << size;
  }

  // The settings are read, changed in one field and written back, so the other values stay as
  // seeded. The next request must already follow the change, with no restart of the server.
  auto s = reg.Settings->Get();
  s->BuyRoundEnabled = false;
  BRL_ASSERT_OK(reg.Settings->Update(*s));
  auto off = tab.Do("POST", "/cart/add-round", "path=S1&name=S1");
  EXPECT_EQ(off->status, 400);
  EXPECT_EQ(off->body, "Buy Your Round is not offered\n");
}

TEST_F(CustomerTest, Collages) {
  auto tab = NewTablet();
  for (int i = 1; i <= 4; ++i) tab.Add("S1", fmt::format("IMG_{:04d}.jpg", i), "Lee");
  // Builds the JSON list the collage form posts, with a comma before every entry but the first:
  // sel({1, 2}) names S1/IMG_0001.jpg and S1/IMG_0002.jpg.
  auto sel = [](std::vector<int> ids) {
    std::string j = "[";
    for (size_t k = 0; k < ids.size(); ++k)
      j += fmt::format("{}{{\"src\":\"S1/IMG_{:04d}.jpg\",\"name\":\"x\",\"class\":\"S1\"}}", k ? "," : "", ids[k]);
    return j + "]";
  };
  // Photos are counted once each and only if they are in the cart: {1, 1, 2} has three entries but
  // two photos, and photo 9 was never added. "null" is valid JSON that selects nothing, so it gets
  // the message about the count, while "not json" and an empty field fail as unreadable.
  struct Case {
    std::string items;
    int status;
    std::string body;
  } refused[] = {
      {sel({1, 1, 2}), 400, "Select exactly 3 images for this collage\n"},
      {sel({1, 2}), 400, "Select exactly 3 images for this collage\n"},
      {sel({1, 2, 3, 4}), 400, "Select exactly 3 images for this collage\n"},
      {sel({1, 2, 9}), 400, "Select exactly 3 images for this collage\n"},
      {"not json", 400, "Invalid selection\n"},
      {"", 400, "Invalid selection\n"},
      {"null", 400, "Select exactly 3 images for this collage\n"},
  };
  for (const auto& c : refused) {
    auto r = tab.Do("POST", "/cart/collage/add",
                    fmt::format("collage_id={}&items_json={}", trioID, c.items.empty() ? "" : c.items), kHX);
    EXPECT_EQ(r->status, c.status) << c.items;
    EXPECT_EQ(r->body, c.body) << c.items;
  }
  const auto plain = Rows();  // held: a range over a temporary's member would outlive it
  // A refusal must not leave some of the lines tagged, not even for a list that began with photos
  // the cart does hold.
  for (const auto& it : plain[0].Items) EXPECT_EQ(it.Collage, "");
  auto none = tab.Do("POST", "/cart/collage/add", "collage_id=999&items_json=[]", kHX);
  EXPECT_EQ(none->status, 404);
  EXPECT_EQ(none->body, "Collage not found\n");

  // The photos are named in another order than the cart holds them, so they have to be matched by
  // their source and not by position. The count in the trigger stays 4, because a collage tags
  // existing lines and adds none.
  auto ok =
      tab.Do("POST", "/cart/collage/add", fmt::format("collage_id={}&items_json={}", trioID, sel({3, 1, 2})), kHX);
  ASSERT_EQ(ok->status, 200);
  EXPECT_EQ(ok->headers.Get("HX-Trigger"),
            "{\"cartUpdated\":{\"count\":4,\"disableCart\":false},\"notify\":{\"message\":\"Collage added to "
            "cart\",\"success\":true}}");
  auto rows = Rows();
  int tagged = 0;
  for (const auto& it : rows[0].Items) tagged += !it.Collage.empty();
  EXPECT_EQ(tagged, 3);
  // The collage's own price replaces prices for its three photos, and the fourth line has no size
  // yet, so the total is 15.00.
  EXPECT_EQ(rows[0].OrderPrice, "15.00");
  std::string key = rows[0].Items[0].Collage;
  EXPECT_NE(ok->body.find("id=\"cart-collage-" + key + "\""), std::string::npos);
  // The one free line keeps its position 3.
  EXPECT_NE(ok->body.find("id=\"cart-item-3\""), std::string::npos);

  auto un = tab.Do("POST", "/cart/collage/remove/" + key, "", kHX);
  EXPECT_EQ(un->status, 200);
  // With the collage gone and no size on any line, nothing is left to charge for.
  EXPECT_EQ(Rows()[0].OrderPrice, "0.00");
}

TEST_F(CustomerTest, Removal) {
  auto tab = NewTablet();
  for (int i = 1; i <= 3; ++i) tab.Add("S1", fmt::format("IMG_{:04d}.jpg", i), "Ray");
  // The cases run in order on one cart, each starting from what the last one left. An index out of
  // range removes nothing, "abc" acts as 0 and takes IMG_0001.jpg, and "1" then removes the second
  // of the two left, IMG_0003.jpg.
  struct Case {
    std::string index;
    std::vector<std::string> left;
  } cases[] = {{"99", {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}},
               {"-1", {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}},
               {"abc", {"IMG_0002.jpg", "IMG_0003.jpg"}},
               {"1", {"IMG_0002.jpg"}}};
  for (const auto& c : cases) {
    auto r = tab.Do("POST", "/cart/remove/" + c.index, "", kHX);
    // An index that matches no line is no error for the tablet: it gets the cart drawn again, just
    // as after a real removal.
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("id=\"cart-container\""), std::string::npos);
    std::vector<std::string> names;
    const auto rows = Rows();
    for (const auto& it : rows[0].Items) names.push_back(it.ImgName);
    EXPECT_EQ(names, c.left) << c.index;
  }
}

TEST_F(CustomerTest, CompleteWritesTheOriginals) {
  struct Case {
    std::string headers;
    int status;
    std::string header, where;
  } cases[] = {{kHX, 200, "HX-Redirect", "/gallery?success=true"}, {"", 302, "Location", "/gallery?success=true"}};
  int n = 0;
  for (const auto& c : cases) {
    auto tab = NewTablet();
    // Each pass leaves its order in the database, so the name must differ for the loop below to
    // pick out the right row.
    std::string name = "Buyer" + std::to_string(n++);
    tab.Add("S1", "IMG_0001.jpg", name);
    tab.Add("S2", "P_1.jpg");
    // P_1.jpg is now in the order twice, as a single photo and as part of the session. The
    // session's photos go into the subfolder "Buy all", so the two copies do not meet.
    tab.Do("POST", "/cart/add-round", "path=S2&name=S2");
    auto r = tab.Do("POST", "/cart/complete", "", c.headers);
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->headers.Get(c.header), c.where);
    models::OrderData done;
    for (auto& o : Rows())
      if (o.Name == name) done = o;
    EXPECT_EQ(done.Completed, models::StatusActive);
    std::string dir = OrderFolder(done);
    EXPECT_EQ(Tree(dir),
              (std::vector<std::string>{"Buy all", "Buy all/P_1.jpg", "Buy all/P_2.jpg", "IMG_0001.jpg", "P_1.jpg"}));
    EXPECT_EQ(ReadAll(dir + "/IMG_0001.jpg"), ReadAll(originals + "/Camera/S1/IMG_0001.jpg"));
    // The fixture writes different pictures to the gallery and to the originals, so matching one
    // and differing from the other shows which was copied.
    EXPECT_NE(ReadAll(dir + "/IMG_0001.jpg"), ReadAll(paths.OneClickUpload + "/S1/IMG_0001.jpg"));
    EXPECT_EQ(ReadAll(dir + "/Buy all/P_2.jpg"), ReadAll(originals + "/Camera/S2/P_2.jpg"));
    // The session forgot the cart: a second complete has none.
    auto again = tab.Do("POST", "/cart/complete", "", kHX);
    // Without a cart even an htmx request gets a plain redirect, and its target lacks the success
    // flag.
    EXPECT_EQ(again->status, 302);
    EXPECT_EQ(again->headers.Get("Location"), "/gallery");
  }
}

TEST_F(CustomerTest, SaveAndRecall) {
  auto tab = NewTablet();
  tab.Add("S1", "IMG_0001.jpg", "Zo%C3%AB");
  std::string number = Rows()[0].Number;
  // The name is 4 bytes long in UTF-8, as its last letter takes two, so substr(4) leaves the
  // hyphen and the 13 digits. The name itself is put in percent-encoded.
  auto saved = tab.Do("POST", "/favourites/save?number=Zo%C3%AB" + number.substr(4), "", kHX);
  EXPECT_EQ(saved->status, 200);
  EXPECT_EQ(saved->headers.Get("HX-Redirect"), "/gallery?success=true");
  EXPECT_EQ(Rows()[0].Completed, models::StatusFavourite);

  auto other = NewTablet();
  auto miss = other.Do("POST", "/favourites/recall", "number=abcd", kHX);
  EXPECT_EQ(miss->status, 404);
  EXPECT_EQ(miss->body, "");
  EXPECT_EQ(miss->headers.Get("HX-Trigger"),
            "{\"notify\":{\"message\":\"Order not found or could not be recalled.\",\"success\":false}}");
  // Another tablet, with a session of its own, needs only the last four characters of the number.
  auto hit = other.Do("POST", "/favourites/recall", "number=" + number.substr(number.size() - 4), kHX);
  EXPECT_EQ(hit->status, 200);
  EXPECT_EQ(hit->body, "");
  EXPECT_EQ(hit->headers.Get("HX-Trigger-After-Swap"), "{\"cartRecalled\": {\"number\": \"Zo\\u00eb-" +
                                                           number.substr(number.size() - 13) +
                                                           "\", \"name\": \"Zo\\u00eb\"}}");
  EXPECT_EQ(Rows()[0].Completed, models::StatusOpenCart);
  // The recalling tablet now holds the cart.
  EXPECT_EQ(other.Add("S1", "IMG_0002.jpg")->body, "View Cart [ 2 ]");
}

TEST_F(CustomerTest, RecallsPerAddressAreLimited) {
  auto tab = NewTablet();
  // No order exists, so each try is a miss. The fixture allows ten failures a minute for one
  // address: these ten get 404 and the eleventh is held back.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tab.Do("POST", "/favourites/recall", "number=0000")->status, 404);
  auto blocked = tab.Do("POST", "/favourites/recall", "number=0000");
  EXPECT_EQ(blocked->status, 429);
  // Told to wait, not that nothing was found.
  EXPECT_EQ(blocked->headers.Get("HX-Trigger"),
            "{\"notify\":{\"message\":\"Too many tries, please wait a minute and try again.\",\"success\":false}}");
}

TEST_F(CustomerTest, TheGate) {
  // None of these first requests carries a cookie. The list and the export of all are turned away,
  // while recall and save answer without a sign-in because customers use them from the tablet.
  EXPECT_EQ(Req("GET", "/favourites")->status, 302);
  EXPECT_EQ(Req("GET", "/favourites")->headers.Get("Location"), "/login");
  EXPECT_EQ(Req("POST", "/favourites/export-all", "", "x=1")->status, 302);
  EXPECT_EQ(Req("POST", "/favourites/recall", "", "number=1234")->status, 404);
  EXPECT_EQ(Req("POST", "/favourites/save", "", "x=1")->status, 302);
  EXPECT_EQ(Req("POST", "/favourites/save", "", "x=1")->headers.Get("Location"), "/gallery?success=true");
  std::string staff = SignIn("uma", "user-pw");
  // Stop here if the sign-in failed: without a staff cookie the page below would only give the
  // redirect already seen above.
  ASSERT_FALSE(staff.empty());
  auto page = Req("GET", "/favourites", CookieHeader(staff));
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("No Saved Favourites Yet"), std::string::npos);
}

TEST_F(CustomerTest, UnsafeInputStaysInside) {
  // A folder that cannot be listed names no folder of the installation; the log has it.
  for (std::string target : {"/gallery?path=A/../../x", "/gallery?path=nope", "/gallery?path=S1/IMG_0001.jpg"}) {
    auto gal = Req("GET", target);
    EXPECT_EQ(gal->status, 404) << target;
    EXPECT_EQ(gal->body, "Folder not found\n") << target;
  }
  EXPECT_NE(logs->Text().find("gallery folder could not be listed"), std::string::npos);

  // Names that are folder names, selectors and header values at once.
  struct Case {
    std::string posted;  // form-encoded
    int status;
  } names[] = {{"A%2FB", 200},
               {"Zo%C3%AB", 200},
               {"John+Doe", 200},
               {"x%00y", 400},
               {std::string(300, 'n'), 400},
               {"a%0D%0AX-Evil:+1", 400},
               {"%FF%FE", 400}};
  // A slash, a letter outside ASCII and a blank are accepted in a name. Refused are a zero byte,
  // 300 characters, a line break that could start a new header, and bytes that are not UTF-8.
  for (const auto& c : names) {
    auto tab = NewTablet();
    auto r =
        tab.Do("POST", "/cart/add", "name=..%2F..%2Fx&path=S1%2FIMG_0001.jpg&class=..%2F..%2Fx&order_name=" + c.posted);
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, c.status) << c.posted;
    if (c.status == 400) {
      EXPECT_EQ(r->body, "Invalid name\n");
      continue;
    }
    // The photo name decodes to a/b, both as the name and within the path. The refusal must leave
    // the cart usable, since the next two calls go on with it.
    EXPECT_EQ(tab.Add("S1", "a%2Fb")->status, 400);
    tab.Add("S1", "IMG_0003.jpg");
    EXPECT_EQ(tab.Do("POST", "/cart/complete", "", kHX)->status, 200) << c.posted;
  }
  // Every row is still reachable by its number, and nothing was written outside the orders folder.
  auto rows = Rows();
  // One row for each accepted name; the four refused ones stored nothing.
  EXPECT_EQ(rows.size(), 3u);
  for (const auto& o : rows) {
    BRL_EXPECT_OK(reg.Orders->GetOrder(o.Number)) << o.Number;
    // The folder name comes from the service's own rule, not from the fixture's OrderFolder, which
    // joins the name in as it stands and so cannot take the slash in "A/B".
    std::string dir = orders + "/" + services::orderFolderName(o);
    // The first line's posted name is no file name: its original is found by
    // the photo the gallery showed, and copied under that photo's own name.
    EXPECT_EQ(Tree(dir), (std::vector<std::string>{"IMG_0001.jpg", "IMG_0003.jpg"})) << dir;
  }
  // Three order folders with two photos each make 3 + 6 = 9 entries; anything more would be a
  // stray file or folder.
  EXPECT_EQ(Tree(orders).size(), 9u);
}

TEST_F(CustomerTest, StaffFavouritesPageExportsAndDeletes) {
  auto tab = NewTablet();
  tab.Add("S1", "IMG_0001.jpg", "John+Doe");
  std::string number = Rows()[0].Number;
  // Neither a number nor a body is sent, so the cart to save is the one the session holds.
  tab.Do("POST", "/favourites/save");
  std::string staff = CookieHeader(SignIn("uma", "user-pw"));
  // The blank is written as _20 in the element id but as %20 in URLs, because the id also serves
  // in a "#" selector, where a percent sign would not be valid.
  std::string id = "favourite-John_20Doe-" + number.substr(number.size() - 13);
  auto page = Req("GET", "/favourites", staff);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("id=\"" + id + "\""), std::string::npos);
  EXPECT_NE(page->body.find("Export Location: "), std::string::npos);

  auto exp =
      Req("POST", "/favourites/export/" + std::string("John%20Doe-") + number.substr(number.size() - 13), staff, "x=1");
  EXPECT_EQ(exp->status, 200);
  EXPECT_NE(exp->headers.Get("HX-Trigger").find("Favourite exported successfully."), std::string::npos);
  EXPECT_NE(exp->body.find("hx-swap-oob=\"true\""), std::string::npos);
  EXPECT_NE(exp->body.find("Exported"), std::string::npos);
  // The folder is the name, a blank and the whole number, which begins with the name again: "John
  // Doe John Doe-" and the 13 digits.
  std::string folder = (base / "favourites").string() + "/John Doe " + number;
  EXPECT_EQ(ReadAll(folder + "/IMG_0001.jpg"), ReadAll(originals + "/Camera/S1/IMG_0001.jpg"));

  auto confirm = Req("GET", "/favourites/delete-confirm/John%20Doe-" + number.substr(number.size() - 13), staff);
  // The dialog has to aim at the very id the list gave the favourite, or the deleted entry would
  // stay on the page.
  EXPECT_NE(confirm->body.find("hx-target=\"#" + id + "\""), std::string::npos) << confirm->body;
  auto del = Req("POST", "/favourites/delete/John%20Doe-" + number.substr(number.size() - 13), staff, "x=1");
  EXPECT_EQ(del->status, 200);
  EXPECT_EQ(del->body, "<div id=\"modal\" hx-swap-oob=\"delete\"></div>");
  EXPECT_TRUE(Rows().empty());
}

// A favourite whose folder name is cut to the 255 bytes a name may hold is
// marked exported all the same: the mark uses the export's own name rule.
TEST_F(CustomerTest, AFavouriteWithALongNameIsShownExported) {
  std::string name;
  // 99 characters, 132 bytes: the name, a blank and the number pass 255 bytes.
  for (int i = 0; i < 33; ++i) name += "Zo\xC3\xAB";
  // The same name as the form has to carry it; the check on row.Name below confirms that it was
  // decoded back to these bytes.
  std::string form;
  for (int i = 0; i < 33; ++i) form += "Zo%C3%AB";
  auto tab = NewTablet();
  ASSERT_EQ(tab.Add("S1", "IMG_0001.jpg", form)->status, 200);
  const auto row = Rows()[0];
  ASSERT_EQ(row.Name, name);
  ASSERT_EQ(tab.Do("POST", "/favourites/save")->status / 100, 3);
  // Uncut, the folder name would be 132 bytes of name, a blank and a number of 132 + 1 + 13 = 146
  // bytes: 279 in all, 24 too many.
  const std::string folderName = services::orderFolderName(row);
  ASSERT_LE(folderName.size(), 255u);
  // If the whole number were still in the folder name, a search for it would find the folder too,
  // and the test would not tell the two ways apart.
  ASSERT_EQ(folderName.find(row.Number), std::string::npos) << "the cut takes the front of the number";

  std::string staff = CookieHeader(SignIn("uma", "user-pw"));
  auto before = Req("GET", "/favourites", staff);
  // The angle brackets match the label alone and not other text with that word. Its absence now
  // ties the later finds to the export.
  EXPECT_EQ(before->body.find(">Exported<"), std::string::npos) << "not exported yet";
  auto exp = Req("POST", "/favourites/export/" + uri::SegmentEscape(row.Number), staff, "x=1");
  ASSERT_EQ(exp->status, 200);
  EXPECT_NE(exp->headers.Get("HX-Trigger").find("Favourite exported successfully."), std::string::npos);
  const std::string folder = (base / "favourites").string() + "/" + folderName;
  EXPECT_EQ(ReadAll(folder + "/IMG_0001.jpg"), ReadAll(originals + "/Camera/S1/IMG_0001.jpg"));
  EXPECT_NE(exp->body.find(">Exported<"), std::string::npos) << exp->body;
  // The page and the export of all mark it as well.
  EXPECT_NE(Req("GET", "/favourites", staff)->body.find(">Exported<"), std::string::npos);
  auto all = Req("POST", "/favourites/export-all", staff, "x=1");
  ASSERT_EQ(all->status, 200);
  EXPECT_NE(all->body.find(">Exported<"), std::string::npos) << all->body;
}

TEST_F(CustomerTest, PhotosServedOnlyFromTheGallery) {
  // The same way out of the gallery folder in three spellings: plain dots, encoded dots and
  // encoded slashes. Which refusal comes back is left open; it just must not be 200.
  for (std::string target :
       {"/additional_static/../originals/Camera/S1/IMG_0001.jpg",
        "/additional_static/%2e%2e/originals/Camera/S1/IMG_0001.jpg", "/additional_static/S1/..%2f..%2fapp.db"}) {
    auto r = Req("GET", target);
    BRL_ASSERT_OK(r);
    EXPECT_NE(r->status, 200) << target;
  }
  // The counterpart: the route does serve a gallery photo, so the refusals above do not come from
  // a route that answers nothing.
  EXPECT_EQ(Req("GET", "/additional_static/S1/IMG_0001.jpg")->status, 200);
}

}  // namespace
}  // namespace brl::testing
