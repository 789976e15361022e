#pragma once
// The answer of a route whose step failed, chosen by the error's kind.
#include <string_view>

#include "common/error.h"
#include "http/handler.h"

namespace brl::server {

// An id or number the program does not have (kind NotFound): 404 in plain
// words, never the database's. Any other failure: 500 with its message.
void RouteError(http::ResponseWriter& w, const Error& e);
// The same, with the words the route names for what it did not find.
void RouteError(http::ResponseWriter& w, const Error& e, std::string_view notFound);

// Why a lookup found nothing, where words name what was not found
// ("Event not found: " and this).
inline constexpr std::string_view kNotFoundCause = "it may have been deleted, or the link is out of date";
// What is said where no words name it.
inline constexpr std::string_view kNotFoundAnswer = "Not found: it may have been deleted, or the link is out of date";

}  // namespace brl::server
