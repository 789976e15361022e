// Guessing passwords over the LAN: after five failures from one address each
// further try waits, doubling, and so do an account's tries after ten
// failures from all addresses; unknown names share one count of their own; a
// right password forgives its own name only; tries made at once each take
// their place, and a try that may not wait is refused unchecked and counted
// nowhere; a device that signed in before passes its account's wait; checks
// per account and minute are bounded; the desktop window never waits; no
// account is locked; failures are logged without the password.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "server/web_fixture.h"
#include "support/fetch_from.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace brl::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kBase{400};
const std::string kSecret = "window-secret-for-tests";

class SignInThrottleTest : public WebTest {
 protected:
  SignInThrottleTest() { opts.base = kBase; }
  std::shared_ptr<server::SignInThrottle> MakeSignIns() override {
    throttle = std::make_shared<server::SignInThrottle>(opts);
    return throttle;
  }
  // One try from the LAN (or the window): its answer and how long it took.
  struct Try {
    Result<Resp> r;
    milliseconds took;
  };
  Try SignInTry(const std::string& user, const std::string& pw, bool window = false, const std::string& from = "",
                const std::string& device = "") {
    std::string h = "Content-Type: application/x-www-form-urlencoded\r\n";
    if (window) h += std::string("Cookie: ") + server::kWindowCookie + "=" + kSecret + "\r\n";
    if (!device.empty()) h += std::string("Cookie: ") + server::kDeviceCookie + "=" + device + "\r\n";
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
  // Refused unchecked, with the seconds to wait on the page and in "Retry-After".
  static bool TooMany(const Try& t) {
    if (!t.r || t.r->status != 200) return false;
    const std::string seconds = t.r->headers.Get("Retry-After");
    return !seconds.empty() &&
           t.r->body.find("Too many sign-in attempts, please wait " + seconds + " seconds") != std::string::npos &&
           t.r->body.find("Invalid username or password") == std::string::npos;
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

  server::SignInThrottle::Options opts;
  std::shared_ptr<server::SignInThrottle> throttle;
  std::unique_ptr<http::Server> win;
  uint16_t winPort = 0;
};

TEST_F(SignInThrottleTest, TheSixthFailureWaitsAndTheWaitDoubles) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(throttle->WaitForForTesting("127.0.0.1"), milliseconds(0)) << i;
    ASSERT_TRUE(Failed(SignInTry("admin", "wrong-guess"))) << i;
  }
  // The throttle's own configured wait, then at least that long.
  EXPECT_EQ(throttle->WaitForForTesting("127.0.0.1"), kBase);
  auto sixth = SignInTry("admin", "wrong-guess");
  EXPECT_TRUE(Failed(sixth));
  EXPECT_GE(sixth.took, kBase);
  EXPECT_EQ(throttle->WaitForForTesting("127.0.0.1"), 2 * kBase);
  auto seventh = SignInTry("admin", "wrong-guess");
  EXPECT_TRUE(Failed(seventh));
  EXPECT_GE(seventh.took, 2 * kBase);
  EXPECT_EQ(throttle->WaitForForTesting("127.0.0.1"), 4 * kBase);

  // Nothing is locked: the right password still signs in (after its wait), and forgets the failures.
  auto right = SignInTry("admin", "admin-pw");
  ASSERT_TRUE(right.r);
  EXPECT_EQ(right.r->status, 302);
  EXPECT_GE(right.took, 4 * kBase);
  EXPECT_EQ(throttle->WaitForForTesting("127.0.0.1"), milliseconds(0));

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
  // Meanwhile a second try, with the right password, is refused unchecked,
  // says to wait, and is counted against neither the address nor the account.
  auto parallel = SignInTry("admin", "admin-pw");
  waiting.join();
  EXPECT_TRUE(TooMany(parallel)) << (parallel.r ? parallel.r->body : parallel.r.error().message());
  EXPECT_LT(parallel.took, Unthrottled(plain)) << "an unthrottled try took up to " << plain.count() << " ms";
  EXPECT_EQ(throttle->FailuresFromForTesting("127.0.0.1"), 6u);
  EXPECT_EQ(throttle->FailuresOfForTesting("admin"), 6u);
}

