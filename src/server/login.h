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

// Slows down guessing: after a few failed sign-ins from one address, each
// further try from it is answered only after a wait that doubles with every
// failure; failures of one account from all addresses together slow down its
// tries the same way. A right password forgets the failures of its own user
// name only. No account is ever locked, so a guesser cannot keep staff out.
class SignInThrottle {
 public:
  struct Options {
    size_t freeFailures = 5;                                 // failures of one address answered at once
    size_t freeAccountFailures = 10;                         // failures of one account, all addresses, answered at once
    std::chrono::seconds window = std::chrono::minutes(15);  // failures older than this are forgotten
    std::chrono::milliseconds base = std::chrono::seconds(1);  // the first wait
    std::chrono::milliseconds cap = std::chrono::seconds(30);  // the longest wait
    size_t maxWaiting = 64;                                    // tries waiting at once, all addresses
  };
  SignInThrottle() : SignInThrottle(Options{}) {}
  explicit SignInThrottle(Options opt);

  // The wait before the next try from host is answered (zero when none).
  std::chrono::milliseconds WaitFor(const std::string& host);
  // The wait the account's failures alone give its next try.
  std::chrono::milliseconds WaitForAccount(const std::string& username);
  // Counts a try of username from host as failed before its password is
  // checked, and toward the account's failures, so tries made at once each
  // get their own place; returns the wait before it may be checked.
  std::chrono::milliseconds Take(const std::string& host, const std::string& username);
  // Takes the one place of host's waiting try; false when another try from
  // host (or too many from all addresses) is waiting already.
  bool BeginWait(const std::string& host);
  void EndWait(const std::string& host);
  // The password was right: host's failures for that user name, and the
  // account's, are forgotten; those for other names stay.
  void Succeeded(const std::string& host, const std::string& username);
  size_t FailuresFrom(const std::string& host);
  size_t FailuresOf(const std::string& username);

 private:
  std::chrono::milliseconds waitAfter(size_t failures, size_t free) const;
  std::string accountKey(const std::string& username) const;
  const Options opt_;
  const uint64_t salt_;
  RecentEvents failures_;  // failed tries per address, tagged with the user name tried
  // Failed tries per user name, known or not (a wait names no account), in a
  // fixed number of salted buckets so that invented names hold no memory.
  RecentEvents accounts_;
  std::mutex mu_;  // guards waiting_
  std::map<std::string, int> waiting_;
};

// GET "/login": the login page without a message.
http::Handler Login(std::shared_ptr<const Templates> t);
// POST "/login". Tries from the desktop window are never slowed down.
http::Handler HandleLogin(std::shared_ptr<const Templates> t, Deps d, std::shared_ptr<repo::UserRepo> users);
// POST "/logout".
http::Handler HandleLogout(Deps d);
// GET "/": signed in goes to "/events", anyone else gets the login page.
http::Handler Root(std::shared_ptr<const Templates> t, Deps d);

inline constexpr const char* kInvalidLogin = "Invalid username or password";

}  // namespace brl::server
