#include "system/update.h"

#include <atomic>
#include <memory>

#include "server/render.h"
#include "services/update_status.h"

namespace brl::system {

http::Handler HandleUpdateApp(server::Deps d) {
  // Two relaunches would leave two programs on one database.
  auto running = std::make_shared<std::atomic<bool>>(false);
  return [d = std::move(d), running](http::ResponseWriter& w, http::Request&) {
    auto st = services::CurrentUpdateStatus();
    if (!st.Available || st.DownloadURL.empty()) {
      server::Notify(w, false, "No update available.");
      w.WriteHeader(200);
      return;
    }
    Status res;
    if (running->exchange(true)) {
      res = Fail("an update is already in progress");
    } else {
      res = d.UpdateApp ? d.UpdateApp(st.DownloadURL, st.InstallerURL) : Fail("updates are not available");
      running->store(false);
    }
    if (!res) {
      (d.Logger ? *d.Logger : logging::L()).Error("update failed", {{"err", res.error()}});
      server::Notify(w, false, "Update failed: " + res.error().message());
    }
    w.WriteHeader(200);
  };
}

}  // namespace brl::system
