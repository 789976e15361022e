// Tablets and staff acting on the same carts at once, many rounds each.
#include <gtest/gtest.h>

#include <set>

#include "common/json.h"
#include "customer/customer_fixture.h"
#include "support/status_matchers.h"

namespace brl::testing {
namespace {

constexpr int kRounds = 25;

// Many tablets share one address here: no recall or new-cart limit in the way.
class CustomerRaceTest : public CustomerTest {
 protected:
  CustomerRaceTest() { recallLimit = allRecallLimit = newCartLimit = 1 << 30; }

  // Runs the functions at the same moment, each on its own thread.
  static void Together(std::vector<std::function<void()>> fns) {
    std::atomic<int> ready{0};
    std::vector<std::thread> ts;
    for (auto& f : fns)
      ts.emplace_back([&, f] {
        ready++;
        while (ready.load() < static_cast<int>(fns.size())) std::this_thread::yield();
        f();
      });
    for (auto& t : ts) t.join();
  }
  std::optional<models::OrderData> Row(const std::string& number) {
    auto o = reg.Orders->GetOrder(number);
    if (!o) return std::nullopt;
    return *o;
  }
};

// The staff's send claims the cart as the orders page does (the guarded
// submit), writes the folder and processes the order; the tablet's complete
// claims it too. One of them wins: one folder write, and a processed order
// stays processed. The send starts a little later each round, so some land
// between the tablet's check of its cart and its claim.
TEST_F(CustomerRaceTest, TabletCompleteAgainstStaffSendAndProcess) {
  auto folderWrites = [&](const std::string& number) {
    int n = 0;
    for (const auto& l : logs->Lines()) {
      auto j = js::Parse(l);
      n += j && j->is_object() && j->value("msg", "") == "finished processing order folder" &&
           j->value("order_number", "") == number;
    }
    return n;
  };
  for (int round = 0; round < 4 * kRounds; ++round) {
    auto tab = NewTablet();
    std::string name = fmt::format("C{}", round);
    ASSERT_EQ(tab.Add("S1", "IMG_0001.jpg", name)->status, 200);
    std::string number = reg.Orders->GetOpenCarts()->front().Number;
    bool staffClaimed = false;
    Together({[&] { tab.Do("POST", "/cart/complete", "", "HX-Request: true\r\n"); },
              [&] {
                // Staggered: each round's claim lands at another point of the complete.
                std::this_thread::sleep_for(std::chrono::microseconds(25 * round));
                auto claimed = reg.Orders->SubmitCart(number);
                staffClaimed = claimed && *claimed;
                if (!staffClaimed) return;
                services::CreateOrderFolder(number, reg, paths.OneClickUpload);
                (void)reg.Orders->MarkProcessed(number);
              }});
    auto o = Row(number);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->Completed, staffClaimed ? models::StatusProcessed : models::StatusActive) << "round " << round;
    EXPECT_TRUE(fs::exists(orders + "/" + services::orderFolderName(*o) + "/IMG_0001.jpg"));
    EXPECT_EQ(folderWrites(number), 1) << "round " << round;
  }
}

TEST_F(CustomerRaceTest, TabletAddAndSaveAgainstStaffDeleteAndSend) {
  for (int round = 0; round < kRounds; ++round) {
    auto tab = NewTablet();
    ASSERT_EQ(tab.Add("S1", "IMG_0001.jpg", fmt::format("D{}", round))->status, 200);
    std::string number = reg.Orders->GetOpenCarts()->front().Number;
    bool deleteIt = round % 2 == 0;
    Together({[&] {
                tab.Add("S1", "IMG_0002.jpg");
                tab.Do("POST", "/favourites/save", "", "HX-Request: true\r\n");
              },
              [&] {
                if (deleteIt) (void)reg.Orders->DeleteOrder(number);
                else (void)reg.Orders->SubmitCart(number);
              }});
    auto o = Row(number);
    if (deleteIt) {
      EXPECT_FALSE(o) << "round " << round;
    } else {
      ASSERT_TRUE(o);
      // Saved before the send (which then claims nothing), or sent first: never an open cart left behind.
      EXPECT_TRUE(o->Completed == models::StatusActive || o->Completed == models::StatusFavourite) << o->Completed;
      EXPECT_GE(o->Items.size(), 1u);
    }
    // No tablet write made a row that no one holds: only carts with their lines remain open.
    auto open = *reg.Orders->GetOpenCarts();
    for (const auto& o2 : open) EXPECT_FALSE(o2.Items.empty()) << o2.Number;
    for (const auto& o2 : open) (void)reg.Orders->DeleteOrder(o2.Number);
  }
}

// Every tablet write against the staff's send (the guarded claim): once the
// claim won, the order keeps exactly the lines it was claimed with; a write
// that won ended or changed the cart first. A remove, size change or collage
// that lost shows what became of the cart. The send starts a little later each round,
// so some land between the tablet's read of its cart and its write.
TEST_F(CustomerRaceTest, TabletWritesAgainstStaffSend) {
  const std::string hx = "HX-Request: true\r\n";
  const std::string trio = fmt::format("collage_id={}&items_json=", trioID) +
                           R"([{"src":"S1/IMG_0001.jpg"},{"src":"S1/IMG_0002.jpg"},{"src":"S1/IMG_0003.jpg"}])";
  enum Write { kRemove, kSize, kAdd, kCollageAdd, kCollageRemove, kSave, kCancel, kWrites };
  for (int round = 0; round < 64 * kWrites; ++round) {
    const auto write = static_cast<Write>(round % kWrites);
    auto tab = NewTablet();
    for (const char* img : {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"})
      ASSERT_EQ(tab.Add("S1", img, fmt::format("W{}", round))->status, 200);
    if (write == kCollageRemove) {
      ASSERT_EQ(tab.Do("POST", "/cart/collage/add", trio, hx)->status, 200);
    }
    std::string number = reg.Orders->GetOpenCarts()->front().Number;
    std::string group;
    auto before = Row(number);
    ASSERT_TRUE(before);
    for (const auto& it : before->Items) group = it.Collage;
    if (write == kCollageRemove) {
      ASSERT_FALSE(group.empty());
    }
    Result<Resp> answer = Fail("not sent");
    bool claimed = false;
    std::optional<models::OrderData> atClaim;
    Together({[&] {
                switch (write) {
                  case kRemove: answer = tab.Do("POST", "/cart/remove/1", "", hx); break;
                  case kSize: answer = tab.Do("POST", "/cart/update-size", "item_0_size=A4", hx); break;
                  case kAdd: answer = tab.Add("S1", "IMG_0004.jpg"); break;
                  case kCollageAdd: answer = tab.Do("POST", "/cart/collage/add", trio, hx); break;
                  case kCollageRemove: answer = tab.Do("POST", "/cart/collage/remove/" + group, "", hx); break;
                  case kSave: answer = tab.Do("POST", "/favourites/save", "", hx); break;
                  default: answer = tab.Do("POST", "/cart/cancel", "", hx);
                }
              },
              [&] {
                // Staggered: each round's claim lands at another point of the write.
                std::this_thread::sleep_for(std::chrono::microseconds(25 * (round / kWrites)));
                // The send's guarded claim, with the lines it claimed read in the same transaction.
                (void)database->Tx([&](db::Conn& c) -> Status {
                  auto u = c.Exec("UPDATE order_data SET completed = 0 WHERE number = ? AND completed = -1", {number});
                  if (!u || u->changes == 0) return Ok();
                  claimed = true;
                  return c.QueryRow("SELECT order_details FROM order_data WHERE number = ?", {number},
                                    [&](const db::Row& r) -> Status {
                                      atClaim = models::OrderData{};
                                      atClaim->Items = models::ParseOrderDetails(r.Text(0));
                                      return Ok();
                                    });
                });
              }});
    BRL_ASSERT_OK(answer);
    auto o = Row(number);
    const std::string at = fmt::format("round {} write {}", round, static_cast<int>(write));
    if (claimed) {
      ASSERT_TRUE(o) << at;
      ASSERT_TRUE(atClaim) << at;
      EXPECT_EQ(o->Completed, models::StatusActive) << at;
      EXPECT_EQ(*models::EncodeOrderItems(o->Items), *models::EncodeOrderItems(atClaim->Items)) << at;
    } else {
      // Only a save or a cancel ends the cart before the send.
      EXPECT_TRUE(write == kSave || write == kCancel) << at;
      if (write == kSave) {
        EXPECT_TRUE(o && o->Completed == models::StatusFavourite) << at;
      } else EXPECT_FALSE(o) << at;
    }
    // The answer shows the cart changed, or what became of a cart that left first.
    bool shown = !answer->body.empty() && answer->body.find("cart-left-notice") == std::string::npos;
    if (o && write == kRemove) {
      EXPECT_EQ(o->Items.size(), shown ? 2u : 3u) << at;
    }
    if (o && write == kSize) {
      EXPECT_EQ(o->Items[0].Size, shown ? "A4" : "") << at;
    }
    if (o && write == kCollageAdd && claimed) {
      const bool tagged = std::any_of(o->Items.begin(), o->Items.end(),
                                      [](const models::OrderItem& it) { return !it.Collage.empty(); });
      if (!tagged) {
        EXPECT_NE(answer->body.find("cart-left-notice"), std::string::npos)
            << at << ": " << answer->body.substr(0, 300);
      }
    }
    const auto carts = reg.Orders->GetOpenCarts();  // held while its rows are read
    for (const auto& c : *carts) (void)reg.Orders->DeleteOrder(c.Number);
    (void)reg.Orders->DeleteOrder(number);
  }
}

TEST_F(CustomerRaceTest, TwoTabletsOfOneNameUnderAFrozenClock) {
  for (int round = 0; round < kRounds; ++round) {
    frozen = 1765000000000 + round * 100;
    auto a = NewTablet(), b = NewTablet();
    Together({[&] { a.Add("S1", "IMG_0001.jpg", "Smith"); }, [&] { b.Add("S1", "IMG_0002.jpg", "Smith"); }});
    auto carts = *reg.Orders->GetOpenCarts();
    ASSERT_EQ(carts.size(), 2u) << "round " << round;
    EXPECT_NE(carts[0].Number, carts[1].Number);
    EXPECT_NE(carts[0].Number.substr(carts[0].Number.size() - 4), carts[1].Number.substr(carts[1].Number.size() - 4));
    for (const auto& c : carts) EXPECT_EQ(c.Items.size(), 1u);
    for (const auto& c : carts) (void)reg.Orders->DeleteOrder(c.Number);
  }
}

// Taps of one session at once (a double-tapped add, several at once here)
// start one cart that holds every line.
TEST_F(CustomerRaceTest, DoubleTapGivesOneCart) {
  for (int round = 0; round < 4 * kRounds; ++round) {
    auto tab = NewTablet();
    // A session that holds no cart yet.
    tab.Add("S1", "IMG_0001.jpg", "Tap");
    tab.Do("POST", "/cart/cancel");
    ASSERT_TRUE(reg.Orders->GetOpenCarts()->empty());
    ASSERT_FALSE(tab.cookie.empty());
    std::vector<Tablet> twins(4, tab);
    std::vector<std::function<void()>> taps;
    for (size_t k = 0; k < twins.size(); ++k)
      taps.push_back([&, k] { twins[k].Add("S1", fmt::format("IMG_{:04d}.jpg", k + 2), "Tap"); });
    Together(taps);
    auto carts = *reg.Orders->GetOpenCarts();
    ASSERT_EQ(carts.size(), 1u) << "round " << round;
    EXPECT_EQ(carts[0].Items.size(), twins.size());
    (void)reg.Orders->DeleteOrder(carts[0].Number);
  }
}

// New carts of one name made at once in one millisecond, straight through the
// repository so the makers overlap closely: every number and code differs.
TEST_F(CustomerRaceTest, NewCartsOfOneNameInOneMillisecond) {
  constexpr int kMakers = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> numbers(kMakers);
    std::vector<std::function<void()>> makers;
    for (int k = 0; k < kMakers; ++k)
      makers.push_back([&, k] {
        auto o = reg.Orders->CreateCart("Smith", 0, 1765000000000 + round * 100000);
        if (o) numbers[k] = o->Number;
      });
    Together(makers);
    std::set<std::string> distinct, codes;
    for (const auto& n : numbers) {
      ASSERT_FALSE(n.empty()) << "round " << round;
      distinct.insert(n);
      codes.insert(n.substr(n.size() - 4));
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kMakers)) << "round " << round;
    EXPECT_EQ(codes.size(), static_cast<size_t>(kMakers)) << "round " << round;
    EXPECT_EQ(reg.Orders->GetOpenCarts()->size(), static_cast<size_t>(kMakers)) << "round " << round;
    for (const auto& n : distinct) (void)reg.Orders->DeleteOrder(n);
  }
}

TEST_F(CustomerRaceTest, TwelveTabletsRecallOneCode) {
  for (int round = 0; round < kRounds; ++round) {
    auto owner = NewTablet();
    owner.Add("S1", "IMG_0001.jpg", "Fav");
    owner.Do("POST", "/favourites/save");
    std::string number = reg.Orders->GetFavourites()->front().Number;
    std::string code = number.substr(number.size() - 4);
    std::vector<Tablet> tabs(12, NewTablet());
    std::atomic<int> won{0}, lost{0};
    std::vector<std::function<void()>> fns;
    for (auto& t : tabs)
      fns.push_back([&, tp = &t] {
        auto r = tp->Do("POST", "/favourites/recall", "number=" + code, "HX-Request: true\r\n");
        if (r && r->status == 200) won++;
        else if (r && r->status == 404) lost++;
      });
    Together(fns);
    EXPECT_EQ(won.load(), 1) << "round " << round;
    EXPECT_EQ(lost.load(), 11);
    (void)reg.Orders->DeleteOrder(number);
  }
}

}  // namespace
}  // namespace brl::testing
