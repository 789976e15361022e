#pragma once
// One entry of a gallery listing.
#include <string>

#include "common/json.h"

namespace brl::models {

struct GalleryFolder {
  std::string Name;
  std::string Path;           // relative to the imported-images folder, "/" separators
  std::string ThumbnailPath;  // relative path of the representing image; "" when none
  bool IsDirectory = false;

  bool operator==(const GalleryFolder&) const = default;
};

js::ordered_json ToJson(const GalleryFolder& g);  // "name", "path", "thumbnail_path", "is_directory"

}  // namespace brl::models
