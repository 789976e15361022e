#include "server/auth.h"

#include "common/paths.h"
#include "db/password.h"
#include "repo/user_repo.h"
#include "templates/layout.h"
#include "templates/login.h"

namespace brl::server {

namespace {

void LoginPage(const Templates& t, http::ResponseWriter& w, http::Request& r, std::string message) {
  t.RenderTempl(w, r, tpl::Layout("Login", tpl::LoginPage(std::move(message))));
}

// The sign-in routes count any non-empty "HX-Request" as htmx.
bool IsHtmx(const http::Request& r) { return !r.header.Get("HX-Request").empty(); }

bool SignedIn(const Deps& d, const http::Request& r) {
  return d.SessionManager && d.SessionManager->Exists(r, "userID");
}

bool UnderPath(std::string_view path, std::string_view prefix) {
  return path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

}  // namespace

bool IsAdminPath(std::string_view raw) {
  // Cleaned first, so "//users" or "/users/" cannot slip past the role check.
  const std::string clean = paths::Clean(raw);
  const std::string_view path = clean;
  return UnderPath(path, "/users") || UnderPath(path, "/events/past") || path == "/events/all" ||
         path.starts_with("/events/details/");
}

// Exact paths only: anything else below "/favourites" needs a sign-in.
bool IsOpenFavouritesPath(std::string_view path) {
  return path == "/favourites/save" || path == "/favourites/recall";
}

http::Handler Login(std::shared_ptr<const Templates> t) {
  return [t = std::move(t)](http::ResponseWriter& w, http::Request& r) { LoginPage(*t, w, r, ""); };
}

http::Handler HandleLogin(std::shared_ptr<const Templates> t, Deps d, std::shared_ptr<repo::UserRepo> users) {
  return [t = std::move(t), d = std::move(d), users = std::move(users)](http::ResponseWriter& w, http::Request& r) {
    const std::string username = r.FormValue("username");
    const std::string password = r.FormValue("password");
    auto user = users ? users->GetByUsername(username) : Result<std::optional<models::User>>(std::nullopt);
    // Failed lookups, unknown users and wrong passwords all look the same.
    if (!user || !*user || (*user)->PasswordHash.empty() || !db::CheckPassword(password, (*user)->PasswordHash)) {
      LoginPage(*t, w, r, kInvalidLogin);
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
      w.Header().Set("HX-Redirect", "/events");
      w.WriteHeader(200);
      return;
    }
    http::Redirect(w, r, "/events", 302);
  };
}

http::Handler HandleLogout(Deps d) {
  return [d = std::move(d)](http::ResponseWriter& w, http::Request& r) {
    if (d.SessionManager) (void)d.SessionManager->Destroy(r);
    if (IsHtmx(r)) {
      w.Header().Set("HX-Redirect", "/login");
      w.WriteHeader(200);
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
    LoginPage(*t, w, r, "");
  };
}

http::Middleware LoginGate(Deps d) {
  return [d = std::move(d)](http::Handler next) -> http::Handler {
    return [d, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      if (!SignedIn(d, r)) {
        if (IsOpenFavouritesPath(r.path)) {
          next(w, r);
          return;
        }
        http::Redirect(w, r, "/login", 302);
        return;
      }
      if (IsAdminPath(r.path) && d.SessionManager->GetString(r, "role") != "admin") {
        http::Error(w, "Access denied", 403);
        return;
      }
      next(w, r);
    };
  };
}

}  // namespace brl::server
