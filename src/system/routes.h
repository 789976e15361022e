#pragma once
// The signed-in system routes: "/logs", "/logs/download", "/whatsnew",
// "/troubleshooting" and POST "/update-app".
#include <memory>

#include "http/router.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::system {

void SystemRoutes(http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& d);

}  // namespace brl::system
