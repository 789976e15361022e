// What a tablet on the venue's network may not do to others: take another
// tablet's cart by its number, try recall codes from many addresses, grow a
// cart or the open carts without bound, or name a photo the gallery does not show.
#include <gtest/gtest.h>

#include "customer/customer_fixture.h"
#include "support/status_matchers.h"

namespace brl::testing {
namespace {

const std::string kHX = "HX-Request: true\r\n";

std::string Code(const std::string& number) { return number.substr(number.size() - 4); }

class CartGuardsTest : public CustomerTest {
 protected:
  models::OrderData Only(const std::string& name) {
    for (auto& o : Rows())
      if (o.Name == name) return o;
    ADD_FAILURE() << "no row named " << name;
    return {};
  }
  // The lines the cart page shows.
  static int Lines(const Resp& page) {
    int n = 0;
    for (size_t p = page.body.find("id=\"cart-item-"); p != std::string::npos;
         p = page.body.find("id=\"cart-item-", p + 1))
      ++n;
    return n;
  }
};

TEST_F(CartGuardsTest, OnlyTheSessionsOwnNumbersAreAdopted) {
  auto owner = NewTablet();
  ASSERT_EQ(owner.Add("S1", "IMG_0001.jpg", "Alice")->status, 200);
  const auto alice = Only("Alice");

  // Another tablet that names the number sees no cart and holds none.
  auto thief = NewTablet();
  auto page = thief.Do("GET", "/cart?number=" + alice.Number, "", kHX);
  BRL_ASSERT_OK(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(Lines(*page), 0);
  EXPECT_EQ(page->body.find(alice.Number), std::string::npos);
  EXPECT_TRUE(SetCookieLine(*page, "session").empty()) << "the session was written";
  EXPECT_EQ(thief.Do("POST", "/cart/cancel", "", kHX)->status, 200);
  EXPECT_EQ(thief.Add("S1", "IMG_0002.jpg")->status, 409);  // still no cart: a name is asked for
  // A thief with a cart of its own keeps it, and the number shows nothing either.
  ASSERT_EQ(thief.Add("S1", "IMG_0002.jpg", "Mallory")->status, 200);
  EXPECT_EQ(Lines(*thief.Do("GET", "/cart?number=" + alice.Number, "", kHX)), 0);
  EXPECT_EQ(thief.Do("POST", "/cart/remove/0", "", kHX)->status, 200);
  auto still = reg.Orders->GetOrder(alice.Number);
  BRL_ASSERT_OK(still);
  EXPECT_EQ(still->Completed, models::StatusOpenCart);
  EXPECT_EQ(still->Items.size(), 1u);
  EXPECT_TRUE(Only("Mallory").Items.empty());

  // The owner's own number works, also after the cart was completed.
  EXPECT_EQ(Lines(*owner.Do("GET", "/cart?number=" + alice.Number, "", kHX)), 1);
  ASSERT_EQ(owner.Do("POST", "/cart/complete", "", kHX)->status, 200);
  auto done = owner.Do("GET", "/cart?number=" + alice.Number, "", kHX);
  EXPECT_EQ(Lines(*done), 1);
  EXPECT_NE(done->body.find("IMG_0001.jpg"), std::string::npos);
  EXPECT_EQ(reg.Orders->GetOrder(alice.Number)->Completed, models::StatusActive);

  // A recalled cart is the recalling session's own too.
  ASSERT_EQ(owner.Add("S1", "IMG_0003.jpg", "Bea")->status, 200);
  const auto bea = Only("Bea");
  ASSERT_EQ(owner.Do("POST", "/favourites/save", "", kHX)->status, 200);
  auto other = NewTablet();
  EXPECT_EQ(Lines(*other.Do("GET", "/cart?number=" + bea.Number, "", kHX)), 0);
  ASSERT_EQ(other.Do("POST", "/favourites/recall", "number=" + Code(bea.Number), kHX)->status, 200);
  ASSERT_EQ(other.Do("GET", "/cart", "", kHX)->status, 200);
  auto recalled = other.Do("GET", "/cart?number=" + bea.Number, "", kHX);
  EXPECT_EQ(Lines(*recalled), 1);
  EXPECT_NE(recalled->body.find("IMG_0003.jpg"), std::string::npos);
  EXPECT_EQ(other.Add("S1", "IMG_0004.jpg")->body, "View Cart [ 2 ]");
  // ... and not a way into the numbers the starting session had.
  EXPECT_EQ(Lines(*other.Do("GET", "/cart?number=" + alice.Number, "", kHX)), 0);
}

TEST_F(CartGuardsTest, GuessedNumbersCountAsFailedRecalls) {
  auto owner = NewTablet();
  ASSERT_EQ(owner.Add("S1", "IMG_0001.jpg", "Cy")->status, 200);
  const auto cy = Only("Cy");
  ASSERT_EQ(owner.Do("POST", "/favourites/save", "", kHX)->status, 200);

  auto guesser = NewTablet();
  for (int ms = 0; ms < recallLimit; ++ms) guesser.Do("GET", fmt::format("/cart?number=Cy-{}", ms), "", kHX);
  // The right code is refused now: the guesses spent the address's budget.
  auto r = guesser.Do("POST", "/favourites/recall", "number=" + Code(cy.Number), kHX);
  EXPECT_EQ(r->status, 429);
  EXPECT_EQ(reg.Orders->GetOrder(cy.Number)->Completed, models::StatusFavourite);
}

class SharedRecallBudgetTest : public CartGuardsTest {
 protected:
  SharedRecallBudgetTest() { allRecallLimit = 30; }
};

// Twenty devices, each far below its own limit, spend the shared budget
// together; then those that failed wait, told so, while a new address recalls.
TEST_F(SharedRecallBudgetTest, RecallsFromManyAddressesShareOneBudget) {
  auto owner = NewTablet();
  ASSERT_EQ(owner.Add("S1", "IMG_0001.jpg", "Dee")->status, 200);
  const auto dee = Only("Dee");
  ASSERT_EQ(owner.Do("POST", "/favourites/save", "", kHX)->status, 200);
  std::string miss = Code(dee.Number) == "0000" ? "0001" : "0000";

  int refused = 0, missed = 0;
  for (int round = 0; round < 2; ++round)
    for (int a = 2; a < 22; ++a) {
      auto r = NewTablet(fmt::format("127.0.0.{}", a)).Do("POST", "/favourites/recall", "number=" + miss, kHX);
      BRL_ASSERT_OK(r) << "127.0.0." << a << ": loopback source addresses are needed";
      if (r->status == 429) ++refused;
      if (r->status == 404) ++missed;
    }
  EXPECT_EQ(missed, allRecallLimit);
  EXPECT_EQ(refused, 40 - allRecallLimit);
  auto hit = NewTablet("127.0.0.2").Do("POST", "/favourites/recall", "number=" + Code(dee.Number), kHX);
  EXPECT_EQ(hit->status, 429);
  EXPECT_EQ(hit->headers.Get("HX-Trigger"),
            "{\"notify\":{\"message\":\"Too many tries, please wait a minute and try again.\",\"success\":false}}");
  EXPECT_EQ(hit->body, "Too many tries, please wait a minute and try again.");
  EXPECT_EQ(reg.Orders->GetOrder(dee.Number)->Completed, models::StatusFavourite);
  auto fresh = NewTablet("127.0.0.99").Do("POST", "/favourites/recall", "number=" + Code(dee.Number), kHX);
  EXPECT_EQ(fresh->status, 200);
  EXPECT_EQ(reg.Orders->GetOrder(dee.Number)->Completed, models::StatusOpenCart);
  // Said once, at warning level.
  int warned = 0;
  for (const auto& l : logs->Lines())
    warned += l.find("too many failed cart recalls") != std::string::npos && l.find("\"WARN\"") != std::string::npos;
  EXPECT_EQ(warned, 1) << logs->Text();
}

class TenDevicesTest : public CartGuardsTest {
 protected:
  TenDevicesTest() {
    recallLimit = 10;
    allRecallLimit = 100;
  }
};

// Ten addresses, each at its own limit, spend the venue's whole budget: a
// customer's right code from a new address is still recalled, and the ten
// are told to wait rather than that nothing was found.
TEST_F(TenDevicesTest, TenAddressesSpendTheBudgetANewAddressStillRecalls) {
  auto owner = NewTablet("127.0.0.250");
  ASSERT_EQ(owner.Add("S1", "IMG_0001.jpg", "Gil")->status, 200);
  const auto gil = Only("Gil");
  ASSERT_EQ(owner.Do("POST", "/favourites/save", "", kHX)->status, 200);
  const std::string miss = Code(gil.Number) == "0000" ? "0001" : "0000";
  int missed = 0;
  for (int a = 2; a < 12; ++a)
    for (int i = 0; i < recallLimit; ++i) {
      auto r = NewTablet(fmt::format("127.0.0.{}", a)).Do("POST", "/favourites/recall", "number=" + miss, kHX);
      BRL_ASSERT_OK(r);
      missed += r->status == 404;
    }
  EXPECT_EQ(missed, allRecallLimit);
  auto wait = NewTablet("127.0.0.5").Do("POST", "/favourites/recall", "number=" + Code(gil.Number), kHX);
  BRL_ASSERT_OK(wait);
  EXPECT_EQ(wait->status, 429);
  EXPECT_EQ(wait->headers.Get("HX-Trigger").find("Order not found"), std::string::npos);
  EXPECT_NE(wait->headers.Get("HX-Trigger").find("please wait"), std::string::npos);

  auto customer = NewTablet("127.0.0.60");
  auto r = customer.Do("POST", "/favourites/recall", "number=" + Code(gil.Number), kHX);
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(reg.Orders->GetOrder(gil.Number)->Completed, models::StatusOpenCart);
  EXPECT_EQ(customer.Add("S1", "IMG_0002.jpg")->body, "View Cart [ 2 ]");
}

// A cart staff sent to the orders (or deleted) is told on the tablet, and
// saving or completing it is refused before any code is shown.
TEST_F(CartGuardsTest, ACartThatLeftTheTabletIsToldAndNotSaved) {
  auto tab = NewTablet();
  ASSERT_EQ(tab.Add("S1", "IMG_0001.jpg", "Hal")->status, 200);
  const auto hal = Only("Hal");
  EXPECT_EQ(tab.Do("GET", "/cart/check", "", kHX)->status, 204);
  ASSERT_TRUE(*reg.Orders->SubmitCart(hal.Number));  // staff send it

  auto check = tab.Do("GET", "/cart/check", "", kHX);
  BRL_ASSERT_OK(check);
  EXPECT_EQ(check->status, 200);
  EXPECT_NE(check->body.find("This cart has been sent to the orders"), std::string::npos);
  EXPECT_NE(check->body.find("Start a New Cart"), std::string::npos);
  EXPECT_NE(check->body.find("id=\"cart-container\""), std::string::npos);

  // The session still named it: save and complete are refused, in place of the cart.
  auto again = NewTablet();
  ASSERT_EQ(again.Add("S1", "IMG_0001.jpg", "Ida")->status, 200);
  const auto ida = Only("Ida");
  ASSERT_TRUE(*reg.Orders->SubmitCart(ida.Number));
  auto saved = again.Do("POST", "/favourites/save", "", kHX);
  BRL_ASSERT_OK(saved);
  EXPECT_EQ(saved->status, 200);
  EXPECT_EQ(saved->headers.Get("HX-Redirect"), "");
  EXPECT_EQ(saved->headers.Get("HX-Retarget"), "#cart-container");
  EXPECT_NE(saved->body.find("This cart has been sent to the orders"), std::string::npos);
  EXPECT_EQ(saved->body.find(Code(ida.Number)), std::string::npos);
  EXPECT_EQ(reg.Orders->GetOrder(ida.Number)->Completed, models::StatusActive);
  // The notice was told once: the gallery's notice holds no code either.
  auto gallery = again.Do("GET", "/gallery?success=true", "", kHX);
  EXPECT_EQ(gallery->body.find("Your code is"), std::string::npos);

  auto third = NewTablet();
  ASSERT_EQ(third.Add("S1", "IMG_0001.jpg", "Jo")->status, 200);
  const auto jo = Only("Jo");
  BRL_ASSERT_OK(reg.Orders->DeleteOrder(jo.Number));  // staff delete it
  auto page = third.Do("GET", "/cart", "", kHX);
  BRL_ASSERT_OK(page);
  EXPECT_NE(page->body.find("This cart is no longer open"), std::string::npos);
  EXPECT_EQ(third.Do("POST", "/cart/complete", "", kHX)->status, 302);  // nothing left to refuse
  EXPECT_EQ(third.Add("S1", "IMG_0002.jpg")->status, 409);              // a new cart, with a name
  // Without htmx a refusal is a 409 with the same words.
  auto fourth = NewTablet();
  ASSERT_EQ(fourth.Add("S1", "IMG_0001.jpg", "Kit")->status, 200);
  ASSERT_TRUE(*reg.Orders->SubmitCart(Only("Kit").Number));
  auto plain = fourth.Do("POST", "/cart/complete", "x=1");
  EXPECT_EQ(plain->status, 409);
  EXPECT_EQ(plain->body, "This cart has been sent to the orders\n");
}

TEST_F(CartGuardsTest, AddedLinesAreBounded) {
  // A link inside the gallery that leads out of it, a file that is no image, a hidden one.
  fs::create_symlink(originals + "/Camera/S1/IMG_0001.jpg", paths.OneClickUpload + "/S1/outside.jpg");
  std::ofstream(paths.OneClickUpload + "/S1/notes.txt") << "x";
  fs::copy_file(paths.OneClickUpload + "/S1/IMG_0001.jpg", paths.OneClickUpload + "/S1/.hidden.jpg");
  auto tab = NewTablet();
  struct Case {
    std::string form;  // form-encoded, order_name added
    int status;
    std::string body;
  } cases[] = {
      {"name=" + std::string(2048, 'n') + "&path=S1%2FIMG_0001.jpg&class=S1", 400, "Text too long\n"},
      {"name=x&path=S1%2FIMG_0001.jpg&class=" + std::string(256, 'c'), 400, "Text too long\n"},
      {"name=x&path=S1%2F" + std::string(1022, 'p') + "&class=S1", 400, "Text too long\n"},
      {"name=x&path=S1%2Fmissing.jpg&class=S1", 400, "Invalid photo\n"},
      {"name=x&path=&class=S1", 400, "Invalid photo\n"},
      {"name=x&path=S1&class=S1", 400, "Invalid photo\n"},
      {"name=x&path=S1%2Fnotes.txt&class=S1", 400, "Invalid photo\n"},
      {"name=x&path=S1%2F.hidden.jpg&class=S1", 400, "Invalid photo\n"},
      {"name=x&path=S1%2Foutside.jpg&class=S1", 400, "Invalid photo\n"},
      {"name=x&path=..%2Foriginals%2FCamera%2FS1%2FIMG_0001.jpg&class=S1", 400, "Invalid photo\n"},
      {"name=x&path=S1%5C..%5C..%2Foriginals%2FCamera%2FS1%2FIMG_0001.jpg&class=S1", 400, "Invalid photo\n"},
      {"name=x&path=" + originals + "%2FCamera%2FS1%2FIMG_0001.jpg&class=S1", 400, "Invalid photo\n"},
      {"name=x&path=S1%2FIMG_0001.jpg%00&class=S1", 400, "Invalid photo\n"},
      // At the bounds, and by the gallery's own rules: backslashes, a rooted path.
      {"name=" + std::string(255, 'n') + "&path=S1%2FIMG_0001.jpg&class=" + std::string(255, 'c'), 200,
       "View Cart [ 1 ]"},
      {"name=x&path=S1%5CIMG_0002.jpg&class=S1", 200, "View Cart [ 2 ]"},
      {"name=x&path=%2FS1%2FIMG_0003.jpg&class=S1", 200, "View Cart [ 3 ]"},
      // Cleaned as the gallery cleans it: ".." right after the leading "/" goes.
      {"name=x&path=%2F..%2FS1%2FIMG_0004.jpg&class=S1", 200, "View Cart [ 4 ]"},
  };
  for (const auto& c : cases) {
    auto r = tab.Do("POST", "/cart/add", c.form + "&order_name=Eve");
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, c.status) << c.form.substr(0, 120);
    EXPECT_EQ(r->body, c.body) << c.form.substr(0, 120);
  }
  auto eve = Only("Eve");
  ASSERT_EQ(eve.Items.size(), 4u);
  EXPECT_EQ(eve.Items[1].Src, "S1/IMG_0002.jpg");
  EXPECT_EQ(eve.Items[2].Src, "S1/IMG_0003.jpg");  // as the gallery lists it
  EXPECT_EQ(eve.Items[3].Src, "S1/IMG_0004.jpg");
  // A whole session's texts are bounded too.
  auto longRound = tab.Do("POST", "/cart/add-round", "path=S1&name=" + std::string(256, 'n'));
  BRL_ASSERT_OK(longRound);
  EXPECT_EQ(longRound->body, "Text too long\n");

  // Up to 500 lines; the 501st is refused, for a whole session too. Every
  // add reads and writes the whole cart, so the lines well below the bound
  // are written at once, as the route writes them, and the last ones added.
  auto stored = reg.Orders->GetOrder(eve.Number);
  BRL_ASSERT_OK(stored);
  std::vector<models::OrderItem> lines = stored->Items;
  while (lines.size() < 490) lines.push_back(stored->Items.back());
  BRL_ASSERT_OK(reg.Orders->UpdateOrder(eve.Number, stored->OrderPrice, lines, stored->OrderPaid));
  for (size_t i = lines.size() + 1; i <= 500; ++i) {
    auto added = tab.Add("S1", "IMG_0004.jpg");
    BRL_ASSERT_OK(added) << i;
    ASSERT_EQ(added->status, 200) << i;
    EXPECT_EQ(added->body, "View Cart [ " + std::to_string(i) + " ]");
  }
  auto full = tab.Add("S1", "IMG_0004.jpg");
  BRL_ASSERT_OK(full);
  EXPECT_EQ(full->status, 400);
  EXPECT_EQ(full->body, "Cart is full\n");
  auto fullRound = tab.Do("POST", "/cart/add-round", "path=S1&name=S1");
  BRL_ASSERT_OK(fullRound);
  EXPECT_EQ(fullRound->body, "Cart is full\n");
  EXPECT_EQ(Only("Eve").Items.size(), 500u);
}

class NewCartsTest : public CartGuardsTest {
 protected:
  NewCartsTest() { newCartLimit = 3; }
};

TEST_F(NewCartsTest, OneAddressStartsFewCartsAMinute) {
  for (int i = 0; i < newCartLimit; ++i)
    ASSERT_EQ(NewTablet().Add("S1", "IMG_0001.jpg", fmt::format("N{}", i))->status, 200) << i;
  auto tab = NewTablet();
  auto refused = tab.Add("S1", "IMG_0001.jpg", "Over");
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(Rows().size(), static_cast<size_t>(newCartLimit));
  // A cart already started still takes lines; another address starts its own.
  EXPECT_EQ(NewTablet().Add("S1", "IMG_0001.jpg", "N0")->status, 429);
  auto elsewhere = NewTablet("127.0.0.7");
  auto ok = elsewhere.Add("S1", "IMG_0001.jpg", "Away");
  BRL_ASSERT_OK(ok) << "loopback source addresses are needed";
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(elsewhere.Add("S1", "IMG_0002.jpg")->body, "View Cart [ 2 ]");
}

TEST_F(CartGuardsTest, NamesAreCountedInCharacters) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string name;  // form-encoded
    int status;
  } cases[] = {
      {repeat("%C3%A9", 60), 200},   // 120 bytes, as many characters as the prompt allows and fewer
      {repeat("%C3%A9", 100), 200},  // the prompt's limit
      {repeat("%C3%A9", 101), 400},
      {repeat("n", 100), 200},
      {repeat("n", 101), 400},
      {repeat("%F0%9F%93%B7", 25), 200},  // four bytes each
      // Bidirectional controls would show another name than the one stored.
      {"Ann%E2%80%AEgpj.exe", 400},  // U+202E
      {"Ann%E2%80%AA", 400},         // U+202A
      {"Ann%E2%80%AC", 400},         // U+202C
      {"Ann%E2%81%A6", 400},         // U+2066
      {"Ann%E2%81%A9", 400},         // U+2069
      {"Ann%E2%80%8E", 400},         // U+200E
      {"Ann%E2%80%8F", 400},         // U+200F
      {"Ann%E2%80%8D", 200},         // U+200D, no control of direction
  };
  for (const auto& c : cases) {
    auto r = NewTablet().Add("S1", "IMG_0001.jpg", c.name);
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, c.status) << c.name;
    if (c.status == 400) {
      EXPECT_EQ(r->body, "Invalid name\n") << c.name;
    }
  }
}

}  // namespace
}  // namespace brl::testing
