// The sales report over real HTTP: figures, exclusion and the listing.
#include <gtest/gtest.h>

#include "orders/reports.h"
#include "repo/order_repo.h"
#include "repo/settings_repo.h"
#include "server/web_fixture.h"
#include "support/order_line.h"
#include "support/status_matchers.h"

namespace brl::testing {
namespace {

// Orders are put into the database through the repository, and the report is then read as a
// signed-in user sees it. The numbers of the orders made are kept in order of creation, so a test
// can name one in an address.
class ReportsTest : public WebTest {
 protected:
  server::RouteMounts Mounts() override {
    server::RouteMounts m;
    // Mounted in the signed-in group, which is what sends a visitor without a session to the login
    // page.
    m.signedIn = [](http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
      g.Mount("/reports", orders::ReportRoutes(t, d));
    };
    return m;
  }

  // A processed order of the given lines at the given price text.
  void Processed(const std::string& name, const std::string& price, std::vector<models::OrderItem> items,
                 int64_t excluded = 0) {
    repo::OrderRepo o(database);
    // The count of orders made so far keeps the numbers apart: Ann-1700000000000 comes first, then
    // Bob-1700000000001.
    auto cart = o.GetOrCreateCartOrder(name + "-" + std::to_string(1700000000000 + numbers.size()), name);
    BRL_ASSERT_OK(cart);
    for (auto& it : items) ASSERT_TRUE(o.AddToCart(cart->Number, it));
    // The lines are read back and handed to UpdateOrder again, because it takes the price and the
    // lines together.
    auto full = o.GetOrder(cart->Number);
    BRL_ASSERT_OK(full);
    BRL_ASSERT_OK(o.UpdateOrder(cart->Number, price, full->Items, 1));
    BRL_ASSERT_OK(o.MarkProcessed(cart->Number));
    BRL_ASSERT_OK(o.SetExcludedFromReport(cart->Number, excluded));
    numbers.push_back(cart->Number);
  }
  static models::OrderItem Photo(const std::string& src, const std::string& size = "8x6") {
    return testing::OrderLine(src, size);
  }
  // The reports part of the page (the frame around it has classes of its own).
  std::string Page(const std::string& cookie) {
    auto r = Req("GET", "/reports", CookieHeader(cookie));
    // The checks here do not end the function, as GoogleTest's ASSERT macros need one that returns
    // void. An empty text is returned instead, and the caller's own checks fail on it.
    BRL_EXPECT_OK(r);
    if (!r) return "";
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_NE(r->body.find("Order Reports"), std::string::npos);
    size_t at = r->body.find(R"(<div id="reports-page")");
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? "" : r->body.substr(at);
  }
  std::vector<std::string> numbers;
};

TEST_F(ReportsTest, FiguresExclusionAndListing) {
  std::string cookie = SignIn("uma", "user-pw");
  ASSERT_FALSE(cookie.empty());

  // No processed orders: zero figures in the default currency of the settings row ("$").
  std::string empty = Page(cookie);
  EXPECT_NE(empty.find("$0.00"), std::string::npos);
  EXPECT_NE(empty.find("No processed orders yet"), std::string::npos);

  Processed("Ann", "7.50", {Photo("S1/a.jpg")});
  // The pound sign in the typed price does not stop it from counting: 7.50 + 12.50 gives the total
  // 20.00 and the average 10.00.
  Processed("Bob", "£12.50", {Photo("S1/b.jpg"), Photo("S2", "Buy Your Round")});
  std::string page = Page(cookie);
  EXPECT_NE(page.find(">$10.00<"), std::string::npos) << "AOV";
  EXPECT_NE(page.find(">$20.00<"), std::string::npos) << "total";
  // The angle brackets tie the match to a whole piece of text, so the 2 in 12.50 does not count.
  EXPECT_NE(page.find(">2<"), std::string::npos) << "count";
  EXPECT_NE(page.find("Full Round Package"), std::string::npos);
  EXPECT_NE(page.find(R"(src="/additional_static/S1/b.jpg")"), std::string::npos);
  // No order is dimmed yet. This gives meaning to finding the same classes after the exclusion
  // below.
  EXPECT_EQ(page.find("space-y-4 opacity-50"), std::string::npos);

  // Excluding Ann's order: the page alone comes back, her order dimmed and offering to count again.
  auto ex = Req("POST", "/reports/exclude/" + numbers[0] + "?excluded=1", CookieHeader(cookie));
  BRL_ASSERT_OK(ex);
  EXPECT_EQ(ex->status, 200);
  EXPECT_TRUE(ex->body.starts_with(R"(<div id="reports-page")")) << ex->body.substr(0, 80);
  // Only Bob's order still counts, so the average and the total are both 12.50 and the count is 1.
  EXPECT_NE(ex->body.find(">$12.50<"), std::string::npos);
  EXPECT_NE(ex->body.find(">1<"), std::string::npos);
  EXPECT_NE(ex->body.find("space-y-4 opacity-50"), std::string::npos);
  EXPECT_NE(ex->body.find("Excluded from Report"), std::string::npos);
  EXPECT_NE(ex->body.find("?excluded=0"), std::string::npos);
}

TEST_F(ReportsTest, FlagValuesAndUnknownNumbers) {
  std::string cookie = SignIn("uma", "user-pw");
  Processed("Ann", "5.00", {Photo("S1/a.jpg")});
  // The flag is stored as the number given, not reduced to 0 or 1; text that is no number, or no
  // flag at all, is stored as 0.
  struct Case {
    std::string query;
    int64_t stored;
  } cases[] = {{"?excluded=1", 1}, {"?excluded=2", 2}, {"?excluded=abc", 0}, {"", 0}, {"?excluded=-3", -3}};
  for (const auto& c : cases) {
    auto r = Req("POST", "/reports/exclude/" + numbers[0] + c.query, CookieHeader(cookie));
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, 200) << c.query;
    auto list = repo::OrderRepo(database).GetProcessedOrders();  // the reader that carries the flag
    ASSERT_TRUE(list && list->size() == 1u);
    EXPECT_EQ(list->front().ExcludedFromReport, c.stored) << c.query;
  }
  // A number no order has changes nothing.
  auto r = Req("POST", "/reports/exclude/Nobody-1?excluded=1", CookieHeader(cookie));
  BRL_ASSERT_OK(r);
  // An unknown number is not an error for the caller: the page comes back as usual, with Ann's
  // order on it.
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find(">$5.00<"), std::string::npos);
}

TEST_F(ReportsTest, EmptySymbolShowsTheAmountAloneAndTextIsEscaped) {
  std::string cookie = SignIn("uma", "user-pw");
  auto s = repo::SettingsRepo(database).Get();
  BRL_ASSERT_OK(s);
  // The settings are read, changed in one field and written back whole, so the others keep their
  // values.
  s->CurrencySymbol = "";
  BRL_ASSERT_OK(repo::SettingsRepo(database).Update(*s));
  // Both the name and the photo's path hold markup, and the name must come out as text.
  Processed("<b>Eve</b>", "3.00", {Photo("S1/<x>.jpg")});
  std::string page = Page(cookie);
  EXPECT_NE(page.find("Total:</span> 3.00</p>"), std::string::npos);
  EXPECT_EQ(page.find("£"), std::string::npos);
  EXPECT_EQ(page.find("<b>Eve</b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;Eve&lt;/b&gt;"), std::string::npos);
}

TEST_F(ReportsTest, SignedOutIsSentToLogin) {
  auto r = Req("GET", "/reports");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->headers.Get("Location"), "/login");
}

}  // namespace
}  // namespace brl::testing
