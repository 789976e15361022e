// What a few devices on the venue's network may not do to everyone else:
// flood the open carts until every new cart and write crawls, spend the
// recall budget with cart numbers or another site's page, name the files
// of an order folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "common/timefmt.h"
#include "customer/customer_fixture.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace brl::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
const std::string kHX = "HX-Request: true\r\n";

std::string Code(const std::string& number) { return number.substr(number.size() - 4); }

class VenueLimitsTest : public CustomerTest {
 protected:
  VenueLimitsTest() { newCartLimit = 1000; }

  // Open carts as a flood leaves them: one a millisecond, so every recall code is taken.
  void SeedOpenCarts(int n, const std::string& name, int64_t fromMillis) {
    const std::string placed = timefmt::FormatStored(timefmt::Time::Now());
    BRL_ASSERT_OK(database->Tx([&](db::Conn& c) -> Status {
      for (int i = 0; i < n; ++i)
        BRL_TRY(
            c.Exec("INSERT INTO order_data (name, number, order_price, time_order_placed, completed, order_paid, "
                   "order_details, event_id) VALUES (?, ?, '0.00', ?, ?, 0, '{}', 0)",
                   {name, fmt::format("{}-{}", name, fromMillis + i), placed, int64_t{models::StatusOpenCart}}));
      return Ok();
    }));
  }
  static milliseconds Median(std::vector<milliseconds> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  // A new customer's first add, from an address of its own.
  milliseconds NewCart(int k) {
    auto tab = NewTablet(fmt::format("127.0.{}.{}", 10 + k / 200, 1 + k % 200));
    auto start = Clock::now();
    auto r = tab.Add("S1", "IMG_0001.jpg", "Newcomer");
    auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    return took;
  }
  // A staff write through the database's write gate while tablets start carts.
  milliseconds StaffWrite(const std::string& cookie, const std::string& number) {
    // A favourite of its own to delete, made before the clock starts.
    const std::string placed = timefmt::FormatStored(timefmt::Time::Now());
    BRL_EXPECT_OK(database->Tx([&](db::Conn& c) -> Status {
      BRL_TRY(
          c.Exec("INSERT INTO order_data (name, number, order_price, time_order_placed, completed, order_paid, "
                 "order_details, event_id) VALUES ('Nobody', ?, '0.00', ?, ?, 0, '{}', 0)",
                 {number, placed, int64_t{models::StatusFavourite}}));
      return Ok();
    }));
    auto start = Clock::now();
    auto r = Req("POST", "/favourites/delete/" + number, CookieHeader(cookie) + kHX, "x=1");
    auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    return took;
  }
  // New carts and staff writes, each the median of a few, while other tablets start carts.
  std::pair<milliseconds, milliseconds> Measure(const std::string& staff, int& next) {
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::thread others([&] {
      for (int k = 0; !stop.load(); ++k) {
        auto tab = NewTablet(fmt::format("127.0.{}.{}", 100 + k / 200, 1 + k % 200));
        if (auto r = tab.Add("S1", "IMG_0002.jpg", "Other"); r && r->status == 200) ++started;
      }
    });
    // The measure counts only once the other tablets are really starting carts.
    EXPECT_TRUE(WaitUntil([&] { return started.load() > 0; }, std::chrono::seconds(30)));
    std::vector<milliseconds> carts, writes;
    for (int i = 0; i < 7; ++i) {
      writes.push_back(StaffWrite(staff, "Nobody-" + std::to_string(next)));
      carts.push_back(NewCart(next++));
    }
    stop = true;
    others.join();
    EXPECT_GT(started.load(), 0);
    return {Median(carts), Median(writes)};
  }
};

// Ten thousand open carts, every recall code taken: a new cart and a staff
// write take about what they take against an empty table.
TEST_F(VenueLimitsTest, TenThousandOpenCartsSlowNoNewCartNorWrite) {
  std::string staff = SignIn("uma", "user-pw");
  ASSERT_FALSE(staff.empty());
  int next = 0;
  auto [emptyCart, emptyWrite] = Measure(staff, next);

  const int64_t from = 1765000000000;
  SeedOpenCarts(10000, "Flood", from);
  frozen = from + 5000;  // the new carts' clock lands among the taken codes
  auto [fullCart, fullWrite] = Measure(staff, next);
  frozen = 0;

  const milliseconds floor{150};
  EXPECT_LE(fullCart, 4 * emptyCart + floor) << "empty " << emptyCart.count() << " ms";
  EXPECT_LE(fullWrite, 4 * emptyWrite + floor) << "empty " << emptyWrite.count() << " ms";
  // Every number stays new; past the taken codes one may repeat.
  std::set<std::string> numbers;
  for (const auto& o : Rows()) EXPECT_TRUE(numbers.insert(o.Number).second) << o.Number;
}

class VenueBoundTest : public VenueLimitsTest {
 protected:
  VenueBoundTest() { maxOpenCarts = 5; }
  // Open carts a device at from started.
  void SeedOpenedBy(int n, const std::string& from, int64_t fromMillis) {
    SeedOpenCarts(n, "Flood", fromMillis);
    BRL_ASSERT_OK(database->Exec("UPDATE order_data SET opened_by = ? WHERE name = 'Flood'", {from}));
  }
};

// At the venue's bound an address that holds a cart is refused; one that
// holds none still starts its cart, and a cart already open takes photos.
TEST_F(VenueBoundTest, NewCartsStopAtTheVenuesBoundAndOthersGoOn) {
  auto first = NewTablet("127.0.0.2");
  ASSERT_EQ(first.Add("S1", "IMG_0001.jpg", "Early")->status, 200);
  SeedOpenedBy(4, "127.0.0.9", 1765000000000);

  auto again = NewTablet("127.0.0.2");  // a second cart from the address that holds one
  auto r = again.Add("S1", "IMG_0002.jpg", "Again");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 429);
  EXPECT_EQ(r->body, "The shop holds too many open carts right now, please ask a member of staff\n");
  EXPECT_EQ(reg.Orders->GetOpenCarts()->size(), 5u);
  EXPECT_NE(logs->Text().find("new carts refused: the venue holds its most open carts"), std::string::npos);
  EXPECT_EQ(NewTablet("127.0.0.9").Add("S1", "IMG_0002.jpg", "More")->status, 429);
  // A new customer is not refused for what others hold.
  auto late = NewTablet("127.0.0.3");
  EXPECT_EQ(late.Add("S1", "IMG_0002.jpg", "Late")->status, 200);
  EXPECT_EQ(reg.Orders->GetOpenCarts()->size(), 6u);
  // A cart already open still takes photos.
  EXPECT_EQ(first.Add("S1", "IMG_0003.jpg")->body, "View Cart [ 2 ]");
  // Once staff clear some, the address starts a second cart again.
  BRL_ASSERT_OK(reg.Orders->DeleteOrder("Flood-1765000000000"));
  BRL_ASSERT_OK(reg.Orders->DeleteOrder("Flood-1765000000001"));
  EXPECT_EQ(again.Add("S1", "IMG_0002.jpg", "Again")->status, 200);
  EXPECT_EQ(reg.Orders->GetOpenCarts()->size(), 5u);
}

