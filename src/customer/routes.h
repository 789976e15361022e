#pragma once
// The customers' route groups: the gallery, the cart and the favourites.
#include <cstdint>
#include <functional>
#include <memory>

#include "http/handler.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::customer {

struct CustomerOptions {
  // The clock of new cart numbers and collage keys (Unix milliseconds); the
  // system clock when empty.
  std::function<int64_t()> NowMillis;
  // Failed recalls one address may make in a minute before it is refused (429).
  int RecallFailuresPerMinute = 10;
};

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
