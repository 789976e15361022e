// The staff's order workflow over real HTTP on a real database and folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "imaging/make_images.h"
#include "orders/reports.h"
#include "orders/routes.h"
#include "repo/event_repo.h"
#include "repo/order_repo.h"
#include "repo/pricing_repo.h"
#include "repo/scan.h"
#include "repo/settings_repo.h"
#include "server/web_fixture.h"
#include "services/fulfilment.h"
#include "support/active_event.h"
#include "support/order_line.h"
#include "support/status_matchers.h"

namespace brl::testing {
namespace {

// Gives each test two signed-in users, a folder of originals, an orders folder and an active event
// with a price table. Tests drive the routes over HTTP and then look at the rows and folders. The
// repositories work on the same database as the server, so a test can set up a state directly and
// see at once what a request did to it.
class OrderRoutesTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    // A fatal failure in the base set-up only returns from that function. Without this check the
    // rest would run on a half-made fixture.
    if (HasFatalFailure()) return;
    images = base / "originals";
    ordersDir = base / "order-folders";
    fs::create_directories(images / "S1");
    fs::create_directories(images / "S2");
    fs::create_directories(ordersDir);
    for (int i = 0; i < 5; ++i)
      testimg::WriteFile((images / "S1" / ("p" + std::to_string(i) + ".jpg")).string(),
                         testimg::JPEG(64, 48, testimg::Solid(10 * i, 20, 30)));
    // The same file name in two folders, with different colours: the clash that the combining
    // tests need when both photos go into one order folder.
    testimg::WriteFile((images / "S1/x.jpg").string(), testimg::JPEG(64, 48, testimg::Solid(200, 0, 0)));
    testimg::WriteFile((images / "S2/x.jpg").string(), testimg::JPEG(64, 48, testimg::Solid(0, 0, 200)));

    models::PricingTable t;
    t.Name = "Main";
    t.HasPricingData = true;
    // The price is for each photo and the tier is chosen by the number of that size: four 6x4 cost
    // 4 x 5 = 20, and five cost 5 x 4 = 20. A4 has one tier of 12.
    t.PricingData = {Tier("6x4", 1, 5), Tier("6x4", 5, 4), Tier("A4", 1, 12)};
    BRL_ASSERT_OK(repo::PricingTableRepo(database).Create(t));
    // The table's id is found by reading the tables back and looking for the name, and the event
    // below needs it to price orders.
    auto tables = repo::PricingTableRepo(database).GetAll();
    BRL_ASSERT_OK(tables);
    int64_t tableID = 0;
    for (const auto& tb : *tables)
      if (tb.Name == "Main") tableID = tb.ID;
    ASSERT_GT(tableID, 0);
    models::Event e = testing::ActiveEvent("Gala", images.string(), ordersDir.string());
    e.PricingTableID = tableID;
    e.EventOpenDate = timefmt::Time::Now();
    BRL_ASSERT_OK(repo::EventRepo(database).Create(e));
    user = SignIn("uma", "user-pw");
    admin = SignIn("admin", "admin-pw");
    ASSERT_FALSE(user.empty());
    ASSERT_FALSE(admin.empty());
  }

  server::RouteMounts Mounts() override {
    server::RouteMounts m;
    // The reports are mounted beside the orders so that a test can complete an order and see it
    // counted.
    m.signedIn = [](http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
      g.Mount("/orders", orders::OrderRoutes(t, d));
      g.Mount("/reports", orders::ReportRoutes(t, d));
    };
    return m;
  }

  static models::Price Tier(std::string name, int64_t from, double price) {
    models::Price p;
    p.Name = std::move(name);
    p.FromQuantity = from;
    p.TotalPrice = price;
    return p;
  }
  static models::OrderItem Line(const std::string& src, const std::string& size = "6x4") {
    return testing::OrderLine(src, size);
  }
  // A row of the given state holding the lines.
  std::string Order(const std::string& name, const std::string& number, const std::vector<models::OrderItem>& lines,
                    int state, const std::string& price = "0.00", const std::string& notes = "") {
    // The row begins as an open cart, takes its lines through AddToCart, and only then gets its
    // price and its state. No route is called, so tests that need the order's folder written send
    // the cart with a request.
    repo::OrderRepo o(database);
    BRL_EXPECT_OK(o.GetOrCreateCartOrder(number, name));
    for (const auto& l : lines) EXPECT_TRUE(o.AddToCart(number, l));
    auto full = o.GetOrder(number);
    BRL_EXPECT_OK(full);
    if (full) {
      // UpdateOrder takes price and lines together, so the lines just read are given back
      // unchanged.
      BRL_EXPECT_OK(o.UpdateOrder(number, price, full->Items, 0));
    }
    if (state != models::StatusOpenCart) {
      BRL_EXPECT_OK(o.UpdateOrderStatus(state, number));
    }
    // The notes are written straight into the row, as none of the repository calls used above
    // takes them.
    if (!notes.empty()) {
      BRL_EXPECT_OK(
          repo::scan::Exec(database, "UPDATE order_data SET order_notes = ? WHERE number = ?", {notes, number}));
    }
    return number;
  }
  // A failed read is reported and gives an empty order, so the test goes on. To show that an order
  // is gone, tests ask the repository themselves, since a missing order would count as a failure
  // here.
  models::OrderData Get(const std::string& number) {
    auto o = repo::OrderRepo(database).GetOrder(number);
    BRL_EXPECT_OK(o) << number;
    return o ? *o : models::OrderData{};
  }
  // A request that gets no answer is reported and gives a default response. An answer with an
  // error status is returned like any other, so refusals can be checked.
  Resp Post(const std::string& path, const std::string& cookie, const std::string& body = "") {
    auto r = Req("POST", path, CookieHeader(cookie), body);
    BRL_EXPECT_OK(r) << path;
    return r ? *r : Resp{};
  }
  Resp GetPath(const std::string& path, const std::string& cookie) {
    auto r = Req("GET", path, CookieHeader(cookie));
    BRL_EXPECT_OK(r) << path;
    return r ? *r : Resp{};
  }
  // HTMX fires the events named in this header in the browser. It holds either a bare name, such
  // as orderUpdated, or a JSON object with the text of a notice.
  static std::string Trigger(const Resp& r) { return r.headers.Get("HX-Trigger"); }
  // The collage product "Duo" (2 photos for 10); its id.
  int64_t Duo() {
    // The id is taken from the first product in the table, so this is for tests that make no other
    // collage product.
    models::Collage duo;
    duo.Name = "Duo";
    duo.Amount = 2;
    duo.Price = 10;
    BRL_EXPECT_OK(repo::CollageRepo(database).Create(duo));
    auto all = repo::CollageRepo(database).GetAll();
    return all && !all->empty() ? all->front().ID : 0;
  }

  fs::path images, ordersDir;
  std::string user, admin;
};

// A link on another site opens the process page but takes no lock.
TEST_F(OrderRoutesTest, ProcessingLockOnlyOnASameSiteNavigation) {
  Order("Ann", "Ann-1700000000001", {Line("S1/p0.jpg")}, models::StatusActive, "5.00");
  // A page on a neighbouring host counts as same-site, and it too must take no lock. Both passes
  // use the same order, so the check after the first also shows that it was left free for the
  // second.
  for (const char* site : {"cross-site", "same-site"}) {
    SCOPED_TRACE(site);
    auto r = Req("GET", "/orders/process/Ann-1700000000001",
                 CookieHeader(user) + "Sec-Fetch-Site: " + site + "\r\nSec-Fetch-Mode: navigate\r\n");
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(Get("Ann-1700000000001").BeingProcessedBy, "");
  }
  // The user's own click inside the application: same-origin takes the lock, even with no mode
  // header.
  auto own = Req("GET", "/orders/process/Ann-1700000000001", CookieHeader(user) + "Sec-Fetch-Site: same-origin\r\n");
  BRL_ASSERT_OK(own);
  EXPECT_EQ(own->status, 200);
  EXPECT_EQ(Get("Ann-1700000000001").BeingProcessedBy, "uma");
}

TEST_F(OrderRoutesTest, ProcessingLockBetweenTwoUsers) {
  Order("Ann", "Ann-1700000000001", {Line("S1/p0.jpg")}, models::StatusActive, "5.00");
  // GetPath sends no Sec-Fetch headers at all, as an older browser would not, and the lock is
  // taken all the same.
  auto page = GetPath("/orders/process/Ann-1700000000001", user);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Process Order Ann-1700000000001"), std::string::npos);
  EXPECT_EQ(Get("Ann-1700000000001").BeingProcessedBy, "uma");

  // The second user's assign is refused with the toast; opening still shows the page.
  auto taken = Post("/orders/assign/Ann-1700000000001", admin);
  // Refusing with 409 leaves the holder in place; the text for the user travels in the trigger
  // header, apart from the short body.
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.body, "Order already locked\n");
  EXPECT_NE(Trigger(taken).find("This order is already being processed by another admin."), std::string::npos);
  auto other = GetPath("/orders/process/Ann-1700000000001", admin);
  EXPECT_EQ(other.status, 200);
  EXPECT_NE(other.body.find(R"(id="process-order-page")"), std::string::npos);
  // The second user has now opened the page too, which must not take the lock over from the first.
  EXPECT_EQ(Get("Ann-1700000000001").BeingProcessedBy, "uma");
  // Edit never touches the lock.
  EXPECT_NE(GetPath("/orders/edit/Ann-1700000000001", admin).body.find("Edit Order Ann-1700000000001"),
            std::string::npos);
  EXPECT_EQ(Get("Ann-1700000000001").BeingProcessedBy, "uma");

  // The release is not limited to the holder: the admin frees the lock that uma took. Otherwise an
  // order whose holder went home would stay locked.
  auto un = Post("/orders/unassign/Ann-1700000000001", admin);
  EXPECT_EQ(un.status, 200);
  EXPECT_EQ(Trigger(un), "orderUpdated");
  EXPECT_EQ(Get("Ann-1700000000001").BeingProcessedBy, "");
  // The same request that got 409 above now succeeds, because the lock is free.
  auto mine = Post("/orders/assign/Ann-1700000000001", admin);
  EXPECT_EQ(mine.status, 200);
  EXPECT_EQ(Trigger(mine), "orderUpdated");
}

