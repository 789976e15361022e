/*
 * Lowers UTF-8 text one character at a time: Decode turns the bytes at a position into a code
 * point, the C library maps it to lower case, and AppendUtf8 writes it back. A byte that Decode
 * refuses is copied and the scan moves on by one, so malformed text passes through.
 */
#include "models/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace brl::models {

namespace {

// Made once, on first use, and kept; lowering thus does not depend on the process's current
// locale. Null when neither spelling of the name is known.
locale_t Utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Decodes one UTF-8 sequence at s[i]; 0 length when invalid.
size_t Decode(std::string_view s, size_t i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  // The size test keeps the loop below inside s.
  if (len == 0 || c >= 0xF5 || i + len > s.size()) return 0;
  if (len == 1) {
    cp = c;
    return 1;
  }
  // The mask strips the length bits of the lead byte: 0xC3 0x89 gives 3, then 3 * 64 + 9 = 0xC9.
  cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms such as 0xC0 0x80 and surrogates are refused, so their bytes are kept as they
  // stand.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

}  // namespace

std::string LowerText(std::string_view s) {
  locale_t loc = Utf8Locale();
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = 0;
    size_t n = Decode(s, i, cp);
    if (n == 0) {
      out += s[i++];
      continue;
    }
    if (cp < 0x80) {
      out += (cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp + 32) : static_cast<char>(cp);
    } else {
      // Without a locale, characters beyond ASCII stay unchanged.
      uint32_t lc = loc ? static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
      AppendUtf8(out, lc);
    }
    // Counts input bytes; the lowered character may take a different number.
    i += n;
  }
  return out;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace brl::models
