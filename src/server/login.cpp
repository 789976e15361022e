#include "server/login.h"

#include <thread>

#include <fmt/format.h>

#include "db/password.h"
#include "http/cookies.h"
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

// The span the bound of checks per account counts over.
constexpr std::chrono::minutes kCheckSpan{1};

// Whole seconds, rounded up, at least one: what "please wait N seconds" says.
int64_t WaitSeconds(std::chrono::milliseconds wait) {
  return std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(wait).count());
}

}  // namespace

SignInThrottle::SignInThrottle(Options opt)
    : opt_(opt),
      failures_(opt.window, opt.keptPerKey),
      accounts_(opt.window, opt.keptPerKey),
      checks_(kCheckSpan, opt.checksPerMinute) {}

std::string SignInThrottle::AccountKey(const std::string& username) { return "user:" + CountedName(username); }

const std::string& SignInThrottle::UnknownNamesKey() {
  static const std::string key = "unknown";  // no account key has this form
  return key;
}

std::chrono::milliseconds SignInThrottle::waitAfter(size_t n, size_t free) const {
  if (n < free) return std::chrono::milliseconds(0);
  // base, 2 x base, 4 x base ... up to the cap.
  auto wait = opt_.base;
  for (size_t k = free; k < n && wait < opt_.cap; ++k) wait *= 2;
  return std::min(wait, opt_.cap);
}

std::chrono::milliseconds SignInThrottle::WaitForForTesting(const std::string& host) {
  return waitAfter(failures_.Count(host), opt_.freeFailures);
}

std::chrono::milliseconds SignInThrottle::WaitForAccountForTesting(const std::string& username) {
  return waitAfter(accounts_.Count(AccountKey(username)), opt_.freeAccountFailures);
}

size_t SignInThrottle::FailuresFromForTesting(const std::string& host) { return failures_.Count(host); }

size_t SignInThrottle::FailuresOfForTesting(const std::string& username) {
  return accounts_.Count(AccountKey(username));
}

size_t SignInThrottle::FailuresOfUnknownNamesForTesting() { return accounts_.Count(UnknownNamesKey()); }

bool SignInThrottle::knownDeviceLocked(const std::string& device, const std::string& account) {
  if (device.empty()) return false;
  auto it = devices_.find(device);
  return it != devices_.end() && it->second.account == account &&
         std::chrono::steady_clock::now() - it->second.at < opt_.window;
}

SignInThrottle::Admission SignInThrottle::Admit(const std::string& host, const std::string& account,
                                                const std::string& username, const std::string& device) {
  std::lock_guard lock(mu_);
  const bool trusted = knownDeviceLocked(device, account);
  auto wait = waitAfter(failures_.Count(host), opt_.freeFailures);
  if (!trusted) {
    if (checks_.Count(account) >= opt_.checksPerMinute) {
      // A place comes free when the oldest check leaves the span.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kCheckSpan - checks_.OldestAge(account));
      return {false, {}, std::max(left, std::chrono::milliseconds(1))};
    }
    wait = std::max(wait, waitAfter(accounts_.Count(account), opt_.freeAccountFailures));
  }
  if (wait.count() > 0) {
    // One waiting try per address; all addresses together hold at most maxWaiting.
    size_t all = 0;
    for (const auto& [h, n] : waiting_) all += static_cast<size_t>(n);
    if (waiting_.contains(host) || all >= opt_.maxWaiting) return {false, {}, wait};
    waiting_[host] = 1;
  }
  failures_.Add(host, CountedName(username));
  accounts_.Add(account);
  if (!trusted) checks_.Add(account);
  return {true, wait, {}};
}

size_t SignInThrottle::WaitingForTesting() {
  std::lock_guard lock(mu_);
  size_t all = 0;
  for (const auto& [h, n] : waiting_) all += static_cast<size_t>(n);
  return all;
}

void SignInThrottle::EndWait(const std::string& host) {
  std::lock_guard lock(mu_);
  waiting_.erase(host);
}

std::string SignInThrottle::Succeeded(const std::string& host, const std::string& account, const std::string& username,
                                      const std::string& device) {
  failures_.ClearTag(host, CountedName(username));
  accounts_.Clear(account);
  auto token = NewSessionToken();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  if (!device.empty()) devices_.erase(device);
  std::erase_if(devices_, [&](const auto& d) { return now - d.second.at >= opt_.window; });
  // The account's oldest devices make room.
  for (;;) {
    auto oldest = devices_.end();
    size_t held = 0;
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
      if (it->second.account != account) continue;
      ++held;
      if (oldest == devices_.end() || it->second.at < oldest->second.at) oldest = it;
    }
    if (held < opt_.devicesPerAccount || oldest == devices_.end()) break;
    devices_.erase(oldest);
  }
  if (!token || opt_.devicesPerAccount == 0) return "";
  devices_[*token] = {account, now};
  return *token;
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
    // Failures count per existing account; unknown names share one key.
    const std::string account =
        user && *user ? SignInThrottle::AccountKey(username) : SignInThrottle::UnknownNamesKey();
    const std::string device = r.Cookie(kDeviceCookie).value_or("");
    if (counted) {
      // Counted as failed before its password is checked: tries made at
      // once cannot all pass as the first few. One that may not wait now is
      // refused unchecked, and charged to nobody.
      auto admitted = throttle->Admit(host, account, username, device);
      if (!admitted.check) {
        const int64_t seconds = WaitSeconds(admitted.retry);
        w.Header().Set("Retry-After", std::to_string(seconds));
        return SendLoginPage(*t, w, r, fmt::format(fmt::runtime(kTooManyLogins), seconds));
      }
      if (admitted.wait.count() > 0) {
        // The server gives a loop whose threads are all held another one, so
        // this sleep stalls only this request.
        std::this_thread::sleep_for(admitted.wait);
        throttle->EndWait(host);
      }
    }
    // Failed lookups, unknown users and wrong passwords all look the same,
    // and take the same time.
    const bool match = db::CheckPassword(password, known ? (*user)->PasswordHash : DummyHash());
    if (!known || !match) return refuse();
    if (counted) {
      if (auto token = throttle->Succeeded(host, account, username, device); !token.empty()) {
        http::Cookie c;
        c.name = kDeviceCookie;
        c.value = std::move(token);
        c.path = "/login";
        c.max_age = static_cast<int>(throttle->options().window.count());
        c.http_only = true;
        c.same_site = http::SameSite::Strict;
        http::SetCookie(w, c);
      }
    }
    const models::User& u = **user;
    (void)users->UpdateLoginTime(u.Username);
    auto& sm = *d.SessionManager;
    (void)sm.RenewToken(r);
    sm.Put(r, "userID", u.ID);
    sm.Put(r, "username", u.Username);
    sm.Put(r, "name", u.Name);
    sm.Put(r, "role", u.Role);
    sm.Put(r, kPasswordVersionKey, u.PasswordVersion);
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
