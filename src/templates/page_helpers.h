#pragma once
// Small functions the pages use to put paths and data into HTML and scripts.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json.h"
#include "templates/html.h"

namespace brl::tpl {

// JSON text for Alpine.js state in attributes: "[]" for no value and for
// null; < > & inside strings as \u003c \u003e \u0026; map keys in byte
// order; "" when the value cannot be encoded (NaN, infinity), and the
// reason is logged.
std::string EncodeJSON(const js::json& v);
std::string EncodeJSON(const js::ordered_json& v);
inline std::string EncodeJSON(std::nullopt_t) { return "[]"; }
inline std::string EncodeJSON(std::nullptr_t) { return "[]"; }
inline std::string EncodeJSON(const char* s) { return s ? EncodeJSON(js::json(s)) : "[]"; }
template <class T>
requires(!std::is_same_v<std::remove_cvref_t<T>, js::json> &&
         !std::is_same_v<std::remove_cvref_t<T>, js::ordered_json> &&
         !std::is_pointer_v<std::remove_cvref_t<T>>) std::string EncodeJSON(const T& v);
template <class T>
std::string EncodeJSON(const std::optional<T>& v) {
  return v ? EncodeJSON(*v) : std::string("[]");
}
template <class T>
std::string EncodeJSON(const T* v) {
  return v ? EncodeJSON(*v) : std::string("[]");
}
// Logs why a value could not be encoded for a page; gives "".
std::string EncodeFailed(std::string_view why);

template <class T>
requires(!std::is_same_v<std::remove_cvref_t<T>, js::json> &&
         !std::is_same_v<std::remove_cvref_t<T>, js::ordered_json> &&
         !std::is_pointer_v<std::remove_cvref_t<T>>) std::string EncodeJSON(const T& v) {
  try {
    return EncodeJSON(js::json(v));
  } catch (const std::exception& e) {
    return EncodeFailed(e.what());
  } catch (...) {
    return EncodeFailed("unknown exception");
  }
}

// One entry of the gallery's JSON array (keys "name", "path", "isDir"),
// with the comma that goes before every entry but the first.
void AppendGalleryJSONEntry(std::string& out, std::string_view name, std::string_view path, bool isDir, bool first);

template <class Folder>
concept GalleryListing = requires(const Folder& f) {
  f.Name;
  f.ThumbnailPath;
  bool(f.IsDirectory);
};

// The JSON array of gallery listing records (fields Name, ThumbnailPath,
// IsDirectory), keys "name", "path", "isDir", "[]" when empty, written into h
// as escaped text, as attr writes a value, an entry at a time: a listing of
// thousands is never held as one text.
template <GalleryListing Folder>
void PrepareGalleryJSON(Html& h, const std::vector<Folder>& folders) {
  std::string entry = "[";
  for (size_t i = 0; i < folders.size(); ++i) {
    AppendGalleryJSONEntry(entry, folders[i].Name, folders[i].ThumbnailPath, bool(folders[i].IsDirectory), i == 0);
    h << std::string_view(entry);
    entry.clear();
  }
  entry += ']';
  h << std::string_view(entry);
}

}  // namespace brl::tpl
