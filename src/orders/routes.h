#pragma once
// The staff's order workflow, mounted at "/orders".
#include <memory>

#include "http/handler.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::orders {

http::Handler OrderRoutes(std::shared_ptr<const server::Templates> t, server::Deps d);

// GET /orders/open-carts/export: every open cart's photos as one ZIP.
http::Handler HandleExportOpenCarts(server::Deps d);

}  // namespace brl::orders
