#pragma once
// The cart page once the session's cart left the tablet (sent to the orders,
// saved, removed): what became of it, in plain words, and a new cart.
#include <string_view>

#include "customer/cart_common.h"
#include "server/render.h"
#include "templates/html.h"

namespace brl::customer {

// The element "cart-container" telling left; a new cart starts at the gallery.
tpl::Component CartLeftNotice(CartLeft left);
// What became of the row of number now (No while it is an open cart).
CartLeft LeftOf(repo::Registry& reg, std::string_view number);
// A save or complete refused because the cart left: to htmx the notice in
// place of the cart (so no code is shown), otherwise 409 with its title.
void AnswerCartLeft(const server::Templates& t, http::ResponseWriter& w, http::Request& r, CartLeft left);

}  // namespace brl::customer
