#pragma once
// The tablet gallery: one folder level with breadcrumbs, the whole-session
// banner, the photo viewer, the name prompt, the success notice and the toast.
// savedCode: the recall code of the cart this tablet just saved for later
// (empty after a completed order); the notice then tells it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "customer/gallery_cards.h"
#include "models/event.h"
#include "models/gallery.h"
#include "models/settings.h"
#include "templates/html.h"

namespace brl::customer {

struct BreadcrumbItem {
  std::string Name;
  std::string Path;
  bool IsActive = false;
  bool operator==(const BreadcrumbItem&) const = default;
};

struct GalleryGridData {
  std::vector<models::GalleryFolder> Items;
  std::optional<models::Settings> Settings;
  std::optional<models::Event> Event;
  // Set for search results: the text searched for.
  std::optional<std::string> Query;
};

std::vector<BreadcrumbItem> buildBreadcrumbs(std::string_view path);
bool hasImageItems(const std::vector<models::GalleryFolder>& items);
int countGalleryPhotos(const std::vector<models::GalleryFolder>& items);
std::string calculatePricePerPhoto(int count, double price);
std::string getFolderName(std::string_view path);

// cards: where the photo cards drawn for a listing are kept between requests;
// none draws them each time. Either way the page is the same.
tpl::Component GalleryPage(std::shared_ptr<const models::GalleryListing> listing, std::string currentPath,
                           std::optional<models::Settings> settings, std::optional<models::Event> event, int cartCount,
                           std::string savedCode, std::shared_ptr<GalleryCards> cards = nullptr);
tpl::Component GalleryGrid(GalleryGridData data);
tpl::Component GalleryBreadcrumbs(std::string currentPath);
tpl::Component NoEventPage();

}  // namespace brl::customer
