#pragma once
// What the events group's files share inside the module.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "http/handler.h"
#include "http/router.h"
#include "repo/event_repo.h"
#include "repo/photographer_repo.h"
#include "repo/pricing_repo.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::events {

// The record of the "/events" and "/analytics" groups: what every handler
// shares, the repositories taken from the Registry.
struct Ctx {
  std::shared_ptr<const server::Templates> t;
  server::Deps d;
  std::shared_ptr<repo::EventRepo> events;
  std::shared_ptr<repo::PricingTableRepo> pricing;
  std::shared_ptr<repo::ImportEventRepo> imports;
  std::shared_ptr<repo::PhotographerPrefixRepo> prefixes;
  // The tablets' address, read each time the dashboard is drawn.
  std::function<std::string()> lan;
};

using W = http::ResponseWriter;
using R = http::Request;

// The record over d's Registry; lan is left for the "/events" group to fill.
std::shared_ptr<Ctx> NewCtx(std::shared_ptr<const server::Templates> t, server::Deps d);

// The role is exactly "admin"; with no role set, the identity's admin flag.
bool IsAdmin(const http::Request& r);

// What a route that names an event by its "id" logs when it cannot have it.
struct EventIdLogs {
  std::string_view badID;       // the id is not a number
  std::string_view readFailed;  // the event could not be read
};

// The event the path's "id" names. An id that is not a number is logged and
// answered 400 "Invalid event ID"; a failed read is logged and answered by
// readFailed, which keeps each route's words. Either way none. The log lines
// carry the caller's place.
std::optional<models::Event> EventOfIDParam(const Ctx& c, W& w, R& r, EventIdLogs logs,
                                            void (*readFailed)(W& w, const Error& e),
                                            std::source_location loc = std::source_location::current());

// Whether the folder monitor runs, and its folder.
std::pair<bool, std::string> MonitorState(const server::Deps& d);
// Stops a running folder monitor before the event closes; the folder it
// watched, or none when it was idle.
std::optional<std::string> StopMonitorOnClose(const server::Deps& d, int64_t eventID);
// The close was refused: the monitor it stopped watches folder again, and the
// answer tells the tray so. The refusal's words when it cannot, none otherwise.
std::optional<std::string> RestartMonitorAfterRefusedClose(const Ctx& c, W& w, int64_t eventID,
                                                           const std::string& folder);
// POST "/monitor" and POST "/stop-monitor".
void StartMonitor(const Ctx& c, W& w, R& r);
void StopMonitor(const Ctx& c, W& w, R& r);

// POST "/close/{id}".
void CloseEvent(const Ctx& c, W& w, R& r);

}  // namespace brl::events
