#pragma once
// The one route table: every feature's group of routes is mounted here, so
// this file's source is the index of every address the program answers.
#include "customer/routes.h"
#include "server/router.h"

namespace brl::app {

// The open groups ("/gallery", "/cart") and the signed-in ones, each in the
// place the router holds for it behind the sign-in gate. The cart and the
// favourites share one set of the customer limits.
server::RouteMounts AppRoutes(customer::CustomerOptions shop = {});

}  // namespace brl::app
