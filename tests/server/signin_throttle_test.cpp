// Guessing passwords over the LAN: after five failures from one address each
// further try waits, doubling; the desktop window never waits; no account is
// locked; failures are logged without the password.
#include <gtest/gtest.h>

#include <thread>

#include "server/web_fixture.h"
#include "support/status_matchers.h"

namespace brl::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kBase{400};
const std::string kSecret = "window-secret-for-tests";

class SignInThrottleTest : public WebTest {
 protected:
  std::shared_ptr<server::SignInThrottle> MakeSignIns() override {
    server::SignInThrottle::Options o;
    o.base = kBase;
    throttle = std::make_shared<server::SignInThrottle>(o);
    return throttle;
  }
  // One try from the LAN (or the window): its answer and how long it took.
  struct Try {
    std::optional<Resp> r;
    milliseconds took;
  };
  Try SignInTry(const std::string& user, const std::string& pw, bool window = false) {
    std::string h = "Content-Type: application/x-www-form-urlencoded\r\n";
    if (window) h += std::string("Cookie: ") + server::kWindowCookie + "=" + kSecret + "\r\n";
    auto start = Clock::now();
    auto r = Fetch(window ? winPort : port, "POST", "/login", h, "username=" + user + "&password=" + pw);
    return {r, std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
  }
  static bool Failed(const Try& t) {
    return t.r && t.r->status == 200 && t.r->body.find("Invalid username or password") != std::string::npos;
  }
  // The five failures a wait starts after; the slowest of them, this
  // machine's time for a try that does not wait.
  milliseconds FiveFailures() {
    milliseconds slowest{0};
    for (int i = 0; i < 5; ++i) {
      auto t = SignInTry("admin", "wrong-guess");
      EXPECT_TRUE(Failed(t)) << i;
      slowest = std::max(slowest, t.took);
    }
    return slowest;
  }
  // The bound of a try that must not wait: three times the slowest measured
  // above (a loaded or instrumented build varies that much between tries),
  // and never under the first wait.
  static milliseconds Unthrottled(milliseconds slowest) { return std::max(kBase, 3 * slowest); }
  void StartWindow() {
    auto s = http::Server::Listen("127.0.0.1", 0, server::WindowEntry(handler, kSecret));
    BRL_ASSERT_OK(s);
    win = std::move(*s);
    win->Start();
    winPort = win->Port();
  }
  void TearDown() override {
    if (win) win->Shutdown(std::chrono::seconds(2));
    WebTest::TearDown();
  }

  std::shared_ptr<server::SignInThrottle> throttle;
  std::unique_ptr<http::Server> win;
  uint16_t winPort = 0;
};

TEST_F(SignInThrottleTest, TheSixthFailureWaitsAndTheWaitDoubles) {
  milliseconds quickest = milliseconds::max();
  for (int i = 0; i < 5; ++i) {
    auto t = SignInTry("admin", "wrong-guess");
    ASSERT_TRUE(Failed(t)) << i;
    quickest = std::min(quickest, t.took);
  }
  auto sixth = SignInTry("admin", "wrong-guess");
  EXPECT_TRUE(Failed(sixth));
  EXPECT_GE(sixth.took, kBase);
  EXPECT_GT(sixth.took.count(), 1.5 * quickest.count()) << "quickest of the five " << quickest.count() << " ms";
  auto seventh = SignInTry("admin", "wrong-guess");
  EXPECT_TRUE(Failed(seventh));
  EXPECT_GE(seventh.took, 2 * kBase);
  EXPECT_EQ(throttle->WaitFor("127.0.0.1"), 4 * kBase);

  // Nothing is locked: the right password still signs in (after its wait), and forgets the failures.
  auto right = SignInTry("admin", "admin-pw");
  ASSERT_TRUE(right.r);
  EXPECT_EQ(right.r->status, 302);
  EXPECT_GE(right.took, 4 * kBase);
  EXPECT_EQ(throttle->WaitFor("127.0.0.1"), milliseconds(0));

  // Logged at warning with the user name and address, never the password.
  int warned = 0;
  for (const auto& l : logs->Lines())
    warned += l.find("failed sign-in") != std::string::npos && l.find("\"WARN\"") != std::string::npos &&
              l.find("\"username\":\"admin\"") != std::string::npos && l.find("127.0.0.1") != std::string::npos;
  EXPECT_EQ(warned, 7);
  EXPECT_EQ(logs->Text().find("wrong-guess"), std::string::npos);
}

TEST_F(SignInThrottleTest, WaitingTriesFromOneAddressAreCheckedOneAtATime) {
  const milliseconds plain = FiveFailures();
  std::thread waiting([&] { EXPECT_TRUE(Failed(SignInTry("admin", "wrong-guess"))); });
  std::this_thread::sleep_for(kBase / 4);
  // Meanwhile a second try, with the right password, is refused unchecked.
  auto parallel = SignInTry("admin", "admin-pw");
  waiting.join();
  EXPECT_TRUE(Failed(parallel));
  EXPECT_LT(parallel.took, Unthrottled(plain)) << "an unthrottled try took up to " << plain.count() << " ms";
}

TEST_F(SignInThrottleTest, TheDesktopWindowNeverWaits) {
  StartWindow();
  const milliseconds plain = FiveFailures();
  EXPECT_EQ(throttle->WaitFor("127.0.0.1"), kBase);
  // The window's tries neither wait nor count, however many fail.
  for (int i = 0; i < 7; ++i) {
    auto t = SignInTry("admin", "wrong-guess", true);
    EXPECT_TRUE(Failed(t)) << i;
    EXPECT_LT(t.took, Unthrottled(plain)) << i << ": an unthrottled try took up to " << plain.count() << " ms";
  }
  auto ok = SignInTry("admin", "admin-pw", true);
  ASSERT_TRUE(ok.r);
  EXPECT_EQ(ok.r->status, 302);
  EXPECT_EQ(throttle->WaitFor("192.0.2.1"), milliseconds(0));
  // The LAN address still waits: the window's sign-in is not its.
  EXPECT_EQ(throttle->WaitFor("127.0.0.1"), kBase);
}

}  // namespace
}  // namespace brl::testing
