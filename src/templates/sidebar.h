#pragma once
// The administration sidebar and its user menu.
#include <string>
#include <vector>

#include "templates/components/buttons.h"
#include "templates/components/script.h"
#include "templates/html.h"

namespace brl::tpl {

struct SidebarItemProps {
  components::HxButtonProps Hx;  // left empty by every sidebar item
  std::string Label;
  std::string Href;
  std::string Icon;
  std::string BadgeKey;  // key of the "tray" store shown as a badge; empty: none
};

struct MenuItem {
  std::string Label;
  std::string Href;
  std::string Icon;
  std::string Class;
  bool IsPost = false;  // a button that POSTs to Href
};

struct UserMenuProps {
  std::string Username;
  std::string Initials;
  std::vector<MenuItem> Items;
  std::string Class;
};

struct LinkProps {
  std::string Text;
  std::string URL;
  std::string Icon;
  std::string Class;
  components::Script OnClick;
  std::string ID;
};

// Read the identity values of the request context h is rendered for.
bool isAdmin(const Html& h);
std::string getDisplayName(const Html& h);
std::string getInitials(const Html& h);
// The initials of a display name (exposed for tests).
std::string initialsOf(std::string_view displayName);

Component AdminSidebar();
Component sidebarItem(SidebarItemProps p);
Component UserMenu(UserMenuProps p);
Component NavLink(LinkProps p);

// The fixed records, in display order.
struct SidebarGroup {
  std::string Heading;
  std::vector<std::pair<SidebarItemProps, bool>> Items;  // item, administrators only
};
const std::vector<SidebarGroup>& sidebarGroups();
const std::vector<MenuItem>& userMenuItems();

}  // namespace brl::tpl