class CartFloodTest : public VenueLimitsTest {
 protected:
  CartFloodTest() {
    maxOpenCarts = 12;
    openCartsPerAddress = 3;
    newAddressReserve = 40;
  }
  std::map<std::string, int64_t> HeldByAddress() {
    std::map<std::string, int64_t> held;
    BRL_EXPECT_OK(database->Query("SELECT opened_by, COUNT(*) FROM order_data WHERE completed = ? GROUP BY opened_by",
                                  {int64_t{models::StatusOpenCart}}, [&](const db::Row& r) -> Status {
                                    held[r.Text(0)] = r.Int(1);
                                    return Ok();
                                  }));
    return held;
  }
};

// Sixteen addresses each start carts as fast as they can, twice over: each
// holds at most its own bound, the venue fills, and then a new customer from
// a new address still starts a cart while the flood's addresses are refused.
TEST_F(CartFloodTest, AFloodFromManyAddressesLeavesRoomForANewCustomer) {
  constexpr int kAddresses = 16, kTries = 6;
  std::atomic<int> started{0}, refused{0}, other{0};
  auto flood = [&] {
    std::vector<std::thread> devices;
    for (int a = 0; a < kAddresses; ++a)
      devices.emplace_back([&, a] {
        for (int i = 0; i < kTries; ++i) {
          auto r = NewTablet(fmt::format("127.0.1.{}", 1 + a)).Add("S1", "IMG_0001.jpg", fmt::format("F{}x{}", a, i));
          if (r && r->status == 200) ++started;
          else if (r && r->status == 429) ++refused;
          else ++other;
        }
      });
    for (auto& d : devices) d.join();
  };
  flood();
  EXPECT_EQ(other.load(), 0);
  const int firstRound = started.load();
  for (const auto& [addr, n] : HeldByAddress()) EXPECT_LE(n, openCartsPerAddress) << addr;
  EXPECT_GE(firstRound, maxOpenCarts);
  EXPECT_LE(firstRound, maxOpenCarts + kAddresses);
  // Past the bound the flood's addresses, each holding a cart, start no more.
  flood();
  EXPECT_EQ(started.load(), firstRound);
  EXPECT_EQ(other.load(), 0);

  auto newcomer = NewTablet("127.0.2.1");
  auto r = newcomer.Add("S1", "IMG_0002.jpg", "Newcomer");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(newcomer.Add("S1", "IMG_0003.jpg")->body, "View Cart [ 2 ]");
}

