#pragma once
// Sign-in and the sign-in gate. A sign-in lives in the browser session in
// which it was made (keys "userID", "username", "name", "role").
#include <memory>
#include <string_view>

#include "http/handler.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::repo {
class UserRepo;
}

namespace brl::server {

// GET "/login": the login page without a message.
http::Handler Login(std::shared_ptr<const Templates> t);
// POST "/login".
http::Handler HandleLogin(std::shared_ptr<const Templates> t, Deps d, std::shared_ptr<repo::UserRepo> users);
// POST "/logout".
http::Handler HandleLogout(Deps d);
// GET "/": signed in goes to "/events", anyone else gets the login page.
http::Handler Root(std::shared_ptr<const Templates> t, Deps d);

// The gate of the signed-in group: not signed in -> 302 "/login" (except the
// tablets' two favourites actions); admin paths without the role "admin" -> 403.
http::Middleware LoginGate(Deps d);

// Paths (full URL paths) that need the admin role.
bool IsAdminPath(std::string_view path);
// Paths inside the signed-in group open to the tablets without a sign-in.
bool IsOpenFavouritesPath(std::string_view path);

inline constexpr const char* kInvalidLogin = "Invalid username or password";

}  // namespace brl::server
