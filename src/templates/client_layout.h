#pragma once
// The tablet document around every customer page.
#include <optional>
#include <string>

#include "templates/components/client_navbar.h"
#include "templates/html.h"

namespace brl::tpl {

struct ClientPageProps {
  std::string Title;  // shown before " - Brindlow Gallery"
  // The active event (its Search and DisableCart flags), or none; an
  // std::optional of the event record converts to it.
  std::optional<components::NavbarEvent> Event;
  std::string CurrentPath;
  std::string ParentPath;
  int CartCount = 0;
  int RefreshTimer = 60;  // idle seconds before returning to the gallery
};

Component ClientLayout(ClientPageProps props, Component page);

}  // namespace brl::tpl
