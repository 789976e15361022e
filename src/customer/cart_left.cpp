/*
 * Finds out what became of a cart and tells the customer. LeftOf maps the order row, or its
 * absence, to a CartLeft, and WordsFor turns that into a title and a text. The notice and the
 * plain 409 answer both take their words from there, so they agree.
 */
#include "customer/cart_left.h"

#include "templates/components/icons.h"
#include "templates/page_names.h"

namespace brl::customer {

using namespace tpl::page_names;

namespace {

// The views point at string literals, so they outlive the call that returns them.
struct Words {
  std::string_view title, text;
};

Words WordsFor(CartLeft left) {
  if (left == CartLeft::Sent)
    return {"This cart has been sent to the orders",
            "It can no longer be changed on this tablet. Please speak to a member of staff about it."};
  if (left == CartLeft::Saved)
    return {"This cart has been saved for later", "Enter its code under View Saved to carry on with it."};
  if (left == CartLeft::Idle)
    return {"This cart is no longer open",
            "It was closed because it stayed empty and unused for a while. You can start a new cart."};
  // Removed ends here, but No would get these words too: ask only for a cart that has left.
  return {"This cart is no longer open", "A member of staff has removed it. You can start a new cart."};
}

}  // namespace

CartLeft LeftOf(repo::Registry& reg, std::string_view number) {
  auto o = reg.Orders->GetOrder(number);
  // A read that failed for another reason counts as No, so the customer is not told of a loss
  // nobody has established.
  if (!o) return IsNotFound(o.error()) ? GoneAs(reg, number) : CartLeft::No;
  if (o->Completed == models::StatusOpenCart) return CartLeft::No;
  return o->Completed == models::StatusFavourite ? CartLeft::Saved : CartLeft::Sent;
}

void AnswerCartLeft(const server::Templates& t, http::ResponseWriter& w, http::Request& r, CartLeft left) {
  if (r.header.Get("HX-Request") != "true") return http::Error(w, std::string(WordsFor(left).title), 409);
  // Whatever element the request named as its target, these two headers make htmx replace the
  // whole cart, its outer element included. The notice carries the same id, so a later swap still
  // finds it.
  w.Header().Set("HX-Retarget", "#cart-container");
  w.Header().Set("HX-Reswap", "outerHTML");
  t.RenderTempl(w, r, CartLeftNotice(left));
}

tpl::Component CartLeftNotice(CartLeft left) {
  // Captured by value, because the component runs after this function has returned.
  return [left](Html& h) {
    auto [title, text] = WordsFor(left);
    h << "<div class=\"cart-container\" id=\"cart-container\"><div class=\"cart-empty-container cart-left-notice\" "
         "role=\"status\"><h1 class=\"cart-empty-title\">"_h
      << title
      << "</h1><p class=\"cart-left-text\" style=\"font-size:18px;color:#374151;max-width:600px;"
         "text-align:center;line-height:1.5;margin:0 20px 28px;\">"_h
      << text
      << "</p><div class=\"cart-empty-buttons\">"_h
      // The tablet's own button classes: tablet pages load no utility sheet.
      << "<a href=\"/gallery\" class=\"footer-btn btn-blue-primary cart-left-new\">"_h << c::GetIcon("gallery")
      << "<span>Start a New Cart</span></a>"_h
      << "</div></div></div>"_h;
  };
}

}  // namespace brl::customer
