#pragma once
// The version check at start and every two hours, the update marker, and
// the self-update. The version service's address comes from
// BRINDLOW_VERSION_URL; without it nothing leaves the machine and the update
// status says the service is unknown.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "config/installation.h"
#include "config/paths.h"
#include "services/update_status.h"

namespace brl::app {

// The version service's JSON answer; a missing key or null reads "".
struct VersionResponse {
  std::string LatestVersion;
  std::string MacURL;  // read and not used
  std::string WindowsURL;
  std::string WindowsInstallerURL;
};

struct VersionService {
  std::string url;     // "" for none: no request is made
  std::string caFile;  // extra trust anchors
  std::chrono::milliseconds timeout{5000};
};

// The installation's version service (its VersionAddress and CAFile).
VersionService InstalledVersionService(const config::Installation& in);

Result<VersionResponse> GetLatestVersionFromServer(const VersionService& svc);

// A release is available when the latest version is not empty, not
// "Unknown", and newer than the running build.
bool UpdateAvailable(std::string_view latestVersion);

// The update status at start: asks the service only when the probe
// succeeded; "Unknown" and not available otherwise or on failure (logged).
services::UpdateStatus CheckVersionAtStart(bool reachable, const VersionService& svc);

inline constexpr std::chrono::milliseconds kVersionCheckInterval = std::chrono::hours(2);

// Every interval (the first one interval from now): when reachable, asks the
// service and on success replaces the update status; failures change nothing.
// Runs until the thread is asked to stop. Without reachable it never asks.
std::jthread StartPeriodicVersionCheck(VersionService svc, std::chrono::milliseconds interval = kVersionCheckInterval,
                                       std::function<bool()> reachable = {});

// "update_marker.txt" in the base folder: the running version, no line break, 0644.
Status writeUpdateMarker(const config::Paths& paths);
// Takes the marker an update left: the pending notice of what changed since it.
void consumeUpdateMarker(const config::Paths& paths);
// Whether an update left its marker: this start is the relaunch it made.
bool UpdateMarkerPresent(const config::Paths& paths);

}  // namespace brl::app
