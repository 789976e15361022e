#pragma once
// The one HTTP handler of the program: global middleware, file routes, the
// open routes and the group of signed-in routes.
#include <memory>

#include "http/files.h"
#include "http/handler.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::server {

// Builds the handler; also starts the image worker pool. staticFiles is the
// embedded tree below "static" (served at "/static/*").
http::Handler Router(std::shared_ptr<const Templates> t, std::shared_ptr<http::FileSystem> staticFiles, Deps d);

// "/additional_static/*" below the imported-images folder, answered only
// while an event is active.
http::Handler ActiveEventFiles(Deps d, std::shared_ptr<http::FileSystem> images);

}  // namespace brl::server
