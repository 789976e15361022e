#pragma once
#include <functional>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace brl::http {

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

// Wraps h in the middleware, the first one outermost.
Handler Chain(const std::vector<Middleware>& mws, Handler h);

// Serves h with the prefix removed from path (and raw_path, and the route
// path); requests whose path does not start with the prefix get 404.
Handler StripPrefix(std::string prefix, Handler h);

}  // namespace brl::http
