// Tablets and staff acting on the same carts at once, many rounds each.
#include <gtest/gtest.h>

#include "customer/customer_fixture.h"

namespace brl::testing {
namespace {

constexpr int kRounds = 25;

// Many tablets share one address here: no recall limit in the way.
class CustomerRaceTest : public CustomerTest {
 protected:
  CustomerRaceTest() { recallLimit = 1 << 30; }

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

TEST_F(CustomerRaceTest, TabletCompleteAgainstStaffSendAndProcess) {
  for (int round = 0; round < kRounds; ++round) {
    auto tab = NewTablet();
    std::string name = fmt::format("C{}", round);
    ASSERT_EQ(tab.Add("S1", "IMG_0001.jpg", name)->status, 200);
    std::string number = reg.Orders->GetOpenCarts()->front().Number;
    Together({[&] { tab.Do("POST", "/cart/complete", "", "HX-Request: true\r\n"); },
              [&] {
                // The staff's send, then their completion, straight through the repository.
                (void)reg.Orders->SubmitCart(number);
                services::CreateOrderFolder(number, reg, paths.OneClickUpload);
                (void)reg.Orders->MarkProcessed(number);
              }});
    auto o = Row(number);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->Completed, models::StatusProcessed) << "round " << round;
    EXPECT_TRUE(fs::exists(orders + "/" + services::orderFolderName(*o) + "/IMG_0001.jpg"));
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
      // Saved before the send (then sent), or sent first: never an open cart left behind.
      EXPECT_TRUE(o->Completed == models::StatusActive || o->Completed == models::StatusFavourite) << o->Completed;
      EXPECT_GE(o->Items.size(), 1u);
    }
    // No tablet write made a row that no one holds: only carts with their lines remain open.
    auto open = *reg.Orders->GetOpenCarts();
    for (const auto& o2 : open) EXPECT_FALSE(o2.Items.empty()) << o2.Number;
    for (const auto& o2 : open) (void)reg.Orders->DeleteOrder(o2.Number);
  }
}

// A remove or a size change that loses to the staff's send changes nothing
// and says so (an empty answer); one that wins is in the order. The send
// starts a little later each round, so some land between the tablet's read
// of its cart and its write.
TEST_F(CustomerRaceTest, TabletEditsAgainstStaffSend) {
  for (int round = 0; round < 4 * kRounds; ++round) {
    auto tab = NewTablet();
    ASSERT_EQ(tab.Add("S1", "IMG_0001.jpg", fmt::format("E{}", round))->status, 200);
    ASSERT_EQ(tab.Add("S1", "IMG_0002.jpg")->status, 200);
    std::string number = reg.Orders->GetOpenCarts()->front().Number;
    bool remove = round % 2 == 0;
    std::optional<Resp> answer;
    Together({[&] {
                answer = remove ? tab.Do("POST", "/cart/remove/1", "", "HX-Request: true\r\n")
                                : tab.Do("POST", "/cart/update-size", "item_0_size=A4", "HX-Request: true\r\n");
              },
              [&] {
                std::this_thread::sleep_for(std::chrono::microseconds(25 * (round / 2)));
                (void)reg.Orders->SubmitOpenCart(number);
              }});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    auto o = Row(number);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->Completed, models::StatusActive);
    bool shown = !answer->body.empty();
    if (remove) EXPECT_EQ(o->Items.size(), shown ? 1u : 2u) << "round " << round;
    else EXPECT_EQ(o->Items[0].Size, shown ? "A4" : "") << "round " << round;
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

TEST_F(CustomerRaceTest, DoubleTapGivesOneCart) {
  for (int round = 0; round < kRounds; ++round) {
    auto tab = NewTablet();
    // A session that holds no cart yet.
    tab.Add("S1", "IMG_0001.jpg", "Tap");
    tab.Do("POST", "/cart/cancel");
    ASSERT_TRUE(reg.Orders->GetOpenCarts()->empty());
    ASSERT_FALSE(tab.cookie.empty());
    auto twin = tab;
    Together({[&] { tab.Add("S1", "IMG_0002.jpg", "Tap"); }, [&] { twin.Add("S1", "IMG_0003.jpg", "Tap"); }});
    auto carts = *reg.Orders->GetOpenCarts();
    ASSERT_EQ(carts.size(), 1u) << "round " << round;
    EXPECT_EQ(carts[0].Items.size(), 2u);
    (void)reg.Orders->DeleteOrder(carts[0].Number);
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
