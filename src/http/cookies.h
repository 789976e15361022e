#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.h"

namespace brl::http {

class ResponseWriter;

enum class SameSite { Default, Lax, Strict, None };

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  std::optional<std::chrono::system_clock::time_point> expires;
  // 0: no Max-Age attribute; below 0: "Max-Age=0" (delete now); above 0: seconds.
  int max_age = 0;
  bool secure = false;
  bool http_only = false;
  SameSite same_site = SameSite::Default;

  // The "Set-Cookie" value; "" when the name is not a valid token. Bytes not
  // allowed in a cookie value are dropped; values with a space or comma are quoted.
  std::string String() const;
};

// The cookies of the "Cookie" headers, in order; malformed pairs are skipped.
// With a non-empty filter only cookies of that name.
std::vector<Cookie> ReadCookies(const Headers& h, std::string_view filter = {});
// Adds a "Set-Cookie" header (nothing for an invalid name).
void SetCookie(ResponseWriter& w, const Cookie& c);

}  // namespace brl::http
