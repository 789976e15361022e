#include "intake/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "common/files.h"
#include "common/paths.h"
#include "common/temp_places.h"
#include "common/walk.h"
#include "logging/log.h"
#include "repo/event_repo.h"
#include "repo/order_repo.h"
#include "services/fulfilment.h"

namespace brl::intake {

namespace {

// Written in the application folder once the earlier releases' forms were removed.
constexpr std::string_view kOldFormsDone = "old-temp-names-removed";

// The count a name of the program's own adds to when its file goes; none for any other name.
using Own = std::function<int*(std::string_view name)>;

// Removes the files below dir that own claims. The walk reads each folder's
// names with their types from the listing: a gallery of thousands of photos
// is never stat'ed photo by photo, only a name that matches is looked at
// before it goes (a regular file, never a link). folders counts the folders
// whose names were read; with below false only dir's own entries are. False
// when dir itself could not be read or a file in it not removed.
bool removeBelow(const std::string& dir, const Own& own, int& folders, bool below = true) {
  // The folder itself may be reached through a link (an orders location on
  // another disk); none below it is followed. A missing or unreadable folder
  // holds nothing to remove.
  char* real = ::realpath(dir.c_str(), nullptr);
  const std::string root = real ? real : dir;
  std::free(real);
  bool done = true;
  const auto walked = files::WalkTree(
      root,
      [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
        if (isDir) {
          if (!below && p != root) return files::WalkStep::SkipDir;
          ++folders;
          return files::WalkStep::Continue;
        }
        int* count = own(std::string_view(p).substr(p.rfind('/') + 1));
        if (!count) return files::WalkStep::Continue;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return files::WalkStep::Continue;
        if (::unlink(p.c_str()) == 0) {
          ++*count;
        } else {
          done = false;
          logging::L().Error("failed to remove leftover temporary file", {{"path", p}, {"err", std::strerror(errno)}});
        }
        return files::WalkStep::Continue;
      },
      [&](const std::string& p, const Error&) { done = done && p != root; });
  return walked && done;
}

// The earlier form in the folders of the stored orders: each one directly
// inside the orders location, a folder itself, not a link.
void removeOldInOrderFolders(const std::string& orders, const db::DB& db, LeftoverCount& n) {
  repo::OrderRepo repo(db);
  std::vector<models::OrderData> rows;
  if (auto active = repo.GetActiveOrders()) rows = std::move(*active);
  if (auto processed = repo.GetProcessedOrders()) rows.insert(rows.end(), processed->begin(), processed->end());
  std::set<std::string> seen;
  for (const auto& o : rows) {
    const std::string dir = paths::Join(orders, services::orderFolderName(o));
    if (!seen.insert(dir).second || paths::Dir(dir) != paths::Clean(orders) || !files::IsFolderItself(dir)) continue;
    removeBelow(
        dir, [&](std::string_view name) { return files::IsOldCopyTempName(name) ? &n.orders : nullptr; }, n.folders);
  }
}

// The whole walk: every folder below the imported-images folder and the
// active event's orders location.
void removeEverywhere(const std::string& images, const db::DB& db, bool oldForms, LeftoverCount& n,
                      std::string& orders) {
  n.walked = true;
  // The imported-images folder is the program's own: the earlier form goes there too, once.
  if (!images.empty())
    removeBelow(
        images,
        [&](std::string_view name) {
          return files::IsGalleryTempName(name) || (oldForms && files::IsOldGalleryTempName(name)) ? &n.images
                                                                                                   : nullptr;
        },
        n.folders);
  if (db) {
    auto ev = repo::EventRepo(db).GetActive();
    if (ev && *ev) orders = (*ev)->OrdersLocation;
  }
  if (orders.empty()) return;
  removeBelow(
      orders, [&](std::string_view name) { return files::IsCopyTempName(name) ? &n.orders : nullptr; }, n.folders);
  if (oldForms) removeOldInOrderFolders(orders, db, n);
}

// Only the recorded folders' own entries, where a temporary file sits beside
// its final name. False, with nothing read, when a recorded folder is gone:
// what it held may have moved with it. The folders that could not be read
// are kept for the next start.
bool removeInRecorded(const std::vector<std::string>& places, LeftoverCount& n, std::vector<std::string>& unread) {
  for (const auto& dir : places) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      logging::L().Info("a folder that held temporary files is gone: looking through every folder", {{"path", dir}});
      return false;
    }
  }
  const Own own = [&](std::string_view name) {
    return files::IsGalleryTempName(name) ? &n.images : files::IsCopyTempName(name) ? &n.orders : nullptr;
  };
  for (const auto& dir : places)
    if (!removeBelow(dir, own, n.folders, false)) unread.push_back(dir);
  return true;
}

}  // namespace

LeftoverCount RemoveLeftoverTempFiles(const std::string& images, const db::DB& db, const std::string& stateDir) {
  LeftoverCount n;
  const std::string done = stateDir.empty() ? std::string() : paths::Join(stateDir, kOldFormsDone);
  const bool oldForms = !done.empty() && ::access(done.c_str(), F_OK) != 0;
  const std::string record = stateDir.empty() ? std::string() : paths::Join(stateDir, files::kTempPlacesFile);
  std::string orders;
  Result<std::vector<std::string>> places = Fail("no record of temporary places", ErrKind::NotFound);
  if (!record.empty() && !oldForms) places = files::ReadTempPlaces(record);
  // Mended by the whole walk: a record cut short by a failed append, or one that cannot be read.
  if (!places && !places.error().Is(ErrKind::NotFound))
    logging::L().Info("the record of temporary places cannot be used: looking through every folder",
                      {{"path", record}, {"err", places.error()}});
  std::vector<std::string> unread;
  if (!places || !removeInRecorded(*places, n, unread)) {
    n = LeftoverCount{};
    unread.clear();
    removeEverywhere(images, db, oldForms, n, orders);
  }
  if (oldForms) {
    int fd = ::open(done.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) ::close(fd);
    else
      logging::L().Error("failed to note the removal of earlier temporary files",
                         {{"path", done}, {"err", std::strerror(errno)}});
  }
  // Emptied only once its folders were looked through; a record that cannot
  // be made leaves none, and the next start walks every folder again.
  if (!record.empty())
    if (auto st = files::ResetTempPlaces(record, unread); !st)
      logging::L().Error("failed to empty the record of temporary places", {{"path", record}, {"err", st.error()}});
  logging::L().Info("removed leftover temporary files", {{"images_folder", n.images},
                                                         {"order_folders", n.orders},
                                                         {"orders_location", orders},
                                                         {"folders_read", n.folders},
                                                         {"every_folder", n.walked}});
  return n;
}

int RemoveUploadLeftovers(const std::string& dir) {
  if (dir.empty()) return 0;
  if (auto made = paths::MkdirAll(dir, 0700); !made) {
    logging::L().Error("failed to create the folder for uploads", {{"path", dir}, {"err", made.error()}});
    return 0;
  }
  int removed = 0, folders = 0;
  removeBelow(
      dir, [&](std::string_view name) { return name.starts_with("brl-upload-") ? &removed : nullptr; }, folders, false);
  logging::L().Info("removed leftover uploads", {{"path", dir}, {"removed", removed}});
  return removed;
}

}  // namespace brl::intake
