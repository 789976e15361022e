/*
 * Marks requests that carry the window's secret cookie and gives marked ones access to the window
 * context. WindowEntry has to run before WindowContextMiddleware, which reads the mark it sets;
 * GetWindowCtx then finds the context under a private key.
 */
#include "server/window.h"

#include "common/secure.h"
#include "common/strings.h"
#include "http/cookies.h"
#include "server/session_store.h"

namespace brl::server {

namespace {
// A key no plain text context key can equal.
constexpr std::string_view kWindowCtxKey{"\0server.windowCtx", 17};
}  // namespace

http::Middleware WindowContextMiddleware(std::shared_ptr<const WindowCtxSlot> slot) {
  return [slot = std::move(slot)](http::Handler next) -> http::Handler {
    return [slot, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      if (r.window_mark && slot) {
        // Loaded on each request, so a context stored after the handlers were built is still
        // picked up.
        if (WindowCtx ctx = slot->Load()) r.ctx.Set(std::string(kWindowCtxKey), ctx);
      }
      next(w, r);
    };
  };
}

WindowCtx GetWindowCtx(const http::Request& r) {
  auto p = r.ctx.Get<WindowCtx>(kWindowCtxKey);
  return p ? *p : nullptr;
}

Result<std::string> NewWindowSecret() { return NewSessionToken(); }

http::Handler WindowEntry(http::Handler next, std::string secret) {
  return [next = std::move(next), secret = std::move(secret)](http::ResponseWriter& w, http::Request& r) {
    bool marked = false;
    // An empty secret marks nothing; otherwise an empty cookie value would equal it.
    if (!secret.empty()) {
      for (const auto& c : http::ReadCookies(r.header, kWindowCookie))
        if (secure::ConstantTimeEqual(c.value, secret)) marked = true;
    }
    if (marked) {
      // The handlers never see the secret.
      std::vector<std::string> kept;
      for (const auto& c : http::ReadCookies(r.header))
        if (c.name != kWindowCookie) kept.push_back(c.name + "=" + c.value);
      r.header.Del("Cookie");
      if (!kept.empty()) r.header.Set("Cookie", str::Join(kept, "; "));
      r.remote_addr = "192.0.2.1:1234";
    }
    // Assigned on every request, so a mark set earlier does not survive a missing or wrong cookie.
    r.window_mark = marked;
    next(w, r);
  };
}

}  // namespace brl::server
