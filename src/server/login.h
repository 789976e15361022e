#pragma once
// Signing in and out. A sign-in lives in the browser session in which it was
// made (keys "userID", "username", "name", "role"); the gate that reads it is
// in auth.h.
#include <memory>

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

inline constexpr const char* kInvalidLogin = "Invalid username or password";

}  // namespace brl::server
