#include "models/gallery.h"

namespace brl::models {

js::ordered_json ToJson(const GalleryFolder& g) {
  js::ordered_json j = js::ordered_json::object();
  j["name"] = g.Name;
  j["path"] = g.Path;
  j["thumbnail_path"] = g.ThumbnailPath;
  j["is_directory"] = g.IsDirectory;
  return j;
}

}  // namespace brl::models
