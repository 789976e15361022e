#pragma once
// The live system status: "/system-status" as JSON, and the figures the
// status stream (status_stream.h) sends.
#include "http/handler.h"
#include "models/status.h"
#include "server/deps.h"

namespace brl::server {

// GET "/system-status".
http::Handler GetSystemStatus(Deps d);

// The status as "/system-status" and a stream's first message send it:
// the tracker's figures, the monitor's state, fresh counts, "Ready".
models::GlobalSystemStatus CurrentSystemStatus(const Deps& d);
// A later stream message: the published figures (the tracker's current ones
// for a status that carries none) with the monitor's state, fresh counts and
// "Processing".
models::GlobalSystemStatus StreamStatusFrom(const Deps& d, const models::GlobalSystemStatus& published);

}  // namespace brl::server
