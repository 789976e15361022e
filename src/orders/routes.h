#pragma once
// The staff's order workflow, mounted at "/orders".
#include <memory>

#include "http/handler.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::orders {

// The favourites page posts its exports to "/orders" too; the route table
// hands over the favourites group's own handlers, so both answer alike.
struct FavouriteExports {
  http::Handler One;  // POST /export-favourites/{number}
  http::Handler All;  // POST /export-all-favourites
};

http::Handler OrderRoutes(std::shared_ptr<const server::Templates> t, server::Deps d, FavouriteExports exports = {});

}  // namespace brl::orders
