/*
 * Checks how status updates are spread to bounded client queues, and how sessions are stored until
 * a deadline. Queues are registered in a list shared by the whole process, so each test has to
 * remove its own. A publisher offers the status to each registered queue, and a full queue loses
 * it without holding up the rest.
 */
#include <gtest/gtest.h>

#include <thread>

#include "server/broadcast.h"
#include "server/session_store.h"

using namespace brl;
using namespace brl::server;

TEST(Broadcast, BoundedQueuesDropWhenFullAndUnregisterStops) {
  auto a = std::make_shared<StatusQueue>(16);
  auto b = std::make_shared<StatusQueue>(16);
  AddClientBroadcast(a);
  AddClientBroadcast(b);
  int wakes = 0;
  // The wake callback runs for each accepted status, so a counts 16 calls for 17 broadcasts.
  a->SetWake([&] { ++wakes; });
  for (int i = 0; i < 17; ++i) {
    models::GlobalSystemStatus s;
    s.Completed = i;
    BroadcastSystemStatus(s);
    if (i == 3) {
      // b reads as it goes.
      while (b->TryPop()) {
      }
    }
  }
  EXPECT_EQ(wakes, 16);
  for (int i = 0; i < 16; ++i) {
    auto s = a->TryPop();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Completed, i);
  }
  EXPECT_FALSE(a->TryPop());  // the seventeenth was lost for a
  // b was emptied after statuses 0 to 3, then received 4 to 16, which is 13.
  EXPECT_EQ(b->Size(), 13u);
  RemoveClientBroadcast(a);
  RemoveClientBroadcast(a);  // not registered: nothing happens
  BroadcastSystemStatus({});
  EXPECT_FALSE(a->TryPop());
  // The empty status reached b, making 13 + 1 = 14, but not a, which had been removed.
  EXPECT_EQ(b->Size(), 14u);
  RemoveClientBroadcast(b);
  b->Close();
  // With 14 of 16 places taken there is still room, so it is the closing that makes the queue
  // refuse.
  EXPECT_FALSE(b->Offer({}));
}

TEST(Broadcast, ConcurrentPublishersAndSubscribers) {
  std::vector<std::thread> ts;
  std::atomic<bool> stop{false};
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      while (!stop) BroadcastSystemStatus({});
    });
  for (int i = 0; i < 200; ++i) {
    auto q = std::make_shared<StatusQueue>(16);
    AddClientBroadcast(q);
    q->TryPop();
    // Each queue leaves the list before it is closed, while four threads keep publishing.
    RemoveClientBroadcast(q);
    q->Close();
  }
  stop = true;
  // The threads use stop by reference, so they must end before it goes out of scope.
  for (auto& t : ts) t.join();
  EXPECT_EQ(BroadcastClientCountForTesting(), 0u);
}

TEST(SessionStore, TokensAndDeadline) {
  auto t1 = NewSessionToken();
  auto t2 = NewSessionToken();
  ASSERT_TRUE(t1 && t2);
  EXPECT_EQ(t1->size(), 43u);
  EXPECT_NE(*t1, *t2);
  SessionStore st;
  auto now = Clock::now();
  // The current time is passed in, so a day can go by without waiting.
  st.Commit(*t1, {{{"userID", int64_t{7}}}, now + std::chrono::hours(24)}, now);
  auto got = st.Find(*t1, now + std::chrono::hours(23));
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<int64_t>(got->values.at("userID")), 7);
  // The deadline itself is already too late: the session is found at 23 hours but not at exactly
  // 24.
  EXPECT_FALSE(st.Find(*t1, now + std::chrono::hours(24)));
  EXPECT_FALSE(st.Find(*t2, now));
}
