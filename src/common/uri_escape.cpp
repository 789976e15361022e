#include "common/uri_escape.h"

namespace brl::uri {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// The sub-delimiters and the two pchar extras that need no escaping in a path.
bool keepInSegment(unsigned char c) {
  switch (c) {
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@': return true;
    default: return unreserved(c);
  }
}

// Keeps what keep allows (and a blank as "+" when asked), escapes the rest.
std::string escape(std::string_view s, bool (*keep)(unsigned char), bool blankAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blankAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string QueryValueEscape(std::string_view s) { return escape(s, unreserved, true); }

std::string SegmentEscape(std::string_view s) { return escape(s, keepInSegment, false); }

std::string PathEscape(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  size_t start = 0;
  for (;;) {
    size_t end = path.find_first_of("/\\", start);
    out += SegmentEscape(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    out += '/';
    start = end + 1;
  }
}

}  // namespace brl::uri