// Below the venue's bound an address still holds only its own few carts.
TEST_F(CartFloodTest, AnAddressHoldsFewOpenCarts) {
  for (int i = 0; i < openCartsPerAddress; ++i)
    ASSERT_EQ(NewTablet("127.0.1.1").Add("S1", "IMG_0001.jpg", fmt::format("H{}", i))->status, 200) << i;
  auto r = NewTablet("127.0.1.1").Add("S1", "IMG_0001.jpg", "Over");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 429);
  EXPECT_EQ(r->body, "This device already has too many open carts, please finish or cancel one first\n");
  // A cart that ends gives its place back.
  BRL_ASSERT_OK(reg.Orders->DeleteOrder(reg.Orders->GetOpenCarts()->front().Number));
  EXPECT_EQ(NewTablet("127.0.1.1").Add("S1", "IMG_0001.jpg", "Again")->status, 200);
}

class HourlyCartsTest : public VenueLimitsTest {
 protected:
  HourlyCartsTest() { newCartHourLimit = 3; }
};

// The starts of an address are counted over the hour too: cancelling each
// cart at once keeps none held, and still the fourth start is refused.
TEST_F(HourlyCartsTest, StartsAreCountedOverTheHour) {
  for (int i = 0; i < newCartHourLimit; ++i) {
    auto tab = NewTablet("127.0.1.1");
    ASSERT_EQ(tab.Add("S1", "IMG_0001.jpg", fmt::format("C{}", i))->status, 200) << i;
    ASSERT_EQ(tab.Do("POST", "/cart/cancel", "", kHX)->status, 200);
  }
  EXPECT_TRUE(reg.Orders->GetOpenCarts()->empty());
  auto r = NewTablet("127.0.1.1").Add("S1", "IMG_0001.jpg", "Fourth");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 429);
  EXPECT_EQ(r->body, "Too many new carts from this device, please try again later\n");
  EXPECT_EQ(NewTablet("127.0.1.2").Add("S1", "IMG_0001.jpg", "Other")->status, 200);
}

// A cart whose lines were all removed, untouched past the tablets' idle time
// and the margin, is removed by the next cart's start; carts with lines stay.
TEST_F(VenueLimitsTest, IdleEmptyCartsAreRemoved) {
  auto emptied = NewTablet("127.0.1.1");
  ASSERT_EQ(emptied.Add("S1", "IMG_0001.jpg", "Gone")->status, 200);
  ASSERT_EQ(emptied.Do("POST", "/cart/remove/0", "", kHX)->status, 200);
  auto kept = NewTablet("127.0.1.2");
  ASSERT_EQ(kept.Add("S1", "IMG_0001.jpg", "Kept")->status, 200);
  // Just emptied: another start leaves it be.
  ASSERT_EQ(NewTablet("127.0.1.3").Add("S1", "IMG_0001.jpg", "Soon")->status, 200);
  auto names = [&] {
    std::set<std::string> out;
    auto carts = reg.Orders->GetOpenCarts();  // held while its rows are read
    for (const auto& o : *carts) out.insert(o.Name);
    return out;
  };
  EXPECT_EQ(names(), (std::set<std::string>{"Gone", "Kept", "Soon"}));

  // An hour on, by the routes' clock.
  frozen = timefmt::Time::Now().UnixMillis() + 3600 * 1000;
  ASSERT_EQ(NewTablet("127.0.1.4").Add("S1", "IMG_0001.jpg", "Later")->status, 200);
  EXPECT_EQ(names(), (std::set<std::string>{"Kept", "Soon", "Later"}));
  EXPECT_NE(logs->Text().find("removed idle empty carts"), std::string::npos);
  // The tablet whose cart went is told it was closed for sitting unused, not
  // that staff removed it; a cart staff removed still says so.
  auto told = emptied.Do("GET", "/cart", "", kHX);
  BRL_ASSERT_OK(told);
  EXPECT_NE(told->body.find("It was closed because it stayed empty and unused for a while. You can start a new cart."),
            std::string::npos)
      << told->body.substr(0, 600);
  EXPECT_EQ(told->body.find("A member of staff has removed it."), std::string::npos);
  std::string keptNumber;
  auto open = reg.Orders->GetOpenCarts();
  BRL_ASSERT_OK(open);
  for (const auto& o : *open)
    if (o.Name == "Kept") keptNumber = o.Number;
  BRL_ASSERT_OK(reg.Orders->DeleteOrder(keptNumber));  // staff delete it
  auto removed = kept.Do("GET", "/cart", "", kHX);
  BRL_ASSERT_OK(removed);
  EXPECT_NE(removed->body.find("A member of staff has removed it. You can start a new cart."), std::string::npos)
      << removed->body.substr(0, 600);
  // The tablet whose cart went is asked for a name again.
  EXPECT_EQ(emptied.Add("S1", "IMG_0002.jpg")->status, 409);
}

