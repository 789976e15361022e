#include "server/login.h"

#include <thread>

#include <fmt/format.h>

#include "common/secure.h"
#include "common/timefmt.h"
#include "db/lifecycle.h"
#include "db/password.h"
#include "http/cookies.h"
#include "logging/fold.h"
#include "logging/log.h"
#include "repo/registry.h"
#include "repo/signin_device_repo.h"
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

// Keeps the device that signed in as account under a new cookie (the one it
// came with is spent), for the staff's next sign-ins past others' failures.
// A device that cannot be kept signs in all the same.
void RememberDevice(http::ResponseWriter& w, const repo::SignInDeviceRepo& devices, const SignInThrottle::Options& opt,
                    const std::string& account, const std::string& cookie) {
  if (opt.devicesPerAccount == 0) return;
  auto token = NewSessionToken();
  if (!token) return;
  const int64_t now = timefmt::Time::Now().UnixSeconds();
  const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(opt.deviceLifetime).count();
  if (!cookie.empty()) (void)devices.Remove(secure::Sha256Hex(cookie));
  if (auto st = devices.Add(secure::Sha256Hex(*token), account, now, now + lifetime, opt.devicesPerAccount); !st) {
    logging::L().Warn("failed to remember a signed-in device", {{"err", st.error()}});
    return;
  }
  http::Cookie c;
  c.name = kDeviceCookie;
  c.value = std::move(*token);
  c.path = "/login";
  c.max_age = static_cast<int>(lifetime);
  c.http_only = true;
  c.same_site = http::SameSite::Strict;
  http::SetCookie(w, c);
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
      failures_(opt.window, opt.keptPerKey, [this] { return now(); }),
      accounts_(opt.window, opt.keptPerKey, [this] { return now(); }),
      devices_(opt.window, opt.keptPerKey, [this] { return now(); }) {}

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

// The first time from earliest on at which a check keeps the schedule within
// perMinute checks in any minute, never before one booked already: checks
// are booked in the order they were asked for.
SignInThrottle::TimePoint SignInThrottle::nextCheck(Schedule& s, size_t perMinute, TimePoint earliest,
                                                    TimePoint at) const {
  while (!s.empty() && s.front() <= at - kCheckSpan) s.pop_front();
  TimePoint t = earliest;
  if (!s.empty()) t = std::max(t, s.back());
  if (s.size() >= perMinute) t = std::max(t, s[s.size() - perMinute] + kCheckSpan);
  return t;
}

SignInThrottle::Admission SignInThrottle::Admit(const std::string& host, const std::string& account,
                                                const std::string& username, const std::string& device) {
  std::lock_guard lock(mu_);
  const TimePoint at = now();
  std::erase_if(booked_, [&](const auto& b) { return b.second < at - kCheckSpan; });
  const bool trusted = !device.empty();
  const std::string place = trusted ? "device:" + device : "addr:" + host;
  auto admit = [&](std::chrono::milliseconds wait) -> Admission {
    failures_.Add(host, CountedName(username));
    accounts_.Add(account);
    if (trusted) devices_.Add(device);
    if (wait.count() > 0) waiting_[place] = at + wait;
    return {true, wait, {}, place};
  };
  auto refuse = [&](TimePoint due) -> Admission {
    return {
        false, {}, std::max(std::chrono::ceil<std::chrono::milliseconds>(due - at), std::chrono::milliseconds(1)), {}};
  };
  const auto waiter = waiting_.find(place);
  // A try may sleep until its check when that is near: one per place, so many at once.
  const bool canSleep = waiter == waiting_.end() && waiting_.size() < opt_.maxWaiting;
  auto until = [&](TimePoint due) { return std::chrono::ceil<std::chrono::milliseconds>(due - at); };
  const std::string bookingKey = account + '\n' + place;
  if (auto b = booked_.find(bookingKey); b != booked_.end()) {
    const TimePoint due = b->second;
    if (at < due && !(canSleep && due - at <= opt_.cap)) return refuse(due);
    booked_.erase(b);  // its check was booked when it was refused
    return admit(at < due ? until(due) : std::chrono::milliseconds(0));
  }
  // A device passes the failures of others, never its own.
  const size_t own = trusted ? devices_.Count(device) : failures_.Count(host);
  auto wait = waitAfter(own, opt_.freeFailures);
  if (!trusted) wait = std::max(wait, waitAfter(accounts_.Count(account), opt_.freeAccountFailures));
  TimePoint earliest = at + wait;
  if (waiter != waiting_.end()) earliest = std::max(earliest, waiter->second + wait);
  // The check's time, and the schedule it is taken from (none for a device of the account).
  TimePoint due = earliest;
  Schedule* from = nullptr;
  if (!trusted) {
    const size_t kept = std::min(opt_.checksKeptForNew, opt_.checksPerMinute / 2);
    const size_t open = std::max<size_t>(1, opt_.checksPerMinute - kept);
    from = &checks_[account];
    due = nextCheck(*from, open, earliest, at);
    if (own == 0 && kept > 0) {
      Schedule& mine = kept_[account];
      if (TimePoint k = nextCheck(mine, kept, earliest, at); k < due) due = k, from = &mine;
    }
  }
  if (due == at || (canSleep && due - at <= std::max<std::chrono::steady_clock::duration>(wait, opt_.cap))) {
    if (from) from->push_back(due);
    return admit(until(due));
  }
  // Refused now; checked when it comes back after the wait it is told, unless that is past the window.
  if (due - at <= opt_.window) {
    if (from) from->push_back(due);
    booked_[bookingKey] = due;
  }
  return refuse(due);
}

size_t SignInThrottle::WaitingForTesting() {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

void SignInThrottle::EndWait(const std::string& place) {
  std::lock_guard lock(mu_);
  waiting_.erase(place);
}

void SignInThrottle::Succeeded(const std::string& host, const std::string& account, const std::string& username,
                               const std::string& device) {
  failures_.ClearTag(host, CountedName(username));
  accounts_.Clear(account);
  if (!device.empty()) devices_.Clear(device);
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
    const std::string cookie = r.Cookie(kDeviceCookie).value_or("");
    auto* devices = d.Registry ? d.Registry->SignInDevices.get() : nullptr;
    // The device's key: its cookie's hash, when it signed in as this account before.
    std::string device;
    if (counted && !cookie.empty() && devices) {
      const std::string hash = secure::Sha256Hex(cookie);
      auto of = devices->AccountOf(hash, timefmt::Time::Now().UnixSeconds());
      if (of && *of && **of == account) device = hash;
    }
    if (counted) {
      // Counted as failed before its password is checked: tries made at
      // once cannot all pass as the first few. One that may not be checked
      // now is refused unchecked, and charged to nobody.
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
        throttle->EndWait(admitted.place);
      }
    }
    // Failed lookups, unknown users and wrong passwords all look the same,
    // and take the same time.
    const bool match = db::CheckPassword(password, known ? (*user)->PasswordHash : DummyHash());
    if (!known || !match) return refuse();
    if (counted) {
      throttle->Succeeded(host, account, username, device);
      if (devices) RememberDevice(w, *devices, throttle->options(), account, cookie);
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
    // The window opens here at start: a damaged database that no backup
    // replaced is told to the person at the machine before anyone signs in.
    std::optional<tpl::LoginNotice> notice;
    if (r.window_mark && d.Paths)
      if (auto n = db::ReadRestoreNotice(*d.Paths); n && !n->restored)
        notice = tpl::LoginNotice{std::string(db::kNoUsableBackupTitle), db::NoUsableBackupText(*n)};
    t->RenderTempl(w, r, tpl::Layout("Login", tpl::LoginPage("", std::move(notice))));
  };
}

}  // namespace brl::server
