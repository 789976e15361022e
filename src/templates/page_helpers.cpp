#include "templates/page_helpers.h"

namespace brl::tpl {

namespace {

bool keepInSegment(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '$': case '&': case '+': case ':': case '=': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string PathEscape(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() + 8);
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\') {
      out += '/';  // segment boundary: segments are escaped one by one and joined with "/"
    } else if (keepInSegment(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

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
