#include "events/route_util.h"

#include "models/settings.h"
#include "repo/registry.h"

namespace brl::events {

std::shared_ptr<Ctx> NewCtx(std::shared_ptr<const server::Templates> t, server::Deps d) {
  auto c = std::make_shared<Ctx>();
  c->t = std::move(t);
  c->d = std::move(d);
  const repo::Registry& reg = *c->d.Registry;
  c->events = reg.Events;
  c->pricing = reg.PricingTables;
  c->imports = reg.ImportEvents;
  c->prefixes = reg.PhotographerPrefixes;
  return c;
}

bool IsAdmin(const http::Request& r) {
  const std::string role = r.ctx.String("role");
  if (!role.empty()) return role == models::kRoleAdmin;
  return r.ctx.Bool("is_admin");
}

}  // namespace brl::events
