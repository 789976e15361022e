// "/system-status" and "/status-stream" over the real listener.
#include "server/web_fixture.h"

#include <atomic>
#include <thread>

#include "repo/order_repo.h"
#include "server/broadcast.h"
#include "support/disk_full.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace brl::testing {
namespace {

// The exact body expected right after SetUp, with the keys in wire order. openCarts is 1 because
// SetUp creates one cart, and there is no recentFiles key while that list is empty. Tests add the
// framing themselves: a trailing newline for the plain request, or "data: " in front and a blank
// line behind for the stream.
constexpr const char* kIdle =
    R"({"isMonitoring":false,"monitorPath":"","totalQueued":0,"completed":0,"progress":0,"batchActive":false,)"
    R"("succeededCount":0,"duplicateCount":0,"errorCount":0,"engineStatus":"Ready","activeOrders":0,"openCarts":1,"favourites":0,"diskFull":false})";

class StatusTest : public WebTest {
 protected:
  // The base fixture goes first because the cart needs its database. A failed assertion here is
  // fatal, so no test body runs without the cart or with an empty admin session.
  void SetUp() override {
    WebTest::SetUp();
    BRL_ASSERT_OK(repo::OrderRepo(database).GetOrCreateCartOrder("Ann-1", "Ann", 0));
    admin = SignIn("admin", "admin-pw");
    ASSERT_FALSE(admin.empty());
  }
  // This overload hides the base version that takes a session, so the call must be qualified to
  // reach it.
  std::unique_ptr<Client> OpenStream() { return WebTest::OpenStream(admin); }
  std::string admin;
};

TEST_F(StatusTest, SystemStatusJSONLetterForLetter) {
  auto r = Req("GET", "/system-status", CookieHeader(admin));
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(r->body, std::string(kIdle) + "\n");
}

TEST_F(StatusTest, ARunningMonitorIsReportedWithItsShortPath) {
  const std::string folder = (base / "cards" / "Event 7" / "Card A").string();
  fs::create_directories(folder);
  BRL_ASSERT_OK(monitor->Start(folder, paths.OneClickUpload, 0, nullptr));
  auto r = Req("GET", "/system-status", CookieHeader(admin));
  BRL_ASSERT_OK(r);
  // Only the last two folders are kept: base/cards/Event 7/Card A becomes ".../Event 7/Card A".
  // Matching from the opening brace also pins these as the leading fields.
  EXPECT_NE(r->body.find(R"({"isMonitoring":true,"monitorPath":".../Event 7/Card A","totalQueued":0)"),
            std::string::npos)
      << r->body;
  monitor->Stop();
  r = Req("GET", "/system-status", CookieHeader(admin));
  BRL_ASSERT_OK(r);
  // Stopping must clear the path as well as the flag, since the whole body is compared with the
  // idle one.
  EXPECT_EQ(r->body, std::string(kIdle) + "\n");
}

TEST_F(StatusTest, StreamSendsFirstMessageThenEveryPublishedStatusToEveryStream) {
  auto a = OpenStream();
  auto b = OpenStream();
  const std::string first = "data: " + std::string(kIdle) + "\n\n";
  ASSERT_TRUE(WaitPayload(*a, first));
  ASSERT_TRUE(WaitPayload(*b, first));
  // Equality, not just a match, shows that nothing was sent before or after the first message.
  EXPECT_EQ(Payload(*a), first);

  models::GlobalSystemStatus s;
  s.TotalQueued = 4;
  s.Completed = 1;
  s.Progress = 25;
  s.SucceededCount = 1;
  s.RecentFiles = {{"a.jpg", "S/a.jpg", "completed"}};
  // The published text carries "Processing" whatever is set here, while the first message says
  // "Ready".
  s.EngineStatus = "ignored";
  s.IsMonitoring = true;  // the monitor's own state is read fresh, not copied
  s.ActiveOrders = 99;    // counts are fresh too
  server::BroadcastSystemStatus(s);
  const std::string second =
      R"(data: {"isMonitoring":false,"monitorPath":"","totalQueued":4,"completed":1,"progress":25,"batchActive":false,)"
      R"("succeededCount":1,"duplicateCount":0,"errorCount":0,"recentFiles":[{"name":"a.jpg","relPath":"S/a.jpg","status":"completed"}],)"
      R"("engineStatus":"Processing","activeOrders":0,"openCarts":1,"favourites":0,"diskFull":false})"
      "\n\n";
  ASSERT_TRUE(WaitPayload(*a, second));
  ASSERT_TRUE(WaitPayload(*b, second));
  // The payload accumulates, so this proves both order and count: one first message, then one
  // publication, with no repeats.
  EXPECT_EQ(Payload(*a), first + second);

  // An order action's empty status: zero figures, fresh counts.
  BRL_ASSERT_OK(repo::OrderRepo(database).GetOrCreateCartOrder("Bob-2", "Bob", 0));
  // openCarts rises to 2 (Ann and Bob) although the status passed in is empty.
  server::BroadcastSystemStatus({});
  ASSERT_TRUE(WaitPayload(
      *b, R"("engineStatus":"Processing","activeOrders":0,"openCarts":2,"favourites":0,"diskFull":false})"));

  // A closed stream is unregistered; the other keeps receiving.
  size_t before = server::BroadcastClientCountForTesting();
  a->CloseNow();
  // A publication is what finds the stream gone.
  (void)WaitUntil([&] {
    server::BroadcastSystemStatus({});
    return server::BroadcastClientCountForTesting() < before;
  });
  // The wait's result is discarded because this check decides: it fails if the closed stream is
  // still registered, and also if the open one was dropped with it.
  EXPECT_EQ(server::BroadcastClientCountForTesting(), before - 1);
}

TEST_F(StatusTest, FirstMessageComesFirstEvenWhilePublishersRun) {
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    models::GlobalSystemStatus s;
    s.TotalQueued = 7;
    while (!stop) server::BroadcastSystemStatus(s);
  });
  for (int i = 0; i < 5; ++i) {
    auto c = OpenStream();
    ASSERT_TRUE(WaitPayload(*c, "\n\n"));
    std::string p = Payload(*c);
    // The payload may already hold several messages, so it is cut at the first blank line. "Ready"
    // then tells the first message from a published one, which would say "Processing".
    std::string first = p.substr(0, p.find("\n\n"));
    EXPECT_NE(first.find(R"("engineStatus":"Ready")"), std::string::npos) << first;
    // And the published statuses follow it.
    EXPECT_TRUE(WaitPayload(*c, R"("totalQueued":7,)"));
  }
  // The flag must be set before the join, or the publisher would loop forever.
  stop = true;
  publisher.join();
}

