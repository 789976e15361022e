#pragma once
// The tablet pages' fixed header and its two recall dialogs.
#include <optional>
#include <string>

#include "templates/components/script.h"
#include "templates/html.h"

namespace brl::tpl::components {

// The two flags of the active event that shape the header. Converts from
// any event record with the fields Search and DisableCart, so an
// std::optional of the event record converts to std::optional<NavbarEvent>.
struct NavbarEvent {
  bool Search = false;
  bool DisableCart = false;

  NavbarEvent() = default;
  NavbarEvent(bool search, bool disableCart) : Search(search), DisableCart(disableCart) {}
  template <class E>
  requires requires(const E& e) {
    bool(e.Search);
    bool(e.DisableCart);
  }
  NavbarEvent(const E& e) : Search(e.Search), DisableCart(e.DisableCart) {}
};

struct ClientNavbarProps {
  std::string CurrentPath;           // exactly "/cart" on the cart page
  std::string ParentPath;            // where the back arrow leads
  std::optional<NavbarEvent> Event;  // the active event, or none
  int CartCount = 0;
};

Component ClientNavbar(ClientNavbarProps props);
Component NavbarInner(ClientNavbarProps props);
Component RecallOrderModal();
Component recallerrorModal(std::string message);

Script ShowRecallModal();
Script OpenCollagePicker();

}  // namespace brl::tpl::components