TEST_F(OrderRoutesTest, TheProcessingPageNamesTheHolderAndOffersRelease) {
  const std::string n = "Ann-1700000000001";
  Order("Ann", n, {Line("S1/p0.jpg")}, models::StatusActive, "5.00");
  Order("Bo", "Bo-1700000000002", {Line("S1/p1.jpg")}, models::StatusActive, "5.00");
  // The button replaces the whole note with the answer to its request, so the answer's body
  // decides what is left on the page.
  const std::string release =
      R"(hx-post="/orders/unassign/Ann-1700000000001" hx-target="#order-lock" hx-swap="outerHTML")";
  // Cuts out the note from its opening tag to the first closing div, which works as long as the
  // note holds no inner div. A page without a note gives an empty text.
  auto notice = [](const std::string& body) {
    size_t at = body.find(R"(<div id="order-lock")");
    return at == std::string::npos ? std::string() : body.substr(at, body.find("</div>", at) - at);
  };
  // A free order shows no note; the edit page takes nothing.
  EXPECT_EQ(notice(GetPath("/orders/edit/" + n, admin).body), "");

  // The order of the rows matters. The first opens the process page as uma and so takes the lock;
  // the other three only read it, and each pass checks that uma still holds it.
  struct Case {
    std::string who, path, says;
  } cases[] = {
      {user, "/orders/process/" + n, "You are processing this order."},
      {admin, "/orders/process/" + n, "This order is being processed by <strong>uma</strong>."},
      {admin, "/orders/edit/" + n, "This order is being processed by <strong>uma</strong>."},
      {user, "/orders/edit/" + n, "You are processing this order."},
  };
  for (const auto& c : cases) {
    auto page = GetPath(c.path, c.who);
    ASSERT_EQ(page.status, 200) << c.path;
    const std::string note = notice(page.body);
    EXPECT_NE(note.find(c.says), std::string::npos) << c.path << "\n" << note;
    EXPECT_NE(note.find(release), std::string::npos) << note;
    EXPECT_NE(note.find("<span>Release</span>"), std::string::npos) << note;
    EXPECT_NE(note.find(R"(data-holder="uma")"), std::string::npos) << note;
    EXPECT_EQ(Get(n).BeingProcessedBy, "uma") << c.path;
  }

  // Held by uma, the combine is refused by name; released, it goes through.
  auto refused = Post("/orders/combine/Bo-1700000000002", admin, "secondary_number=" + n);
  // The lock is on the secondary order, not on the one named in the address. It must still stop
  // the combine, since combining removes the secondary from under its holder.
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "Order already locked\n");
  EXPECT_NE(Trigger(refused).find("Order Ann-1700000000001 is being processed by uma."), std::string::npos)
      << Trigger(refused);
  auto un = Post("/orders/unassign/" + n, admin);
  EXPECT_EQ(un.status, 200);
  // The empty body takes the note's place in the page, so the note disappears without a reload.
  EXPECT_EQ(un.body, "");
  EXPECT_EQ(Get(n).BeingProcessedBy, "");
  // Asked through the edit page, because opening the process page would take the lock again and
  // bring the note back.
  EXPECT_EQ(notice(GetPath("/orders/edit/" + n, admin).body), "");
  auto combined = Post("/orders/combine/Bo-1700000000002", admin, "secondary_number=" + n);
  EXPECT_EQ(combined.status, 200) << combined.body;
  EXPECT_EQ(Get("Bo-1700000000002").Items.size(), 2u);
}

