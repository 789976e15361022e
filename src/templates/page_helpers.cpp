#include "templates/page_helpers.h"

#include "logging/log.h"

namespace brl::tpl {

std::string EncodeFailed(std::string_view why) {
  logging::L().Error("value could not be encoded as JSON for a page", {{"err", why}});
  return "";
}

std::string EncodeJSON(const js::json& v) {
  if (v.is_null()) return "[]";
  auto text = js::Dump(v);
  if (!text) return EncodeFailed(text.error().message());
  return *text == "null" ? std::string("[]") : *text;
}

std::string EncodeJSON(const js::ordered_json& v) {
  // Keys in byte order, as the plain json type keeps them.
  auto text = js::Dump(v);
  if (!text) return EncodeFailed(text.error().message());
  return EncodeJSON(js::json::parse(*text));
}

void AppendGalleryJSONEntry(std::string& out, std::string_view name, std::string_view path, bool isDir, bool first) {
  // The text an object of these three keys dumps to, without building one.
  if (!first) out += ',';
  out += "{\"name\":";
  out += js::Quote(name);
  out += ",\"path\":";
  out += js::Quote(path);
  out += isDir ? ",\"isDir\":true}" : ",\"isDir\":false}";
}

}  // namespace brl::tpl
