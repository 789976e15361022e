#pragma once
// Lists what the tablets' gallery shows: folders and photos of the
// imported-images folder. Reads the file system only; what it learnt of a
// folder (its thumbnail, its subfolders, its listing) is kept until the folder
// changes.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "models/gallery.h"

namespace brl::repo {

class GalleryRepo {
 public:
  GalleryRepo();

  struct SearchResult {
    std::vector<models::GalleryFolder> Folders;  // found so far, even when Err is set
    std::optional<Error> Err;
  };

  // One folder level below root. relPath may use "\" or "/"; a path that
  // leaves root by whole components is refused ("invalid path: %s"). The
  // listing is kept, and the same one answered, while the folder and each of
  // its subfolders are unchanged.
  Result<std::shared_ptr<const models::GalleryListing>> ScanDirectory(std::string_view root,
                                                                      std::string_view relPath) const;
  // Leaf session folders (images, no visible subfolder) whose name contains query.
  SearchResult Search(std::string_view root, std::string_view query) const;

  // What one read of a folder told; kept while the folder's own stamp holds.
  struct Facts;
  class FolderCache;

 private:
  std::shared_ptr<FolderCache> cache_;  // shared by copies: keyed by the folder's path
};

// The first image file directly in folder, by name; "" when none or unreadable.
std::string findThumbnailName(std::string_view folder);

}  // namespace brl::repo