// Every amount the staff pages show carries the configured symbol, the sign
// beside the process page's price field too; an empty symbol shows the
// amounts alone.
TEST_F(OrderRoutesTest, StaffPagesShowTheConfiguredCurrency) {
  models::OrderItem a = Line("S1/p0.jpg"), b = Line("S1/p1.jpg");
  Order("Ann", "Ann-1", {a}, models::StatusActive, "5.00");
  Order("Bo", "Bo-2", {b}, models::StatusActive, "7.50");
  Order("Cy", "Cy-3", {Line("S1/p2.jpg"), Line("S1/p3.jpg")}, models::StatusOpenCart, "10.00");
  // The 4 is the price of one photo in the group: two tagged photos make the 8.00 that the pages
  // show for the collage.
  BRL_ASSERT_OK(
      repo::OrderRepo(database).TagCollageGroup("Cy-3", "collage-1-1", 1, "Duo", 4, {"S1/p2.jpg", "S1/p3.jpg"}));
  for (const std::string sym : {"$", "€", ""}) {
    // The stored prices are bare numbers and stay the same through all three passes. Only the
    // setting changes, so the pages have to add the symbol as they are drawn.
    ASSERT_TRUE(repo::SettingsRepo(database).Change([&](models::Settings& s) {
      s.CurrencySymbol = sym;
      return Ok();
    }));
    const std::string shown = sym;
    SCOPED_TRACE(shown);
    struct Page {
      std::string path;
      std::vector<std::string> has;
    } pages[] = {
        {"/orders", {R"(<span class="text-gray-700">)" + shown + "5.00</span>", ">" + shown + "7.50</span>"}},
        {"/orders/open-carts", {"Total:" + shown + "10.00</p>", "Price:</span> " + shown + "8.00</p>"}},
        {"/orders/details/Cy-3", {"Total:" + shown + "10.00</p>", "Price:</span> " + shown + "8.00</p>"}},
        {"/orders/combine-confirm/Ann-1", {R"(rounded-md">)" + shown + "5.00</span>", "— " + shown + "7.50</option>"}},
    };
    for (const auto& p : pages) {
      auto r = GetPath(p.path, user);
      ASSERT_EQ(r.status, 200) << p.path;
      for (const auto& want : p.has) EXPECT_NE(r.body.find(want), std::string::npos) << p.path << ": " << want;
      // The pound sign is none of the three symbols tried, so finding it would mean a sign written
      // into the page itself.
      EXPECT_EQ(r.body.find("£"), std::string::npos) << p.path;
    }
    // The sign in front of the process page's price field, and the collage's price.
    for (const std::string number : {"Ann-1", "Cy-3"}) {
      for (const std::string page : {"/orders/edit/", "/orders/process/"}) {
        auto process = GetPath(page + number, user);
        EXPECT_EQ(process.status, 200) << page << number;
        const auto field = process.body.find(R"(name="price")");
        ASSERT_NE(field, std::string::npos);
        // Only the part before the price field is searched, so a sign after it does not satisfy
        // the check.
        const std::string before = process.body.substr(0, field);
        const std::string sign = R"(<span class="text-lg font-semibold text-gray-700">)" + sym + "</span>";
        // With an empty symbol the element is left out altogether, not drawn with nothing in it.
        if (sym.empty())
          EXPECT_EQ(before.find(R"(<span class="text-lg font-semibold text-gray-700">)"), std::string::npos);
        else EXPECT_NE(before.find(sign), std::string::npos) << page << number;
        EXPECT_EQ(process.body.find("£"), std::string::npos) << page << number;
      }
    }
    // The collage's own price is drawn in another place on the page than the order's, so it gets a
    // check of its own.
    const std::string collage = GetPath("/orders/edit/Cy-3", user).body;
    EXPECT_NE(collage.find(R"(uppercase">Price</p><p class="text-gray-700">)" + sym + "8.00</p>"), std::string::npos);
  }
}

// The list and the combine dialog count the lines the order reads: stored
// lines holding an element that is no line read as none.
TEST_F(OrderRoutesTest, LineCountsAreTheLinesTheOrderReads) {
  Order("Ann", "Ann-1", {Line("S1/p0.jpg")}, models::StatusActive, "5.00");
  Order("Bo", "Bo-2", {Line("S1/p1.jpg"), Line("S1/p2.jpg")}, models::StatusActive, "7.50");
  BRL_ASSERT_OK(repo::scan::Exec(database, "UPDATE order_data SET order_details = ? WHERE number = 'Bo-2'",
                                 {R"([{"src":"S1/p1.jpg","alt":"p1.jpg","size":"6x4"},5])"}));
  ASSERT_TRUE(Get("Bo-2").Items.empty()) << "the order reads no lines";
  const std::string list = GetPath("/orders", user).body;
  // The count written after the name in the row of that name.
  auto countOf = [&](const std::string& name) -> std::string {
    // Finds the name, then the next " items" after it, and walks back to the bracket in front of
    // the number. The two texts returned on failure can equal no count, so a missing row cannot
    // pass for an empty order.
    const auto row = list.find(">" + name + "</span>");
    if (row == std::string::npos) return "<no row>";
    const auto end = list.find(" items</span>", row);
    const auto start = list.rfind('>', end);
    return end == std::string::npos ? "<no count>" : list.substr(start + 1, end - start - 1);
  };
  EXPECT_EQ(countOf("Bo"), "0");
  // The neighbouring row is the control: sound lines are still counted.
  EXPECT_EQ(countOf("Ann"), "1");
  // Ann's dialog lists Bo with none; Bo's own dialog shows its card with none.
  const std::string fromAnn = GetPath("/orders/combine-confirm/Ann-1", user).body;
  EXPECT_NE(fromAnn.find("Bo (#Bo-2) — 0 items — "), std::string::npos) << fromAnn;
  const std::string fromBo = GetPath("/orders/combine-confirm/Bo-2", user).body;
  EXPECT_NE(fromBo.find("Ann (#Ann-1) — 1 items — "), std::string::npos) << fromBo;
  EXPECT_NE(fromBo.find(R"(<div class="text-sm text-gray-500">0 items</div>)"), std::string::npos) << fromBo;
}

TEST_F(OrderRoutesTest, CompletionReadsThePriceLikeTheReports) {
  // A currency sign, one decimal or a missing leading zero does not matter, but zero, a negative
  // amount and text without a number are refused.
  struct Case {
    std::string price;
    int status;
  } cases[] = {{"0.00", 400}, {"abc", 400}, {"-5", 400}, {"12.5", 200}, {"£12.50", 200}, {".50", 200}};
  int n = 0;
  for (const auto& c : cases) {
    std::string number = "C-" + std::to_string(1700000000000 + ++n);
    Order("C", number, {Line("S1/p0.jpg")}, models::StatusActive, c.price);
    // The lock is taken first, so that the check after completion can see it being freed.
    BRL_ASSERT_OK(repo::OrderRepo(database).TryAssignOrder(number, "uma"));
    auto r = Post("/orders/complete/" + number, user);
    EXPECT_EQ(r.status, c.status) << c.price;
    if (c.status == 400) {
      EXPECT_EQ(r.body, "Price must be greater than 0\n");
      EXPECT_NE(Trigger(r).find("Please update the order price before marking as complete."), std::string::npos);
      // A refusal changes nothing in the row: the order stays active and can be completed once it
      // has a price.
      EXPECT_EQ(Get(number).Completed, models::StatusActive);
    } else {
      EXPECT_EQ(r.headers.Get("HX-Redirect"), "/orders");
      EXPECT_EQ(Get(number).Completed, models::StatusProcessed);
      EXPECT_EQ(Get(number).BeingProcessedBy, "") << "completion frees the lock";
    }
  }
  // 12.5 + 12.50 + 0.50 counted by the reports.
  auto rep = GetPath("/reports", user);
  // The three refused orders were never processed, so they add nothing to this sum.
  EXPECT_NE(rep.body.find(">$25.50<"), std::string::npos);
}

TEST_F(OrderRoutesTest, SendToOrdersWritesTheFolderOnce) {
  Order("Zoë", "Zoë-1700000000001", {Line("S1/p1.jpg"), Line("S1/p2.jpg")}, models::StatusOpenCart, "10.00");
  // The address carries ë as the two escaped UTF-8 bytes C3 AB, while the row and the folder on
  // disk hold the letter itself.
  auto r = Post("/orders/send-to-orders/Zo%C3%AB-1700000000001", user);
  EXPECT_EQ(r.status, 200) << r.body;
  const std::string trig = Trigger(r);
  EXPECT_NE(trig.find(R"("orderUpdated":"")"), std::string::npos) << trig;
  // With exceptions turned off, broken JSON gives a value that is no object, and the next check
  // reports it with the text.
  auto parsed = js::json::parse(trig, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << trig;
  // Compared after parsing, so it does not matter how the ë was written in the header.
  EXPECT_EQ(parsed["notify"]["message"], "Cart for Zoë sent to orders.");
  EXPECT_EQ(Get("Zoë-1700000000001").Completed, models::StatusActive);
  const fs::path folder = ordersDir / "Zoë Zoë-1700000000001";
  EXPECT_TRUE(fs::exists(folder / "p1.jpg"));
  EXPECT_TRUE(fs::exists(folder / "p2.jpg"));

  auto again = Post("/orders/send-to-orders/Zo%C3%AB-1700000000001", user);
  // Sending moves the cart from open to active, and only an open cart can be sent. That change of
  // state is what keeps a second click from sending it again.
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "Order is not an open cart\n");
  EXPECT_NE(Trigger(again).find("This cart has already been sent to orders."), std::string::npos);
  auto missing = Post("/orders/send-to-orders/Nobody-1", user);
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(Trigger(missing).find("Cart not found."), std::string::npos);
}

TEST_F(OrderRoutesTest, CombineMergesLinesNotesAndFolders) {
  // Apart, the three lines would cost 15.00 and the two below 10.00. Together they reach the tier
  // from five photos, so a total of 20.00 shows that the merged lines were priced anew and the old
  // totals not added.
  Order("Amy", "Amy-1700000000001", {Line("S1/p0.jpg"), Line("S1/p1.jpg"), Line("S1/x.jpg")}, models::StatusOpenCart);
  Order("Cole", "Cole-1700000000002", {Line("S1/p2.jpg"), Line("S2/x.jpg")}, models::StatusOpenCart, "0.00", "rush");
  // Both carts must be sent first: that makes them active, as combining requires, and writes the
  // two folders that are to be merged.
  ASSERT_EQ(Post("/orders/send-to-orders/Amy-1700000000001", user).status, 200);
  ASSERT_EQ(Post("/orders/send-to-orders/Cole-1700000000002", user).status, 200);

  // Combining ends with the secondary removed, so an order given as its own secondary must be
  // refused before anything changes.
  auto self = Post("/orders/combine/Amy-1700000000001", user, "secondary_number=Amy-1700000000001");
  EXPECT_EQ(self.status, 400);
  EXPECT_EQ(self.body, "Invalid secondary order number\n");

  auto r = Post("/orders/combine/Amy-1700000000001", user, "secondary_number=Cole-1700000000002");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.Get("HX-Redirect"), "/orders");
  EXPECT_NE(Trigger(r).find("Combined order Cole-1700000000002 into Amy-1700000000001."), std::string::npos);
  auto a = Get("Amy-1700000000001");
  EXPECT_EQ(a.OrderPrice, "20.00");  // five 6x4 at the 5+ tier of 4
  ASSERT_EQ(a.Items.size(), 5u);
  // The primary's lines stay in front and the secondary's follow in their own order, which keeps
  // positions 0 to 2 as they were.
  EXPECT_EQ(a.Items[0].Src, "S1/p0.jpg");
  EXPECT_EQ(a.Items[3].Src, "S1/p2.jpg");
  EXPECT_EQ(a.Items[4].Src, "S2/x.jpg");
  EXPECT_EQ(a.OrderNotes, "Merged from Cole (#Cole-1700000000002): rush");
  EXPECT_FALSE(repo::OrderRepo(database).GetOrder("Cole-1700000000002"));
  // Both folders held an x.jpg. The incoming one gets its order's number in its name, so neither
  // photo overwrites the other.
  EXPECT_TRUE(fs::exists(ordersDir / "Amy Amy-1700000000001" / "x_from_Cole-1700000000002.jpg"));
  EXPECT_FALSE(fs::exists(ordersDir / "Cole Cole-1700000000002"));
}

// Photos that do not reach the folder are counted in the notice, flagged as a
// failure; the row change stands. A folder in a photo's place makes the copy
// fail for any user, root included; a link to nothing is an original not found.
TEST_F(OrderRoutesTest, SendAndCombineCountPhotosNotCopied) {
  fs::create_symlink(images / "S1" / "gone.jpg", images / "S1" / "dangling.jpg");
  // Both kinds of failure go into one number: for Lee the missing original of dangling.jpg and the
  // blocked p4.jpg make 2.
  struct Case {
    std::string name;
    std::vector<std::string> srcs;
    std::vector<std::string> blocked;  // folders made in these photos' places
    int failed;
  } cases[] = {
      {"Ida", {"S1/p1.jpg", "S1/p2.jpg"}, {}, 0},
      {"Jon", {"S1/p1.jpg", "S1/p2.jpg", "S1/p3.jpg"}, {"p1.jpg", "p3.jpg"}, 2},
      {"Kit", {"S1/p1.jpg", "S1/dangling.jpg"}, {}, 1},
      {"Lee", {"S1/p1.jpg", "S1/dangling.jpg", "S1/p4.jpg"}, {"p4.jpg"}, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string number = c.name + "-" + std::to_string(1700000000100 + ++n);
    std::vector<models::OrderItem> lines;
    for (const auto& s : c.srcs) lines.push_back(Line(s));
    Order(c.name, number, lines, models::StatusOpenCart, "5.00");
    // An order's folder is called by the customer's name, a blank and the number. It is worked out
    // before the send so that the blocking folders are already there when the copies run.
    const fs::path folder = ordersDir / (c.name + " " + number);
    for (const auto& b : c.blocked) fs::create_directories(folder / b);
    auto r = Post("/orders/send-to-orders/" + number, user);
    EXPECT_EQ(r.status, 200) << c.name << " " << r.body;
    auto parsed = js::json::parse(Trigger(r), nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << Trigger(r);
    const std::string sent = "Cart for " + c.name + " sent to orders.";
    // The second part of the message appears only when something failed; with a count of 0 the
    // plain sentence stands alone.
    EXPECT_EQ(parsed["notify"]["message"],
              c.failed ? sent + "; " + std::to_string(c.failed) + " photos could not be copied" : sent)
        << c.name;
    // The request itself succeeded with 200, so this flag is what tells staff that the folder is
    // not complete.
    EXPECT_EQ(parsed["notify"]["success"], c.failed == 0) << c.name;
    EXPECT_NE(Trigger(r).find(R"("orderUpdated":"")"), std::string::npos);
    EXPECT_EQ(Get(number).Completed, models::StatusActive) << c.name;
    EXPECT_TRUE(fs::is_regular_file(folder / "p1.jpg") || c.name == "Jon") << c.name;
  }

  // Combining: the secondary's folder moves until a copy fails; what is left
  // behind, and what the primary's rewrite misses, is counted.
  Order("Amy", "Amy-1700000000201", {Line("S1/p0.jpg"), Line("S1/x.jpg")}, models::StatusOpenCart);
  Order("Cole", "Cole-1700000000202", {Line("S1/p2.jpg"), Line("S2/x.jpg")}, models::StatusOpenCart);
  // Both sends must copy everything, as the damage for the combine is done by hand afterwards.
  ASSERT_EQ(Post("/orders/send-to-orders/Amy-1700000000201", user).status, 200);
  ASSERT_EQ(Post("/orders/send-to-orders/Cole-1700000000202", user).status, 200);
  const fs::path primary = ordersDir / "Amy Amy-1700000000201";
  const fs::path secondary = ordersDir / "Cole Cole-1700000000202";
  // p2.jpg moves, x.jpg clashes into a folder in its renamed place, z.jpg is never reached;
  // the primary's own p0.jpg has a folder in its place too.
  testimg::WriteFile((secondary / "z.jpg").string(), testimg::JPEG(16, 16, testimg::Solid(1, 2, 3)));
  fs::create_directories(primary / "x_from_Cole-1700000000202.jpg");
  // The send has just written p0.jpg, so the file must go before a folder can take its name.
  fs::remove(primary / "p0.jpg");
  fs::create_directories(primary / "p0.jpg");
  auto r = Post("/orders/combine/Amy-1700000000201", user, "secondary_number=Cole-1700000000202");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.Get("HX-Redirect"), "/orders");
  auto parsed = js::json::parse(Trigger(r), nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << Trigger(r);
  // The three are x.jpg and z.jpg, left in the secondary's folder, and p0.jpg, which the primary
  // could not write again.
  EXPECT_EQ(parsed["notify"]["message"],
            "Combined order Cole-1700000000202 into Amy-1700000000201.; 3 photos could not be copied");
  EXPECT_EQ(parsed["notify"]["success"], false);
  // The rows are combined in spite of the failed copies: four lines in one order, and the other
  // order gone.
  EXPECT_EQ(Get("Amy-1700000000201").Items.size(), 4u);
  EXPECT_FALSE(repo::OrderRepo(database).GetOrder("Cole-1700000000202"));
  EXPECT_TRUE(fs::is_regular_file(primary / "p2.jpg"));
  // The secondary's folder is kept when something is left in it, so a photo that could not be
  // moved is not lost.
  EXPECT_TRUE(fs::is_regular_file(secondary / "x.jpg")) << "what did not move stays";
  EXPECT_TRUE(fs::is_regular_file(secondary / "z.jpg"));
  EXPECT_TRUE(fs::is_regular_file(primary / "x.jpg"));
}

// What an order's folder lacks is told on its process page and marked on
// the list, with the reason, until a copy again makes the folder whole.
TEST_F(OrderRoutesTest, MissingPhotosShownAndMarkedUntilCopiedAgain) {
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Gives the names whose row carries the mark. A row runs from its name to the next link to a
  // process page, so a mark in a later row is not taken for this one. After the last row no link
  // is found, and the cut runs to the end of the page.
  auto marks = [&] {
    const std::string body = GetPath("/orders", user).body;
    std::vector<std::string> out;
    for (const char* n : {"Nia", "Oli", "Pia"}) {
      size_t row = body.find(std::string(">") + n + "</span>");
      size_t next = body.find("/orders/process/", row);
      if (row != std::string::npos && body.substr(row, next - row).find("missing-photos-mark") != std::string::npos)
        out.push_back(n);
    }
    return out;
  };
  // S3 does not exist yet, so late.jpg has no original when the cart is sent; it is added further
  // down.
  Order("Nia", "Nia-1700000000301", {Line("S1/p1.jpg"), Line("S3/late.jpg")}, models::StatusOpenCart);
  Order("Oli", "Oli-1700000000302", {Line("S1/p2.jpg")}, models::StatusOpenCart);
  Order("Pia", "Pia-1700000000303", {Line("S1/p3.jpg"), Line("S1/p4.jpg")}, models::StatusOpenCart);
  const fs::path nia = ordersDir / "Nia Nia-1700000000301";
  const fs::path pia = ordersDir / "Pia Pia-1700000000303";
  fs::create_directories(pia / "p4.jpg");  // a folder in the photo's place: its copy fails
  auto sent = Post("/orders/send-to-orders/Nia-1700000000301", user);
  EXPECT_NE(Trigger(sent).find("; 1 photos could not be copied"), std::string::npos) << Trigger(sent);
  ASSERT_EQ(Post("/orders/send-to-orders/Oli-1700000000302", user).status, 200);
  ASSERT_EQ(Post("/orders/send-to-orders/Pia-1700000000303", user).status, 200);
  // Oli's folder is whole and must carry no mark, which shows that the mark is set per order.
  EXPECT_EQ(marks(), (std::vector<std::string>{"Nia", "Pia"}));

  struct Case {
    std::string number, photo, reason;
  } cases[] = {
      {"Nia-1700000000301", "late.jpg", "original not found under the images location"},
      {"Pia-1700000000303", "p4.jpg", "the copy failed: "},
  };
  for (const auto& c : cases) {
    const std::string page = GetPath("/orders/process/" + c.number, user).body;
    size_t notice = page.find(R"(id="missing-photos")");
    size_t lines = page.find(R"(id="item-0")");
    ASSERT_NE(notice, std::string::npos) << c.number;
    EXPECT_LT(notice, lines) << "the notice stands above the lines";
    // The panel is the part between the notice and the first line. The names in the ordinary lines
    // below are cut off, so they cannot satisfy or spoil the checks.
    const std::string panel = page.substr(notice, lines - notice);
    EXPECT_NE(panel.find(c.photo + "</span>: " + c.reason), std::string::npos) << panel;
    EXPECT_NE(panel.find(R"(hx-post="/orders/copy-missing/)" + c.number + "\""), std::string::npos) << panel;
    EXPECT_EQ(panel.find("p1.jpg"), std::string::npos) << "only what is missing";
  }
  // An order with nothing missing shows no notice, so the wording can serve below as the sign that
  // a folder is not whole.
  const std::string whole = GetPath("/orders/process/Oli-1700000000302", user).body;
  EXPECT_EQ(whole.find("missing from this order"), std::string::npos);

  // Still missing: the copy again says so and changes nothing.
  auto still = Post("/orders/copy-missing/Nia-1700000000301", user);
  EXPECT_NE(still.body.find("late.jpg"), std::string::npos);
  // The wording differs from that of the send, so staff can tell a second failure from the first.
  EXPECT_NE(Trigger(still).find("1 photos could still not be copied"), std::string::npos) << Trigger(still);

  // The originals appear, the blocking folder goes: copied again, whole, unmarked.
  fs::create_directories(images / "S3");
  testimg::WriteFile((images / "S3/late.jpg").string(), testimg::JPEG(40, 30, testimg::Solid(9, 99, 199)));
  fs::remove(pia / "p4.jpg");
  // Taken before the second copy. Had p1.jpg been written again, its time would have moved on.
  const auto keptBefore = fs::last_write_time(nia / "p1.jpg");
  for (const auto& c : cases) {
    auto r = Post("/orders/copy-missing/" + c.number, user);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("missing from this order"), std::string::npos) << r.body;
    // Both causes are cured in the same way: a late original and a cleared place each need only
    // the copy asked for again.
    EXPECT_NE(Trigger(r).find("Every photo is now in the order's folder."), std::string::npos) << Trigger(r);
  }
  // Compared byte for byte, because a file of the right name could still be cut short.
  EXPECT_EQ(bytes(nia / "late.jpg"), bytes(images / "S3/late.jpg"));
  EXPECT_EQ(bytes(pia / "p4.jpg"), bytes(images / "S1/p4.jpg"));
  EXPECT_EQ(fs::last_write_time(nia / "p1.jpg"), keptBefore) << "a whole file is not copied again";
  EXPECT_EQ(marks(), std::vector<std::string>{});
  EXPECT_EQ(GetPath("/orders/process/Nia-1700000000301", user).body.find("missing from this order"), std::string::npos);
}

// The process page of an order lacking an original answers from what the
// last look at its folder found, as the list does: among 20,000 files it
// costs about what a page whose originals are found costs, and the lack is
// logged once per order and change of its folder, not on every view.
TEST_F(OrderRoutesTest, AProcessPageLackingAnOriginalSearchesOncePerChange) {
  // 100 folders of 200 files make the 20,000. They are one byte long, as only their number
  // matters: it makes a search through all the originals slow enough to show in the timings.
  for (int d = 0; d < 100; ++d) {
    const fs::path dir = images / fmt::format("Card{:03d}", d);
    fs::create_directories(dir);
    for (int f = 0; f < 200; ++f) std::ofstream(dir / fmt::format("IMG_{:05d}.jpg", d * 200 + f)) << 'x';
  }
  Order("Fay", "Fay-1700000000401", {Line("S1/p0.jpg"), Line("S1/p1.jpg")}, models::StatusOpenCart);
  // The name none.jpg is nowhere below the images folder, so a search for it cannot end early with
  // a find.
  Order("Gus", "Gus-1700000000402", {Line("S1/p2.jpg"), Line("S9/none.jpg")}, models::StatusOpenCart);
  ASSERT_EQ(Post("/orders/send-to-orders/Fay-1700000000401", user).status, 200);
  ASSERT_EQ(Post("/orders/send-to-orders/Gus-1700000000402", user).status, 200);
  // Counts two kinds of log line, one that names the photo and one that names the order. Either
  // counts as telling of the lack, so logging both for a single look would already be one too
  // many.
  auto lackLogged = [&] {
    int n = 0;
    for (const auto& l : logs->Lines())
      if ((l.find("original image not found under images location") != std::string::npos &&
           l.find("none.jpg") != std::string::npos) ||
          (l.find("order folder lacks photos") != std::string::npos &&
           l.find("Gus-1700000000402") != std::string::npos))
        ++n;
    return n;
  };
  EXPECT_EQ(lackLogged(), 1) << "the send tells of it";

  // Returns the time of the whole request in milliseconds together with the page, so one request
  // can serve for timing and for text.
  auto view = [&](const std::string& number) {
    auto t0 = std::chrono::steady_clock::now();
    auto page = GetPath("/orders/process/" + number, user);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(page.status, 200);
    return std::make_pair(std::chrono::duration<double, std::milli>(took).count(), page.body);
  };
  // The middle of the sorted times, the eighth of 15, is not moved by a few slow requests as an
  // average would be.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // These two views are not timed, so what a first view has to do stays out of the comparison.
  EXPECT_EQ(view("Fay-1700000000401").second.find("missing from this order"), std::string::npos);
  EXPECT_NE(view("Gus-1700000000402").second.find("none.jpg</span>: original not found under the images location"),
            std::string::npos);
  std::vector<double> found, lacking;
  // The two pages take turns, so a busy moment on the machine slows both alike.
  for (int i = 0; i < 15; ++i) {
    found.push_back(view("Fay-1700000000401").first);
    lacking.push_back(view("Gus-1700000000402").first);
  }
  const double f = median(found), l = median(lacking);
  // The bound is wide because timings vary: if the found page takes 2 ms, the lacking one may take
  // up to 9. The 3 ms added keep very short times from failing by chance.
  EXPECT_LE(l, 3 * f + 3) << "lacking " << l << " ms against found " << f << " ms";
  EXPECT_EQ(lackLogged(), 1) << "views do not tell it again";

  // The folder changes: the next view looks again, once.
  std::ofstream(ordersDir / "Gus Gus-1700000000402" / "note.txt") << "printed";
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(view("Gus-1700000000402").second.find("none.jpg</span>: original not found"), std::string::npos);
  // Three views but one more log line: the first view after the change looks at the folder again,
  // and the next two use what it found.
  EXPECT_EQ(lackLogged(), 2);
  // So does a change of the order's lines.
  auto o = Get("Gus-1700000000402");
  // The last line is the one whose original is missing, so without it the order lacks nothing and
  // the old finding must not be shown.
  o.Items.pop_back();
  BRL_ASSERT_OK(repo::OrderRepo(database).UpdateOrder(o.Number, o.OrderPrice, o.Items, 0));
  EXPECT_EQ(view("Gus-1700000000402").second.find("missing from this order"), std::string::npos);
}

TEST_F(OrderRoutesTest, CombineRefusals) {
  Order("P", "P-1", {Line("S1/p0.jpg")}, models::StatusActive, "5.00");
  Order("Q", "Q-1", {Line("S1/p1.jpg")}, models::StatusActive, "5.00");
  Order("R", "R-1", {Line("S1/p2.jpg")}, models::StatusProcessed, "5.00");
  Order("S", "S-1", {Line("S1/p3.jpg")}, models::StatusActive, "5.00");
  // The four orders now differ in one point each: P is free, Q is locked by another user, R is
  // processed and S is paid. Each refusal below thus has a single cause.
  BRL_ASSERT_OK(repo::OrderRepo(database).MarkAsPaid("S-1", 1, "cash"));
  BRL_ASSERT_OK(repo::OrderRepo(database).TryAssignOrder("Q-1", "cap"));
  struct Case {
    // The body is the short answer, while the toast is the sentence the user reads; it is looked
    // for inside the trigger header.
    std::string path, body;
    int status;
    std::string text, toast;
  } cases[] = {
      {"/orders/combine/P-1", "secondary_number=", 400, "Invalid secondary order number",
       "Please select a valid order to combine."},
      {"/orders/combine/Nope", "secondary_number=P-1", 404, "Primary order not found", "Primary order not found."},
      {"/orders/combine/P-1", "secondary_number=Nope", 404, "Secondary order not found",
       "Selected order to combine not found."},
      {"/orders/combine/P-1", "secondary_number=R-1", 400, "Orders must be active",
       "Only active orders can be combined."},
      {"/orders/combine/P-1", "secondary_number=S-1", 400, "Only orders with the same payment state can be combined.",
       "Only orders with the same payment state can be combined."},
      {"/orders/combine/P-1", "secondary_number=Q-1", 409, "Order already locked",
       "Order Q-1 is being processed by cap. Open it and choose Release to combine it."},
  };
  for (const auto& c : cases) {
    auto r = Post(c.path, user, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(r.body, c.text + "\n") << c.path << " " << c.body;
    EXPECT_NE(Trigger(r).find(c.toast), std::string::npos) << Trigger(r);
  }
  // P, Q and S are still active, so no refusal removed an order on its way out.
  EXPECT_EQ(*repo::OrderRepo(database).CountActiveOrders(), 3);
}

// Two staff members combine the same pair in opposite directions at once. If both went through,
// each order would be removed as the other's secondary and the lines would be lost.
TEST_F(OrderRoutesTest, CrossedCombinesLeaveOneOrderWithEveryLine) {
  for (int round = 0; round < 10; ++round) {
    const std::string a = "A-" + std::to_string(round), b = "B-" + std::to_string(round);
    Order("A", a, {Line("S1/p0.jpg")}, models::StatusActive, "5.00");
    Order("B", b, {Line("S1/p1.jpg")}, models::StatusActive, "5.00");
    // Both threads add to the count, so it must be atomic. Each adds 1 for an answer of 200 and 0
    // for any other.
    std::atomic<int> ok{0};
    std::thread t1([&] { ok += Post("/orders/combine/" + a, user, "secondary_number=" + b).status == 200; });
    std::thread t2([&] { ok += Post("/orders/combine/" + b, admin, "secondary_number=" + a).status == 200; });
    t1.join();
    t2.join();
    EXPECT_EQ(ok.load(), 1) << round;
    auto left = repo::OrderRepo(database).GetActiveOrders();
    BRL_ASSERT_OK(left);
    // Whichever request won, one active order is left and it holds both lines. Which number
    // survives is left to chance and not checked.
    ASSERT_EQ(left->size(), 1u) << round;
    EXPECT_EQ(left->front().Items.size(), 2u) << round;
    // The survivor is removed, or the next round would find two active orders and fail.
    BRL_ASSERT_OK(repo::OrderRepo(database).DeleteOrder(left->front().Number));
  }
}

// The same cart is sent by staff over HTTP and submitted by the tablet through the repository at
// the same moment. Only one of them may claim it, or the order would be handled twice.
TEST_F(OrderRoutesTest, SendRacingATabletCompleteGivesOneOrder) {
  for (int round = 0; round < 10; ++round) {
    const std::string n = "T-" + std::to_string(round);
    Order("T", n, {Line("S1/p0.jpg")}, models::StatusOpenCart, "5.00");
    std::atomic<int> sent{0};
    std::thread staff([&] { sent += Post("/orders/send-to-orders/" + n, user).status == 200; });
    std::thread tablet([&] {
      auto claimed = repo::OrderRepo(database).SubmitCart(n);
      // A call that worked but claimed nothing gives false, so it adds nothing to the count.
      sent += claimed && *claimed;
    });
    staff.join();
    tablet.join();
    EXPECT_EQ(sent.load(), 1) << round;
    EXPECT_EQ(Get(n).Completed, models::StatusActive);
    // A processed order is never made active again by a late send.
    BRL_ASSERT_OK(repo::OrderRepo(database).MarkProcessed(n));
    // The guard is the state of the row, so a late click is refused whatever the order has become
    // since it was a cart.
    EXPECT_EQ(Post("/orders/send-to-orders/" + n, user).status, 400);
    EXPECT_EQ(Get(n).Completed, models::StatusProcessed);
  }
}

// A combine that comes while a just-sent order's folder is still being
// written waits for it: every photo ends up in the combined folder.
TEST_F(OrderRoutesTest, CombineRacingASendWaitsForTheFolder) {
  std::vector<models::OrderItem> many;
  // Forty photos make the writing of the folder take long enough for the combine to arrive in the
  // middle of it.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "m" + std::to_string(i) + ".jpg";
    testimg::WriteFile((images / "S2" / name).string(), testimg::JPEG(64, 48, testimg::Solid(i, 90, 90)));
    many.push_back(Line("S2/" + name));
  }
  // With the error code given, a folder that is not there gives an empty walk instead of an
  // exception, and the count is 0.
  auto filesIn = [](const fs::path& dir) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) n += e.is_regular_file();
    return n;
  };
  for (int round = 0; round < 10; ++round) {
    const std::string a = "A-" + std::to_string(round), b = "B-" + std::to_string(round);
    Order("A", a, {Line("S1/p0.jpg")}, models::StatusOpenCart, "5.00");
    ASSERT_EQ(Post("/orders/send-to-orders/" + a, user).status, 200);
    Order("B", b, many, models::StatusOpenCart, "5.00");
    std::thread staff([&] { EXPECT_EQ(Post("/orders/send-to-orders/" + b, admin).status, 200); });
    // The combine is refused until the send has made B active.
    int status = 0;
    // Asks again without a pause, so that one request lands soon after the row turns active, while
    // the copies may still be running. The limit of 20,000 tries keeps a fault from hanging the
    // test.
    for (int tries = 0; tries < 20000 && status != 200; ++tries)
      status = Post("/orders/combine/" + a, user, "secondary_number=" + b).status;
    staff.join();
    ASSERT_EQ(status, 200) << round;
    // The 40 photos of B and the one of A. A smaller number would mean that the folder was moved
    // before the send had finished filling it.
    EXPECT_EQ(filesIn(ordersDir / ("A " + a)), 41) << round;
    EXPECT_FALSE(fs::exists(ordersDir / ("B " + b))) << round;
    BRL_ASSERT_OK(repo::OrderRepo(database).DeleteOrder(a));
  }
}

