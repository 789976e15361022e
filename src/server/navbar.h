#pragma once
// "/api/navbar": the customer header, fetched by the tablet pages.
#include <memory>

#include "http/handler.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::server {

// GET "/api/navbar": the customer header for the path and the session's cart.
http::Handler Navbar(std::shared_ptr<const Templates> t, Deps d);

}  // namespace brl::server
