#pragma once
// The tier list of a pricing table and the dialogs of the settings page:
// pricing tables, tiers, collage products, and the confirmations of the
// settings actions.
#include <cstdint>
#include <string>
#include <vector>

#include "models/pricing.h"
#include "templates/html.h"

namespace brl::admin {

// The tier table of one pricing table, swapped as a whole ("prices-container-<id>").
tpl::Component PriceList(int64_t tableID, std::vector<models::Price> tiers);

// A settings row's edit and delete icons, each fetching its dialog: the
// edit's into editTarget by editSwap, the delete's into the modal container.
tpl::Component RowActions(std::string editURL, std::string editTarget, std::string editSwap, std::string deleteURL);

// Create (ID 0) or edit one pricing table's name and description.
tpl::Component PricingTableFormModal(models::PricingTable table);
// Several tiers of one size at once; tier.PricingTableID names the table.
// The price fields carry the currency symbol (none when it is empty).
tpl::Component PriceFormModal(models::Price tier, std::string currency);
// One tier; tier.PricingTableID names the table.
tpl::Component EditPriceModal(models::Price tier, std::string currency);
// Create (ID 0) or edit a collage product.
tpl::Component CollageFormModal(models::Collage collage, std::string currency);
// The answer to a created collage product; its buttons reload the page.
tpl::Component CollageSuccessModal(std::string name);

tpl::Component DeletePricingTableModal(models::PricingTable table);
tpl::Component DeletePriceModal(int64_t tableID, int64_t tierID);
tpl::Component DeleteCollageModal(models::Collage collage);

// The confirmations of the settings actions.
tpl::Component RefreshTimerSuccessModal(int64_t seconds);
tpl::Component BuyRoundSuccessModal();
tpl::Component CurrencySuccessModal(std::string symbol);
tpl::Component ServerPortSuccessModal(int64_t port);

// The preview block of an uploaded image: the element `id` holding the image
// "/custom_static/<name>", empty when name is empty.
tpl::Component ImagePreview(std::string id, std::string name);

}  // namespace brl::admin
