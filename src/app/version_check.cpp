#include "app/version_check.h"

#include <cstdlib>

namespace brl::app {

const std::string& VersionServiceURL() {
  static const std::string url = [] {
    const char* v = std::getenv("BRINDLOW_VERSION_URL");
    return std::string(v ? v : "");
  }();
  return url;
}

services::UpdateStatus CheckVersionAtStart(bool reachable) {
  (void)reachable;
  return services::UpdateStatus{false, services::kUnknownVersion, "", ""};
}

void StartPeriodicVersionCheck() {}

void consumeUpdateMarker(const config::Paths&) {}

Status RunUpdate(const std::string&, const std::string&) {
  return Fail("self-update is not available in this build");
}

}  // namespace brl::app
