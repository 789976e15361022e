/*
 * Gathers what the settings handlers share, the templates, server dependencies and repositories,
 * in one struct whose methods answer the requests. A handler reads the request, works through a
 * repository and usually ends in Render, which hands a component to the templates. The methods are
 * const and the struct keeps no state of a single request, so whatever must last goes through the
 * repositories or to disk.
 */
#pragma once
// The handlers of the "/settings" group, shared by the files that implement them.
#include <memory>

#include "http/handler.h"
#include "repo/pricing_repo.h"
#include "repo/settings_repo.h"
#include "server/deps.h"
#include "server/render.h"
#include "templates/html.h"

namespace brl::admin {

struct SettingsHandlers {
  // Render dereferences this without a check, so it must be set before a handler renders.
  std::shared_ptr<const server::Templates> T;
  server::Deps D;
  // Const handlers can still write through this pointer, as constness does not reach what it
  // points to. The settings actions change the row through its Change.
  std::shared_ptr<repo::SettingsRepo> Settings;
  std::shared_ptr<repo::PricingTableRepo> Tables;
  std::shared_ptr<repo::CollageRepo> Collages;

  using W = http::ResponseWriter;
  using R = http::Request;

  void Render(W& w, R& r, const tpl::Component& c) const { T->RenderTempl(w, r, c); }

  // The settings page.
  void SettingsPage(W& w, R& r) const;

  // Pricing tables.
  void CreatePricingTableModal(W& w, R& r) const;
  void HandleCreatePricingTable(W& w, R& r) const;
  void EditPricingTableModal(W& w, R& r) const;
  void HandleEditPricingTable(W& w, R& r) const;
  void ConfirmDeletePricingTable(W& w, R& r) const;
  void HandleDeletePricingTable(W& w, R& r) const;
  void HandleGetTablePrices(W& w, R& r) const;
  // Tiers.
  void CreatePriceModal(W& w, R& r) const;
  void HandleCreatePrice(W& w, R& r) const;
  void HandleEditPriceModal(W& w, R& r) const;
  void HandleEditPrice(W& w, R& r) const;
  void ConfirmDeletePrice(W& w, R& r) const;
  void HandleDeletePrice(W& w, R& r) const;
  void TierError(W& w, const Error& e, int64_t tableID, int64_t tierID) const;
  // Collage products.
  void CreateCollageModal(W& w, R& r) const;
  void HandleCreateCollage(W& w, R& r) const;
  void EditCollageModal(W& w, R& r) const;
  void HandleEditCollage(W& w, R& r) const;
  void ConfirmDeleteCollage(W& w, R& r) const;
  void HandleDeleteCollage(W& w, R& r) const;

  // Settings actions.
  void HandleUpdateCurrency(W& w, R& r) const;
  void HandleUpdateBuyRound(W& w, R& r) const;
  void HandleUpdateRefreshTimer(W& w, R& r) const;
  void HandleUpdateServerPort(W& w, R& r) const;
  void HandleUpdateMessage(W& w, R& r) const;
  void HandleUpdateWatermark(W& w, R& r) const;
  void HandleUpdateBranding(W& w, R& r) const;
  void HandleUpdateFolderBranding(W& w, R& r) const;
};

}  // namespace brl::admin
