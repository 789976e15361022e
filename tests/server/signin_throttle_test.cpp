// Guessing passwords over the LAN: after five failures from one address each
// further try waits, doubling, and so do an account's tries after ten
// failures from all addresses; a right password forgives its own name only;
// tries made at once are each counted; the desktop window never waits; no
// account is locked; failures are logged without the password.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "server/web_fixture.h"
#include "support/fetch_from.h"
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
    Result<Resp> r;
    milliseconds took;
  };
  Try SignInTry(const std::string& user, const std::string& pw, bool window = false, const std::string& from = "") {
    std::string h = "Content-Type: application/x-www-form-urlencoded\r\n";
    if (window) h += std::string("Cookie: ") + server::kWindowCookie + "=" + kSecret + "\r\n";
    const std::string body = "username=" + user + "&password=" + pw;
    auto start = Clock::now();
    auto r = from.empty() ? Fetch(window ? winPort : port, "POST", "/login", h, body)
                          : FetchFrom(from, port, "POST", "/login", h, body);
    return {r, std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
  }
  static bool SignedIn(const Try& t) { return t.r && t.r->status == 302; }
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

// Four wrong admin guesses and a right sign-in of another account, again and
// again: the right sign-in forgives its own name only, so the guesses add up.
TEST_F(SignInThrottleTest, ASuccessForgivesOnlyItsOwnUserName) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Failed(SignInTry("admin", "wrong-guess")));
  ASSERT_TRUE(SignedIn(SignInTry("uma", "user-pw")));
  EXPECT_EQ(throttle->FailuresFrom("127.0.0.1"), 4u);
  ASSERT_TRUE(Failed(SignInTry("admin", "wrong-guess")));
  // The fifth admin failure stands: the next try waits, the right one of uma too.
  auto uma = SignInTry("uma", "user-pw");
  EXPECT_TRUE(SignedIn(uma));
  EXPECT_GE(uma.took, kBase);
  EXPECT_EQ(throttle->FailuresFrom("127.0.0.1"), 5u);
  EXPECT_EQ(throttle->WaitFor("127.0.0.1"), kBase);
  // Admin's own right password forgives admin's failures.
  EXPECT_TRUE(SignedIn(SignInTry("admin", "admin-pw")));
  EXPECT_EQ(throttle->FailuresFrom("127.0.0.1"), 0u);
}

// Guesses at one account from many addresses, each below its own limit, slow
// that account down (and only it); its right password still signs in.
TEST_F(SignInThrottleTest, FailuresCountPerAccountAcrossAddresses) {
  StartWindow();
  for (int a = 2; a < 12; ++a) {
    const std::string from = fmt::format("127.0.0.{}", a);
    // Each of the ten is answered at once.
    EXPECT_EQ(std::max(throttle->WaitFor(from), throttle->WaitForAccount("admin")), milliseconds(0)) << a;
    auto t = SignInTry("admin", "wrong-guess", false, from);
    ASSERT_TRUE(t.r) << from << ": loopback source addresses are needed";
    ASSERT_TRUE(Failed(t));
  }
  EXPECT_EQ(throttle->FailuresOf("admin"), 10u);
  EXPECT_EQ(throttle->WaitForAccount("admin"), kBase);
  EXPECT_EQ(throttle->WaitFor("127.0.0.12"), milliseconds(0));
  auto next = SignInTry("admin", "wrong-guess", false, "127.0.0.12");
  EXPECT_TRUE(Failed(next));
  EXPECT_GE(next.took, kBase);
  // Another account from a fresh address is not slowed.
  EXPECT_EQ(std::max(throttle->WaitFor("127.0.0.13"), throttle->WaitForAccount("uma")), milliseconds(0));
  EXPECT_TRUE(Failed(SignInTry("uma", "wrong-guess", false, "127.0.0.13")));
  // The desktop window's sign-in never waits, nor counts.
  auto window = SignInTry("admin", "admin-pw", true);
  EXPECT_TRUE(SignedIn(window));
  EXPECT_EQ(throttle->FailuresOf("admin"), 11u);
  // Never a lock-out: the right password from anywhere signs in after its wait, and the account is forgiven.
  auto right = SignInTry("admin", "admin-pw", false, "127.0.0.14");
  EXPECT_TRUE(SignedIn(right));
  EXPECT_GE(right.took, 2 * kBase);
  EXPECT_LT(window.took + kBase, right.took) << "the window waited " << window.took.count() << " ms";
  EXPECT_EQ(throttle->FailuresOf("admin"), 0u);
  EXPECT_EQ(throttle->WaitForAccount("admin"), milliseconds(0));
}

// The longest wait short, so that a burst's one waiting try ends soon.
class SignInBurstTest : public SignInThrottleTest {
 protected:
  std::shared_ptr<server::SignInThrottle> MakeSignIns() override {
    server::SignInThrottle::Options o;
    o.base = kBase;
    o.cap = 2 * kBase;
    throttle = std::make_shared<server::SignInThrottle>(o);
    return throttle;
  }
};

// A hundred wrong tries from one address, fifty at a time: each takes its
// place in the count before its password is checked, so all hundred count.
TEST_F(SignInBurstTest, TriesMadeAtOnceAreEachCounted) {
  std::atomic<int> refused{0};
  for (int wave = 0; wave < 2; ++wave) {
    std::vector<std::thread> tries;
    for (int i = 0; i < 50; ++i)
      tries.emplace_back([&] {
        if (Failed(SignInTry("admin", "wrong-guess", false, "127.0.0.20"))) ++refused;
      });
    for (auto& t : tries) t.join();
  }
  EXPECT_EQ(refused.load(), 100);
  EXPECT_EQ(throttle->FailuresFrom("127.0.0.20"), 100u);
  EXPECT_EQ(throttle->FailuresOf("admin"), 100u);
  EXPECT_EQ(throttle->WaitFor("127.0.0.20"), 2 * kBase);
}

}  // namespace
}  // namespace brl::testing
