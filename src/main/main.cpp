// Entry point: folders and log first, then the application under its window host.
#include <chrono>

#include "app/app.h"
#include "app/version_check.h"
#include "app/window_host.h"
#include "common/process_end.h"
#include "config/installation.h"
#include "config/instance_lock.h"
#include "config/paths.h"
#include "logging/log.h"

int main() {
  // Before any thread exists, so every thread inherits the blocked stop signals.
  brl::app::BlockStopSignals();
  // The one reading of the environment; everything below is handed what it needs.
  const brl::config::Installation installation = brl::config::ReadInstallation();

  auto paths = brl::config::InitPathsAtStart(installation);
  if (!paths) return 1;
  if (!brl::logging::Init(paths->Logs)) return 1;
  // Before the database is opened: a second copy on this folder leaves it alone.
  // The copy an update relaunched waits for the old one, which exits just after
  // starting it and holds the lock (and the LAN port) until it is gone.
  const auto wait = brl::app::UpdateMarkerPresent(*paths) ? std::chrono::seconds(30) : std::chrono::seconds(0);
  if (auto locked = brl::config::LockApplicationFolder(paths->BaseDir, wait); !locked) {
    if (locked.error().kind() == brl::ErrKind::Conflict) brl::logging::L().Error(locked.error().message());
    else brl::logging::L().Error("failed to lock application folder", {{"err", locked.error()}});
    return 1;
  }

  auto host = brl::app::ChooseWindowHost(installation);
  int code = brl::app::Run(installation, *host);
  // Worker threads (image pool, status pump) end with the process, not
  // through static destructors that could run beneath them.
  brl::QuickExit(code);
}