TEST_F(SignInThrottleTest, TheDesktopWindowNeverWaits) {
  StartWindow();
  const milliseconds plain = FiveFailures();
  EXPECT_EQ(throttle->WaitForForTesting("127.0.0.1"), kBase);
  // The window's tries neither wait nor count, however many fail.
  for (int i = 0; i < 7; ++i) {
    auto t = SignInTry("admin", "wrong-guess", true);
    EXPECT_TRUE(Failed(t)) << i;
    EXPECT_LT(t.took, Unthrottled(plain)) << i << ": an unthrottled try took up to " << plain.count() << " ms";
  }
  auto ok = SignInTry("admin", "admin-pw", true);
  ASSERT_TRUE(ok.r);
  EXPECT_EQ(ok.r->status, 302);
  EXPECT_EQ(throttle->WaitForForTesting("192.0.2.1"), milliseconds(0));
  // The LAN address still waits: the window's sign-in is not its.
  EXPECT_EQ(throttle->WaitForForTesting("127.0.0.1"), kBase);
}

// Four wrong admin guesses and a right sign-in of another account, again and
// again: the right sign-in forgives its own name only, so the guesses add up.
TEST_F(SignInThrottleTest, ASuccessForgivesOnlyItsOwnUserName) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Failed(SignInTry("admin", "wrong-guess")));
  ASSERT_TRUE(SignedIn(SignInTry("uma", "user-pw")));
  EXPECT_EQ(throttle->FailuresFromForTesting("127.0.0.1"), 4u);
  ASSERT_TRUE(Failed(SignInTry("admin", "wrong-guess")));
  // The fifth admin failure stands: the next try waits, the right one of uma too.
  auto uma = SignInTry("uma", "user-pw");
  EXPECT_TRUE(SignedIn(uma));
  EXPECT_GE(uma.took, kBase);
  EXPECT_EQ(throttle->FailuresFromForTesting("127.0.0.1"), 5u);
  EXPECT_EQ(throttle->WaitForForTesting("127.0.0.1"), kBase);
  // Admin's own right password forgives admin's failures.
  EXPECT_TRUE(SignedIn(SignInTry("admin", "admin-pw")));
  EXPECT_EQ(throttle->FailuresFromForTesting("127.0.0.1"), 0u);
}

// Guesses at one account from many addresses, each below its own limit, slow
// that account down (and only it); its right password still signs in.
TEST_F(SignInThrottleTest, FailuresCountPerAccountAcrossAddresses) {
  StartWindow();
  for (int a = 2; a < 12; ++a) {
    const std::string from = fmt::format("127.0.0.{}", a);
    // Each of the ten is answered at once.
    EXPECT_EQ(std::max(throttle->WaitForForTesting(from), throttle->WaitForAccountForTesting("admin")), milliseconds(0))
        << a;
    auto t = SignInTry("admin", "wrong-guess", false, from);
    ASSERT_TRUE(t.r) << from << ": loopback source addresses are needed";
    ASSERT_TRUE(Failed(t));
  }
  EXPECT_EQ(throttle->FailuresOfForTesting("admin"), 10u);
  EXPECT_EQ(throttle->WaitForAccountForTesting("admin"), kBase);
  EXPECT_EQ(throttle->WaitForForTesting("127.0.0.12"), milliseconds(0));
  auto next = SignInTry("admin", "wrong-guess", false, "127.0.0.12");
  EXPECT_TRUE(Failed(next));
  EXPECT_GE(next.took, kBase);
  // Another account from a fresh address is not slowed.
  EXPECT_EQ(std::max(throttle->WaitForForTesting("127.0.0.13"), throttle->WaitForAccountForTesting("uma")),
            milliseconds(0));
  EXPECT_TRUE(Failed(SignInTry("uma", "wrong-guess", false, "127.0.0.13")));
  // The desktop window's sign-in never waits, nor counts.
  auto window = SignInTry("admin", "admin-pw", true);
  EXPECT_TRUE(SignedIn(window));
  EXPECT_EQ(throttle->FailuresOfForTesting("admin"), 11u);
  // Never a lock-out: the right password from anywhere signs in after its wait, and the account is forgiven.
  auto right = SignInTry("admin", "admin-pw", false, "127.0.0.14");
  EXPECT_TRUE(SignedIn(right));
  EXPECT_GE(right.took, 2 * kBase);
  EXPECT_LT(window.took + kBase, right.took) << "the window waited " << window.took.count() << " ms";
  EXPECT_EQ(throttle->FailuresOfForTesting("admin"), 0u);
  EXPECT_EQ(throttle->WaitForAccountForTesting("admin"), milliseconds(0));
}