TEST_F(OrderRoutesTest, AnOrderNumberWithASlash) {
  // The number holds a real slash, which would cut an address into two segments. Requests write it
  // as %2F, and the repository is asked with the plain number.
  Order("A/B", "A/B-1700000000001", {Line("S1/p0.jpg")}, models::StatusActive, "5.00");
  auto page = GetPath("/orders/process/A%2FB-1700000000001", user);
  ASSERT_EQ(page.status, 200) << page.body;
  // Every address on the page names the order as one segment.
  EXPECT_NE(page.body.find(R"(hx-post="/orders/edit/A%2FB-1700000000001")"), std::string::npos);
  // The new payment state is in the query and the method in the form body; the answer shows the
  // two as one label.
  auto paid = Post("/orders/pay/A%2FB-1700000000001?paid=1", user, "method=card");
  EXPECT_EQ(paid.status, 200);
  EXPECT_NE(paid.body.find("Paid Card"), std::string::npos);
  EXPECT_EQ(Get("A/B-1700000000001").PaymentMethod, "card");
  auto del = Post("/orders/delete/A%2FB-1700000000001", user);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.headers.Get("HX-Redirect"), "/orders");
  EXPECT_FALSE(repo::OrderRepo(database).GetOrder("A/B-1700000000001"));
}

