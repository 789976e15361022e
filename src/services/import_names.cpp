/*
 * Turns the folder part of a photo's relative path into its session name, and lists a folder's
 * entries in a repeatable order.
 */
#include "services/import_names.h"

#include <algorithm>
#include <filesystem>

#include "common/paths.h"
#include "common/strings.h"

namespace brl::services {

std::string sessionNameFromRelPath(std::string_view relDir) {
  std::string p = paths::ToSlash(paths::Clean(relDir));
  // Dropped so that "/a/b" gives "a" like "a/b" does, rather than an empty first segment.
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (p.empty() || p == ".") return kUnassignedSession;
  std::string first = p.substr(0, p.find('/'));
  if (first.empty() || first == ".") return kUnassignedSession;
  return first;
}

Result<std::vector<std::string>> SortedNames(const std::string& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return Fail(fmt::format("open {}: {}", dir, ec.message()), ErrKind::IO);
  std::vector<std::string> names;
  for (; it != end; it.increment(ec)) {
    if (ec) return Fail(fmt::format("readdir {}: {}", dir, ec.message()), ErrKind::IO);
    names.push_back(it->path().filename().string());
  }
  // Directory iteration has no defined order; this one compares bytes, so "B" comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace brl::services