TEST_F(StatusTest, TrackerFiguresReachTheStatusAndTheStreams) {
  auto c = OpenStream();
  // Taking the first message before the tracker changes means the figures matched later can only
  // come from a broadcast.
  ASSERT_TRUE(WaitPayload(*c, R"("engineStatus":"Ready")"));
  tracker->StartNewJobWithFiles({{"a.jpg", "a.jpg", "pending"}, {"b.jpg", "b.jpg", "pending"}}, "/src", ".", 0);
  tracker->SetFileStatus("a.jpg", "completed");
  tracker->IncrementProgress();
  tracker->BroadcastCurrentState();
  // One of two files is done, so progress is 1 * 100 / 2 = 50.
  ASSERT_TRUE(WaitPayload(*c, R"("totalQueued":2,"completed":1,"progress":50,)"));
  auto r = Req("GET", "/system-status", CookieHeader(admin));
  EXPECT_NE(r->body.find(R"("totalQueued":2,"completed":1,"progress":50,"batchActive":false,"succeededCount":1,)"),
            std::string::npos)
      << r->body;
  EXPECT_NE(r->body.find(R"("engineStatus":"Ready")"), std::string::npos);
  // The job's file list stays out of the status; only the figures are reported.
  EXPECT_EQ(r->body.find(R"("files")"), std::string::npos);
}

TEST_F(StatusTest, DiskFullIsReportedFromAFailedWriteUntilAWriteIsStored) {
  (void)brl::testing::FailWriteForWantOfSpace(*database);
  auto r = Req("GET", "/system-status", CookieHeader(admin));
  BRL_ASSERT_OK(r);
  EXPECT_NE(r->body.find(R"("favourites":0,"diskFull":true})"), std::string::npos) << r->body;
  // Reading the status writes nothing, so it stays.
  r = Req("GET", "/system-status", CookieHeader(admin));
  BRL_ASSERT_OK(r);
  EXPECT_NE(r->body.find(R"("diskFull":true})"), std::string::npos) << r->body;

  // This stored write clears the flag and also adds a second cart, hence openCarts 2 below.
  BRL_ASSERT_OK(repo::OrderRepo(database).GetOrCreateCartOrder("Cy-3", "Cy", 0));
  r = Req("GET", "/system-status", CookieHeader(admin));
  BRL_ASSERT_OK(r);
  EXPECT_NE(r->body.find(R"("openCarts":2,"favourites":0,"diskFull":false})"), std::string::npos) << r->body;
}

}  // namespace
}  // namespace brl::testing
