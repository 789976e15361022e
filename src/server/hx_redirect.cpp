/*
 * Answers with a redirect header, set before the status is written.
 */
#include "server/hx_redirect.h"

#include <string>

namespace brl::server {

void HxRedirect(http::ResponseWriter& w, std::string_view to) {
  w.Header().Set("HX-Redirect", std::string(to));
  w.WriteHeader(200);
}

}  // namespace brl::server
