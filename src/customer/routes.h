#pragma once
// The customers' route groups: the gallery, the cart and the favourites.
#include <cstdint>
#include <functional>
#include <memory>

#include "customer/limits.h"
#include "http/handler.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::customer {

class GuessLimiter;
class PerMinute;
class PerHour;

struct CustomerOptions {
  // The clock of new cart numbers, collage keys and the idle sweep (Unix
  // milliseconds); the system clock when empty.
  std::function<int64_t()> NowMillis;
  // The bounds of limits.h, smaller in tests.
  int RecallFailuresPerMinute = limits::kRecallFailuresPerMinute;
  int AllRecallFailuresPerMinute = limits::kAllRecallFailuresPerMinute;
  int NewCartsPerMinute = limits::kNewCartsPerMinute;
  int NewCartsPerHour = limits::kNewCartsPerHour;
  int64_t OpenCartsPerAddress = limits::kOpenCartsPerAddress;
  int64_t MaxOpenCarts = limits::kMaxOpenCarts;
  int64_t NewAddressReserve = limits::kNewAddressReserve;
  // The counts the cart and favourites groups share; made from the numbers
  // above by SharedLimits, or by each group for itself when empty.
  std::shared_ptr<GuessLimiter> Guesses;
  std::shared_ptr<PerMinute> NewCarts;
  std::shared_ptr<PerHour> NewCartsHourly;
};

// opt with the counts filled, for mounting the cart and favourites groups
// over the same limits.
CustomerOptions SharedLimits(CustomerOptions opt);

// "/gallery": the folders and photos of the active event.
http::Handler GalleryRoutes(std::shared_ptr<const server::Templates> t, server::Deps d);
// "/cart": the tablet's cart.
http::Handler CartRoutes(std::shared_ptr<const server::Templates> t, server::Deps d, CustomerOptions opt = {});
// "/favourites": save and recall for the tablets, the rest for signed-in staff.
http::Handler FavouritesRoutes(std::shared_ptr<const server::Templates> t, server::Deps d, CustomerOptions opt = {});
// The two export actions, which the orders group answers under its own addresses too.
http::Handler HandleExportFavourites(std::shared_ptr<const server::Templates> t, server::Deps d);
http::Handler HandleExportAllFavourites(std::shared_ptr<const server::Templates> t, server::Deps d);

}  // namespace brl::customer
