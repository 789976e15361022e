#include "server/auth.h"

#include "common/paths.h"
#include "repo/user_repo.h"
#include "server/middleware.h"

namespace brl::server {

namespace {

bool UnderPath(std::string_view path, std::string_view prefix) {
  return path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

}  // namespace

bool SignedIn(const Deps& d, const http::Request& r) {
  return d.SessionManager && d.SessionManager->Exists(r, "userID");
}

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

http::Middleware LoginGate(Deps d) {
  return [d = std::move(d)](http::Handler next) -> http::Handler {
    return [d, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      std::optional<models::User> account;
      if (SignedIn(d, r) && d.DB) {
        // The account is read on every request: a deleted one is signed out
        // at once, and a changed role or name counts from the next request.
        auto u = repo::UserRepo(d.DB).GetByID(d.SessionManager->GetInt(r, "userID").value_or(0));
        if (!u) {
          http::Error(w, u.error().message(), 500);
          return;
        }
        if (!*u) (void)d.SessionManager->Destroy(r);
        account = std::move(*u);
      }
      if (!SignedIn(d, r)) {
        if (IsOpenFavouritesPath(r.path)) {
          next(w, r);
          return;
        }
        http::Redirect(w, r, "/login", 302);
        return;
      }
      if (account) SetRequestIdentity(r, account->Role, account->Name, account->Username);
      if (IsAdminPath(r.path) && !r.ctx.Bool("is_admin")) {
        http::Error(w, "Access denied", 403);
        return;
      }
      next(w, r);
    };
  };
}

}  // namespace brl::server
