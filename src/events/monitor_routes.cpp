// Starting and stopping the folder monitor for the active event.
#include <filesystem>
#include <system_error>

#include "common/strings.h"
#include "events/dashboard.h"
#include "events/route_util.h"
#include "server/broadcast.h"
#include "server/small_path.h"

#include "services/monitor_service.h"

namespace brl::events {

namespace fs = std::filesystem;

// Without a monitor this gives false and an empty path. The path is passed on even when the
// monitor is inactive, so check the flag first.
std::pair<bool, std::string> MonitorState(const server::Deps& d) {
  if (!d.Monitor) return {false, ""};
  return {d.Monitor->IsActive(), d.Monitor->GetPath()};
}

// Returns the folder that was being watched, which is what RestartMonitorAfterRefusedClose needs
// to resume; nullopt means nothing was running. The path is read before Stop, so the result does
// not depend on what Stop leaves behind.
std::optional<std::string> StopMonitorOnClose(const server::Deps& d, int64_t eventID) {
  if (!d.Monitor || !d.Monitor->IsActive()) return std::nullopt;
  std::string folder = d.Monitor->GetPath();
  logging::L().Info("stopping folder monitor on event close", {{"event_id", eventID}});
  d.Monitor->Stop();
  return folder;
}

namespace {

// Adds to the HX-Trigger response header, from which htmx raises updateMonitorStatus in the page.
// Headers precede the body, so call this before rendering.
void Announce(http::ResponseWriter& w, bool active, const std::string& path) {
  server::mergeHXTrigger(w, "updateMonitorStatus", js::json{{"active", active}, {"path", path}});
}

// Why a start cannot go ahead, as the panel says it; empty when it can.
std::string CheckFolder(const std::string& path) {
  if (path.empty()) return "Please enter a folder path to start monitoring (e.g. C:/Photos or /Users/name/Photos).";
  // The error_code overload reports failure without throwing. A missing path is let through to the
  // plainer message below, and existence is tested before the type, or a missing path would be
  // called a file.
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return "Unable to access the specified folder path: " + ec.message();
  if (!fs::exists(st)) return "The specified folder path does not exist. Please check the path and try again.";
  if (!fs::is_directory(st)) return "The specified path is a file, not a folder. Please enter a valid directory path.";
  return "";
}

}  // namespace

// nullopt means the monitor runs again or there is none to restart; a string is the failure
// message.
std::optional<std::string> RestartMonitorAfterRefusedClose(const Ctx& c, W& w, int64_t eventID,
                                                           const std::string& folder) {
  const server::Deps& d = c.d;
  if (!d.Monitor) return std::nullopt;
  // Photos that arrived while it was stopped are queued by the start itself.
  auto st = d.Monitor->Start(folder, d.Paths->OneClickUpload, eventID, c.imports);
  if (!st) {
    logging::L().Error("failed to restart the folder monitor after a refused close",
                       {{"event_id", eventID}, {"path", folder}, {"err", st.error()}});
    return "The folder monitor could not be started again: " + st.error().message();
  }
  logging::L().Info("folder monitor started again after a refused close", {{"event_id", eventID}, {"path", folder}});
  Announce(w, true, server::smallPath(folder));
  // A status the streams sent while it was stopped said so: a fresh one follows.
  server::StatusPoke();
  return std::nullopt;
}

void StartMonitor(const Ctx& c, W& w, R& r) {
  const server::Deps& d = c.d;
  const std::string path = str::Trim(r.FormValue("monitor_path"));
  // Puts the typed path back in the box beside the reason, so it can be corrected instead of
  // entered again.
  auto refuse = [&](std::string message) { c.t->RenderTempl(w, r, MonitorPanel(false, path, {std::move(message)})); };
  if (std::string why = CheckFolder(path); !why.empty()) return refuse(std::move(why));
  // A failed lookup and a lookup that finds no event get the same message.
  auto active = c.events->GetActive();
  if (!active || !*active) return refuse("No active event found. Please create or activate an event first.");
  if (!d.Monitor) return refuse("Failed to start monitoring: the folder monitor is not available");
  const std::string& images = d.Paths->OneClickUpload;
  if (auto st = d.Monitor->Start(path, images, (*active)->ID, c.imports); !st)
    return refuse("Failed to start monitoring: " + st.error().message());
  Announce(w, true, server::smallPath(path));
  c.t->RenderTempl(w, r, MonitorPanel(true, path, {}));
}

// Without a monitor the page is still told it is inactive and gets the empty start form.
void StopMonitor(const Ctx& c, W& w, R& r) {
  if (c.d.Monitor) c.d.Monitor->Stop();
  Announce(w, false, "");
  c.t->RenderTempl(w, r, MonitorPanel(false, "", {}));
}

}  // namespace brl::events
