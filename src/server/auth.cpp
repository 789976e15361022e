#include "server/auth.h"

#include "common/paths.h"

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
