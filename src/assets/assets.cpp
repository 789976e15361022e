#include "assets/assets.h"

#include <algorithm>
#include <vector>

#include "assets/generated_table.h"

namespace brl::assets {

std::string_view ContentTypeFor(std::string_view name) {
  struct Ext {
    std::string_view ext, type;
  };
  static constexpr Ext kTypes[] = {
      {".js", "application/javascript"}, {".mjs", "application/javascript"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},     {".html", "text/html; charset=utf-8"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},            {".jpeg", "image/jpeg"},             {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},          {".webp", "image/webp"},             {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : kTypes)
    if (name.size() >= t.ext.size() && name.substr(name.size() - t.ext.size()) == t.ext) return t.type;
  return "application/octet-stream";
}

namespace {

const std::vector<File>& table() {
  static const std::vector<File> files = [] {
    std::vector<File> v;
    v.reserve(detail::kEntryCount);
    for (size_t i = 0; i < detail::kEntryCount; ++i) {
      const auto& e = detail::kEntries[i];
      v.push_back(File{e.name, std::string_view(reinterpret_cast<const char*>(e.data), e.size), ContentTypeFor(e.name),
                       e.mtime});
    }
    std::sort(v.begin(), v.end(), [](const File& a, const File& b) { return a.name < b.name; });
    return v;
  }();
  return files;
}

}  // namespace

const File* Find(std::string_view name) {
  if (name.starts_with("/static/")) name.remove_prefix(8);
  while (name.starts_with('/')) name.remove_prefix(1);
  const auto& t = table();
  auto it = std::lower_bound(t.begin(), t.end(), name, [](const File& f, std::string_view n) { return f.name < n; });
  if (it == t.end() || it->name != name) return nullptr;
  return &*it;
}

std::span<const File> All() { return table(); }

}  // namespace brl::assets
