// Guessing passwords over the LAN: after five failures from one address each
// further try waits, doubling, and so do an account's tries after ten
// failures from all addresses; unknown names share one count of their own; a
// right password forgives its own name only; tries made at once each take
// their place, and a try that may not wait is refused unchecked and counted
// nowhere; a device that signed in before passes its account's wait; checks
// per account and minute are bounded; the desktop window never waits; no
// account is locked; failures are logged without the password. A flood of
// one account keeps neither a device that signed in before a restart nor a
// new device out, and a stolen device is slowed by its own failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "common/secure.h"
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
  EXPECT_TRUE(WaitUntil([&] { return throttle->WaitingForTesting() == 1; }, std::chrono::seconds(10)))
      << "the first try never waited";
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
  // The flood leaves no wait on a known account or on another address.
  EXPECT_EQ(throttle->WaitForAccountForTesting("admin"), milliseconds(0));
  EXPECT_EQ(throttle->WaitForAccountForTesting("uma"), milliseconds(0));
  EXPECT_EQ(throttle->WaitForForTesting("127.0.0.32"), milliseconds(0));
  // The bound is the machine as it is now: a sign-in measured just before,
  // beside the ones before the flood.
  auto now = SignInTry("uma", "user-pw", false, "127.0.0.34");
  ASSERT_TRUE(SignedIn(now));
  quiet = std::max(quiet, now.took);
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
  EXPECT_NE(line.find("Max-Age=2592000"), std::string::npos) << line;  // thirty days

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

