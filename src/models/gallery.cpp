/*
 * Tells hidden names, images and photos apart by the name's text alone, and writes a listing entry
 * as JSON.
 */
#include "models/gallery.h"

#include "common/paths.h"
#include "common/strings.h"

namespace brl::models {

bool HasImageExtension(std::string_view name) {
  const std::string ext = str::ToLower(paths::Ext(name));
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp";
}

bool IsHiddenName(std::string_view name) { return name.starts_with('.'); }

// Both tests are needed: "._a.jpg" has an image extension but is refused for its leading dot.
bool IsGalleryPhoto(std::string_view name) { return !IsHiddenName(name) && HasImageExtension(name); }

js::ordered_json ToJson(const GalleryFolder& g) {
  js::ordered_json j = js::ordered_json::object();
  j["name"] = g.Name;
  j["path"] = g.Path;
  j["thumbnail_path"] = g.ThumbnailPath;
  j["is_directory"] = g.IsDirectory;
  return j;
}

}  // namespace brl::models
