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
#include "common/walk.h"
#include "logging/log.h"
#include "repo/event_repo.h"
#include "repo/order_repo.h"
#include "services/fulfilment.h"

namespace brl::intake {

namespace {

// Written in the application folder once the earlier releases' forms were removed.
constexpr std::string_view kOldFormsDone = "old-temp-names-removed";

// Removes the files below dir whose names own matches; returns how many went.
// The walk reads each folder's names with their types from the listing: a
// gallery of thousands of photos is never stat'ed photo by photo, only a name
// that matches is looked at before it goes (a regular file, never a link).
int removeBelow(const std::string& dir, const std::function<bool(std::string_view)>& own) {
  int removed = 0;
  // The folder itself may be reached through a link (an orders location on
  // another disk); none below it is followed. A missing or unreadable folder
  // holds nothing to remove.
  char* real = ::realpath(dir.c_str(), nullptr);
  const std::string root = real ? real : dir;
  std::free(real);
  (void)files::WalkTree(root, [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
    const std::string_view name = std::string_view(p).substr(p.rfind('/') + 1);
    if (isDir || !own(name)) return files::WalkStep::Continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return files::WalkStep::Continue;
    if (::unlink(p.c_str()) == 0) ++removed;
    else logging::L().Error("failed to remove leftover temporary file", {{"path", p}, {"err", std::strerror(errno)}});
    return files::WalkStep::Continue;
  });
  return removed;
}

// The earlier form in the folders of the stored orders: each one directly
// inside the orders location, a folder itself, not a link.
int removeOldInOrderFolders(const std::string& orders, const db::DB& db) {
  repo::OrderRepo repo(db);
  std::vector<models::OrderData> rows;
  if (auto active = repo.GetActiveOrders()) rows = std::move(*active);
  if (auto processed = repo.GetProcessedOrders()) rows.insert(rows.end(), processed->begin(), processed->end());
  int removed = 0;
  std::set<std::string> seen;
  for (const auto& o : rows) {
    const std::string dir = paths::Join(orders, services::orderFolderName(o));
    if (!seen.insert(dir).second || paths::Dir(dir) != paths::Clean(orders) || !files::IsFolderItself(dir)) continue;
    removed += removeBelow(dir, files::IsOldCopyTempName);
  }
  return removed;
}

}  // namespace

LeftoverCount RemoveLeftoverTempFiles(const std::string& images, const db::DB& db, const std::string& stateDir) {
  LeftoverCount n;
  const std::string done = stateDir.empty() ? std::string() : paths::Join(stateDir, kOldFormsDone);
  const bool oldForms = !done.empty() && ::access(done.c_str(), F_OK) != 0;
  if (!images.empty()) {
    // The imported-images folder is the program's own: the earlier form goes there too, once.
    std::function<bool(std::string_view)> own = files::IsGalleryTempName;
    if (oldForms)
      own = [](std::string_view name) { return files::IsGalleryTempName(name) || files::IsOldGalleryTempName(name); };
    n.images = removeBelow(images, own);
  }
  std::string orders;
  if (db) {
    auto ev = repo::EventRepo(db).GetActive();
    if (ev && *ev) orders = (*ev)->OrdersLocation;
  }
  if (!orders.empty()) {
    n.orders = removeBelow(orders, files::IsCopyTempName);
    if (oldForms) n.orders += removeOldInOrderFolders(orders, db);
  }
  if (oldForms) {
    int fd = ::open(done.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) ::close(fd);
    else
      logging::L().Error("failed to note the removal of earlier temporary files",
                         {{"path", done}, {"err", std::strerror(errno)}});
  }
  logging::L().Info("removed leftover temporary files",
                    {{"images_folder", n.images}, {"order_folders", n.orders}, {"orders_location", orders}});
  return n;
}

}  // namespace brl::intake