TEST_F(OrderRoutesTest, SizesPricesPaymentAndRemoval) {
  // The first line has no size yet, and the price is left at 0.00, so the total below comes from
  // the recalculation alone.
  Order("Pam", "Pam-1", {Line("S1/p0.jpg", ""), Line("S1/p1.jpg"), Line("S1/p2.jpg")}, models::StatusActive);
  // A size change reprices; an empty choice keeps a line's size.
  auto re = Post("/orders/recalculate/Pam-1", user, "item_0_size=A4&item_1_size=&item_2_size=6x4");
  EXPECT_EQ(re.status, 200);
  EXPECT_TRUE(re.body.starts_with(R"(<div id="process-order-page")"));
  auto o = Get("Pam-1");
  EXPECT_EQ(o.Items[0].Size, "A4");
  // This line was posted with an empty size, which means no choice was made and must not wipe the
  // stored one.
  EXPECT_EQ(o.Items[1].Size, "6x4");
  // One A4 at 12 and two 6x4 at 5 each make 22.00.
  EXPECT_EQ(o.OrderPrice, "22.00");
  // The computed price follows a removal; a typed one stays.
  auto rm = Post("/orders/remove-item/Pam-1/0", user);
  EXPECT_EQ(rm.status, 200);
  EXPECT_EQ(rm.headers.Get("HX-Redirect"), "/orders/process/Pam-1");
  // The A4 line is gone, and the two 6x4 left cost 10.00. The stored price was the computed one,
  // so it is worked out again.
  EXPECT_EQ(Get("Pam-1").OrderPrice, "10.00");
  auto save = Post("/orders/edit/Pam-1", user, "price=about+9&item_0_size=A4");
  EXPECT_EQ(save.headers.Get("HX-Redirect"), "/orders");
  // The plus sign in the form stands for a blank. The price is kept as the staff typed it, even
  // where it is no number.
  EXPECT_EQ(Get("Pam-1").OrderPrice, "about 9");
  EXPECT_EQ(Post("/orders/remove-item/Pam-1/1", user).status, 200);
  // The text differs from a computed total, so it was typed by hand, and the removal leaves it
  // alone.
  EXPECT_EQ(Get("Pam-1").OrderPrice, "about 9");
  // One line is left, so position 1 is past the end. The same address worked a moment ago, as it
  // would for a double click.
  auto out = Post("/orders/remove-item/Pam-1/1", user);
  EXPECT_EQ(out.status, 500);
  EXPECT_NE(out.body.find("invalid item index"), std::string::npos);

  // Payment and its toggle.
  auto pay = Post("/orders/pay/Pam-1?paid=1", user, "method=cash");
  EXPECT_NE(pay.body.find("Paid Cash"), std::string::npos);
  // Completing is offered once the order is paid, and after the payment is taken back the page
  // asks for it again.
  EXPECT_NE(pay.body.find("Complete Order"), std::string::npos);
  auto unpay = Post("/orders/pay/Pam-1?paid=0", user, "method=cash");
  EXPECT_NE(unpay.body.find("Take Payment"), std::string::npos);
  // Taking the payment back clears the method, although the request still sent one.
  EXPECT_EQ(Get("Pam-1").PaymentMethod, "");

  auto confirm = GetPath("/orders/item-delete-confirm/Pam-1/0", user);
  // After two removals p1.jpg is the line at position 0: positions are counted anew each time, so
  // an address from an older page can mean another photo.
  EXPECT_NE(confirm.body.find("Are you sure you want to delete p1.jpg from this order?"), std::string::npos);
  EXPECT_EQ(GetPath("/orders/item-delete-confirm/Pam-1/5", user).status, 404);
}

