/*
 * Ties the addresses of the settings group to one handler object and answers the group's start
 * page. SettingsRoutes fills that object once, from the templates and the dependencies, and its
 * routes then share it for every request. A request for the page reads the settings, the pricing
 * tables and the collages in turn, and moves all three into the page, which is rendered inside the
 * admin layout.
 */
#include "admin/settings_routes.h"

#include "admin/settings_handlers.h"
#include "admin/settings_page.h"
#include "http/router.h"
#include "repo/registry.h"
#include "server/bind.h"
#include "templates/layout.h"

namespace brl::admin {

// Each read is checked before the next one starts, so the first failure answers 500 with its own
// message and no page is rendered. If the pricing tables fail, for example, the collages are not
// read at all.
void SettingsHandlers::SettingsPage(W& w, R& r) const {
  auto s = Settings->Get();
  if (!s) return http::Error(w, "Failed to load settings: " + s.error().message(), 500);
  auto tables = Tables->GetAll();
  if (!tables) return http::Error(w, "Failed to load pricing tables: " + tables.error().message(), 500);
  auto collages = Collages->GetAll();
  if (!collages) return http::Error(w, "Failed to load collages: " + collages.error().message(), 500);
  Render(w, r,
         tpl::AdminLayout("Settings", admin::SettingsPage(std::move(*s), std::move(*tables), std::move(*collages))));
}

http::Handler SettingsRoutes(std::shared_ptr<const server::Templates> t, server::Deps d) {
  auto h = std::make_shared<SettingsHandlers>();
  h->T = std::move(t);
  h->Settings = d.Registry->Settings;
  h->Tables = d.Registry->PricingTables;
  h->Collages = d.Registry->Collages;
  // Moved last: the three repositories above are taken through d.Registry, which a move made
  // earlier could leave empty.
  h->D = std::move(d);

  auto on = server::Bind(h);
  using S = SettingsHandlers;
  http::Router g;
  // Paths are relative to where the group is mounted. A path that has both a GET and a POST leads
  // to a different handler for each.
  g.Get("/", on(&S::SettingsPage));
  g.Get("/prices/create", on(&S::CreatePriceModal));
  g.Post("/prices/create", on(&S::HandleCreatePrice));
  g.Get("/prices/edit/{table_id}/{tier_id}", on(&S::HandleEditPriceModal));
  g.Post("/prices/edit/{table_id}/{tier_id}", on(&S::HandleEditPrice));
  g.Get("/prices/delete/{table_id}/{tier_id}", on(&S::ConfirmDeletePrice));
  g.Post("/prices/delete/{table_id}/{tier_id}", on(&S::HandleDeletePrice));
  g.Get("/collages/create", on(&S::CreateCollageModal));
  g.Post("/collages/create", on(&S::HandleCreateCollage));
  g.Get("/collages/edit/{id}", on(&S::EditCollageModal));
  g.Post("/collages/edit/{id}", on(&S::HandleEditCollage));
  g.Get("/collages/delete/{id}", on(&S::ConfirmDeleteCollage));
  g.Post("/collages/delete/{id}", on(&S::HandleDeleteCollage));
  g.Get("/pricing-tables/create", on(&S::CreatePricingTableModal));
  g.Post("/pricing-tables/create", on(&S::HandleCreatePricingTable));
  g.Get("/pricing-tables/edit/{id}", on(&S::EditPricingTableModal));
  g.Post("/pricing-tables/edit/{id}", on(&S::HandleEditPricingTable));
  g.Get("/pricing-tables/delete/{id}", on(&S::ConfirmDeletePricingTable));
  g.Post("/pricing-tables/delete/{id}", on(&S::HandleDeletePricingTable));
  g.Get("/pricing-tables/{id}/prices", on(&S::HandleGetTablePrices));
  g.Post("/currency", on(&S::HandleUpdateCurrency));
  g.Post("/watermark", on(&S::HandleUpdateWatermark));
  g.Post("/branding", on(&S::HandleUpdateBranding));
  g.Post("/folder-branding", on(&S::HandleUpdateFolderBranding));
  g.Post("/message", on(&S::HandleUpdateMessage));
  g.Post("/refresh-timer", on(&S::HandleUpdateRefreshTimer));
  g.Post("/buy-round", on(&S::HandleUpdateBuyRound));
  g.Post("/port", on(&S::HandleUpdateServerPort));
  return g.AsHandler();
}

}  // namespace brl::admin
