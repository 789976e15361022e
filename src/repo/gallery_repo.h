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

// Safe from any thread at once: copies share one cache under its own lock.
// Fails with IO when a folder cannot be read.
class GalleryRepo {
 public:
  // An empty cache.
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
  // (case-folded), walking every level below root; a folder that cannot be read
  // stops the walk with Err, and Folders holds what was found before it.
  SearchResult Search(std::string_view root, std::string_view query) const;

  // What one read of a folder told; kept while the folder's own stamp holds.
  struct Facts;
  class FolderCache;

 private:
  std::shared_ptr<FolderCache> cache_;  // shared by copies: keyed by the folder's path
};

}  // namespace brl::repo
