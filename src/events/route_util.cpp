/*
 * Builds the context the event handlers share and answers two questions they have in common:
 * whether the caller is an administrator, and which event the path names.
 */
#include "events/route_util.h"

#include "common/strings.h"
#include "logging/log.h"
#include "models/settings.h"
#include "repo/registry.h"

namespace brl::events {

std::shared_ptr<Ctx> NewCtx(std::shared_ptr<const server::Templates> t, server::Deps d) {
  auto c = std::make_shared<Ctx>();
  c->t = std::move(t);
  c->d = std::move(d);
  // Read through c->d because d has just been moved from; the Registry pointer must not be null.
  const repo::Registry& reg = *c->d.Registry;
  c->events = reg.Events;
  c->pricing = reg.PricingTables;
  c->imports = reg.ImportEvents;
  c->prefixes = reg.PhotographerPrefixes;
  return c;
}

bool IsAdmin(const http::Request& r) {
  const std::string role = r.ctx.String("role");
  // A role that is set decides alone: any other role is refused even when is_admin is true.
  if (!role.empty()) return role == models::kRoleAdmin;
  return r.ctx.Bool("is_admin");
}

std::optional<models::Event> EventOfIDParam(const Ctx& c, W& w, R& r, EventIdLogs logs,
                                            void (*readFailed)(W& w, const Error& e), std::source_location loc) {
  const std::string raw = r.Param("id");
  auto id = str::ParseInt(raw);
  if (!id) {
    logging::L().Log(logging::Level::Error, logs.badID, {{"id", raw}, {"err", "invalid syntax"}}, loc);
    http::Error(w, "Invalid event ID", 400);
    return std::nullopt;
  }
  auto ev = c.events->GetByID(*id);
  if (!ev) {
    logging::L().Log(logging::Level::Error, logs.readFailed, {{"event_id", *id}, {"err", ev.error()}}, loc);
    readFailed(w, ev.error());
    return std::nullopt;
  }
  // Moves the event out of the local result instead of copying it.
  return std::move(*ev);
}

}  // namespace brl::events
