/*
 * Answers the update request by passing the offered release's two addresses to the updater in the
 * deps and turning a failure into a log entry and a toast.
 */
#include "system/handlers.h"

#include <atomic>
#include <memory>

#include "server/render.h"
#include "services/update_status.h"

namespace brl::system {

void UpdateApp(const SystemPages& s, W& w, R&) {
  const server::Deps& d = s.d;
  const auto& running = s.updating;
  auto st = services::CurrentUpdateStatus();
  if (!st.Available || st.DownloadURL.empty()) {
    server::Notify(w, false, "No update available.");
    w.WriteHeader(200);
    return;
  }
  Status res;
  // The exchange returns the old value: of two requests at once, one reads false and runs, the
  // other reads true and must leave the flag set for the first.
  if (running->exchange(true)) {
    res = Fail("an update is already in progress");
  } else {
    res = d.UpdateApp ? d.UpdateApp(st.DownloadURL, st.InstallerURL) : Fail("updates are not available");
    // Reached when the updater returns, so a failed update can be tried again.
    running->store(false);
  }
  if (!res) {
    (d.Logger ? *d.Logger : logging::L()).Error("update failed", {{"err", res.error()}});
    server::Notify(w, false, "Update failed: " + res.error().message());
  }
  w.WriteHeader(200);
}

}  // namespace brl::system
