#include "services/update_status.h"

#include <mutex>
#include <shared_mutex>

namespace brl::services {
namespace {

std::shared_mutex statusMu;
UpdateStatus status;

std::mutex noticeMu;  // guards notice
PendingUpdateNotice notice;

}  // namespace

void SetCurrentUpdateStatus(bool available, std::string latestVersion, std::string downloadURL,
                            std::string installerURL) {
  UpdateStatus next{available, std::move(latestVersion), std::move(downloadURL), std::move(installerURL)};
  std::unique_lock lock(statusMu);
  status = std::move(next);
}

UpdateStatus CurrentUpdateStatus() {
  std::shared_lock lock(statusMu);
  return status;
}

void SetPendingUpdateNotice(std::string fromVersion, std::string toVersion,
                            std::vector<config::ChangelogEntry> entries) {
  std::lock_guard lock(noticeMu);
  notice = PendingUpdateNotice{true, std::move(fromVersion), std::move(toVersion), std::move(entries)};
}

PendingUpdateNotice ConsumePendingUpdateNotice() {
  std::lock_guard lock(noticeMu);
  PendingUpdateNotice out = std::move(notice);
  notice = PendingUpdateNotice{};
  return out;
}

}  // namespace brl::services
