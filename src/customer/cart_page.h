#pragma once
// The tablet's cart page: lines with sizes, whole sessions, collages, the
// footer with its actions and total, and the confirm dialog.
#include <optional>
#include <string>
#include <vector>

#include "models/event.h"
#include "models/order.h"
#include "models/pricing.h"
#include "models/settings.h"
#include "templates/html.h"

namespace brl::customer {

struct CartView {
  models::OrderData Order;
  std::vector<models::Price> Tiers;
  std::optional<models::Settings> Settings;
  std::optional<models::Event> Event;
  std::string GalleryRoot;  // the imported-images folder, for session photo counts
};

tpl::Component CartPage(CartView v);
tpl::Component CartContent(CartView v);
tpl::Component CartItemRow(int index, models::OrderItem line, const CartView& v);
tpl::Component CartCollageGroupRow(std::string groupID, std::vector<models::OrderItem> members, std::string currency);
tpl::Component CartConfirmationModal();
tpl::Component CartStyles();

std::string getCurrency(const std::optional<models::Settings>& s);
double getRoundItemPrice(const std::optional<models::Settings>& s, const models::OrderItem& line);
// Photos directly in a folder (.jpg, .jpeg, .png, .webp, any case; no hidden files).
int countFilesInDir(const std::string& folder);
// The photos of a whole-session line's folder: the gallery copies first,
// then the event's originals; folders are looked up inside their root only.
int countSessionPhotos(const std::optional<models::Event>& event, const models::OrderItem& line,
                       const std::string& galleryRoot);
std::vector<std::string> getUniquePriceNames(const std::vector<models::Price>& tiers);

}  // namespace brl::customer
