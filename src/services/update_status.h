#pragma once
// The process-wide update status and the one-shot notice shown after an
// update. Each record sits behind a lock of its own; readers get whole copies.
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/locked.h"
#include "config/version.h"

namespace brl::services {

struct UpdateStatus {
  bool Available = false;
  std::string LatestVersion;  // "Unknown" when the start-up check did not reach the service
  std::string DownloadURL;
  std::string InstallerURL;
};

// The latest version shown when the version service was not asked or failed.
inline constexpr const char* kUnknownVersion = "Unknown";

// Replaces the whole status.
void SetCurrentUpdateStatus(bool available, std::string latestVersion, std::string downloadURL,
                            std::string installerURL);
// One consistent copy of the four fields.
UpdateStatus CurrentUpdateStatus();

struct PendingUpdateNotice {
  bool Present = false;
  std::string FromVersion;
  std::string ToVersion;
  std::vector<config::ChangelogEntry> Entries;
};

// Stores the notice and marks it present.
void SetPendingUpdateNotice(std::string fromVersion, std::string toVersion,
                            std::vector<config::ChangelogEntry> entries);
// Returns the notice and clears it, so exactly one caller sees it.
PendingUpdateNotice ConsumePendingUpdateNotice();

// The instance behind the functions above; the App makes and installs it.
struct UpdateStatusStore {
  Locked<UpdateStatus, std::shared_mutex> status;  // read on every page, set rarely
  Locked<PendingUpdateNotice> notice;
};
// Makes store the process's from here on (the App, at start); a null one is
// ignored. Every function above may be called from any thread and never fails.
void InstallUpdateStatusStore(std::shared_ptr<UpdateStatusStore> store);

}  // namespace brl::services
