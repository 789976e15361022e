#pragma once
// How the administration handlers read numbers from paths and forms: text
// that is not a decimal number (or not a finite one) reads as 0.
#include <cstdint>
#include <string_view>

#include "common/strings.h"
#include "http/request.h"
#include "http/response.h"
#include "server/hx_redirect.h"

namespace brl::admin {

inline int64_t IntOrZero(std::string_view s) { return str::ParseInt(s).value_or(0); }
inline double PriceOrZero(std::string_view s) { return str::ParseFloat(s).value_or(0); }

inline int64_t ParamInt(const http::Request& r, std::string_view name) { return IntOrZero(r.Param(name)); }

// Parses the form; false after answering 400 "Invalid form" when it cannot be read.
inline bool FormOk(http::ResponseWriter& w, http::Request& r) {
  if (r.ParseForm()) return true;
  http::Error(w, "Invalid form", 400);
  return false;
}

using server::HxRedirect;

}  // namespace brl::admin
