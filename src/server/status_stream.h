#pragma once
// "/status-stream": the live system status as server-sent events, one
// "data: %s\n\n" message per published status.
#include <memory>

#include "http/handler.h"
#include "server/deps.h"

namespace brl::server {

// GET "/status-stream".
http::Handler SystemStatusStream(Deps d);

// Sends the streams' queued statuses on a thread of its own: the instance
// behind SystemStatusStream, which the App makes and installs.
class StreamPump;
std::shared_ptr<StreamPump> NewStreamPump();
void InstallStreamPump(std::shared_ptr<StreamPump> pump);

}  // namespace brl::server
