#include "server/login.h"

#include <thread>

#include "db/password.h"
#include "logging/log.h"
#include "server/hx_redirect.h"
#include "server/recent_events.h"
#include "repo/user_repo.h"
#include "server/auth.h"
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

std::chrono::milliseconds SignInThrottle::WaitFor(const std::string& host) {
  const size_t n = failures_.Count(host);
  if (n < opt_.freeFailures) return std::chrono::milliseconds(0);
  // base, 2 x base, 4 x base ... up to the cap.
  auto wait = opt_.base;
  for (size_t k = opt_.freeFailures; k < n && wait < opt_.cap; ++k) wait *= 2;
  return std::min(wait, opt_.cap);
}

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

void SignInThrottle::Failed(const std::string& host) { failures_.Add(host); }

void SignInThrottle::Succeeded(const std::string& host) { failures_.Clear(host); }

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
      logging::L().Warn("failed sign-in", {{"username", LoggedName(username)}, {"addr", host}});
      SendLoginPage(*t, w, r, kInvalidLogin);
    };
    if (auto wait = counted ? throttle->WaitFor(host) : std::chrono::milliseconds(0); wait.count() > 0) {
      // One try per address is checked at a time: parallel tries would
      // otherwise share out the wait. The others are refused unchecked.
      if (!throttle->BeginWait(host)) return refuse();
      // The server gives a loop whose threads are all held another one, so
      // this sleep stalls only this request.
      std::this_thread::sleep_for(wait);
      throttle->EndWait(host);
    }
    const std::string password = r.FormValue("password");
    auto user = users ? users->GetByUsername(username) : Result<std::optional<models::User>>(std::nullopt);
    // Failed lookups, unknown users and wrong passwords all look the same,
    // and take the same time.
    const bool known = user && *user && !(*user)->PasswordHash.empty();
    const bool match = db::CheckPassword(password, known ? (*user)->PasswordHash : DummyHash());
    if (!known || !match) {
      if (counted) throttle->Failed(host);
      return refuse();
    }
    if (counted) throttle->Succeeded(host);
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
