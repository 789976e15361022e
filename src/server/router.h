#pragma once
// The one HTTP handler of the program: global middleware, file routes, the
// open routes and the group of signed-in routes.
#include <functional>
#include <memory>
#include <utility>

#include "http/files.h"
#include "http/handler.h"
#include "http/router.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::server {

// The signed-in groups and pages that other modules add; the router holds
// their places behind the sign-in gate until they are mounted there.
inline constexpr const char* kSignedInMounts[] = {"/events",  "/imports",    "/settings", "/orders",
                                                  "/reports", "/favourites", "/users",    "/analytics"};
inline constexpr std::pair<const char*, const char*> kSignedInPages[] = {{"GET", "/troubleshooting"},
                                                                         {"GET", "/whatsnew"},
                                                                         {"GET", "/logs"},
                                                                         {"GET", "/logs/download"},
                                                                         {"POST", "/update-app"}};

// Route groups added by their own modules: open ones ("/gallery", "/cart")
// beside the sign-in routes, the others inside the signed-in group (behind
// the sign-in gate), where they replace the places held for them.
struct RouteMounts {
  std::function<void(http::Router& open, std::shared_ptr<const Templates>, const Deps&)> open;
  std::function<void(http::Router& signedIn, std::shared_ptr<const Templates>, const Deps&)> signedIn;
};

// Builds the handler; also starts the image worker pool. staticFiles is the
// embedded tree below "static" (served at "/static/*").
http::Handler Router(std::shared_ptr<const Templates> t, std::shared_ptr<http::FileSystem> staticFiles, Deps d,
                     RouteMounts mounts = {});

// "/additional_static/*" below the imported-images folder, answered only
// while an event is active.
http::Handler ActiveEventFiles(Deps d, std::shared_ptr<http::FileSystem> images);

}  // namespace brl::server
