#pragma once
// The route groups "/events" (the event lifecycle, the dashboard, past
// events, the folder monitor, bulk folders) and "/analytics".
#include <functional>
#include <memory>
#include <string>

#include "http/handler.h"
#include "server/deps.h"
#include "server/lan_address.h"
#include "server/render.h"

namespace brl::events {

// The group mounted at "/events"; lanAddress gives the address the tablets
// reach this computer at ("127.0.0.1" or "" when it has none).
http::Handler EventRoutes(std::shared_ptr<const server::Templates> t, server::Deps d,
                          std::function<std::string()> lanAddress = server::GetLocalIP);
// The group mounted at "/analytics".
http::Handler AnalyticsRoutes(std::shared_ptr<const server::Templates> t, server::Deps d);

}  // namespace brl::events
