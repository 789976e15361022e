#pragma once
// Signing in and out. A sign-in lives in the browser session in which it was
// made (keys "userID", "username", "name", "role"); the gate that reads it is
// in auth.h.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/handler.h"
#include "server/deps.h"
#include "server/recent_events.h"
#include "server/render.h"

namespace brl::repo {
class UserRepo;
}

namespace brl::server {

// Slows down guessing, never locks the staff out. After a few failed
// sign-ins from one address, each further try from it is answered only after
// a wait that doubles with every failure; the failures of one account from all
// addresses together slow down that account's tries the same way. Failures are
// kept per existing account; every unknown name shares one key, which slows
// unknown names only. One try per address waits at a time, and an account's
// password is checked only so many times a minute; of those checks a share is
// kept for addresses without failures, so that a flood from addresses that
// failed never spends them. A try that may not be checked now is refused
// unchecked and counted against nothing, and its check is booked: the wait it
// is told is the wait after which its next try is checked. A device that
// signed in as the account before (its cookie, kept by the sign-in) passes
// the failures of others, never its own: its failures slow it as an
// address's slow the address. A right password forgets the failures of its
// own user name only.
class SignInThrottle {
 public:
  // Every bound of the sign-in's defence, here and nowhere else.
  struct Options {
    // Failures of one address (or of one device) answered at once.
    size_t freeFailures = 5;
    // Failures of one account (or of all unknown names), all addresses, answered at once.
    size_t freeAccountFailures = 10;
    // Failures older than this are forgotten; no check is booked further ahead.
    std::chrono::seconds window = std::chrono::minutes(15);
    // The first wait; each further failure doubles it.
    std::chrono::milliseconds base = std::chrono::seconds(1);
    // The longest wait.
    std::chrono::milliseconds cap = std::chrono::seconds(30);
    // Tries waiting at once, all addresses together (one per address before that):
    // each holds a request thread while it sleeps.
    size_t maxWaiting = 64;
    // Password checks of one account (or of all unknown names) per minute, from
    // tries without a device of the account: guesses from many addresses stay slow.
    size_t checksPerMinute = 30;
    // Of those, kept for addresses without failures (at most half of them): a
    // new device's right password is checked within a minute while addresses
    // that failed flood the account.
    size_t checksKeptForNew = 10;
    // Devices remembered per account: its staff's browsers, the oldest forgotten first.
    size_t devicesPerAccount = 16;
    // How long a device that signed in is remembered, restarts included: the
    // staff's browsers are known on the next days of an event and the next event.
    std::chrono::hours deviceLifetime = std::chrono::hours(24 * 30);
    // Failures kept per key: past them the wait is at its cap anyway.
    size_t keptPerKey = 1024;
  };
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  SignInThrottle() : SignInThrottle(Options{}) {}
  explicit SignInThrottle(Options opt);

  // What a try may do: be checked (after wait, holding the waiting place
  // named place until EndWait), or be refused unchecked (retry says how long
  // to wait; its check is booked for then).
  struct Admission {
    bool check = false;
    std::chrono::milliseconds wait{0};   // before the check
    std::chrono::milliseconds retry{0};  // when refused
    std::string place;
  };
  // The key of an existing account's failures, and the one of all unknown names.
  static std::string AccountKey(const std::string& username);
  static const std::string& UnknownNamesKey();

  // Decides a try of account (a key above) by username from host; device is
  // the key of the try's device when that device signed in as this account
  // ("" when none). An admitted try is counted as failed before its password
  // is checked, so that tries made at once each get their own place.
  Admission Admit(const std::string& host, const std::string& account, const std::string& username,
                  const std::string& device);
  void EndWait(const std::string& place);
  // The password was right: host's failures for that user name, the
  // account's and the device's are forgotten (those for other names stay).
  void Succeeded(const std::string& host, const std::string& account, const std::string& username,
                 const std::string& device);

  // The wait before the next try from host is answered (zero when none).
  std::chrono::milliseconds WaitForForTesting(const std::string& host);
  // The wait the failures of an existing account's user name alone give its next try.
  std::chrono::milliseconds WaitForAccountForTesting(const std::string& username);
  size_t FailuresFromForTesting(const std::string& host);
  // Failures of the existing account of that user name, and of all unknown names.
  size_t FailuresOfForTesting(const std::string& username);
  size_t FailuresOfUnknownNamesForTesting();
  // Tries waiting now, all addresses.
  size_t WaitingForTesting();
  // The time the throttle goes by from now on (before any try).
  void SetClockForTesting(Clock clock) { clock_ = std::move(clock); }
  const Options& options() const { return opt_; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Checks made in the last minute and checks booked, oldest first.
  using Schedule = std::deque<TimePoint>;
  TimePoint now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
  std::chrono::milliseconds waitAfter(size_t failures, size_t free) const;
  TimePoint nextCheck(Schedule& s, size_t perMinute, TimePoint earliest, TimePoint now) const;
  const Options opt_;
  Clock clock_;
  RecentEvents failures_;                     // failed tries per address, tagged with the user name tried
  RecentEvents accounts_;                     // failed tries per account key
  RecentEvents devices_;                      // failed tries per device key
  std::mutex mu_;                             // guards the rest, and makes an admission one step
  std::map<std::string, TimePoint> waiting_;  // waiting place (an address or a device) -> end of its wait
  std::map<std::string, Schedule> checks_;    // account key -> its checks open to every try
  std::map<std::string, Schedule> kept_;      // account key -> its checks kept for addresses without failures
  std::map<std::string, TimePoint> booked_;   // account key and place -> when its check is due
};

// The device cookie set at a right sign-in.
inline constexpr const char* kDeviceCookie = "signin_device";

// GET "/login": the login page without a message.
http::Handler Login(std::shared_ptr<const Templates> t);
// POST "/login". Tries from the desktop window are never slowed down.
http::Handler HandleLogin(std::shared_ptr<const Templates> t, Deps d, std::shared_ptr<repo::UserRepo> users);
// POST "/logout".
http::Handler HandleLogout(Deps d);
// GET "/": signed in goes to "/events", anyone else gets the login page.
http::Handler Root(std::shared_ptr<const Templates> t, Deps d);

inline constexpr const char* kInvalidLogin = "Invalid username or password";
// A try refused unchecked; filled with the seconds to wait.
inline constexpr const char* kTooManyLogins = "Too many sign-in attempts, please wait {} seconds";

}  // namespace brl::server
