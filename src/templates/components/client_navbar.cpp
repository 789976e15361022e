/*
 * Renders the tablet header as htmx markup: an outer element that reloads itself, and inside it
 * the back arrow, an optional folder search and the buttons on the right. NavbarInner picks these
 * from two inputs, whether CurrentPath is the cart and what the active event allows, and then
 * appends both recall dialogs, hidden. The two Script helpers supply the click actions of the cart
 * page's buttons. Opening, closing and submitting the dialogs is left to browser functions and
 * events that the markup refers to by name.
 */
#include "templates/components/client_navbar.h"

#include "common/uri_escape.h"
#include "templates/components/buttons.h"

namespace brl::tpl::components {

namespace {

// The dialogs sit in the page from the start, so display: none keeps them out of sight; the two
// centring rules take effect once a script switches display to flex.
constexpr std::string_view kOverlayStyle =
    "display: none; z-index: 2000; align-items: center; justify-content: center;";
constexpr std::string_view kButtonRowStyle = "display: flex; justify-content: flex-end; gap: 10px; margin-top: 20px;";

}  // namespace

// The wrapper forwards to a global showRecallModal, so a page with this button has to load a
// script that defines it.
Script ShowRecallModal() {
  return Script{"__brl_showRecallModal", "function __brl_showRecallModal(){showRecallModal();}"_h,
                "__brl_showRecallModal()"};
}

// Fetches the product list and puts it inside #modal-container, which the page must contain; the
// overlay arrives as part of the answer.
Script OpenCollagePicker() {
  return Script{
      "__brl_openCollagePicker",
      "function __brl_openCollagePicker(){htmx.ajax('GET','/cart/collage/pick',{target:'#modal-container',swap:'innerHTML'});}"_h,
      "__brl_openCollagePicker()"};
}

// With no hx-target, htmx swaps the answer into this div itself, so /api/navbar has to answer with
// what NavbarInner writes; sending the outer div again would nest one header in another. The 50 ms
// delay restarts with each navbar-update, so a burst of events ends in one request.
Component ClientNavbar(ClientNavbarProps props) {
  return [props = std::move(props)](Html& h) {
    h << R"~(<div class="main-header" hx-get="/api/navbar" hx-trigger="navbar-update from:body delay:50ms">)~"_h
      << NavbarInner(props) << "</div>"_h;
  };
}

Component NavbarInner(ClientNavbarProps p) {
  return [p = std::move(p)](Html& h) {
    const bool onCart = p.CurrentPath == "/cart";
    // From the cart the arrow leads to the gallery's top, whatever ParentPath holds. Elsewhere the
    // path is escaped because a folder name containing & or # would otherwise cut the query short.
    const std::string back = onCart ? std::string("/gallery") : "/gallery?path=" + uri::QueryValueEscape(p.ParentPath);
    h << R"~(<div class="header-content"><div class="header-left"><div id="back-button"><a)~"_h << attr("hx-get", back)
      << R"~( hx-target="#client-content" hx-push-url="true" hx-indicator="#loading-spinner" class="back-button fast-trigger">)~"_h
      << R"~(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="10"/><polyline points="12 8 8 12 12 16"/><line x1="16" y1="12" x2="8" y2="12"/></svg>)~"_h
      << "</a></div></div>"_h;

    // The input's name makes htmx send its text as q beside the path in the address. A request
    // leaves 500 ms after the last key that changed the text, so arrow keys alone send nothing.
    if (p.Event && p.Event->Search && !onCart) {
      h << R"~(<div class="header-center flex items-center" id="search-bar"><input type="text" name="q" placeholder="Search Folders" class="search-input fast-trigger")~"_h
        << attr("hx-get", "/gallery/search?path=" + uri::QueryValueEscape(p.CurrentPath))
        << R"~( hx-trigger="keyup changed delay:500ms" hx-target="#gallery-results" hx-swap="innerHTML" hx-indicator="#loading-spinner"></div>)~"_h;
    }

    h << R"~(<div class="header-right">)~"_h;
    // No active event counts as not enabled here, so the label below then speaks of favourites.
    // With CartCount 3 it reads "View Cart [ 3 ]" or "View Favourites [ 3 ]".
    const bool cartEnabled = p.Event && !p.Event->DisableCart;
    if (onCart) {
      h << R"~(<div class="flex flex-row items-center gap-2")~"_h << attr("style", style("margin-right: 1em;"))
        << ">"_h;
      if (!p.Event || !p.Event->DisableCart)
        h << Button(
            {.Base = {.Text = "Add a Collage", .Class = "cart-button fast-trigger", .OnClick = OpenCollagePicker()}});
      h << Button({.Base = {.Text = "View Saved", .Class = "cart-button fast-trigger", .OnClick = ShowRecallModal()}})
        << "</div>"_h;
    } else {
      std::string label = (cartEnabled ? "View Cart [ " : "View Favourites [ ") + std::to_string(p.CartCount) + " ]";
      h << HxButton({.Base = {.Id = "cart-count", .Text = label, .Class = "cart-button fast-trigger"},
                     .Method = "GET",
                     .URL = "/cart",
                     .Target = "#client-content",
                     .Swap = "innerHTML",
                     .Indicator = "#loading-spinner",
                     .PushURL = "true"});
    }
    // The dialogs follow the closed header-content div but still belong to the inner markup, so a
    // navbar refresh replaces them too: an open dialog comes back hidden and its typed digits are
    // gone.
    h << "</div></div>"_h << RecallOrderModal() << recallerrorModal("");
  };
}

Component RecallOrderModal() {
  return [](Html& h) {
    h << R"~(<div id="recallModal" class="modal-overlay")~"_h << attr("style", style(kOverlayStyle))
      << R"~(><div class="name-modal-content"><h3)~"_h << attr("style", style("margin-top: 0;"))
      << ">Recall Saved Order</h3><p>Please enter the last 4 digits of your saved order number:</p>"_h
      << R"~(<input type="text" id="recallOrderInput" maxlength="4")~"_h
      << attr(
             "style",
             style(
                 "width: 100%; margin-bottom: 10px; box-sizing: border-box; padding: 12px; border: 1px solid #ddd; border-radius: 8px; font-size: 18px; text-align: center; letter-spacing: 4px;"))
      << R"~( placeholder="0000"><div id="recallError")~"_h
      << attr("style", style("color: #ef4444; font-size: 14px; margin-bottom: 20px; display: none;"))
      << ">Please enter exactly 4 digits.</div><div"_h << attr("style", style(kButtonRowStyle))
      << R"~(><button class="modal-btn btn-teal fast-trigger" onclick="closeRecallModal()">Cancel</button> <button class="modal-btn btn-blue fast-trigger" onclick="submitRecallOrder()">Recall Order</button></div></div></div>)~"_h;
  };
}

// NavbarInner passes an empty message, which leaves the paragraph in place under its id. The Close
// button does not hide the dialog itself; it fires closeRecallErrorModal on the body, and a
// listener there has to act on it.
Component recallerrorModal(std::string message) {
  return [message = std::move(message)](Html& h) {
    h << R"~(<div id="recallErrorModal" class="modal-overlay")~"_h << attr("style", style(kOverlayStyle))
      << R"~(><div class="name-modal-content"><h3)~"_h << attr("style", style("margin-top: 0;"))
      << R"~(>Error Recalling Order</h3><p id="recallErrorMessage">)~"_h << message << "</p><div"_h
      << attr("style", style(kButtonRowStyle))
      << R"~(><button class="modal-btn btn-blue" onclick="htmx.trigger(document.body, 'closeRecallErrorModal')">Close</button></div></div></div>)~"_h;
  };
}

}  // namespace brl::tpl::components
