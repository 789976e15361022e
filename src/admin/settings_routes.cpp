#include "admin/settings_routes.h"

#include "admin/settings_handlers.h"
#include "admin/settings_page.h"
#include "http/router.h"
#include "repo/registry.h"
#include "templates/layout.h"

namespace brl::admin {

namespace {

template <class Repo>
std::shared_ptr<Repo> FromRegistryOr(std::shared_ptr<Repo> held, const db::DB& db) {
  return held ? held : std::make_shared<Repo>(db);
}

}  // namespace

void SettingsHandlers::SettingsPage(W& w, R& r) const {
  auto s = Settings->Get();
  if (!s) return http::Error(w, "Failed to load settings: " + s.error().message(), 500);
  auto tables = Tables->GetAll();
  if (!tables) return http::Error(w, "Failed to load pricing tables: " + tables.error().message(), 500);
  auto collages = Collages->GetAll();
  if (!collages) return http::Error(w, "Failed to load collages: " + collages.error().message(), 500);
  Render(w, r, tpl::AdminLayout("Settings", admin::SettingsPage(std::move(*s), std::move(*tables), std::move(*collages))));
}

http::Handler SettingsRoutes(std::shared_ptr<const server::Templates> t, server::Deps d) {
  auto h = std::make_shared<SettingsHandlers>();
  h->T = std::move(t);
  h->Settings = std::make_shared<repo::SettingsRepo>(d.DB);
  h->Tables = std::make_shared<repo::PricingTableRepo>(d.DB);
  h->Collages = FromRegistryOr(d.Registry ? d.Registry->Collages : nullptr, d.DB);
  h->D = std::move(d);

  using Method = void (SettingsHandlers::*)(http::ResponseWriter&, http::Request&) const;
  auto bind = [h](Method m) -> http::Handler {
    return [h, m](http::ResponseWriter& w, http::Request& r) { ((*h).*m)(w, r); };
  };
  using S = SettingsHandlers;
  http::Router g;
  g.Get("/", bind(&S::SettingsPage));
  g.Get("/prices/create", bind(&S::CreatePriceModal));
  g.Post("/prices/create", bind(&S::HandleCreatePrice));
  g.Get("/prices/edit/{table_id}/{tier_id}", bind(&S::HandleEditPriceModal));
  g.Post("/prices/edit/{table_id}/{tier_id}", bind(&S::HandleEditPrice));
  g.Get("/prices/delete/{table_id}/{tier_id}", bind(&S::ConfirmDeletePrice));
  g.Post("/prices/delete/{table_id}/{tier_id}", bind(&S::HandleDeletePrice));
  g.Get("/collages/create", bind(&S::CreateCollageModal));
  g.Post("/collages/create", bind(&S::HandleCreateCollage));
  g.Get("/collages/edit/{id}", bind(&S::EditCollageModal));
  g.Post("/collages/edit/{id}", bind(&S::HandleEditCollage));
  g.Get("/collages/delete/{id}", bind(&S::ConfirmDeleteCollage));
  g.Post("/collages/delete/{id}", bind(&S::HandleDeleteCollage));
  g.Get("/pricing-tables/create", bind(&S::CreatePricingTableModal));
  g.Post("/pricing-tables/create", bind(&S::HandleCreatePricingTable));
  g.Get("/pricing-tables/edit/{id}", bind(&S::EditPricingTableModal));
  g.Post("/pricing-tables/edit/{id}", bind(&S::HandleEditPricingTable));
  g.Get("/pricing-tables/delete/{id}", bind(&S::ConfirmDeletePricingTable));
  g.Post("/pricing-tables/delete/{id}", bind(&S::HandleDeletePricingTable));
  g.Get("/pricing-tables/{id}/prices", bind(&S::HandleGetTablePrices));
  g.Post("/currency", bind(&S::HandleUpdateCurrency));
  g.Post("/watermark", bind(&S::HandleUpdateWatermark));
  g.Post("/branding", bind(&S::HandleUpdateBranding));
  g.Post("/folder-branding", bind(&S::HandleUpdateFolderBranding));
  g.Post("/message", bind(&S::HandleUpdateMessage));
  g.Post("/refresh-timer", bind(&S::HandleUpdateRefreshTimer));
  g.Post("/buy-round", bind(&S::HandleUpdateBuyRound));
  g.Post("/port", bind(&S::HandleUpdateServerPort));
  return g.AsHandler();
}

}  // namespace brl::admin
