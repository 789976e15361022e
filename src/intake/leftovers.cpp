#include "intake/leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "common/files.h"
#include "common/paths.h"
#include "logging/log.h"
#include "repo/event_repo.h"
#include "services/import_names.h"

namespace brl::intake {

namespace {

// Removes the files below dir whose names own matches; returns how many went.
int removeBelow(const std::string& dir, const std::function<bool(std::string_view)>& own) {
  auto names = services::SortedNames(dir);
  if (!names) return 0;  // a missing or unreadable folder holds nothing to remove
  int removed = 0;
  for (const auto& name : *names) {
    const std::string p = paths::Join(dir, name);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      removed += removeBelow(p, own);
    } else if (S_ISREG(st.st_mode) && own(name)) {
      if (::unlink(p.c_str()) == 0)
        ++removed;
      else
        logging::L().Error("failed to remove leftover temporary file", {{"path", p}, {"err", std::strerror(errno)}});
    }
  }
  return removed;
}

}  // namespace

LeftoverCount RemoveLeftoverTempFiles(const std::string& images, const db::DB& db) {
  LeftoverCount n;
  if (!images.empty()) n.images = removeBelow(images, files::IsGalleryTempName);
  std::string orders;
  if (db) {
    auto ev = repo::EventRepo(db).GetActive();
    if (ev && *ev) orders = (*ev)->OrdersLocation;
  }
  if (!orders.empty()) n.orders = removeBelow(orders, files::IsCopyTempName);
  logging::L().Info("removed leftover temporary files",
                    {{"images_folder", n.images}, {"order_folders", n.orders}, {"orders_location", orders}});
  return n;
}

}  // namespace brl::intake
