#pragma once
// Signing in and out. A sign-in lives in the browser session in which it was
// made (keys "userID", "username", "name", "role"); the gate that reads it is
// in auth.h.
#include <chrono>
#include <cstdint>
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
// unknown names only. One try per address waits at a time: a try that would
// have to wait while another is waiting is refused unchecked and counted
// against nothing. A device (a cookie set at a right sign-in) that signed in
// as the account within the window passes that account's wait and its bound
// of checks. A right password forgets the failures of its own user name only.
class SignInThrottle {
 public:
  // Every bound of the sign-in's defence, here and nowhere else.
  struct Options {
    // Failures of one address answered at once.
    size_t freeFailures = 5;
    // Failures of one account (or of all unknown names), all addresses, answered at once.
    size_t freeAccountFailures = 10;
    // Failures older than this are forgotten; a device's right sign-in is remembered as long.
    std::chrono::seconds window = std::chrono::minutes(15);
    // The first wait; each further failure doubles it.
    std::chrono::milliseconds base = std::chrono::seconds(1);
    // The longest wait.
    std::chrono::milliseconds cap = std::chrono::seconds(30);
    // Tries waiting at once, all addresses together (one per address before that):
    // each holds a request thread while it sleeps.
    size_t maxWaiting = 64;
    // Password checks of one account (or of all unknown names) per minute, from
    // addresses without a device of the account: guesses from many addresses stay slow.
    size_t checksPerMinute = 30;
    // Devices remembered per account: its staff's browsers, the oldest forgotten first.
    size_t devicesPerAccount = 16;
    // Failures kept per key: past them the wait is at its cap anyway.
    size_t keptPerKey = 1024;
  };
  SignInThrottle() : SignInThrottle(Options{}) {}
  explicit SignInThrottle(Options opt);

  // What a try may do: be checked (after wait), or be refused unchecked
  // (retry says how long to wait).
  struct Admission {
    bool check = false;
    std::chrono::milliseconds wait{0};   // before the check
    std::chrono::milliseconds retry{0};  // when refused
  };
  // The key of an existing account's failures, and the one of all unknown names.
  static std::string AccountKey(const std::string& username);
  static const std::string& UnknownNamesKey();

  // Decides a try of account (a key above) by username from host, device
  // the try's device cookie ("" when none). An admitted try is counted as
  // failed before its password is checked, so that tries made at once each get
  // their own place; a waiting one holds host's waiting place until EndWait.
  Admission Admit(const std::string& host, const std::string& account, const std::string& username,
                  const std::string& device);
  void EndWait(const std::string& host);
  // The password was right: host's failures for that user name, and the
  // account's, are forgotten (those for other names stay). Returns the new
  // device cookie's value for the account ("" when none could be made); the
  // try's own device value, if any, is forgotten.
  std::string Succeeded(const std::string& host, const std::string& account, const std::string& username,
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
  const Options& options() const { return opt_; }

 private:
  std::chrono::milliseconds waitAfter(size_t failures, size_t free) const;
  bool knownDeviceLocked(const std::string& device, const std::string& account);
  const Options opt_;
  RecentEvents failures_;  // failed tries per address, tagged with the user name tried
  RecentEvents accounts_;  // failed tries per account key
  RecentEvents checks_;    // checks per account key in the last minute
  std::mutex mu_;          // guards the rest, and makes an admission one step
  std::map<std::string, int> waiting_;
  struct Device {
    std::string account;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::string, Device> devices_;  // device cookie value -> its account's right sign-in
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
