// POST "/update-app" over 127.0.0.1 with a stand-in update operation; the
// real download and replacement are tested in tests/app.
#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "services/update_status.h"
#include "support/status_matchers.h"
#include "system_fixture.h"

namespace brl::testing {
namespace {

// htmx raises the events named in this header in the browser; the page's notice travels there and
// not in the body.
std::string Toast(const Resp& r) { return r.headers.Get("HX-Trigger"); }
// The message goes into the JSON as it is, so it must hold no quote or backslash. Comparing the
// whole header also proves that no other event is sent along.
std::string Failure(std::string_view msg) {
  return R"({"notify":{"message":")" + std::string(msg) + R"(","success":false}})";
}

class UpdateAppTest : public SystemTest {
 protected:
  void TearDown() override {
    // The status is shared by the whole process and outlives the fixture, so an update set by one
    // test would otherwise be seen by the next.
    services::SetCurrentUpdateStatus(false, "", "", "");
    SystemTest::TearDown();
  }
  Result<Resp> Post() { return Req("POST", "/update-app", CookieHeader(Admin())); }
};

TEST_F(UpdateAppTest, NothingToUpdate) {
  int calls = 0;
  update = [&](const std::string&, const std::string&) {
    ++calls;
    return Status(Ok());
  };
  struct Case {
    bool available;
    const char* download;
    const char* installer;
  } cases[] = {{false, "", ""}, {false, "https://127.0.0.1/x", ""}, {true, "", "https://127.0.0.1/setup.exe"}};
  // An update needs both the flag and a download address: the second case has only the address,
  // the third the flag with nothing but an installer. The answer is still 200, as the toast
  // carries the failure.
  for (const auto& c : cases) {
    services::SetCurrentUpdateStatus(c.available, "9.9.9", c.download, c.installer);
    auto r = Post();
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(Toast(*r), Failure("No update available."));
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(UpdateAppTest, AFailedUpdateIsToastedAndLogged) {
  services::SetCurrentUpdateStatus(true, "9.9.9", "https://127.0.0.1/new", "https://127.0.0.1/setup.exe");
  std::string gotDownload, gotInstaller;
  // Keeps both addresses to show that they arrive in this order, and fails with a text that must
  // turn up in the toast and in the log.
  update = [&](const std::string& dl, const std::string& inst) -> Status {
    gotDownload = dl;
    gotInstaller = inst;
    return Fail("server returned non-200 status: 404 Not Found");
  };
  auto r = Post();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Toast(*r), Failure("Update failed: server returned non-200 status: 404 Not Found"));
  EXPECT_EQ(gotDownload, "https://127.0.0.1/new");
  EXPECT_EQ(gotInstaller, "https://127.0.0.1/setup.exe");
  EXPECT_NE(logs->Text().find("update failed"), std::string::npos);
  EXPECT_NE(logs->Text().find("404 Not Found"), std::string::npos);

  // Without a session the request is sent away before the handler.
  auto anon = Req("POST", "/update-app");
  EXPECT_EQ(anon->status, 302);
}

TEST_F(UpdateAppTest, OneUpdateAtATime) {
  services::SetCurrentUpdateStatus(true, "9.9.9", "https://127.0.0.1/new", "");
  // The latch tells the test that the first update has begun, and the promise holds that update
  // open until the test lets go. It counts to one, so only a single call may pass through this
  // operation.
  std::latch entered(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  update = [&](const std::string&, const std::string&) -> Status {
    ++calls;
    entered.count_down();
    released.wait();
    return Fail("download stopped");
  };
  // Signs in before the second thread starts, since Admin fills a cached member on first use.
  const std::string cookie = CookieHeader(Admin());
  auto first = std::async(std::launch::async, [&] { return Req("POST", "/update-app", cookie); });
  // From here on the first update is surely running, so the second request must be refused without
  // calling the operation.
  entered.wait();
  auto second = Req("POST", "/update-app", cookie);
  EXPECT_EQ(Toast(*second), Failure("Update failed: an update is already in progress"));
  // Has to come before first.get(), which would otherwise wait for an update that never ends.
  release.set_value();
  auto r = first.get();
  EXPECT_EQ(Toast(*r), Failure("Update failed: download stopped"));
  EXPECT_EQ(calls, 1);
  // Once it has ended, another may run.
  update = [&](const std::string&, const std::string&) -> Status {
    ++calls;
    return Fail("again");
  };
  EXPECT_EQ(Toast(*Post()), Failure("Update failed: again"));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace brl::testing
