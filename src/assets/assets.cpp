/*
 * Copies the generated entry array into one name-sorted table on first use and answers lookups by
 * binary search, handing out pointers and views into that table.
 */
#include "assets/assets.h"

#include <algorithm>
#include <vector>

#include "assets/generated_table.h"

namespace brl::assets {

namespace {

const std::vector<File>& table() {
  static const std::vector<File> files = [] {
    std::vector<File> v;
    v.reserve(detail::kEntryCount);
    for (size_t i = 0; i < detail::kEntryCount; ++i) {
      const auto& e = detail::kEntries[i];
      v.push_back(File{e.name, std::string_view(reinterpret_cast<const char*>(e.data), e.size), e.mtime});
    }
    // Find's binary search and the order All promises both rest on this sort.
    std::sort(v.begin(), v.end(), [](const File& a, const File& b) { return a.name < b.name; });
    return v;
  }();
  return files;
}

}  // namespace

const File* Find(std::string_view name) {
  // The prefix is 8 characters: "/static/js/client.js" becomes "js/client.js".
  if (name.starts_with("/static/")) name.remove_prefix(8);
  while (name.starts_with('/')) name.remove_prefix(1);
  const auto& t = table();
  auto it = std::lower_bound(t.begin(), t.end(), name, [](const File& f, std::string_view n) { return f.name < n; });
  if (it == t.end() || it->name != name) return nullptr;
  return &*it;
}

std::span<const File> All() { return table(); }

}  // namespace brl::assets
