#include "customer/cart_common.h"

#include "server/broadcast.h"
#include "server/session.h"
#include "server/utils.h"

namespace brl::customer {

std::shared_ptr<repo::Registry> RegistryOf(const server::Deps& d) {
  if (d.Registry && d.Registry->Orders && d.Registry->Events && d.Registry->Settings && d.Registry->Collages &&
      d.Registry->Favourites)
    return d.Registry;
  return std::make_shared<repo::Registry>(repo::NewRegistry(d.DB));
}

std::optional<models::OrderData> CheckedCart(const server::Deps& d, repo::Registry& reg, http::Request& r) {
  std::string number = d.SessionManager->GetString(r, kOrderNumberKey);
  if (number.empty()) return std::nullopt;
  auto o = reg.Orders->GetOrder(number);
  if (!o || o->Completed != models::StatusOpenCart) {
    d.SessionManager->Remove(r, kOrderNumberKey);
    return std::nullopt;
  }
  return *o;
}

void EndFlow(http::ResponseWriter& w, http::Request& r, std::string_view to) {
  if (r.header.Get("HX-Request") == "true") {
    server::HxRedirect(w, to);
    return;
  }
  http::Redirect(w, r, to, 302);
}

bool ValidOrderName(std::string_view s) {
  if (s.size() > 100) return false;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > s.size()) return false;
    uint32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (cp >= 0x80 && cp <= 0x9F) return false;  // C1 controls
    i += len;
  }
  return true;
}

}  // namespace brl::customer
