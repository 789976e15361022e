#pragma once
// Where the version check and the self-update plug in. The version service's
// address comes from BRINDLOW_VERSION_URL; without it nothing leaves the
// machine and the update status says the service is unknown.
#include <string>

#include "common/error.h"
#include "config/paths.h"
#include "services/update_status.h"

namespace brl::app {

// BRINDLOW_VERSION_URL, read once; "" when unset.
const std::string& VersionServiceURL();

// The update status at start from the probe's answer. The version client
// is not part of this build: the status is always "Unknown", not available.
services::UpdateStatus CheckVersionAtStart(bool reachable);

// Starts the two-hourly version check (nothing to run in this build).
void StartPeriodicVersionCheck();

// Takes the notice an update left behind (nothing to take in this build).
void consumeUpdateMarker(const config::Paths& paths);

// Downloads and applies a release; not available in this build.
Status RunUpdate(const std::string& downloadURL, const std::string& installerURL);

}  // namespace brl::app
