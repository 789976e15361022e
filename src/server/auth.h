#pragma once
// The sign-in gate of the signed-in group. The sign-in itself (the "/login"
// handlers) is in login.h.
#include <string_view>

#include "http/handler.h"
#include "server/deps.h"

namespace brl::server {

// The gate of the signed-in group: not signed in -> 302 "/login" (except the
// tablets' two favourites actions); admin paths without the role "admin" -> 403.
// The signed-in account is read on every request: a deleted one, or one whose
// password changed since this session signed in, is signed out, and the
// request identity takes its role and names from the row.
http::Middleware LoginGate(Deps d);

// The session key holding the account's password version at sign-in.
inline constexpr const char* kPasswordVersionKey = "passwordVersion";

// Whether the request's session holds a sign-in.
bool SignedIn(const Deps& d, const http::Request& r);
// Whether the stored session of a token still holds a sign-in the gate lets
// through: not signed out nor expired, the account still there and its
// password unchanged since. An open event stream asks before each message.
bool StillSignedIn(const Deps& d, const std::string& token);
// Raw URL paths (as sent, still encoded) that need the admin role.
bool IsAdminPath(std::string_view raw_path);
// Raw URL paths inside the signed-in group open to the tablets without a sign-in.
bool IsOpenFavouritesPath(std::string_view raw_path);

}  // namespace brl::server
