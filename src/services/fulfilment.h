#pragma once
// Fulfilment folders: the ORIGINAL photos of an order gathered in one folder
// per order, merges of combined orders' folders, favourites exports, and the
// rule that maps a gallery line to its original file.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "models/event.h"
#include "models/order.h"

namespace brl::repo {
struct Registry;
}

namespace brl::services {

// One file to copy: the original's full path and its file name in the target folder.
struct ResolvedItem {
  std::string SrcPath;
  std::string DestName;
  bool operator==(const ResolvedItem&) const = default;
};

// One entry of a folder listing.
struct FolderEntry {
  std::string Name;
  bool IsDir = false;
};

// "<name> <number>" with every "/" and backslash as "_": always one folder
// directly inside its base.
std::string orderFolderName(std::string_view name, std::string_view number);
std::string orderFolderName(const models::OrderData& o);

// The walk every folder scan here uses: depth first, each folder's entries in
// byte order of their names, a folder before its contents, the root first.
// Links to folders are never followed; a link to a file counts only when its
// real path stays inside the root's. visit may skip a folder; its error ends
// the walk. onError gets the entries that could not be read (a folder that
// cannot be listed is skipped).
enum class WalkStep { Continue, SkipDir };
using WalkVisit = std::function<Result<WalkStep>(const std::string& path, bool isDir)>;
using WalkError = std::function<void(const std::string& path, const Error& err)>;
Status WalkTree(const std::string& root, const WalkVisit& visit, const WalkError& onError = nullptr);

// Image files as the folders count them: .jpg, .jpeg, .png, .webp (any case).
bool IsFulfilmentImage(std::string_view name);

// File name -> every path of that name under the images location, in walk order.
using CandidatesIndex = std::map<std::string, std::vector<std::string>, std::less<>>;
// Indexes the files of root whose names are in names (every file when names is null).
CandidatesIndex buildCandidatesIndex(const std::string& root, const std::set<std::string, std::less<>>* names);
// Maps lines to originals: the line's own path under the images location first,
// then the file-name index of the rest. missing, when given, gets the number of
// lines no original was found for.
std::vector<ResolvedItem> ResolveOrderItems(const std::vector<models::OrderItem>& items,
                                            const std::string& imagesLocation, int* missing = nullptr);
std::vector<ResolvedItem> resolveOrderItemsWithCandidates(const std::vector<models::OrderItem>& items,
                                                          const CandidatesIndex& index,
                                                          const std::string& imagesLocation, int* missing = nullptr);
// The one path that equals src or ends with "/" + src.
std::optional<std::string> resolveByRelativeSrc(const std::vector<std::string>& paths, std::string_view src);
// Same size and same SHA-256 for every file; sizes first, the first difference ends it.
Result<bool> filesIdentical(const std::vector<std::string>& paths);
// Copies through a temporary name in the target's folder, then renames it into place.
Status copyFile(const std::string& src, const std::string& dst);

// One name per file within a target folder: a name already written from an
// identical file is skipped; a different file becomes "<parent>_<name>", then
// "<parent>_<stem>_2<ext>" and so on.
class NameClaims {
 public:
  // The name to copy src under, or none when an identical file already has the name.
  std::optional<std::string> Claim(const std::string& name, const std::string& src);
  // Frees a name whose copy failed: no file holds it.
  void Release(const std::string& name) { taken_.erase(name); }

 private:
  std::map<std::string, std::string, std::less<>> taken_;  // name -> source written under it
};

// Copies the lines' originals into folder; the number of files copied. failed,
// when given, is raised by each photo that did not reach the folder: a copy
// that failed or a line whose original was not found.
int copyOrderItems(const std::vector<models::OrderItem>& items, const std::string& imagesLocation,
                   const std::string& folder, NameClaims* claims = nullptr, int* failed = nullptr);
// Copies a whole session flat into folder: its originals, else its gallery
// copies each replaced by its original where one is found; the number copied.
// failed, when given, is raised by each photo no file was written for.
int copyRoundFolder(std::string_view src, const std::string& imagesLocation, const std::string& galleryRoot,
                    const std::string& folder, NameClaims* claims = nullptr, int* failed = nullptr);

// Writes the order's fulfilment folder when the active event asks for order
// folders and has an orders location. Problems are logged; the result is the
// number of photos that could not be copied (every line when the folder
// itself cannot be made).
// A send or a tablet's complete holds this shared from its claim until the
// order's folder is written; a combine holds it alone, so a merge never moves
// a folder that is still being written.
std::shared_mutex& OrderFoldersLock();

int CreateOrderFolder(std::string_view number, const repo::Registry& reg, const std::string& galleryRoot);
// Moves the secondary's folder into the primary's (clashing different files
// as "<stem>_from_<number><ext>"), then writes the primary's folder again.
// The number of photos that could not be copied: the secondary folder's files
// left behind when its move stops, and those of the primary's rewrite. Fails
// only when the primary's folder cannot be created.
Result<int> MergeOrderFolders(const models::OrderData& primary, const models::OrderData& secondary,
                              const repo::Registry& reg, const std::string& galleryRoot);

// "favourites" beside the orders location; empty without an event or location.
std::string FavouritesRoot(const std::optional<models::Event>& event);
Status ExportFavourite(std::string_view number, const repo::Registry& reg);
Status ExportAllFavourites(const repo::Registry& reg);
// Sets each favourite's Exported flag from the folder's listing; the listing.
std::vector<FolderEntry> MarkExportedFavourites(std::vector<models::OrderData>& favourites, const std::string& folder);
bool folderExistsFor(const std::vector<FolderEntry>& listing, std::string_view number);

}  // namespace brl::services
