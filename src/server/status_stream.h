#pragma once
// "/status-stream": the live system status as server-sent events, one
// "data: %s\n\n" message per published status.
#include "http/handler.h"
#include "server/deps.h"

namespace brl::server {

// GET "/status-stream".
http::Handler SystemStatusStream(Deps d);

}  // namespace brl::server