namespace brl::testing {
namespace {

// The throttle's own time, moved by the test: a minute of checks passes at once.
struct TestClock {
  std::atomic<int64_t> ms{0};
  const Clock::time_point start = Clock::now();
  server::SignInThrottle::Clock Fn() {
    return [this] { return start + milliseconds(ms.load()); };
  }
  void Advance(milliseconds d) { ms += d.count(); }
};

// Sixty-four addresses flood the admin account with wrong passwords, each
// with a try in flight at all times, across a restart of the program. Waits
// are short in real time; the minute of checks goes by the test's clock.
class SignInFloodTest : public SignInThrottleTest {
 protected:
  SignInFloodTest() {
    opts.base = milliseconds(50);
    opts.cap = milliseconds(200);
  }
  std::shared_ptr<server::SignInThrottle> MakeSignIns() override {
    auto t = SignInThrottleTest::MakeSignIns();
    t->SetClockForTesting(clock.Fn());
    return t;
  }
  // The program stops and starts again on the same folder and database.
  void Restart() {
    srv->Shutdown(std::chrono::seconds(2));
    database->Close();
    db::InitOptions opt;
    opt.migrate.adminPassword = "admin-pw";
    auto d = db::Init(paths, opt);
    BRL_ASSERT_OK(d);
    database = *d;
    deps.DB = database;
    deps.Registry = std::make_shared<repo::Registry>(repo::NewRegistry(database));
    deps.SessionManager = MakeSessions();
    deps.SignIns = MakeSignIns();
    handler = server::Router(server::NewTemplates(), staticFiles, deps, Mounts());
    auto s = http::Server::Listen("127.0.0.1", 0, handler);
    BRL_ASSERT_OK(s);
    srv = std::move(*s);
    srv->Start();
    port = srv->Port();
  }
  // Tries the right password as a person does: after "please wait N
  // seconds", N seconds later (by the throttle's clock). Gives the seconds it
  // was told in all, and how many times it was refused.
  struct Patient {
    bool signedIn = false;
    int refused = 0;
    int64_t told = 0;
    std::string last;
  };
  Patient SignInPatiently(const std::string& user, const std::string& pw, const std::string& from,
                          const std::string& device = "") {
    Patient p;
    for (int i = 0; i < 4 && !p.signedIn; ++i) {
      auto t = SignInTry(user, pw, false, from, device);
      p.signedIn = SignedIn(t);
      if (p.signedIn) break;
      p.last = t.r ? std::to_string(t.r->status) + " " + t.r->headers.Get("Retry-After") : t.r.error().message();
      if (!TooMany(t)) break;
      ++p.refused;
      const int64_t n = std::atoll(t.r->headers.Get("Retry-After").c_str());
      p.told += n;
      clock.Advance(std::chrono::seconds(n));
    }
    return p;
  }
  TestClock clock;
};

TEST_F(SignInFloodTest, TheOwnerGetsInWhileSixtyFourAddressesFloodTheAccount) {
  // A desk that signed in as admin before the restart; a quiet sign-in's time.
  auto desk = SignInTry("admin", "admin-pw", false, "127.1.0.1");
  ASSERT_TRUE(SignedIn(desk));
  const std::string deskCookie = CookieValue(*desk.r, server::kDeviceCookie);
  ASSERT_FALSE(deskCookie.empty());
  milliseconds quiet = desk.took;
  for (int i = 0; i < 2; ++i) quiet = std::max(quiet, SignInTry("uma", "user-pw", false, "127.1.0.2").took);
  // The database keeps the device's hash only, never its cookie.
  int64_t kept = 0;
  BRL_ASSERT_OK(database->QueryRow("SELECT COUNT(*) FROM signin_devices WHERE token_hash = ?",
                                   {secure::Sha256Hex(deskCookie)}, [&](const db::Row& r) {
                                     kept = r.Int(0);
                                     return Ok();
                                   }));
  EXPECT_EQ(kept, 1);
  Restart();

  std::vector<std::string> flood;
  for (int a = 0; a < 64; ++a)
    flood.push_back(a < 32 ? fmt::format("127.0.0.{}", 100 + a) : fmt::format("127.1.{}.{}", 10 + a / 16, a % 16 + 1));
  std::atomic<bool> stop{false};
  std::atomic<int> checked{0}, refused{0}, other{0};
  std::vector<std::thread> flooders;
  for (const auto& from : flood)
    flooders.emplace_back([&, from] {
      while (!stop) {
        auto t = SignInTry("admin", "wrong-guess", false, from);
        if (Failed(t)) ++checked;
        else if (TooMany(t)) ++refused;
        else ++other;
      }
    });
  // The flood is on once every address has failed: the throttle's clock
  // moves on until each address's booked check came due and was made.
  const bool on = WaitUntil(
      [&] {
        size_t failing = 0;
        for (const auto& from : flood) failing += throttle->FailuresFromForTesting(from) > 0;
        if (failing == flood.size()) return true;
        clock.Advance(std::chrono::seconds(5));
        return false;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(on);
  const int64_t floodStart = clock.ms.load();
  const int checkedBefore = checked.load();

  // The desk's device, known across the restart: at once.
  auto deskAgain = SignInTry("admin", "admin-pw", false, "127.1.0.1", deskCookie);
  EXPECT_TRUE(SignedIn(deskAgain)) << (deskAgain.r ? deskAgain.r->body.substr(0, 300) : deskAgain.r.error().message());
  // The flood's own requests load the machine: the bound is past that, short of any minute's wait.
  const milliseconds bound = std::max(4 * quiet, WaitFloor(std::chrono::seconds(3)));
  EXPECT_LT(deskAgain.took, bound) << "a quiet sign-in took " << quiet.count() << " ms";
  // A clean new device is checked within a minute, and the wait it is told is the wait after which it is checked.
  auto fresh = SignInPatiently("admin", "admin-pw", "127.2.0.1");
  EXPECT_TRUE(fresh.signedIn) << fresh.last;
  EXPECT_LE(fresh.refused, 1);
  EXPECT_LE(fresh.told, 60);
  // More new devices than the minute keeps checks for: those past them are told a wait, and checked after it.
  int toldToWait = 0;
  for (int i = 1; i <= 12; ++i) {
    auto p = SignInPatiently("admin", "admin-pw", fmt::format("127.2.1.{}", i));
    EXPECT_TRUE(p.signedIn) << i << ": " << p.last;
    EXPECT_LE(p.refused, 1) << i;
    EXPECT_LE(p.told, 60) << i;
    toldToWait += p.refused;
  }
  EXPECT_GT(toldToWait, 0);
  // So is an address that failed once: told later, behind the flood, but truly.
  ASSERT_TRUE(Failed(SignInTry("admin", "wrong-guess", false, "127.2.0.2")) ||
              SignInPatiently("admin", "wrong-guess", "127.2.0.2").refused > 0);
  auto mistyped = SignInPatiently("admin", "admin-pw", "127.2.0.2");
  EXPECT_TRUE(mistyped.signedIn) << mistyped.last;
  EXPECT_LE(mistyped.refused, 1);
  // Another account is untouched.
  auto uma = SignInTry("uma", "user-pw", false, "127.2.0.3");
  EXPECT_TRUE(SignedIn(uma));
  EXPECT_LT(uma.took, bound) << "a quiet sign-in took " << quiet.count() << " ms";

  stop = true;
  for (auto& t : flooders) t.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_GT(refused.load(), 0);
  // The flood's checks stay within the account's bound for the minutes that passed.
  const int64_t minutes = (clock.ms.load() - floodStart) / 60000 + 1;
  EXPECT_LE(checked.load() - checkedBefore, static_cast<int64_t>(opts.checksPerMinute) * (minutes + 1));
}

// A device's cookie used from 64 addresses at once, wrong passwords for 90
// s: its own failures slow it as an address's would, whatever the address;
// others' failures do not.
TEST(SignInDeviceTest, AStolenDeviceIsSlowedByItsOwnFailures) {
  server::SignInThrottle t;
  TestClock clock;
  t.SetClockForTesting(clock.Fn());
  const std::string admin = server::SignInThrottle::AccountKey("admin");
  const std::string stolen = "stolen-device-key";
  std::vector<milliseconds> busy(64, milliseconds(0));
  std::vector<std::string> place(64);
  int checks = 0;
  for (milliseconds at{0}; at <= std::chrono::seconds(90); at += milliseconds(100), clock.Advance(milliseconds(100)))
    for (size_t a = 0; a < busy.size(); ++a) {
      if (at < busy[a]) continue;
      if (!place[a].empty()) t.EndWait(std::exchange(place[a], ""));
      auto adm = t.Admit(fmt::format("127.3.0.{}", a + 1), admin, "admin", stolen);
      if (!adm.check) continue;
      ++checks;
      busy[a] = at + adm.wait;
      if (adm.wait.count() > 0) place[a] = adm.place;
    }
  // Five free, then one at a time, each wait doubling to its cap.
  EXPECT_GE(checks, 6);
  EXPECT_LE(checks, 14);
  // The account's own device elsewhere, and a new address, pass those failures of one device.
  auto other = t.Admit("127.3.1.1", admin, "admin", "desk-device-key");
  EXPECT_TRUE(other.check);
  EXPECT_EQ(other.wait, milliseconds(0));
}

}  // namespace
}  // namespace brl::testing