// The longest wait short, so that a burst's one waiting try ends soon.
class SignInBurstTest : public SignInThrottleTest {
 protected:
  SignInBurstTest() { opts.cap = 2 * kBase; }
};

// A hundred wrong tries from one address, fifty at a time: each takes its
// place in the count before its password is checked, so no more than the
// five free ones pass without a wait; the one waiting place of the address
// is taken by one try at a time, and the others are refused unchecked,
// charged to nobody.
TEST_F(SignInBurstTest, TriesMadeAtOnceTakeTheirPlacesAndTheRefusedCountNowhere) {
  std::atomic<int> checked{0}, refused{0};
  for (int wave = 0; wave < 2; ++wave) {
    std::vector<std::thread> tries;
    for (int i = 0; i < 50; ++i)
      tries.emplace_back([&] {
        auto t = SignInTry("admin", "wrong-guess", false, "127.0.0.20");
        if (Failed(t)) ++checked;
        if (TooMany(t)) ++refused;
      });
    for (auto& t : tries) t.join();
  }
  EXPECT_EQ(checked.load() + refused.load(), 100);
  // The five free ones and at least one waiting try in each wave; the waits
  // of a wave end long before it could admit many.
  EXPECT_GE(checked.load(), 7);
  EXPECT_LE(checked.load(), 20);
  EXPECT_EQ(throttle->FailuresFromForTesting("127.0.0.20"), static_cast<size_t>(checked.load()));
  EXPECT_EQ(throttle->FailuresOfForTesting("admin"), static_cast<size_t>(checked.load()));
  EXPECT_EQ(throttle->WaitForForTesting("127.0.0.20"), 2 * kBase);
  EXPECT_EQ(throttle->WaitingForTesting(), 0u);
}

// A minute of invented names from one address: they share one count, which
// slows unknown names only; a staff member's right password from another
// address is answered as fast as a sign-in measured just before. The waits
// are short: on a loaded machine a wave's tries arrive spread out, so two of
// them may wait in turn, and an uncapped wait would double past the ten
// silent seconds the test's client waits for an answer.
TEST_F(SignInBurstTest, InventedNamesFromOneAddressSlowNoStaffSignIn) {
  milliseconds quiet{0};
  for (int i = 0; i < 3; ++i) {
    auto t = SignInTry("uma", "user-pw", false, "127.0.0.30");
    ASSERT_TRUE(SignedIn(t)) << i;
    quiet = std::max(quiet, t.took);
  }
  std::atomic<int> answered{0};
  std::atomic<long> longest{0};
  for (int wave = 0; wave < 5; ++wave) {
    std::vector<std::thread> tries;
    for (int i = 0; i < 40; ++i)
      tries.emplace_back([&, wave, i] {
        auto t = SignInTry(fmt::format("invented{}x{}", wave, i), "guess", false, "127.0.0.31");
        if (Failed(t) || TooMany(t)) ++answered;
        long took = t.took.count();
        for (long l = longest.load(); took > l && !longest.compare_exchange_weak(l, took);) {
        }
      });
    for (auto& t : tries) t.join();
  }
  EXPECT_EQ(answered.load(), 200) << "the longest try took " << longest.load() << " ms";
  EXPECT_EQ(throttle->FailuresOfForTesting("admin"), 0u);
  EXPECT_EQ(throttle->FailuresOfUnknownNamesForTesting(), throttle->FailuresFromForTesting("127.0.0.31"));
  auto admin = SignInTry("admin", "admin-pw", false, "127.0.0.32");
  EXPECT_TRUE(SignedIn(admin));
  const milliseconds bound = std::max(4 * quiet, WaitFloor(milliseconds(200)));
  EXPECT_LT(admin.took, bound) << "a quiet sign-in took " << quiet.count() << " ms";
  auto umaAgain = SignInTry("uma", "user-pw", false, "127.0.0.33");
  EXPECT_TRUE(SignedIn(umaAgain));
  EXPECT_LT(umaAgain.took, bound) << "a quiet sign-in took " << quiet.count() << " ms";
}

