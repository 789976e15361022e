#pragma once
// The customers' route groups: the gallery, the cart and the favourites.
#include <cstdint>
#include <functional>
#include <memory>

#include "http/handler.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::customer {

class GuessLimiter;
class PerMinute;

struct CustomerOptions {
  // The clock of new cart numbers and collage keys (Unix milliseconds); the
  // system clock when empty.
  std::function<int64_t()> NowMillis;
  // Failed recalls (and cart numbers a session did not start) one address
  // may make in a minute before it is refused (429).
  int RecallFailuresPerMinute = 10;
  // The same for all addresses together: past it every recall is refused
  // for the rest of that minute.
  int AllRecallFailuresPerMinute = 100;
  // New carts one address may start in a minute (429 beyond).
  int NewCartsPerMinute = 30;
  // Open carts the whole venue may hold at once (429 beyond); a busy day
  // holds a few hundred.
  int64_t MaxOpenCarts = 20000;
  // The counts the cart and favourites groups share; made from the numbers
  // above by SharedLimits, or by each group for itself when empty.
  std::shared_ptr<GuessLimiter> Guesses;
  std::shared_ptr<PerMinute> NewCarts;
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
