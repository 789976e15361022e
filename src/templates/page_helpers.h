#pragma once
// Small functions the pages use to put paths and data into HTML and scripts.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json.h"

namespace brl::tpl {

// JSON text for Alpine.js state in attributes: "[]" for no value and for
// null; < > & inside strings as \u003c \u003e \u0026; map keys in byte
// order; "" when the value cannot be encoded (NaN, infinity).
std::string EncodeJSON(const js::json& v);
std::string EncodeJSON(const js::ordered_json& v);
inline std::string EncodeJSON(std::nullopt_t) { return "[]"; }
inline std::string EncodeJSON(std::nullptr_t) { return "[]"; }
inline std::string EncodeJSON(const char* s) { return s ? EncodeJSON(js::json(s)) : "[]"; }
template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, js::json> &&
           !std::is_same_v<std::remove_cvref_t<T>, js::ordered_json> && !std::is_pointer_v<std::remove_cvref_t<T>>)
std::string EncodeJSON(const T& v);
template <class T>
std::string EncodeJSON(const std::optional<T>& v) {
  return v ? EncodeJSON(*v) : std::string("[]");
}
template <class T>
std::string EncodeJSON(const T* v) {
  return v ? EncodeJSON(*v) : std::string("[]");
}
template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, js::json> &&
           !std::is_same_v<std::remove_cvref_t<T>, js::ordered_json> && !std::is_pointer_v<std::remove_cvref_t<T>>)
std::string EncodeJSON(const T& v) {
  try {
    return EncodeJSON(js::json(v));
  } catch (...) {
    return "";
  }
}

// One gallery entry as the gallery script receives it.
struct jsItem {
  std::string Name;   // "name"
  std::string Path;   // "path": the entry's thumbnail path
  bool IsDir = false; // "isDir"
};

// The JSON array of the entries, keys "name", "path", "isDir"; "[]" when empty.
std::string PrepareGalleryJSON(const std::vector<jsItem>& items);

// The same from gallery listing records (fields Name, ThumbnailPath, IsDirectory).
template <class Folder>
  requires requires(const Folder& f) {
    f.Name;
    f.ThumbnailPath;
    bool(f.IsDirectory);
  }
std::string PrepareGalleryJSON(const std::vector<Folder>& folders) {
  std::vector<jsItem> items;
  items.reserve(folders.size());
  for (const auto& f : folders) items.push_back(jsItem{f.Name, f.ThumbnailPath, bool(f.IsDirectory)});
  return PrepareGalleryJSON(items);
}

}  // namespace brl::tpl
