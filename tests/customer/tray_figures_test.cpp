// The tray's import figures survive the tablets' cart actions: every status
// the stream sends after a batch carries that batch's figures.
#include "customer/customer_fixture.h"

namespace brl::testing {
namespace {

// The stream's messages, in order, without their "data: " and blank line.
std::vector<std::string> Messages(const std::string& payload) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    size_t end = payload.find("\n\n", i);
    if (end == std::string::npos) break;
    std::string m = payload.substr(i, end - i);
    if (m.starts_with("data: ")) m.erase(0, 6);
    out.push_back(std::move(m));
    i = end + 2;
  }
  return out;
}

TEST_F(CustomerTest, ACartActionKeepsTheBatchFiguresInEveryLaterStatus) {
  std::string admin = SignIn("admin", "admin-pw");
  ASSERT_FALSE(admin.empty());
  auto stream = OpenStream(admin);
  ASSERT_TRUE(WaitPayload(*stream, R"("engineStatus":"Ready")"));

  // A finished batch of four: one imported, one duplicate, two failed.
  tracker->StartNewJobWithFiles({{"a.jpg", "S1/a.jpg", "pending"},
                                 {"b.jpg", "S1/b.jpg", "pending"},
                                 {"c.jpg", "S1/c.jpg", "pending"},
                                 {"d.jpg", "S1/d.jpg", "pending"}},
                                "/cards", ".", 0);
  tracker->SetFileStatus("S1/a.jpg", "completed");
  tracker->SetFileStatus("S1/b.jpg", "duplicate");
  tracker->SetFileStatus("S1/c.jpg", "error", "Not a readable photo (damaged, or not an image)");
  tracker->SetFileStatus("S1/d.jpg", "error", "open file failed");
  for (int i = 0; i < 4; ++i) tracker->IncrementProgress();
  const std::string figures =
      R"("totalQueued":4,"completed":4,"progress":100,"batchActive":false,"succeededCount":1,"duplicateCount":1,"errorCount":2,)";
  const std::string failed =
      R"~("errorFiles":[{"name":"c.jpg","relPath":"S1/c.jpg","status":"error","reason":"Not a readable photo (damaged, or not an image)"},)~"
      R"({"name":"d.jpg","relPath":"S1/d.jpg","status":"error","reason":"open file failed"}])";
  ASSERT_TRUE(WaitPayload(*stream, figures));
  ASSERT_TRUE(WaitPayload(*stream, failed));
  const size_t batchDone = Messages(Payload(*stream)).size();

  // The tablets' actions: a cart started, a photo added, the cart cancelled.
  // Each is followed by its own message: the stream is read until it came.
  auto told = [&](size_t count, std::string_view carts) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      auto m = Messages(Payload(*stream));
      if (m.size() >= count && m.back().find(carts) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      stream->Fill(std::chrono::milliseconds(200));
    }
  };
  auto tab = NewTablet();
  ASSERT_EQ(tab.Add("S1", "IMG_0001.jpg", "Smith")->status, 200);
  ASSERT_TRUE(told(batchDone + 1, R"("openCarts":1,)"));
  ASSERT_EQ(tab.Add("S1", "IMG_0002.jpg")->status, 200);
  ASSERT_TRUE(told(batchDone + 2, R"("openCarts":1,)"));
  auto cancelled = tab.Do("POST", "/cart/cancel");
  ASSERT_TRUE(cancelled);
  ASSERT_LT(cancelled->status, 400);
  ASSERT_TRUE(told(batchDone + 3, R"("openCarts":0,)")) << Payload(*stream);

  auto all = Messages(Payload(*stream));
  ASSERT_GE(all.size(), batchDone + 3);
  for (size_t i = batchDone - 1; i < all.size(); ++i) {
    EXPECT_NE(all[i].find(figures), std::string::npos) << "message " << i << ": " << all[i];
    EXPECT_NE(all[i].find(failed), std::string::npos) << "message " << i << ": " << all[i];
  }
  // And "/system-status" says the same.
  auto r = Req("GET", "/system-status", CookieHeader(admin));
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find(figures), std::string::npos) << r->body;
}

}  // namespace
}  // namespace brl::testing