// The back office reads the selection as the cart does: null is no photos,
// an entry without "src" chooses nothing.
TEST_F(OrderRoutesTest, CollageSelectionReadAsTheCartReadsIt) {
  const int64_t duoID = Duo();
  ASSERT_GT(duoID, 0);
  Order("Col", "Col-1", {Line("S1/p0.jpg"), Line("S1/p1.jpg")}, models::StatusActive);
  // Each refused with 400: the posted (form-escaped) selection and the answer.
  const std::pair<const char*, const char*> refused[] = {
      {"null", "Select exactly 2 images for this collage\n"},
      {"", "Invalid selection\n"},
      {"%7B%7D", "Invalid selection\n"},
      {"%5B%7B%22src%22%3A1%7D%2C%7B%22src%22%3A%22S1%2Fp0.jpg%22%7D%5D", "Invalid selection\n"},
  };
  for (const auto& [items, body] : refused) {
    auto r = Post("/orders/collage/add/Col-1", user, fmt::format("collage_id={}&items_json={}", duoID, items));
    EXPECT_EQ(r.status, 400) << items;
    EXPECT_EQ(r.body, body) << items;
  }
  // [{"name":"x"},{"src":"S1/p1.jpg"}]
  auto ok = Post(
      "/orders/collage/add/Col-1", user,
      fmt::format("collage_id={}&items_json=%5B%7B%22name%22%3A%22x%22%7D%2C%7B%22src%22%3A%22S1%2Fp1.jpg%22%7D%5D",
                  duoID));
  // Two entries satisfy the count that the product asks for, even though the first names no photo.
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto o = Get("Col-1");
  ASSERT_EQ(o.Items.size(), 2u);
  // Only the photo that was named is tagged; the entry without a source did not fall back on
  // another line.
  EXPECT_EQ(o.Items[0].Collage, "");
  EXPECT_NE(o.Items[1].Collage, "");
}

// Staff may put a whole-session line into a collage: their picker offers
// every line in no collage yet, the packages too, and tags what they choose.
TEST_F(OrderRoutesTest, TheStaffPickerOffersWholeSessionLines) {
  const int64_t duoID = Duo();
  ASSERT_GT(duoID, 0);
  // A whole-session line has a folder as its source, S2 here, and is known by its size.
  models::OrderItem round = Line("S2", std::string(models::kBuyYourRound));
  round.ImgName = "Entire Round - S2";
  Order("Wes", "Wes-1", {Line("S1/p0.jpg"), round, Line("S1/p1.jpg")}, models::StatusActive);
  // Puts p1.jpg into a collage beforehand, so that the picker has one line it must leave out.
  BRL_ASSERT_OK(repo::OrderRepo(database).TagCollageGroup("Wes-1", "collage-9-1", duoID, "Duo", 5, {"S1/p1.jpg"}));

  auto picker = GetPath(fmt::format("/orders/collage/pick/Wes-1/{}", duoID), user);
  ASSERT_EQ(picker.status, 200) << picker.body;
  EXPECT_NE(picker.body.find(R"(data-src="S1/p0.jpg")"), std::string::npos) << picker.body;
  EXPECT_NE(picker.body.find(R"(data-src="S2")"), std::string::npos) << "the whole-session line is offered";
  EXPECT_NE(picker.body.find(R"(data-name="Entire Round - S2")"), std::string::npos);
  EXPECT_EQ(picker.body.find(R"(data-src="S1/p1.jpg")"), std::string::npos) << "a line in a collage is not";

  // [{"src":"S1/p0.jpg"},{"src":"S2"}]
  auto added = Post(
      "/orders/collage/add/Wes-1", user,
      fmt::format("collage_id={}&items_json=%5B%7B%22src%22%3A%22S1%2Fp0.jpg%22%7D%2C%7B%22src%22%3A%22S2%22%7D%5D",
                  duoID));
  ASSERT_EQ(added.status, 200) << added.body;
  auto o = Get("Wes-1");
  ASSERT_EQ(o.Items.size(), 3u);
  EXPECT_NE(o.Items[0].Collage, "");
  // Both lines carry the same tag, and that tag is what makes them one collage.
  EXPECT_EQ(o.Items[1].Collage, o.Items[0].Collage);
  // Tagging leaves the size alone, so the line still counts as a whole session.
  EXPECT_EQ(o.Items[1].Size, models::kBuyYourRound);
}

TEST_F(OrderRoutesTest, ListsAndDeletes) {
  Order("Olga", "Olga-1", {Line("S1/p0.jpg")}, models::StatusActive, "5.00");
  Order("Cart", "Cart-1", {Line("S1/p1.jpg")}, models::StatusOpenCart, "5.00");
  auto active = GetPath("/orders", user);
  EXPECT_NE(active.body.find("Olga"), std::string::npos);
  EXPECT_NE(active.body.find("1 items"), std::string::npos);
  // The list reloads itself on the orderUpdated event, the one that sending, assigning and
  // releasing name in their trigger header.
  EXPECT_NE(active.body.find(R"(hx-trigger="orderUpdated from:body")"), std::string::npos);
  auto carts = GetPath("/orders/open-carts", user);
  EXPECT_NE(carts.body.find("Export for Website"), std::string::npos);
  EXPECT_NE(carts.body.find("Cart-1"), std::string::npos);
  // The page to go back to depends on the state the deleted row had: a cart leads to the open
  // carts, an order to the orders.
  EXPECT_EQ(Post("/orders/delete/Cart-1", user).headers.Get("HX-Redirect"), "/orders/open-carts");
  EXPECT_EQ(Post("/orders/delete/Olga-1", user).headers.Get("HX-Redirect"), "/orders");
  EXPECT_NE(GetPath("/orders/open-carts", user).body.find("No open customer carts"), std::string::npos);
  EXPECT_EQ(GetPath("/orders/details/Nope", user).status, 404);
}

