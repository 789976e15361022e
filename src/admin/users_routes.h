#pragma once
// The "/users" group: the staff accounts, for administrators only.
#include <memory>

#include "http/handler.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::admin {

http::Handler UsersRoutes(std::shared_ptr<const server::Templates> t, server::Deps d);

}  // namespace brl::admin
