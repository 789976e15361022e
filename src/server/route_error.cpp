#include "server/route_error.h"

namespace brl::server {

void RouteError(http::ResponseWriter& w, const Error& e) {
  if (IsNotFound(e)) return http::Error(w, kNotFoundAnswer, 404);
  http::Error(w, e.message(), 500);
}

}  // namespace brl::server