class RecallBudgetTest : public VenueLimitsTest {
 protected:
  RecallBudgetTest() { allRecallLimit = 30; }
  std::string SavedFavourite(const std::string& name) {
    auto owner = NewTablet("127.0.0.250");
    EXPECT_EQ(owner.Add("S1", "IMG_0001.jpg", name)->status, 200);
    EXPECT_EQ(owner.Do("POST", "/favourites/save", "", kHX)->status, 200);
    auto favs = reg.Orders->GetFavourites();
    for (const auto& o : favs.value_or(std::vector<models::OrderData>{}))
      if (o.Name == name) return o.Number;
    ADD_FAILURE() << "no favourite " << name;
    return "";
  }
};

// A hundred cart numbers a minute from one phone spend that phone's tries
// only: every other tablet still recalls.
TEST_F(RecallBudgetTest, NumberMissesCountOnlyTowardTheirOwnAddress) {
  const std::string fav = SavedFavourite("Dee");
  auto phone = NewTablet("127.0.0.2");
  int shown = 0, refused = 0;
  for (int i = 0; i < 100; ++i) {
    auto r = phone.Do("GET", fmt::format("/cart?number=Dee-{}", 1765000000000 + i), "", kHX);
    BRL_ASSERT_OK(r);
    shown += r->status == 200;
    refused += r->status == 429;
  }
  EXPECT_EQ(shown, recallLimit);
  EXPECT_EQ(refused, 100 - recallLimit);
  // The phone itself is past its limit, also for a recall code.
  EXPECT_EQ(phone.Do("POST", "/favourites/recall", "number=" + Code(fav), kHX)->status, 429);
  // Every other tablet recalls.
  auto tablet = NewTablet("127.0.0.3");
  EXPECT_EQ(tablet.Do("POST", "/favourites/recall", "number=" + Code(fav), kHX)->status, 200);
}

// Another site's page naming cart numbers (image loads in any browser)
// neither takes a number nor counts against the browser's address.
TEST_F(RecallBudgetTest, CrossSiteRequestsNeverTakeANumberNorCount) {
  const std::string fav = SavedFavourite("Eve");
  auto owner = NewTablet("127.0.0.2");
  ASSERT_EQ(owner.Add("S1", "IMG_0001.jpg", "Own")->status, 200);
  ASSERT_EQ(owner.Do("POST", "/cart/complete", "", kHX)->status, 200);
  std::string own;
  auto active = reg.Orders->GetActiveOrders();
  BRL_ASSERT_OK(active);
  for (const auto& o : *active) own = o.Number;
  ASSERT_FALSE(own.empty());
  const std::string cross = "Sec-Fetch-Site: cross-site\r\n";
  for (int i = 0; i < 100; ++i) {
    auto r = owner.Do("GET", fmt::format("/cart?number=Eve-{}", i), "", cross);
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, 200) << i;
  }
  // Not even its own number is taken from another site's page.
  auto page = owner.Do("GET", "/cart?number=" + own, "", kHX + cross);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body.find("IMG_0001.jpg"), std::string::npos);
  EXPECT_TRUE(SetCookieLine(*page, "session").empty()) << "the session was written";
  // Nothing was counted: the address recalls, and its own number opens from its own page.
  EXPECT_EQ(owner.Do("POST", "/favourites/recall", "number=" + Code(fav), kHX)->status, 200);
  auto mine = owner.Do("GET", "/cart?number=" + own, "", kHX);
  ASSERT_TRUE(mine);
  EXPECT_NE(mine->body.find("IMG_0001.jpg"), std::string::npos) << mine->status;
}

