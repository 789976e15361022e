#include "server/login.h"

#include "db/password.h"
#include "repo/user_repo.h"
#include "server/auth.h"
#include "server/utils.h"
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

}  // namespace

http::Handler Login(std::shared_ptr<const Templates> t) {
  return [t = std::move(t)](http::ResponseWriter& w, http::Request& r) { SendLoginPage(*t, w, r, ""); };
}

http::Handler HandleLogin(std::shared_ptr<const Templates> t, Deps d, std::shared_ptr<repo::UserRepo> users) {
  (void)DummyHash();  // made now, not during the first sign-in
  return [t = std::move(t), d = std::move(d), users = std::move(users)](http::ResponseWriter& w, http::Request& r) {
    const std::string username = r.FormValue("username");
    const std::string password = r.FormValue("password");
    auto user = users ? users->GetByUsername(username) : Result<std::optional<models::User>>(std::nullopt);
    // Failed lookups, unknown users and wrong passwords all look the same,
    // and take the same time.
    const bool known = user && *user && !(*user)->PasswordHash.empty();
    const bool match = db::CheckPassword(password, known ? (*user)->PasswordHash : DummyHash());
    if (!known || !match) {
      SendLoginPage(*t, w, r, kInvalidLogin);
      return;
    }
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
