/*
 * Answers a failed step: 404 with the given or default words for not-found errors, otherwise 500.
 */
#include "server/route_error.h"

namespace brl::server {

void RouteError(http::ResponseWriter& w, const Error& e) { RouteError(w, e, kNotFoundAnswer); }

void RouteError(http::ResponseWriter& w, const Error& e, std::string_view notFound) {
  if (IsNotFound(e)) return http::Error(w, notFound, 404);
  http::Error(w, e.message(), 500);
}

}  // namespace brl::server
