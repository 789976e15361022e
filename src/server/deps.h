#pragma once
// The dependency record that start-up fills once and hands as a copy to the
// router and every group of routes. Every member is a plain value or a
// shared reference, so all copies see the same process-wide services. It
// carries no sign-in state: that lives in each browser's session.
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "config/installation.h"
#include "config/paths.h"
#include "db/database.h"
#include "logging/log.h"
#include "server/session.h"
#include "server/window.h"

namespace brl::repo {
struct Registry;
}
namespace brl::services {
class ImportTracker;
class MonitorService;
}  // namespace brl::services

namespace brl::server {

class SignInThrottle;

struct Deps {
  db::DB DB;
  // Always set: start-up sets it, and the router a default one when a test does not.
  std::shared_ptr<const config::Paths> Paths;
  // What main read about the installation (a default one when unset).
  std::shared_ptr<const config::Installation> Installation;
  std::shared_ptr<server::SessionManager> SessionManager;
  // The folder monitor; none until the monitor service exists (the status
  // routes then report it idle).
  std::shared_ptr<services::MonitorService> Monitor;
  // The one instance of each repository; always set (start-up makes it, a
  // test takes its fixture's), and no group builds a repository of its own.
  std::shared_ptr<repo::Registry> Registry;
  // Downloads and applies a release (download address, installer address).
  std::function<Status(const std::string&, const std::string&)> UpdateApp;
  // Reads none until Startup has stored the window context.
  std::shared_ptr<WindowCtxSlot> WindowCtx;
  std::shared_ptr<services::ImportTracker> Tracker;
  logging::Logger* Logger = nullptr;
  // Failed sign-ins per address; the sign-in makes its own when none.
  std::shared_ptr<SignInThrottle> SignIns;
  int ActivePort = 0;
  int ConfiguredPort = 0;
  bool PortConflict = false;
};

}  // namespace brl::server
