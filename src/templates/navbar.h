#pragma once
// The administration top bar, the update notice and the status tray.
#include <string>

#include "templates/components/buttons.h"
#include "templates/html.h"

namespace brl::tpl {

// The top bar: the update notice when a newer release is known, then the
// Imports / Orders / Customer View buttons (open in the system browser).
Component AdminNavbar();
// "Version <v> available" and the "Restart to Update" button.
Component UpdateBanner(std::string version);
// The 28-pixel status bar bound to the Alpine store "tray".
Component GlobalTray();

// The fixed button records of the top bar and the update notice.
components::HxButtonProps openInBrowserButton(std::string text, std::string variant, std::string path);
components::HxButtonProps restartToUpdateButton();

}  // namespace brl::tpl
