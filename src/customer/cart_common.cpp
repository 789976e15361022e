/*
 * Holds the cart rules that the customer routes share. A session has one current order number and
 * a list of numbers it may name again; CheckCart compares the current one with its order row and
 * drops it once the row is no open cart. Names are checked byte by byte as UTF-8. GuessLimiter
 * books a recall as failed before the lookup, so a caller must report a success through Recalled
 * to get the place back.
 */
#include "customer/cart_common.h"

#include "common/strings.h"
#include "customer/routes.h"
#include "logging/log.h"
#include "server/broadcast.h"
#include "server/hx_redirect.h"
#include "server/session.h"

namespace brl::customer {

CartLeft GoneAs(const repo::Registry& reg, std::string_view number) {
  return reg.Orders->SweptAsIdle(number) ? CartLeft::Idle : CartLeft::Removed;
}

SessionCart CheckCart(const server::Deps& d, repo::Registry& reg, http::Request& r) {
  std::string number = d.SessionManager->GetString(r, kOrderNumberKey);
  if (number.empty()) return {};
  auto o = reg.Orders->GetOrder(number);
  if (o && o->Completed == models::StatusOpenCart) return {std::move(*o), CartLeft::No};
  d.SessionManager->Remove(r, kOrderNumberKey);
  // Only a not-found error shows that the row is gone; another read error tells nothing of the
  // cart's fate, so left stays No.
  if (!o) return {std::nullopt, IsNotFound(o.error()) ? GoneAs(reg, number) : CartLeft::No};
  return {std::nullopt, o->Completed == models::StatusFavourite ? CartLeft::Saved : CartLeft::Sent};
}

std::optional<models::OrderData> CheckedCart(const server::Deps& d, repo::Registry& reg, http::Request& r) {
  return CheckCart(d, reg, r).cart;
}

std::optional<models::Settings> SettingsOrNone(const repo::Registry& reg) {
  auto s = reg.Settings->Get();
  if (!s) return std::nullopt;
  return *s;
}

std::string RecallCode(std::string_view number) {
  // Characters, as the recall's SUBSTR counts them: UTF-8 continuation bytes are no character.
  size_t at = number.size();
  // For "AB12é9" the second byte of "é" is stepped over uncounted and the result is "12é9", five
  // bytes. A number of fewer than 4 characters comes back whole.
  for (int chars = 0; at > 0 && chars < 4;) {
    --at;
    if ((static_cast<unsigned char>(number[at]) & 0xC0) != 0x80) ++chars;
  }
  return std::string(number.substr(at));
}

void EndFlow(http::ResponseWriter& w, http::Request& r, std::string_view to) {
  if (r.header.Get("HX-Request") == "true") {
    server::HxRedirect(w, to);
    return;
  }
  http::Redirect(w, r, to, 302);
}

namespace {

// Marks that reorder text when shown: a name holding them would display as
// another name, and they would name order folders and ZIP entries.
bool BidiControl(uint32_t cp) {
  return cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The numbers a session keeps: enough for a day at a tablet.
constexpr size_t kOwnCartsKept = 50;

}  // namespace

bool ValidOrderName(std::string_view s) {
  size_t chars = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (++chars > kMaxOrderNameChars) return false;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    }
    // The first byte gives the length. 0x80 to 0xC1 get 0 and are refused: they are continuation
    // bytes, or starts that only an overlong form could have.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > s.size()) return false;
    // Keeps the first byte's value bits: the mask is 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. The euro sign, E2 82 AC, goes 0x02, 0x82, 0x20AC.
    uint32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, values past U+10FFFF and surrogates, which a correct length and
    // correct continuation bytes do not rule out.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (cp >= 0x80 && cp <= 0x9F) return false;  // C1 controls
    if (BidiControl(cp)) return false;
    i += len;
  }
  return true;
}

void RememberCart(const server::Deps& d, http::Request& r, const std::string& number) {
  // The newline separates the stored numbers, so one holding it would read back as two.
  if (number.empty() || number.find('\n') != std::string::npos) return;
  auto kept = str::Split(d.SessionManager->GetString(r, kOwnCartsKey), "\n");
  std::erase_if(kept, [&](const std::string& n) { return n.empty() || n == number; });
  kept.push_back(number);
  // A number named again was moved to the end above, so the ones dropped here are those named
  // longest ago.
  if (kept.size() > kOwnCartsKept) kept.erase(kept.begin(), kept.end() - kOwnCartsKept);
  d.SessionManager->Put(r, std::string(kOwnCartsKey), str::Join(kept, "\n"));
}

bool OwnCart(const server::Deps& d, const http::Request& r, std::string_view number) {
  if (number.empty()) return false;
  for (const auto& n : str::Split(d.SessionManager->GetString(r, kOwnCartsKey), "\n"))
    if (n == number) return true;
  return false;
}

bool GuessLimiter::NumberMissed(const std::string& host) {
  std::lock_guard lock(mu_);
  if (byHost_.Count(host) >= perAddress_) return false;
  byHost_.Add(host);
  return true;
}

std::optional<GuessLimiter::Place> GuessLimiter::BeginRecall(const std::string& host) {
  std::lock_guard lock(mu_);
  if (byHost_.Count(host) >= perAddress_) return std::nullopt;
  auto now = std::chrono::steady_clock::now();
  // The window opens with a counted try, not on the clock's minute. When all its places were given
  // back, the next try opens a new one.
  if (windowFailures_ == 0 || now - windowStart_ >= std::chrono::minutes(1)) {
    windowStart_ = now;
    windowFailures_ = 0;
    warned_ = false;
  }
  // Past the shared budget only addresses that failed in the window wait: a
  // few devices cannot shut out every other customer.
  if (windowFailures_ >= all_) {
    if (!warned_) {
      warned_ = true;
      logging::L().Warn(
          "too many failed cart recalls from all addresses; addresses that failed wait for the rest of the minute",
          {{"failures", static_cast<int64_t>(windowFailures_)}, {"last_addr", host}});
    }
    // With all_ at 3 and one failure each from A, B and C, A is refused here while D passes. D's
    // try is counted too, so if it fails D's next one is refused.
    if (byHost_.Count(host) > 0) return std::nullopt;
  }
  byHost_.Add(host);
  ++windowFailures_;
  return Place{windowStart_};
}

void GuessLimiter::Recalled(const std::string& host, const Place& p) {
  std::lock_guard lock(mu_);
  byHost_.RemoveNewest(host);
  // The count of an earlier window is already cleared; taking this place off the present one would
  // erase somebody else's failure.
  if (p.window == windowStart_ && windowFailures_ > 0) --windowFailures_;
}

// Limits already set are kept, and copies of the result share the same counters through the
// pointers. A negative setting becomes 0, since the cast would make it a huge limit; 0 per address
// refuses every try.
CustomerOptions SharedLimits(CustomerOptions opt) {
  if (!opt.Guesses)
    opt.Guesses = std::make_shared<GuessLimiter>(static_cast<size_t>(std::max(0, opt.RecallFailuresPerMinute)),
                                                 static_cast<size_t>(std::max(0, opt.AllRecallFailuresPerMinute)));
  if (!opt.NewCarts) opt.NewCarts = std::make_shared<PerMinute>();
  if (!opt.NewCartsHourly) opt.NewCartsHourly = std::make_shared<PerHour>();
  return opt;
}

}  // namespace brl::customer
