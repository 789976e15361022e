#pragma once
// Fulfilment folders: the ORIGINAL photos of an order gathered in one folder
// per order, merges of combined orders' folders and favourites exports.
// Callable from any thread; a call that copies does so on the caller's thread and
// blocks until its files are synced.
#include <cstdint>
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
#include "services/fulfilment_copy.h"
#include "services/fulfilment_originals.h"

namespace brl::repo {
struct Registry;
}

namespace brl::services {

// One entry of a folder listing.
struct FolderEntry {
  std::string Name;
  bool IsDir = false;
};

// name with what Windows file systems refuse (the characters : * ? " < > |,
// control characters, and trailing dots and blanks) as "_": a folder or ZIP
// entry name that a USB stick in exFAT takes too.
std::string PortableName(std::string_view name);
// "<name> <number>" with every "/" and backslash as "_", made portable:
// always one folder directly inside its base.
std::string orderFolderName(std::string_view name, std::string_view number);
// The same from the order's name and number.
std::string orderFolderName(const models::OrderData& o);

// Copies the lines' originals into folder; the number of files copied. failed,
// when given, is raised by each photo that did not reach the folder: a copy
// that failed or a line whose original was not found.
int copyOrderItems(const std::vector<models::OrderItem>& items, const std::string& imagesLocation,
                   const std::string& folder, NameClaims* claims = nullptr, int* failed = nullptr);

// A send or a tablet's complete holds this shared from its claim until the
// order's folder is written; a combine holds it alone, so a merge never moves
// a folder that is still being written.
std::shared_mutex& OrderFoldersLock();

// Writes the order's fulfilment folder when the active event asks for order
// folders and has an orders location. Problems are logged; the result is the
// number of photos that could not be copied (every line when the folder
// itself cannot be made). Blocks for the copies, on the caller's thread
// (which holds OrderFoldersLock shared); WaitForOrderFolder waits for it.
int CreateOrderFolder(std::string_view number, const repo::Registry& reg, const std::string& galleryRoot);

// A photo an order's folder should hold and does not, and why: "original not
// found under the images location", "the copy failed: <reason>", or "not
// copied to the folder yet" when this process has not tried.
struct MissingPhoto {
  std::string Name;
  std::string Reason;
  bool operator==(const MissingPhoto&) const = default;
};
// How a pass treats each file of an order's folder: Write copies every file
// again, Mend copies only the names that are absent (a regular file under its
// final name is whole: copies land there whole or not at all, synced before
// their rename, so any other is a file someone changed and keeps), Check
// copies nothing. A photo whose original is gone lacks only when its folder
// holds no file under its name.
enum class FolderPass { Write, Mend, Check };
// What the order's folder lacks after the pass, computed from the files;
// empty when the event keeps no order folders.
std::vector<MissingPhoto> CheckOrderFolder(std::string_view number, const repo::Registry& reg,
                                           const std::string& galleryRoot);
// copied, when given, is raised by each file the mend copied.
std::vector<MissingPhoto> MendOrderFolder(std::string_view number, const repo::Registry& reg,
                                          const std::string& galleryRoot, int* copied = nullptr);
// Returns once no write of the order's folder by this process runs: staff
// complete an order only after its folder is written.
void WaitForOrderFolder(std::string_view number);
// Mends the folder of every order of the active event, active or completed
// (each under OrderFoldersLock, shared). Logs one line: how many folders it
// mended, the files it copied, the orders and photos still lacking.
void MendActiveOrderFolders(const repo::Registry& reg, const std::string& galleryRoot);
// The numbers among numbers whose folders lacked photos at their last pass and
// still do. Only those orders are looked at: one stat of the folder each, and
// a new check when the folder changed since.
std::set<std::string, std::less<>> OrdersLackingPhotos(std::vector<std::string_view> numbers, const repo::Registry& reg,
                                                       const std::string& galleryRoot);
// Moves the secondary's folder into the primary's (clashing different files
// as "<stem>_from_<number><ext>"), then writes the primary's folder again.
// The number of photos that could not be copied: the secondary folder's files
// left behind when its move stops, and those of the primary's rewrite. The
// secondary's folder goes only once the primary's folders are synced (kept
// when that fails). Fails only when the primary's folder cannot be created.
Result<int> MergeOrderFolders(const models::OrderData& primary, const models::OrderData& secondary,
                              const repo::Registry& reg, const std::string& galleryRoot);

// "favourites" beside the orders location; empty without an event or location.
std::string FavouritesRoot(const std::optional<models::Event>& event);
// Copies the favourite's originals into its folder under FavouritesRoot (lines
// not found are logged); NotFound for an unknown number, an error when no event
// is active, it has no orders location, or the folder cannot be made.
Status ExportFavourite(std::string_view number, const repo::Registry& reg);
// Every favourite the same way, with one name index for them all; a folder
// that cannot be made is logged and skipped. Fails only on reading the
// favourites or the active event, or when there is no orders location.
Status ExportAllFavourites(const repo::Registry& reg);
// Sets each favourite's Exported flag from the folder's listing; the listing.
// Name order; empty (every flag false) when the folder cannot be read.
std::vector<FolderEntry> MarkExportedFavourites(std::vector<models::OrderData>& favourites, const std::string& folder);
// A folder of the listing is the favourite's export: one of the name the
// export gives it (orderFolderName), or one whose name holds its number.
bool folderExistsFor(const std::vector<FolderEntry>& listing, const models::OrderData& favourite);

}  // namespace brl::services
