#include "templates/page_helpers.h"

namespace brl::tpl {

std::string EncodeJSON(const js::json& v) {
  if (v.is_null()) return "[]";
  auto text = js::Dump(v);
  if (!text) return "";
  return *text == "null" ? std::string("[]") : *text;
}

std::string EncodeJSON(const js::ordered_json& v) {
  // Keys in byte order, as the plain json type keeps them.
  auto text = js::Dump(v);
  if (!text) return "";
  return EncodeJSON(js::json::parse(*text));
}

std::string PrepareGalleryJSON(const std::vector<jsItem>& items) {
  js::ordered_json arr = js::ordered_json::array();
  for (const auto& it : items) {
    js::ordered_json o;
    o["name"] = it.Name;
    o["path"] = it.Path;
    o["isDir"] = it.IsDir;
    arr.push_back(std::move(o));
  }
  auto text = js::Dump(arr);
  return text ? *text : std::string("[]");
}

}  // namespace brl::tpl
