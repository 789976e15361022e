#pragma once
// What the cart and favourites routes share: the session's cart, the
// status poke, the answers that end a flow.
#include <optional>
#include <string>
#include <string_view>

#include "http/handler.h"
#include "models/order.h"
#include "repo/registry.h"
#include "server/broadcast.h"
#include "server/deps.h"

namespace brl::customer {

inline constexpr std::string_view kOrderNumberKey = "order_number";
inline constexpr std::string_view kOrderNameKey = "order_name";

// The registry of d, or one built over its database.
std::shared_ptr<repo::Registry> RegistryOf(const server::Deps& d);
// The session's cart when its row is still an open cart; otherwise the
// number is forgotten and there is no cart.
std::optional<models::OrderData> CheckedCart(const server::Deps& d, repo::Registry& reg, http::Request& r);
using server::StatusPoke;
// 200 with "HX-Redirect" to an htmx request, 302 otherwise.
void EndFlow(http::ResponseWriter& w, http::Request& r, std::string_view to);
// A name customers type: valid UTF-8, at most 100 bytes, no control characters.
bool ValidOrderName(std::string_view name);

}  // namespace brl::customer