// Many wrong codes at once from one address: that address gets its own ten
// tries, and only those ten count toward the budget of every address.
TEST_F(RecallBudgetTest, AnAddressPastItsLimitIsRefusedBeforeTheSharedBudget) {
  const std::string fav = SavedFavourite("Fay");
  const std::string miss = Code(fav) == "0000" ? "0001" : "0000";
  std::atomic<int> missed{0}, refused{0};
  std::vector<std::thread> burst;
  constexpr int kBurst = 48;
  for (int i = 0; i < kBurst; ++i)
    burst.emplace_back([&] {
      auto r = NewTablet("127.0.0.2").Do("POST", "/favourites/recall", "number=" + miss, kHX);
      if (r && r->status == 404) ++missed;
      if (r && r->status == 429) ++refused;
    });
  for (auto& t : burst) t.join();
  EXPECT_EQ(missed.load(), recallLimit);
  EXPECT_EQ(refused.load(), kBurst - recallLimit);
  // The shared budget holds 30 - 10 = 20 more misses from other addresses;
  // then those that failed wait, and a new address still recalls.
  int more = 0;
  for (int a = 3; a < 3 + 20; ++a) {
    auto r = NewTablet(fmt::format("127.0.0.{}", a)).Do("POST", "/favourites/recall", "number=" + miss, kHX);
    more += r && r->status == 404;
  }
  EXPECT_EQ(more, allRecallLimit - recallLimit);
  EXPECT_EQ(NewTablet("127.0.0.3").Do("POST", "/favourites/recall", "number=" + Code(fav), kHX)->status, 429);
  EXPECT_EQ(NewTablet("127.0.0.99").Do("POST", "/favourites/recall", "number=" + Code(fav), kHX)->status, 200);
}

// What a tablet posts as a photo's name is only shown: the order's folder and
// the favourites' exports hold each original under its own file name.
TEST_F(VenueLimitsTest, PostedPhotoNamesNeverNameFiles) {
  // Files a lookup by the posted name would find.
  for (const char* f : {"desktop.ini", "CON", "a.jpg:stream"}) std::ofstream(originals + "/Camera/" + f) << "x";
  const std::vector<std::string> posted = {"x%E2%80%AEgpj.exe", "a%0Ab.jpg", "CON", "a.jpg%3Astream", "desktop.ini"};
  const std::vector<std::string> want = {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "IMG_0004.jpg",
                                         "IMG_0005.jpg"};
  auto fill = [&](Tablet& tab, const std::string& orderName) {
    for (size_t i = 0; i < posted.size(); ++i) {
      auto r =
          tab.Do("POST", "/cart/add",
                 fmt::format("name={}&path=S1%2FIMG_{:04d}.jpg&class=S1&order_name={}", posted[i], i + 1, orderName));
      BRL_ASSERT_OK(r);
      ASSERT_EQ(r->status, 200) << posted[i];
    }
  };
  auto only = [&](const std::string& name) {
    for (const auto& o : Rows())
      if (o.Name == name) return o;
    ADD_FAILURE() << name;
    return models::OrderData{};
  };
  auto tab = NewTablet("127.0.0.2");
  fill(tab, "Ord");
  ASSERT_EQ(tab.Do("POST", "/cart/complete", "", kHX)->status, 200);
  EXPECT_EQ(Tree(OrderFolder(only("Ord"))), want);
  EXPECT_EQ(only("Ord").Items[1].ImgName, "a\nb.jpg");  // kept as posted, to be shown

  const std::string staff = SignIn("uma", "user-pw");
  ASSERT_FALSE(staff.empty());
  const std::string favourites = (base / "favourites").string();
  for (const std::string name : {"Fone", "Fall"}) {
    auto t = NewTablet("127.0.0.3");
    fill(t, name);
    ASSERT_EQ(t.Do("POST", "/favourites/save", "", kHX)->status, 200);
  }
  auto one = Req("POST", "/favourites/export/" + only("Fone").Number, CookieHeader(staff) + kHX, "x=1");
  ASSERT_TRUE(one);
  EXPECT_NE(one->headers.Get("HX-Trigger").find("Favourite exported successfully."), std::string::npos);
  EXPECT_EQ(Tree(favourites + "/" + services::orderFolderName(only("Fone"))), want);
  auto all = Req("POST", "/favourites/export-all", CookieHeader(staff) + kHX, "x=1");
  ASSERT_TRUE(all);
  EXPECT_NE(all->headers.Get("HX-Trigger").find("All favourites exported successfully."), std::string::npos);
  EXPECT_EQ(Tree(favourites + "/" + services::orderFolderName(only("Fall"))), want);
}

}  // namespace
}  // namespace brl::testing
