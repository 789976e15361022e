#include "server/login.h"

#include <thread>

#include "common/secure.h"
#include "db/password.h"
#include "logging/fold.h"
#include "logging/log.h"
#include "repo/user_repo.h"
#include "server/auth.h"
#include "server/hx_redirect.h"
#include "server/recent_events.h"
#include "templates/layout.h"
#include "templates/login.h"

namespace brl::server {

namespace {

void SendLoginPage(const Templates& t, http::ResponseWriter& w, http::Request& r, std::string message) {
  t.RenderTempl(w, r, tpl::Layout("Login", tpl::LoginPage(std::move(message))));
}

// The sign-in routes count any non-empty "HX-Request" as htmx.
bool IsHtmx(const http::Request& r) { return !r.header.Get("HX-Request").empty(); }

// A hash of the stored kind and cost that no password is known for: an
// unknown user costs one bcrypt like a known one, so the time of the answer
// names no account.
const std::string& DummyHash() {
  static const std::string hash = [] {
    auto pw = db::GeneratePassword(32);
    auto h = pw ? db::HashPassword(*pw) : Result<std::string>(Fail("no password"));
    return h ? *h : std::string();
  }();
  return hash;
}

// A user name as far as the log keeps it: a form may post a megabyte.
std::string LoggedName(const std::string& name) {
  constexpr size_t kMax = 255;
  if (name.size() <= kMax) return name;
  size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return name.substr(0, cut) + "...";
}

}  // namespace

namespace {

// A user name as the counts keep it: a form may post a megabyte.
std::string CountedName(const std::string& name) { return name.substr(0, 256); }

// Buckets of the per-account counts, and the events any one key keeps
// (past them the wait is long at its cap anyway).
constexpr uint64_t kAccountBuckets = 4096;
constexpr size_t kKeptPerKey = 1024;

uint64_t RandomSalt() {
  uint64_t s = 0;
  if (!secure::FillRandom(&s, sizeof s))
    s = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return s;
}

}  // namespace

SignInThrottle::SignInThrottle(Options opt)
    : opt_(opt), salt_(RandomSalt()), failures_(opt.window, kKeptPerKey), accounts_(opt.window, kKeptPerKey) {}

std::string SignInThrottle::accountKey(const std::string& username) const {
  const uint64_t h = std::hash<std::string>{}(std::to_string(salt_) + "\n" + CountedName(username));
  return std::to_string(h % kAccountBuckets);
}

std::chrono::milliseconds SignInThrottle::waitAfter(size_t n, size_t free) const {
  if (n < free) return std::chrono::milliseconds(0);
  // base, 2 x base, 4 x base ... up to the cap.
  auto wait = opt_.base;
  for (size_t k = free; k < n && wait < opt_.cap; ++k) wait *= 2;
  return std::min(wait, opt_.cap);
}

std::chrono::milliseconds SignInThrottle::WaitFor(const std::string& host) {
  return waitAfter(failures_.Count(host), opt_.freeFailures);
}

std::chrono::milliseconds SignInThrottle::WaitForAccount(const std::string& username) {
  return waitAfter(accounts_.Count(accountKey(username)), opt_.freeAccountFailures);
}

std::chrono::milliseconds SignInThrottle::Take(const std::string& host, const std::string& username) {
  auto byHost = waitAfter(failures_.Take(host, CountedName(username)), opt_.freeFailures);
  auto byAccount = waitAfter(accounts_.Take(accountKey(username)), opt_.freeAccountFailures);
  return std::max(byHost, byAccount);
}

size_t SignInThrottle::FailuresFrom(const std::string& host) { return failures_.Count(host); }

size_t SignInThrottle::FailuresOf(const std::string& username) { return accounts_.Count(accountKey(username)); }

bool SignInThrottle::BeginWait(const std::string& host) {
  std::lock_guard lock(mu_);
  size_t all = 0;
  for (const auto& [h, n] : waiting_) all += static_cast<size_t>(n);
  if (waiting_.contains(host) || all >= opt_.maxWaiting) return false;
  waiting_[host] = 1;
  return true;
}

void SignInThrottle::EndWait(const std::string& host) {
  std::lock_guard lock(mu_);
  waiting_.erase(host);
}

void SignInThrottle::Succeeded(const std::string& host, const std::string& username) {
  failures_.ClearTag(host, CountedName(username));
  accounts_.Clear(accountKey(username));
}

http::Handler Login(std::shared_ptr<const Templates> t) {
  return [t = std::move(t)](http::ResponseWriter& w, http::Request& r) { SendLoginPage(*t, w, r, ""); };
}

http::Handler HandleLogin(std::shared_ptr<const Templates> t, Deps d, std::shared_ptr<repo::UserRepo> users) {
  (void)DummyHash();  // made now, not during the first sign-in
  auto throttle = d.SignIns ? d.SignIns : std::make_shared<SignInThrottle>();
  return [t = std::move(t), d = std::move(d), users = std::move(users), throttle](http::ResponseWriter& w,
                                                                                  http::Request& r) {
    const std::string username = r.FormValue("username");
    const std::string host = RemoteHost(r.remote_addr);
    // The window is the operator at the machine: never slowed down.
    const bool counted = !r.window_mark;
    auto refuse = [&] {
      logging::Folded().Warn(host, "failed sign-in", {{"username", LoggedName(username)}, {"addr", host}});
      SendLoginPage(*t, w, r, kInvalidLogin);
    };
    const std::string password = r.FormValue("password");
    auto user = users ? users->GetByUsername(username) : Result<std::optional<models::User>>(std::nullopt);
    const bool known = user && *user && !(*user)->PasswordHash.empty();
    // The try is counted as failed before its password is checked: tries
    // made at once cannot all pass as the first few.
    if (auto wait = counted ? throttle->Take(host, username) : std::chrono::milliseconds(0); wait.count() > 0) {
      // One try per address is checked at a time: parallel tries would
      // otherwise share out the wait. The others are refused unchecked.
      if (!throttle->BeginWait(host)) return refuse();
      // The server gives a loop whose threads are all held another one, so
      // this sleep stalls only this request.
      std::this_thread::sleep_for(wait);
      throttle->EndWait(host);
    }
    // Failed lookups, unknown users and wrong passwords all look the same,
    // and take the same time.
    const bool match = db::CheckPassword(password, known ? (*user)->PasswordHash : DummyHash());
    if (!known || !match) return refuse();
    if (counted) throttle->Succeeded(host, username);
    const models::User& u = **user;
    (void)users->UpdateLoginTime(u.Username);
    auto& sm = *d.SessionManager;
    (void)sm.RenewToken(r);
    sm.Put(r, "userID", u.ID);
    sm.Put(r, "username", u.Username);
    sm.Put(r, "name", u.Name);
    sm.Put(r, "role", u.Role);
    if (IsHtmx(r)) {
      HxRedirect(w, "/events");
      return;
    }
    http::Redirect(w, r, "/events", 302);
  };
}

http::Handler HandleLogout(Deps d) {
  return [d = std::move(d)](http::ResponseWriter& w, http::Request& r) {
    if (d.SessionManager) (void)d.SessionManager->Destroy(r);
    if (IsHtmx(r)) {
      HxRedirect(w, "/login");
      return;
    }
    http::Redirect(w, r, "/login", 302);
  };
}

http::Handler Root(std::shared_ptr<const Templates> t, Deps d) {
  return [t = std::move(t), d = std::move(d)](http::ResponseWriter& w, http::Request& r) {
    if (SignedIn(d, r)) {
      http::Redirect(w, r, "/events", 302);
      return;
    }
    SendLoginPage(*t, w, r, "");
  };
}

}  // namespace brl::server
