#pragma once
// The route groups "/events" (the event lifecycle, the dashboard, past
// events, the folder monitor, bulk folders) and "/analytics".
#include <memory>

#include "http/handler.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::events {

// The group mounted at "/events".
http::Handler EventRoutes(std::shared_ptr<const server::Templates> t, server::Deps d);
// The group mounted at "/analytics".
http::Handler AnalyticsRoutes(std::shared_ptr<const server::Templates> t, server::Deps d);

}  // namespace brl::events
