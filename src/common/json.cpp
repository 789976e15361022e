/*
 * Writes JSON values as compact text and parses text back, reporting failure as an Error value
 * instead of an exception. Both Dump overloads run one recursive writer that appends to a single
 * string, sending numbers with a fraction type through NumberText and strings and object keys
 * through one escaper. The first failure stops the recursion, and Dump then drops the partial
 * text. Invalid UTF-8 is no failure: it is replaced as it is written.
 */
#include "common/json.h"

#include <charconv>
#include <cmath>

namespace brl::js {

Result<std::string> NumberText(double v) {
  if (std::isnan(v) || std::isinf(v))
    return Fail("json: unsupported value: " + std::string(std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf")),
                ErrKind::Invalid);
  // Zero is taken out first: it is below 1e-6 and would otherwise be written in exponent form.
  // Negative zero keeps its sign.
  if (v == 0) return std::string(std::signbit(v) ? "-0" : "0");
  double a = std::fabs(v);
  char buf[64];
  std::to_chars_result r;
  // These limits also bound the fixed form to a few dozen characters, so buf always has room: 1e20
  // is written as 21 digits, while 1e21 becomes "1e+21".
  const bool sci = a < 1e-6 || a >= 1e21;
  if (sci) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  }
  std::string s(buf, r.ptr);
  if (sci) {
    // "1e-07" -> "1e-7": exponents carry no leading zeros.
    size_t e = s.find('e');
    // e + 2 is the first digit after the exponent's sign. The loop stops at the last digit, so at
    // least one remains.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') {
      size_t k = e + 2;
      while (k + 1 < s.size() && s[k] == '0') s.erase(k, 1);
    }
  }
  return s;
}

static void AppendUtf8Escaped(std::string& out, std::string_view s, const DumpOptions& opt) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || (opt.escapeHTML && (c == '<' || c == '>' || c == '&'))) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Validate one UTF-8 sequence; invalid bytes become U+FFFD.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // A stray continuation byte has len 0, bytes from 0xF5 up would start a value past U+10FFFF,
    // and a sequence cut off by the end of the text fails the size test.
    bool ok = len > 0 && c < 0xF5 && i + len <= s.size();
    uint32_t cp = 0;
    if (ok) {
      // Strips the length bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three
      // and 0x07 for four.
      cp = c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (cc & 0x3F);
      }
      // Refuses values written longer than needed (C0 80 for 0), values past U+10FFFF, and
      // surrogate halves, which UTF-8 may not encode.
      if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                 (cp >= 0xD800 && cp <= 0xDFFF)))
        ok = false;
    }
    if (!ok) {
      out += "\\ufffd";
      // Only one byte is skipped, so valid text after a broken sequence survives: E2 82 41 gives
      // two replacements and then "A".
      ++i;
      continue;
    }
    if (opt.asciiOnly) {
      // Beyond the basic plane as a surrogate pair.
      auto unit = [&](uint32_t u) {
        out += "\\u";
        for (int sh = 12; sh >= 0; sh -= 4) out += hex[(u >> sh) & 0xF];
      };
      if (cp >= 0x10000) {
        uint32_t v = cp - 0x10000;
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
      } else {
        unit(cp);
      }
    } else if (cp == 0x2028 || cp == 0x2029) {
      // Older JavaScript takes these two as line ends inside a string literal, so they are escaped
      // under every option.
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

std::string Quote(std::string_view s, DumpOptions opt) {
  std::string out;
  AppendUtf8Escaped(out, s, opt);
  return out;
}

// A template because the two JSON types differ in key order: ordered_json yields keys as inserted,
// json yields them sorted.
template <class J>
static Status DumpInto(std::string& out, const J& v, const DumpOptions& opt) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; return Ok();
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return Ok();
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<int64_t>()); return Ok();
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<uint64_t>()); return Ok();
    case nlohmann::json::value_t::number_float: {
      BRL_ASSIGN_OR_RETURN(auto t, NumberText(v.template get<double>()));
      out += t;
      return Ok();
    }
    case nlohmann::json::value_t::string:
      AppendUtf8Escaped(out, v.template get_ref<const std::string&>(), opt);
      return Ok();
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        BRL_TRY(DumpInto(out, e, opt));
      }
      out += ']';
      return Ok();
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        AppendUtf8Escaped(out, it.key(), opt);
        out += ':';
        BRL_TRY(DumpInto(out, it.value(), opt));
      }
      out += '}';
      return Ok();
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: return Fail("json: unsupported value", ErrKind::Invalid);
  }
  return Ok();
}

Result<std::string> Dump(const ordered_json& v, DumpOptions opt) {
  std::string out;
  BRL_TRY(DumpInto(out, v, opt));
  return out;
}
Result<std::string> Dump(const json& v, DumpOptions opt) {
  std::string out;
  BRL_TRY(DumpInto(out, v, opt));
  return out;
}

Result<ordered_json> Parse(std::string_view text) {
  // With exceptions off, a syntax error comes back as a discarded value, which is_discarded
  // detects.
  auto j = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Fail("json: cannot decode", ErrKind::Invalid);
  return j;
}

}  // namespace brl::js
