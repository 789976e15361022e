#pragma once
// What the cart and favourites routes share: the session's cart, the
// numbers a session may name, the limits on guessing, the status poke, the
// answers that end a flow.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/handler.h"
#include "models/order.h"
#include "repo/registry.h"
#include "server/broadcast.h"
#include "server/deps.h"
#include "server/recent_events.h"

namespace brl::customer {

inline constexpr std::string_view kOrderNumberKey = "order_number";
inline constexpr std::string_view kOrderNameKey = "order_name";
// The recall code of the cart this session saved for later, until the
// gallery's notice has shown it.
inline constexpr std::string_view kSavedCodeKey = "saved_code";
// The numbers this session started or recalled, one a line, newest last.
inline constexpr std::string_view kOwnCartsKey = "own_carts";
// A name is counted in characters, as the tablet's prompt counts it.
inline constexpr size_t kMaxOrderNameChars = 100;

// What became of a cart the session held that is no open cart any more.
enum class CartLeft {
  No,       // the session held no cart, or still holds an open one
  Sent,     // sent to the orders (by staff, or completed)
  Saved,    // saved for later
  Removed,  // deleted (by staff, or with the event's close)
  Idle,     // removed by the idle sweep: empty, and unused past the idle time
};
// What became of a cart whose row is gone.
CartLeft GoneAs(const repo::Registry& reg, std::string_view number);
struct SessionCart {
  std::optional<models::OrderData> cart;
  CartLeft left = CartLeft::No;
};
// The session's cart when its row is still an open cart; otherwise the
// number is forgotten, there is no cart, and left says why.
SessionCart CheckCart(const server::Deps& d, repo::Registry& reg, http::Request& r);
std::optional<models::OrderData> CheckedCart(const server::Deps& d, repo::Registry& reg, http::Request& r);
// The settings row, or none when it cannot be read (the tablets then show their defaults).
std::optional<models::Settings> SettingsOrNone(const repo::Registry& reg);
// The code a favourite is recalled by: the last 4 characters of its number.
std::string RecallCode(std::string_view number);
using server::StatusPoke;
// 200 with "HX-Redirect" to an htmx request, 302 otherwise.
void EndFlow(http::ResponseWriter& w, http::Request& r, std::string_view to);
// A name customers type: valid UTF-8, at most 100 characters, no control
// characters and no bidirectional controls (names become folder and file names).
bool ValidOrderName(std::string_view name);

// The session started or recalled number: it may name it again.
void RememberCart(const server::Deps& d, http::Request& r, const std::string& number);
bool OwnCart(const server::Deps& d, const http::Request& r, std::string_view number);

// Events per key in the last minute (a sliding minute).
class PerMinute : public server::RecentEvents {
 public:
  PerMinute() : RecentEvents(std::chrono::minutes(1)) {}
};

// Events per key in the last hour.
class PerHour : public server::RecentEvents {
 public:
  PerHour() : RecentEvents(std::chrono::hours(1)) {}
};

// Failed tries at a cart number or a recall code. An address past its own
// limit (numbers and codes together) is refused. Failed recall codes of all
// addresses together have a limit too: past it, for the rest of that minute,
// an address with a failure of its own in the window is refused, so many
// addresses get one try each and a customer's first try still goes through.
// Numbers never count toward it: a number a session did not start opens
// nothing, and a web page could make any browser ask for one.
class GuessLimiter {
 public:
  GuessLimiter(size_t perAddress, size_t allAddresses) : perAddress_(perAddress), all_(allAddresses) {}
  // A cart number host's session did not start: counts toward host's limit.
  // False, and nothing counted, when host is past its limit already.
  bool NumberMissed(const std::string& host);
  // Takes the place of one recall-code try before the code is looked up:
  // counted as failed from now, toward host's limit and then the shared one.
  // None, and nothing counted, when host is past its own limit (asked first)
  // or, past the shared one, host failed in the window.
  struct Place {
    std::chrono::steady_clock::time_point window;
  };
  std::optional<Place> BeginRecall(const std::string& host);
  // The try found its favourite: its place is given back.
  void Recalled(const std::string& host, const Place& p);

 private:
  const size_t perAddress_, all_;
  std::mutex mu_;  // guards all below, so that a check and its count are one step
  PerMinute byHost_;
  std::chrono::steady_clock::time_point windowStart_{};
  size_t windowFailures_ = 0;
  bool warned_ = false;
};

}  // namespace brl::customer
