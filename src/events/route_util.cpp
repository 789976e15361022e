#include "events/route_util.h"

#include <charconv>

#include "models/settings.h"

namespace brl::events {

std::optional<int64_t> ParseID(std::string_view s) {
  int64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

bool IsAdmin(const http::Request& r) {
  const std::string role = r.ctx.String("role");
  if (!role.empty()) return role == models::kRoleAdmin;
  return r.ctx.Bool("is_admin");
}

}  // namespace brl::events
