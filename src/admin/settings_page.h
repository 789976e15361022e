#pragma once
// The settings page: pricing tables, collage products with the currency and
// the "Buy All" offer, and the device settings, in three tabs.
#include <vector>

#include "models/pricing.h"
#include "models/settings.h"
#include "templates/html.h"

namespace brl::admin {

tpl::Component SettingsPage(models::Settings settings, std::vector<models::PricingTable> tables,
                            std::vector<models::Collage> collages);

}  // namespace brl::admin
