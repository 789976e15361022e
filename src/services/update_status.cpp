#include "services/update_status.h"

#include "common/process_slot.h"

namespace brl::services {
namespace {

ProcessSlot<UpdateStatusStore>& updateStatusSlot() {
  static auto* slot = new ProcessSlot<UpdateStatusStore>();  // never destroyed: see ProcessSlot
  return *slot;
}

}  // namespace

void UpdateStatusStore::Set(UpdateStatus next) {
  std::unique_lock lock(statusMu_);
  status_ = std::move(next);
}

UpdateStatus UpdateStatusStore::Get() const {
  std::shared_lock lock(statusMu_);
  return status_;
}

void UpdateStatusStore::SetNotice(PendingUpdateNotice n) {
  std::lock_guard lock(noticeMu_);
  notice_ = std::move(n);
}

PendingUpdateNotice UpdateStatusStore::ConsumeNotice() {
  std::lock_guard lock(noticeMu_);
  PendingUpdateNotice out = std::move(notice_);
  notice_ = PendingUpdateNotice{};
  return out;
}

void InstallUpdateStatusStore(std::shared_ptr<UpdateStatusStore> store) { updateStatusSlot().Install(std::move(store)); }

void SetCurrentUpdateStatus(bool available, std::string latestVersion, std::string downloadURL,
                            std::string installerURL) {
  updateStatusSlot().Get().Set(
      UpdateStatus{available, std::move(latestVersion), std::move(downloadURL), std::move(installerURL)});
}

UpdateStatus CurrentUpdateStatus() { return updateStatusSlot().Get().Get(); }

void SetPendingUpdateNotice(std::string fromVersion, std::string toVersion,
                            std::vector<config::ChangelogEntry> entries) {
  updateStatusSlot().Get().SetNotice(
      PendingUpdateNotice{true, std::move(fromVersion), std::move(toVersion), std::move(entries)});
}

PendingUpdateNotice ConsumePendingUpdateNotice() { return updateStatusSlot().Get().ConsumeNotice(); }

}  // namespace brl::services