// The staff never see a cart the tablets' idle sweep would remove: the count
// their pages ask for leaves it out (reading the status writes nothing), and
// drawing the open carts list sweeps first. A cart with lines, and an empty
// one changed lately, stay.
TEST_F(OrderRoutesTest, TheOpenCartsCountAndListLeaveOutIdleEmptyCarts) {
  // The times are in milliseconds, as changed_at holds them; one hour back is well past the idle
  // limit.
  const int64_t now = timefmt::Time::Now().UnixMillis(), hourAgo = now - 3600 * 1000;
  auto cart = [&](const std::string& name, std::vector<models::OrderItem> lines, int64_t changed) {
    const std::string number = Order(name, name + "-1", lines, models::StatusOpenCart);
    // Written after the cart is finished, so that the time set here is the one that stays in the
    // row.
    BRL_EXPECT_OK(
        repo::scan::Exec(database, "UPDATE order_data SET changed_at = ? WHERE number = ?", {changed, number}));
  };
  cart("Kept", {Line("S1/p0.jpg")}, hourAgo);
  cart("Fresh", {}, now);
  cart("Idle", {}, hourAgo);
  // Must be asked before the list is drawn. The list removes Idle-1, and a count taken after that
  // would be 2 even if idle carts were counted.
  auto status = GetPath("/system-status", user);
  EXPECT_NE(status.body.find(R"("openCarts":2,)"), std::string::npos) << status.body;

  auto list = GetPath("/orders/open-carts", user);
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body.find("Idle-1"), std::string::npos) << "an idle empty cart is listed";
  EXPECT_NE(list.body.find("Kept-1"), std::string::npos);
  EXPECT_NE(list.body.find("Fresh-1"), std::string::npos);
  EXPECT_FALSE(repo::OrderRepo(database).GetOrder("Idle-1")) << "the list's sweep removed it";
  // The count now agrees with the table itself, with Kept and Fresh left.
  EXPECT_EQ(*repo::OrderRepo(database).CountOpenCarts(), 2);
  EXPECT_NE(logs->Text().find("removed idle empty carts"), std::string::npos);
}

TEST_F(OrderRoutesTest, OpenCartsExportAnswers) {
  // No carts: 404 even without an event.
  BRL_ASSERT_OK(repo::scan::Exec(database, "UPDATE events SET is_active = 0", {}));
  auto none = GetPath("/orders/open-carts/export", user);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "No open carts to export\n");
  Order("Zed", "Zed-1", {Line("S1/p0.jpg")}, models::StatusOpenCart);
  // The carts are looked at first and the event second, so the answer changes from 404 to 400 once
  // there is a cart.
  auto noEvent = GetPath("/orders/open-carts/export", user);
  EXPECT_EQ(noEvent.status, 400);
  EXPECT_EQ(noEvent.body, "No active event found\n");
  BRL_ASSERT_OK(repo::scan::Exec(database, "UPDATE events SET is_active = 1", {}));
  auto zip = GetPath("/orders/open-carts/export", user);
  EXPECT_EQ(zip.status, 200);
  EXPECT_EQ(zip.headers.Get("Content-Type"), "application/zip");
  // The date in the name is that of the day the test runs, so only its shape is checked.
  EXPECT_TRUE(std::regex_match(zip.headers.Get("Content-Disposition"),
                               std::regex(R"(attachment; filename="remarketing-export-\d{4}-\d{2}-\d{2}\.zip")")))
      << zip.headers.Get("Content-Disposition");
  // A ZIP with entries starts with these two letters.
  EXPECT_TRUE(zip.body.starts_with("PK"));
  // Names stand uncompressed in a ZIP, so they can be searched for in the raw body.
  EXPECT_NE(zip.body.find("Zed Zed-1/p0.jpg"), std::string::npos);
}

