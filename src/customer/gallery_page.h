#pragma once
// The tablet gallery: one folder level with breadcrumbs, the whole-session
// banner, the photo viewer, the name prompt, the success notice and the toast.
// savedCode: the recall code of the cart this tablet just saved for later
// (empty after a completed order); the notice then tells it.
#include <optional>
#include <string>
#include <vector>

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

tpl::Component GalleryPage(std::vector<models::GalleryFolder> items, std::string currentPath,
                           std::optional<models::Settings> settings, std::optional<models::Event> event, int cartCount,
                           std::string savedCode);
tpl::Component GalleryGrid(GalleryGridData data);
tpl::Component GalleryBreadcrumbs(std::string currentPath);
tpl::Component NoEventPage();

}  // namespace brl::customer
