#pragma once
// The htmx redirect answer.
#include <string_view>

#include "http/handler.h"

namespace brl::server {

// 200 with "HX-Redirect" and no body: htmx loads that address as a whole page.
void HxRedirect(http::ResponseWriter& w, std::string_view to);

}  // namespace brl::server
