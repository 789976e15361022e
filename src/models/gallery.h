#pragma once
// One entry of a gallery listing, and which files count as photos.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace brl::models {

struct GalleryFolder {
  std::string Name;
  std::string Path;           // relative to the imported-images folder, "/" separators
  std::string ThumbnailPath;  // relative path of the representing image; "" when none
  bool IsDirectory = false;

  bool operator==(const GalleryFolder&) const = default;
};

// One folder level as the gallery lists it. Serial names this reading of it:
// every listing read, of any folder, has a serial of its own, so what is drawn
// from a listing may be kept under its serial (0: not from a reading).
struct GalleryListing {
  std::vector<GalleryFolder> Items;
  uint64_t Serial = 0;
};

js::ordered_json ToJson(const GalleryFolder& g);  // "name", "path", "thumbnail_path", "is_directory"

// The extension, lower-cased, is ".jpg", ".jpeg", ".png" or ".webp" (a name
// beginning with "." is not refused here).
bool HasImageExtension(std::string_view name);
// The gallery never shows a name beginning with ".", folder or file.
bool IsHiddenName(std::string_view name);
// A file the gallery shows as a photo: not hidden, and an image by extension.
bool IsGalleryPhoto(std::string_view name);

}  // namespace brl::models
