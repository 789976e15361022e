/*
 * Empties a folder by deleting its tree depth first and then creating it anew. One error slot is
 * passed down the whole recursion, so a later failure never replaces an earlier one.
 */
#include "server/imported_images.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "common/paths.h"
#include "logging/log.h"

namespace brl::server {

namespace fs = std::filesystem;

namespace {

Error SysError(const std::string& op, const std::string& path, const std::error_code& ec) {
  return Error(op + " " + path + ": " + ec.message(), ErrKind::IO);
}

// Removes p and everything below it without following links; keeps going
// past failures and remembers the first one.
void RemoveTree(const fs::path& p, std::optional<Error>& first) {
  std::error_code ec;
  // Looks at the link itself: a link to a directory does not count as a directory, so only the
  // link is removed.
  fs::file_status st = fs::symlink_status(p, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory && !first) first = SysError("lstat", p.string(), ec);
    return;
  }
  if (fs::is_directory(st)) {
    // Names are gathered before anything is deleted, since whether an open iterator notices
    // removals is unspecified.
    std::vector<fs::path> children;
    fs::directory_iterator it(p, ec), end;
    if (ec) {
      if (!first) first = SysError("open", p.string(), ec);
    } else {
      for (; it != end; it.increment(ec)) {
        children.push_back(it->path());
      }
      if (ec && !first) first = SysError("readdir", p.string(), ec);
    }
    // Children go first because fs::remove takes only an empty directory. If a child stays, the
    // parent fails as well, but first already holds the child's error.
    for (const auto& c : children) RemoveTree(c, first);
  }
  fs::remove(p, ec);
  // An entry that vanished meanwhile counts as removed.
  if (ec && ec != std::errc::no_such_file_or_directory && !first) first = SysError("remove", p.string(), ec);
}

}  // namespace

Status DeleteImportedImagesForTesting(const std::string& folder) {
  auto& log = logging::L();
  log.Info("deleting imported images", {{"path", folder}});
  if (folder.empty()) return Ok();

  std::optional<Error> first;
  RemoveTree(fs::path(folder), first);
  if (first) {
    log.Error("failed to remove imported images directory", {{"path", folder}, {"err", *first}});
    return Wrap("removing imported images directory", *first);
  }
  if (auto st = paths::MkdirAll(folder, 0755); !st) {
    log.Error("failed to recreate imported images directory", {{"path", folder}, {"err", st.error()}});
    return Wrap("recreating imported images directory", st.error());
  }
  return Ok();
}

}  // namespace brl::server
