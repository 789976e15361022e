#pragma once
// The desktop document and the administration frame.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/locked.h"
#include "templates/components/modals.h"
#include "templates/html.h"

namespace brl::tpl {

// What the desktop pages read of process-wide state. The application sets
// these once at start-up (before serving) from the update status, the
// pending update notice and the build's version; unset functions mean "no
// update known" and "no notice pending".
struct UpdateBannerState {
  bool Available = false;
  std::string LatestVersion;
};
struct UpdateNotice {
  std::string FromVersion;
  std::string ToVersion;  // the version now running
  std::vector<components::ChangelogView> Entries;
};
struct PageSources {
  std::function<UpdateBannerState()> CurrentUpdateStatus;
  // Returns the pending notice and clears it (one-shot); nullopt when none.
  std::function<std::optional<UpdateNotice>()> ConsumePendingUpdateNotice;
  std::string AppVersion = "2.1.1";
};
void SetPageSources(PageSources sources);
PageSources CurrentPageSources();

// The instance behind the two functions above; the App makes and installs it.
struct PageSourcesStore : Locked<PageSources> {};
void InstallPageSourcesStore(std::shared_ptr<PageSourcesStore> store);

// The whole desktop document: libraries, htmx defaults, the swap area
// "#main-content-swap" holding content, the status tray (left out when the
// request's "path" is exactly "/login"), the spinner and "#modal-container".
Component Layout(std::string title, Component content);
// Layout around the administration frame of content; always the whole document.
Component AdminLayout(std::string title, Component content);
// Toast, the one-time update dialog, sidebar, top bar and "#admin-content".
Component adminLayoutContent(Component content);

}  // namespace brl::tpl