// Invented names from many addresses, each below its own limit, slow down
// the next invented name, never an account's try.
TEST_F(SignInThrottleTest, UnknownNamesShareOneCountOfTheirOwn) {
  for (int a = 40; a < 50; ++a)
    ASSERT_TRUE(Failed(SignInTry(fmt::format("nobody{}", a), "guess", false, fmt::format("127.0.0.{}", a))));
  EXPECT_EQ(throttle->FailuresOfUnknownNamesForTesting(), 10u);
  EXPECT_EQ(throttle->FailuresOfForTesting("admin"), 0u);
  auto next = SignInTry("nobody-else", "guess", false, "127.0.0.50");
  EXPECT_TRUE(Failed(next));
  EXPECT_GE(next.took, kBase);
  EXPECT_EQ(std::max(throttle->WaitForForTesting("127.0.0.51"), throttle->WaitForAccountForTesting("admin")),
            milliseconds(0));
  EXPECT_TRUE(Failed(SignInTry("admin", "wrong-guess", false, "127.0.0.51")));
  EXPECT_EQ(throttle->FailuresOfForTesting("admin"), 1u);
}

// Every waiting place taken by tries at one account, from 64 addresses: the
// account's staff on a device that signed in as it before are let through at
// once; another address that would have to wait is told to wait.
class SignInCrowdTest : public SignInThrottleTest {
 protected:
  // Every waiting try waits as long, long past the crowd's arrival.
  SignInCrowdTest() {
    opts.base = opts.cap = 10 * kBase;
    opts.checksPerMinute = 1000;  // the crowd's tries are all checked
  }
};

TEST_F(SignInCrowdTest, SixtyFourWaitingTriesKeepNoDeviceThatSignedInBeforeOut) {
  auto first = SignInTry("admin", "admin-pw", false, "127.0.1.1");
  ASSERT_TRUE(SignedIn(first));
  const std::string line = SetCookieLine(*first.r, server::kDeviceCookie);
  const std::string device = CookieValue(*first.r, server::kDeviceCookie);
  ASSERT_FALSE(device.empty());
  EXPECT_GE(device.size(), 40u);
  EXPECT_NE(line.find("HttpOnly"), std::string::npos) << line;
  EXPECT_NE(line.find("Path=/login"), std::string::npos) << line;
  EXPECT_NE(line.find("SameSite=Strict"), std::string::npos) << line;
  EXPECT_NE(line.find("Max-Age=900"), std::string::npos) << line;

  for (int a = 2; a < 12; ++a)
    ASSERT_TRUE(Failed(SignInTry("admin", "wrong-guess", false, fmt::format("127.0.0.{}", a))));
  ASSERT_EQ(throttle->WaitForAccountForTesting("admin"), opts.base);
  std::vector<std::thread> crowd;
  std::atomic<int> failed{0};
  std::mutex mu;
  std::vector<std::string> others;
  for (int a = 1; a <= 64; ++a)
    crowd.emplace_back([&, a] {
      auto t = SignInTry("admin", "wrong-guess", false, fmt::format("127.0.2.{}", a));
      if (Failed(t)) {
        ++failed;
        return;
      }
      std::lock_guard lock(mu);
      others.push_back(
          fmt::format("after {} ms: {}", t.took.count(),
                      t.r ? std::to_string(t.r->status) + " " + t.r->body.substr(0, 200) : t.r.error().message()));
    });
  const bool full = WaitUntil([&] { return throttle->WaitingForTesting() == 64; }, std::chrono::seconds(60));
  EXPECT_TRUE(full) << throttle->WaitingForTesting() << " waiting";
  if (full) {
    // A fresh address without the device would have to wait, and may not.
    auto stranger = SignInTry("admin", "admin-pw", false, "127.0.1.2");
    EXPECT_TRUE(TooMany(stranger));
    // The device that signed in before: its account's wait passed, no waiting place needed.
    auto staff = SignInTry("admin", "admin-pw", false, "127.0.1.3", device);
    EXPECT_TRUE(SignedIn(staff)) << (staff.r ? staff.r->body.substr(0, 2000) : staff.r.error().message());
    EXPECT_EQ(throttle->WaitingForTesting(), 64u);
    // A new device value each time; the one used is spent.
    ASSERT_TRUE(staff.r);
    const std::string renewed = CookieValue(*staff.r, server::kDeviceCookie);
    EXPECT_FALSE(renewed.empty());
    EXPECT_NE(renewed, device);
  }
  for (auto& t : crowd) t.join();
  EXPECT_EQ(failed.load(), 64) << (others.empty() ? "" : others.front());
}

