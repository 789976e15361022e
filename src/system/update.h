#pragma once
// POST "/update-app": downloads and applies the release the update status offers.
#include "http/handler.h"
#include "server/deps.h"

namespace brl::system {

// Answers 200 with a toast when there is nothing to update or the update
// failed; a successful update ends the process inside the call. One update
// runs at a time: a second request meanwhile fails at once.
http::Handler HandleUpdateApp(server::Deps d);

}  // namespace brl::system
