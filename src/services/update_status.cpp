/*
 * Forwards each call to the store held in one process-wide slot, then reads or replaces one of its
 * two locked records. A caller that needs both the status and the notice makes two calls and gets
 * no common snapshot.
 */
#include "services/update_status.h"

#include "common/process_slot.h"

namespace brl::services {
namespace {

ProcessSlot<UpdateStatusStore>& updateStatusSlot() { return ProcessSlot<UpdateStatusStore>::Forever(); }

}  // namespace

void InstallUpdateStatusStore(std::shared_ptr<UpdateStatusStore> store) {
  updateStatusSlot().Install(std::move(store));
}

void SetCurrentUpdateStatus(bool available, std::string latestVersion, std::string downloadURL,
                            std::string installerURL) {
  updateStatusSlot().Get().status.Set(
      UpdateStatus{available, std::move(latestVersion), std::move(downloadURL), std::move(installerURL)});
}

UpdateStatus CurrentUpdateStatus() { return updateStatusSlot().Get().status.Get(); }

void SetPendingUpdateNotice(std::string fromVersion, std::string toVersion,
                            std::vector<config::ChangelogEntry> entries) {
  // The leading true is Present, which a default-made notice leaves false; that tells a stored
  // notice from none.
  updateStatusSlot().Get().notice.Set(
      PendingUpdateNotice{true, std::move(fromVersion), std::move(toVersion), std::move(entries)});
}

PendingUpdateNotice ConsumePendingUpdateNotice() { return updateStatusSlot().Get().notice.Take(); }

}  // namespace brl::services
