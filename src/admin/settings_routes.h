#pragma once
// The "/settings" group: the settings page, its actions and uploads, and the
// pricing tables, tiers and collage products.
#include <memory>

#include "http/handler.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::admin {

http::Handler SettingsRoutes(std::shared_ptr<const server::Templates> t, server::Deps d);

}  // namespace brl::admin