// Guesses at one account from many fresh addresses are checked at most so
// many times a minute; past that they are refused unchecked and counted
// nowhere. A device of the account passes; a forged or another account's
// device does not; another account and the desktop window are not touched.
class SignInChecksTest : public SignInThrottleTest {
 protected:
  SignInChecksTest() {
    opts.checksPerMinute = 3;
    opts.freeAccountFailures = 100;
  }
};

TEST_F(SignInChecksTest, ChecksPerAccountAndMinuteAreBounded) {
  StartWindow();
  auto before = SignInTry("admin", "admin-pw", false, "127.0.4.1");
  ASSERT_TRUE(SignedIn(before));
  const std::string device = CookieValue(*before.r, server::kDeviceCookie);
  auto umaFirst = SignInTry("uma", "user-pw", false, "127.0.4.2");
  ASSERT_TRUE(SignedIn(umaFirst));
  const std::string umaDevice = CookieValue(*umaFirst.r, server::kDeviceCookie);
  ASSERT_FALSE(device.empty());
  ASSERT_FALSE(umaDevice.empty());

  for (int a = 10; a < 12; ++a)
    ASSERT_TRUE(Failed(SignInTry("admin", "wrong-guess", false, fmt::format("127.0.4.{}", a))));
  EXPECT_EQ(throttle->FailuresOfForTesting("admin"), 2u);
  // The admin's sign-in above was the third check of the minute.
  for (const auto& [from, cookie] : {std::pair<std::string, std::string>{"127.0.4.20", ""},
                                     {"127.0.4.21", "forged-value-0123456789"},
                                     {"127.0.4.22", umaDevice}}) {
    auto t = SignInTry("admin", "admin-pw", false, from, cookie);
    EXPECT_TRUE(TooMany(t)) << from;
    ASSERT_TRUE(t.r);
    const int seconds = std::atoi(t.r->headers.Get("Retry-After").c_str());
    EXPECT_GE(seconds, 1) << from;
    EXPECT_LE(seconds, 60) << from;
  }
  EXPECT_EQ(throttle->FailuresOfForTesting("admin"), 2u);
  EXPECT_EQ(throttle->FailuresFromForTesting("127.0.4.20"), 0u);
  // The admin's own device, from anywhere.
  EXPECT_TRUE(SignedIn(SignInTry("admin", "admin-pw", false, "127.0.4.23", device)));
  // Another account, and the window.
  EXPECT_TRUE(SignedIn(SignInTry("uma", "user-pw", false, "127.0.4.24")));
  EXPECT_TRUE(SignedIn(SignInTry("admin", "admin-pw", true)));
}

}  // namespace
}  // namespace brl::testing
