#pragma once
// The bounds on what the tablets may start, hold and try, in one place. Each
// is charged to whoever causes the cost (an address, or a cart's own idle
// time); the venue-wide ones are the last line and refuse first those who
// already hold much or failed.
#include <chrono>
#include <cstdint>

namespace brl::customer::limits {

// New carts one address may start in a minute: a tablet starts one per customer.
inline constexpr int kNewCartsPerMinute = 30;
// ... and in an hour: a busy tablet serves a customer every few minutes, so
// this is several times that, while a flood of one address ends here.
inline constexpr int kNewCartsPerHour = 120;
// Open carts one address may hold at once: a tablet holds one, and a few
// shared devices (a phone hotspot, a router that hides its tablets) may stand
// behind one address.
inline constexpr int64_t kOpenCartsPerAddress = 8;
// Open carts the whole venue may hold; a busy day holds a few hundred. From
// half of it on, an address may hold fewer the nearer the bound, down to one.
inline constexpr int64_t kMaxOpenCarts = 20000;
// Past the venue's bound, carts that addresses holding none may still start,
// so a new customer is not refused for what others hold: more distinct
// addresses than a venue's network gives out. Beyond it everyone is refused.
inline constexpr int64_t kNewAddressReserve = 10000;
// An open cart without a line is removed once no write changed it for the
// tablets' idle time and a margin: services/empty_carts.h, where the staff's
// open carts list and count sweep too.
// Failed recalls (and cart numbers a session did not start) one address may
// make in a minute before it is told to wait (429).
inline constexpr int kRecallFailuresPerMinute = 10;
// The same for all addresses together; past it only addresses with failures
// of their own in the minute are told to wait.
inline constexpr int kAllRecallFailuresPerMinute = 100;

}  // namespace brl::customer::limits