// The two list pages draw exactly the markup kept beside this test, for orders
// of every kind the lists tell apart: paid, unpaid and neither, lines stored in
// each form, a folder lacking photos, names and numbers to escape, a whole
// round and a collage in a cart. On a difference the page drawn is written to
// the working folder to compare.
TEST_F(OrderRoutesTest, ListPagesDrawTheKeptMarkup) {
  // Fixed times, one second apart, keep whatever the pages take from the time the same on every
  // run. The number comes from Order, so the two calls can be nested.
  auto at = [&](const std::string& number, int second) {
    EXPECT_TRUE(repo::scan::Exec(database, "UPDATE order_data SET time_order_placed = ? WHERE number = ?",
                                 {fmt::format("2026-03-04 10:11:{:02d}", second), number}));
  };
  // Writes the stored text directly, since the forms below are ones the repository would not write
  // itself.
  auto details = [&](const std::string& number, const std::string& text) {
    EXPECT_TRUE(repo::scan::Exec(database, "UPDATE order_data SET order_details = ? WHERE number = ?", {text, number}));
  };
  repo::OrderRepo o(database);
  at(Order("Zoë & <Co>", "Zoe-1700000000401", {Line("S1/p0.jpg"), Line("S1/p1.jpg", "A4")}, models::StatusActive,
           "12.50"),
     1);
  ASSERT_TRUE(o.MarkAsPaid("Zoe-1700000000401", 1, "cash"));
  at(Order("Ann \"A\"", "Ann A/1?#%", {Line("S1/p2.jpg")}, models::StatusActive, "5.00"), 2);
  at(Order("Bea", "Bea-1700000000403", {}, models::StatusActive), 3);
  // A value that is neither 0 nor 1 gives the third kind, neither paid nor unpaid.
  ASSERT_TRUE(
      repo::scan::Exec(database, "UPDATE order_data SET order_paid = 2 WHERE number = ?", {"Bea-1700000000403"}));
  at(Order("Cal", "Cal-1700000000404", {}, models::StatusActive, "3.00"), 4);
  // An object with the positions as keys, written with 1 before 0, so the order of the text and
  // that of the positions differ.
  details("Cal-1700000000404", R"({"1":{"src":"S1/p1.jpg","alt":"p1.jpg","size":"6x4"},"0":{"src":"S1/p0.jpg"}})");
  at(Order("Dee", "Dee-1700000000405", {}, models::StatusActive), 5);
  details("Dee-1700000000405", "not a list");
  at(Order("Eve", "Eve-1700000000406", {}, models::StatusActive), 6);
  // Starts with blanks and a line break and mixes a line with a null and a number, so a reader
  // that looks only at the first character is tried as well.
  details("Eve-1700000000406", " \n[null, {\"src\": \"S1/p3.jpg\"}, 7]");
  at(Order("Fay", "Fay-1700000000407", {Line("S1/p4.jpg", std::string(models::kBuyYourRound))}, models::StatusActive,
           "30.00"),
     7);
  // Goes through a real send, because the mark for lacking photos depends on the folder.
  // S3/late.jpg has no original, so one photo is missing there.
  Order("Nia", "Nia-1700000000408", {Line("S1/p1.jpg"), Line("S3/late.jpg")}, models::StatusOpenCart, "9.00");
  ASSERT_EQ(Post("/orders/send-to-orders/Nia-1700000000408", user).status, 200);
  at("Nia-1700000000408", 8);
  at(Order("Ray", "Ray-1700000000409", {Line("S1/p0.jpg")}, models::StatusProcessed), 9);
  at(Order("Sam", "Sam-1700000000410", {Line("S1/p0.jpg")}, models::StatusFavourite), 10);

  at(Order("Oli & Co", "Oli-1700000000501",
           {Line("S1/p0.jpg"), Line("S1/p1.jpg", std::string(models::kBuyYourRound)), Line("S1/p2.jpg"),
            Line("S1/p3.jpg"), Line("S1/x.jpg", "A4")},
           models::StatusOpenCart, "20.00"),
     11);
  // The product's name holds angle brackets, so the escaping of collage names is covered too.
  ASSERT_TRUE(o.TagCollageGroup("Oli-1700000000501", "collage-1-1", 1, "Duo <2>", 4, {"S1/p2.jpg", "S1/p3.jpg"}));
  at(Order("Pia", "Pia-1700000000502", {}, models::StatusOpenCart), 12);
  at(Order("Q r", "Q r/1?", {Line("S2/x.jpg")}, models::StatusOpenCart, "5.00"), 13);

  // Leaves off the frame around the page, which other tests and changes concern. If either end is
  // not found the whole body is returned, and the comparison fails.
  auto content = [](const std::string& body) {
    const std::string open = R"(id="admin-content">)";
    size_t b = body.find(open), e = body.rfind("</div></main>");
    if (b == std::string::npos || e == std::string::npos || e < b) return body;
    return body.substr(b + open.size(), e - b - open.size());
  };
  // A file that cannot be opened reads as empty, which the check for an empty text below reports
  // under its name.
  auto kept = [](const std::string& name) {
    std::ifstream in(fs::path(BRL_TEST_DATA_DIR) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const auto& [path, file] : {std::pair<std::string, std::string>{"/orders", "active_orders_page.html"},
                                   {"/orders/open-carts", "open_carts_page.html"}}) {
    SCOPED_TRACE(path);
    const Resp r = GetPath(path, user);
    ASSERT_EQ(r.status, 200);
    const std::string drawn = content(r.body);
    const std::string want = kept(file);
    EXPECT_FALSE(want.empty()) << file;
    // Compared with EXPECT_TRUE so that a difference does not print two whole pages; the file
    // written next serves for comparing them.
    EXPECT_TRUE(drawn == want) << "drawn page written to " << (fs::current_path() / (file + ".drawn")).string();
    if (drawn != want) std::ofstream(file + ".drawn", std::ios::binary) << drawn;
  }
}

// A total that cannot be written after the lines changed leaves the answer
// as it was (the removal done, the page drawn) and is logged with the order.
TEST_F(OrderRoutesTest, ATotalNotWrittenAfterARemovalIsLogged) {
  Order("Rex", "Rex-1", {Line("S1/p0.jpg"), Line("S1/p1.jpg")}, models::StatusActive, "10.00");
  // The trigger refuses a change of the price and no other update. ABORT undoes only the statement
  // that failed, so the removal of the line stays done.
  BRL_ASSERT_OK(
      repo::scan::Exec(database,
                       "CREATE TRIGGER price_frozen BEFORE UPDATE OF order_price ON order_data "
                       "WHEN NEW.order_price <> OLD.order_price BEGIN SELECT RAISE(ABORT, 'price frozen'); END"));
  auto rm = Post("/orders/remove-item/Rex-1/0", user);
  EXPECT_EQ(rm.status, 200);
  EXPECT_EQ(rm.headers.Get("HX-Redirect"), "/orders/process/Rex-1");
  auto o = Get("Rex-1");
  EXPECT_EQ(o.Items.size(), 1u);
  // One 6x4 would cost 5.00; the old total still stands beside the single line because its update
  // was refused.
  EXPECT_EQ(o.OrderPrice, "10.00");
  std::string logged;
  // Collects only the lines about this failure, so the level and the number checked below belong
  // to that entry and not to another.
  for (const auto& l : logs->Lines())
    if (l.find("order total could not be written") != std::string::npos) logged += l;
  EXPECT_NE(logged.find("\"level\":\"ERROR\""), std::string::npos) << logs->Text();
  EXPECT_NE(logged.find("\"number\":\"Rex-1\""), std::string::npos) << logged;
  EXPECT_NE(logged.find("price frozen"), std::string::npos) << logged;
  EXPECT_NE(logged.find("orders/routes.cpp"), std::string::npos) << logged << ": the caller's place";
}

// The names a tablet posts with its photos are shown, never made into file
// names: an order's folder and the open-carts ZIP hold each original under
// its own name (the favourites' exports: tests/customer).
TEST_F(OrderRoutesTest, TabletNamesNeverNameFiles) {
  // Files a lookup by the posted name would find.
  for (const char* f : {"desktop.ini", "CON", "a.jpg:stream"}) testimg::WriteFile((images / f).string(), {'x'});
  // The names hold a character that turns the reading direction, a line break, a Windows device
  // name, a colon, and the name of a file that exists. Each would do harm or find the wrong file
  // if used as a file name.
  const std::vector<std::string> posted = {"x\u202egpj.exe", "a\nb.jpg", "CON", "a.jpg:stream", "desktop.ini"};
  // Gives photo p0.jpg the first posted name, p1.jpg the second and so on, with the folder part of
  // the source chosen by the caller.
  auto lines = [&](const std::string& dir) {
    std::vector<models::OrderItem> out;
    for (size_t i = 0; i < posted.size(); ++i) {
      auto l = Line(dir + "/p" + std::to_string(i) + ".jpg");
      l.ImgName = posted[i];
      out.push_back(l);
    }
    return out;
  };
  // Sets are compared, so the order in which a folder is listed does not matter, and an extra file
  // fails the check as a missing one does.
  const std::set<std::string> want = {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"};
  auto names = [](const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  };
  // Lines found at their own path, and lines found by their photo's name elsewhere.
  Order("Eve", "Eve-1700000000401", lines("S1"), models::StatusOpenCart);
  // There is no folder Gone, so these five photos can be found only by the file name in their
  // source, not by the posted one.
  Order("Fin", "Fin-1700000000402", lines("Gone/S1"), models::StatusOpenCart);
  for (const std::string n : {"Eve-1700000000401", "Fin-1700000000402"}) {
    ASSERT_EQ(Post("/orders/send-to-orders/" + n, user).status, 200) << n;
    // The folder begins with the customer's name, which is picked here by the first letter of the
    // number.
    EXPECT_EQ(names(ordersDir / ((n[0] == 'E' ? "Eve " : "Fin ") + n)), want) << n;
  }
  // The posted text is what the page shows.
  auto page = GetPath("/orders/process/Eve-1700000000401", user);
  EXPECT_NE(page.body.find("x\u202egpj.exe"), std::string::npos);

  // Eve and Fin are sent and no longer carts, so Ida's is the only one in the export.
  Order("Ida", "Ida-1700000000405", lines("S1"), models::StatusOpenCart);
  auto zip = GetPath("/orders/open-carts/export", user);
  ASSERT_EQ(zip.status, 200);
  const std::string file = (base / "carts.zip").string();
  std::ofstream(file, std::ios::binary) << zip.body;
  const std::string list = (base / "list.txt").string();
  // Prints one entry name to a line, so a line break inside a name would show up as an entry too
  // many.
  ASSERT_EQ(
      std::system(
          ("/usr/bin/python3 -c \"import sys,zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))\" " +
           file + " > " + list)
              .c_str()),
      0);
  std::ifstream in(list);
  std::set<std::string> entries;
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) entries.insert(l);
  std::set<std::string> wantZip;
  for (const auto& n : want) wantZip.insert("Ida Ida-1700000000405/" + n);
  EXPECT_EQ(entries, wantZip);
}

// An order's folder, or its "Buy all" folder, replaced by a link to a folder
// outside the orders location is never written through: not by the copy of
// what is missing, not by the start-up mend. Both refusals are logged.
TEST_F(OrderRoutesTest, LinksOutOfTheOrdersLocationAreNeverWrittenThrough) {
  const fs::path outside = base / "outside";
  fs::create_directories(outside);
  auto round = Line("S2", std::string(models::kBuyYourRound));
  round.ImgName = "Entire Round - S2";
  Order("Jo", "Jo-1700000000501", {Line("S1/p0.jpg"), round}, models::StatusOpenCart);
  // The start-up mend looks at the active event's orders.
  BRL_ASSERT_OK(
      repo::scan::Exec(database, "UPDATE order_data SET event_id = (SELECT id FROM events WHERE is_active = 1)", {}));
  // The first send must run with ordinary folders, so that there is a real one to replace by a
  // link later.
  ASSERT_EQ(Post("/orders/send-to-orders/Jo-1700000000501", user).status, 200);
  const fs::path folder = ordersDir / "Jo Jo-1700000000501";
  // The photos of a whole session go into this subfolder: S2 holds x.jpg, which is why that file
  // is expected.
  ASSERT_TRUE(fs::exists(folder / "Buy all" / "x.jpg"));

  fs::remove_all(folder / "Buy all");
  fs::create_directory_symlink(outside, folder / "Buy all");
  // With p0.jpg gone there is something left to copy outside the linked folder. Its return shows
  // that the request did its work and refused only the link.
  fs::remove(folder / "p0.jpg");
  auto r = Post("/orders/copy-missing/Jo-1700000000501", user);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(fs::exists(folder / "p0.jpg"));
  // Removed once more, so that the mend has to bring it back and cannot pass by doing nothing.
  fs::remove(folder / "p0.jpg");
  services::MendActiveOrderFolders(*deps.Registry, paths.OneClickUpload);
  EXPECT_TRUE(fs::exists(folder / "p0.jpg")) << "the mend ran";
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_NE(logs->Text().find("buy all folder refused: a link or outside the orders location"), std::string::npos)
      << logs->Text();

  // The order's folder itself a link out.
  fs::remove_all(folder);
  // Deleting the folder removed the link inside it but not what the link pointed to, so the
  // outside folder is still there to point at.
  fs::create_directory_symlink(outside, folder);
  r = Post("/orders/copy-missing/Jo-1700000000501", user);
  EXPECT_EQ(r.status, 200);
  services::MendActiveOrderFolders(*deps.Registry, paths.OneClickUpload);
  // Neither p0.jpg nor the session's x.jpg may have landed here, by the request or by the mend.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_NE(logs->Text().find("a link, not a folder"), std::string::npos) << logs->Text();
}

// Copying what is missing serves the orders only: an open cart or a favourite
// has no folder, and none is made for it.
TEST_F(OrderRoutesTest, CopyMissingServesActiveAndProcessedOrdersOnly) {
  // The four rows differ only in their state, so the state alone decides between 404 and 200.
  struct Case {
    std::string name, number;
    int state, status;
  } cases[] = {
      {"Kim", "Kim-1700000000601", models::StatusOpenCart, 404},
      {"Lou", "Lou-1700000000602", models::StatusFavourite, 404},
      {"Max", "Max-1700000000603", models::StatusActive, 200},
      {"Ned", "Ned-1700000000604", models::StatusProcessed, 200},
  };
  for (const auto& c : cases) {
    Order(c.name, c.number, {Line("S1/p0.jpg")}, c.state, "5.00");
    auto r = Post("/orders/copy-missing/" + c.number, user);
    EXPECT_EQ(r.status, c.status) << c.number;
    // The rows were put in without a send, so a folder found here was made by the request, and a
    // refused request must leave none behind.
    EXPECT_EQ(fs::exists(ordersDir / (c.name + " " + c.number)), c.status == 200) << c.number;
    if (c.status == 404) {
      EXPECT_EQ(r.body, "Order not found\n");
    }
  }
}

}  // namespace
}  // namespace brl::testing
