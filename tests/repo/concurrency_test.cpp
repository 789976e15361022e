// Many threads at once on one database file: no row is lost, nobody sees a
// busy error, and a favourite is recalled by at most one tablet.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/timefmt.h"
#include "repo/fixture.h"
#include "repo/registry.h"
#include "support/status_matchers.h"

using namespace brl;
using namespace brl::models;

using ConcurrencyTest = brl::testing::DBTest;

namespace {

// Runs body(0) to body(n-1), each on its own thread, and returns once all have ended. The threads
// call the same body object through a reference, so whatever it shares between calls must be
// atomic or locked.
template <class F>
void RunThreads(int n, F body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> ts;
  // The index i is copied into each thread because the loop goes on changing it; go and body are
  // taken by reference, which holds because the joins below come before they go out of scope.
  for (int i = 0; i < n; ++i)
    ts.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      body(i);
    });
  // Releases the waiting threads together. Without this gate the first ones could finish before
  // the last were created, and the calls would hardly overlap.
  go = true;
  for (auto& t : ts) t.join();
}

}  // namespace

TEST_F(ConcurrencyTest, AddsToOneCartAllLand) {
  auto reg = repo::NewRegistry(db_);
  // The cart exists before the threads start, so they race on adding items and not on creating the
  // order.
  BRL_ASSERT_OK(reg.Orders->GetOrCreateCartOrder("Ann-1", "Ann"));
  constexpr int kThreads = 12, kEach = 15;
  std::atomic<int> failures{0};
  std::string firstError;
  std::mutex mu;
  RunThreads(kThreads, [&](int t) {
    for (int k = 0; k < kEach; ++k) {
      OrderItem it;
      it.Number = "Ann-1";
      it.Src = "t" + std::to_string(t) + "/" + std::to_string(k) + ".jpg";
      auto s = reg.Orders->AddToCart("Ann-1", it);
      if (!s) {
        std::lock_guard lk(mu);
        // The count is raised under the lock, so one thread alone sees 0 and keeps its message.
        if (failures++ == 0) firstError = s.error().message();
      }
    }
  });
  EXPECT_EQ(failures.load(), 0) << firstError;
  // 12 threads with 15 items each make 180; a lost update would leave fewer.
  EXPECT_EQ(reg.Orders->GetCartItemCount("Ann-1"), kThreads * kEach);
}

TEST_F(ConcurrencyTest, CreatingOrdersAndCountingImports) {
  auto reg = repo::NewRegistry(db_);
  constexpr int kThreads = 12, kEach = 20;
  std::atomic<int> failures{0};
  timefmt::Time now = timefmt::Time::Now();
  RunThreads(kThreads, [&](int t) {
    for (int k = 0; k < kEach; ++k) {
      // Thread and step together make the number unique, "T0-0" to "T11-19", so 240 separate
      // orders are created.
      std::string number = "T" + std::to_string(t) + "-" + std::to_string(k);
      if (!reg.Orders->GetOrCreateCartOrder(number, "")) failures++;
      auto sent = reg.Orders->SubmitCart(number);
      // A submit that succeeds but answers false counts as a failure too.
      if (!sent || !*sent) failures++;
      // The 20 steps fall on three session names, so all threads keep adding to the same three
      // counters. Each thread adds 7, 7 and 6, which gives 84, 84 and 72, or 240 in total.
      if (!reg.ImportEvents->RecordImagesCount(1, "Session " + std::to_string(k % 3), 1, now)) failures++;
      if (!reg.Orders->CountActiveOrders()) failures++;
    }
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(*reg.Orders->CountActiveOrders(), kThreads * kEach);
  EXPECT_EQ(*reg.ImportEvents->GetTotalForEvent(1), kThreads * kEach);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM import_events"), "3");
}

TEST_F(ConcurrencyTest, SameNewCartNumberMakesOneRow) {
  auto reg = repo::NewRegistry(db_);
  std::atomic<int> ok{0};
  RunThreads(8, [&](int) {
    if (reg.Orders->GetOrCreateCartOrder("Same-1", "S")) ok++;
  });
  // A thread that loses the race may get an error here; what must hold is that one succeeds and a
  // single row results.
  EXPECT_GE(ok.load(), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM order_data"), "1");
}

TEST_F(ConcurrencyTest, RecallRaceReopensAtMostOnce) {
  auto reg = repo::NewRegistry(db_);
  for (int round = 0; round < 5; ++round) {
    std::string number = "Fav-178861501" + std::to_string(round) + "777";
    BRL_ASSERT_OK(reg.Orders->GetOrCreateCartOrder(number, "F"));
    BRL_ASSERT_OK(reg.Orders->SaveFavourites(number));
    std::atomic<int> recalled{0};
    // Every tablet that wins the recall submits the cart at once; a late
    // recall must never turn the submitted order back into a cart.
    RunThreads(10, [&](int) {
      // The code is the last four characters: round 0 uses "Fav-1788615010777" and so "0777",
      // round 1 "1777".
      auto n = reg.Orders->RecallCart(number.substr(number.size() - 4));
      if (!n) return;
      recalled++;
      auto sent = reg.Orders->SubmitCart(*n);
      EXPECT_TRUE(sent && *sent);
    });
    EXPECT_EQ(recalled.load(), 1) << round;
    EXPECT_EQ(reg.Orders->GetOrder(number)->Completed, StatusActive) << round;
    BRL_ASSERT_OK(reg.Orders->DeleteOrder(number));
  }
}

TEST_F(ConcurrencyTest, TabletsRecallingOneCodeShareItsFavourites) {
  auto reg = repo::NewRegistry(db_);
  // Three favourites ending with the same code, placed one after the other.
  for (const char* n : {"Ann-1788615010042", "Bob-1788615020042", "Cat-1788615030042"}) {
    BRL_ASSERT_OK(reg.Orders->GetOrCreateCartOrder(n, "x"));
    BRL_ASSERT_OK(reg.Orders->SaveFavourites(n));
  }
  std::mutex mu;
  std::vector<std::string> got;
  RunThreads(12, [&](int) {
    if (auto n = reg.Orders->RecallCart("0042")) {
      std::lock_guard lk(mu);
      // The lock guards got, and the order of arrival depends on scheduling, hence the sort before
      // comparing.
      got.push_back(*n);
    }
  });
  // Each favourite went to exactly one tablet, and none was left behind.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Ann-1788615010042", "Bob-1788615020042", "Cat-1788615030042"}));
  EXPECT_EQ(*reg.Orders->CountFavourites(), 0);
  // A recalled favourite becomes an open cart, so the three move from one count to the other.
  EXPECT_EQ(*reg.Orders->CountOpenCarts(), 3);
}

TEST_F(ConcurrencyTest, RegistryHoldsEveryRepository) {
  auto reg = repo::NewRegistry(db_);
  EXPECT_TRUE(reg.Orders && reg.Events && reg.Settings && reg.PricingTables && reg.Prices && reg.Collages &&
              reg.Users && reg.Gallery && reg.Favourites && reg.PhotographerPrefixes && reg.ImportEvents);
  BRL_EXPECT_OK(reg.Settings->Get());
  EXPECT_EQ(reg.Users->GetAll()->size(), 1u);
}
