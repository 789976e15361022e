#include "server/auth.h"

#include "repo/registry.h"
#include "server/middleware.h"

namespace brl::server {

namespace {

// The path the router matches: the raw path's segments, each decoded.
const std::string& RawPath(const http::Request& r) { return r.raw_path.empty() ? r.path : r.raw_path; }

// The sign-in a session holds is the account's current one: the account is
// there and its password unchanged since (a session from before versions
// were kept reads 0, as does an account never changed since).
bool CurrentSignIn(const std::optional<models::User>& account, int64_t version) {
  return account && version == account->PasswordVersion;
}

std::optional<int64_t> IntValue(const SessionValues& values, std::string_view key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  if (auto* i = std::get_if<int64_t>(&it->second)) return *i;
  return std::nullopt;
}

}  // namespace

bool StillSignedIn(const Deps& d, const std::string& token) {
  if (!d.SessionManager || token.empty()) return false;
  auto stored = d.SessionManager->store().Find(token);
  if (!stored) return false;
  auto id = IntValue(stored->values, "userID");
  if (!id) return false;
  auto u = d.Registry->Users->GetByID(*id);
  // An account that cannot be read lets nothing more through; the browser's
  // reconnection then meets the gate.
  return u && CurrentSignIn(*u, IntValue(stored->values, kPasswordVersionKey).value_or(0));
}

bool SignedIn(const Deps& d, const http::Request& r) {
  return d.SessionManager && d.SessionManager->Exists(r, "userID");
}

// Judged on the segments the router matches (dot segments and "//" were
// redirected before), so no encoding can name an admin route past the gate.
bool IsAdminPath(std::string_view raw_path) {
  const auto segs = http::PathSegments(raw_path);
  if (segs[0] == "users") return true;
  if (segs[0] != "events" || segs.size() < 2) return false;
  return segs[1] == "past" || segs[1] == "all" ||
         ((segs[1] == "details" || segs[1] == "confirm-delete" || segs[1] == "delete") && segs.size() > 2);
}

// Exact paths only: anything else below "/favourites" needs a sign-in.
bool IsOpenFavouritesPath(std::string_view raw_path) {
  const auto segs = http::PathSegments(raw_path);
  return segs.size() == 2 && segs[0] == "favourites" && (segs[1] == "save" || segs[1] == "recall");
}

http::Middleware LoginGate(Deps d) {
  return [d = std::move(d)](http::Handler next) -> http::Handler {
    return [d, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      std::optional<models::User> account;
      if (SignedIn(d, r)) {
        // The account is read on every request: a deleted one is signed out
        // at once, and a changed role or name counts from the next request.
        auto u = d.Registry->Users->GetByID(d.SessionManager->GetInt(r, "userID").value_or(0));
        if (!u) {
          http::Error(w, u.error().message(), 500);
          return;
        }
        // Signed in under an older password.
        if (!CurrentSignIn(*u, d.SessionManager->GetInt(r, kPasswordVersionKey).value_or(0))) {
          (void)d.SessionManager->Destroy(r);
          u->reset();
        }
        account = std::move(*u);
      }
      if (!SignedIn(d, r)) {
        if (IsOpenFavouritesPath(RawPath(r))) {
          next(w, r);
          return;
        }
        http::Redirect(w, r, "/login", 302);
        return;
      }
      if (account) SetRequestIdentity(r, account->Role, account->Name, account->Username);
      if (IsAdminPath(RawPath(r)) && !r.ctx.Bool("is_admin")) {
        http::Error(w, "Access denied", 403);
        return;
      }
      next(w, r);
    };
  };
}

}  // namespace brl::server
