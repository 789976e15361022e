#include "models/order_lines.h"

#include <cstdint>
#include <iterator>

#include "common/strings.h"
#include "models/line_fields.h"
#include "models/line_lexer.h"
#include "models/text.h"

namespace brl::models {

namespace {

uint32_t Hex4(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) v = v * 16 + static_cast<uint32_t>(LineLexer::Hex(s[i]));
  return v;
}

// The text of a string whose escapes LineLexer::String has checked; false for
// a surrogate that does not pair, which the parser refuses.
bool Unescape(std::string_view raw, std::string& out) {
  out.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t cp = Hex4(raw, i + 1);
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 6 >= raw.size() || raw[i + 1] != '\\' || raw[i + 2] != 'u') return false;
          const uint32_t low = Hex4(raw, i + 3);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        AppendUtf8(out, cp);
        break;
      }
      default: out += e; break;  // " \ /
    }
  }
  return true;
}

// An integer that int64 holds whatever its digits: at most 18 of them.
bool SmallInteger(std::string_view text, int64_t& v) {
  const size_t digits = text.size() - (text.front() == '-' ? 1 : 0);
  if (digits > 18) return false;
  const auto n = str::ParseInt(text);
  if (n) v = *n;
  return n.has_value();
}

using Field = LineField;

// The field of a key; next is where the search starts and, when found,
// the place after it: keys in the written order take one compare each.
Field FieldOf(std::string_view k, size_t& next) {
  for (size_t n = 0; n < kLineFieldCount; ++n) {
    const size_t i = (next + n) % kLineFieldCount;
    if (k == kLineFields[i].first) {
      next = i + 1;
      return kLineFields[i].second;
    }
  }
  return Field::None;
}

// The view a text field is read into; none for the fields the figures skip.
std::string_view* ViewOf(LineFigures& l, Field f) {
  switch (f) {
    case Field::Src: return &l.Src;
    case Field::Alt: return &l.ImgName;
    case Field::Size: return &l.Size;
    case Field::Collage: return &l.Collage;
    case Field::CollageName: return &l.CollageName;
    case Field::Bump: return &l.OrderBump;
    default: return nullptr;
  }
}

// A string value: its view, or its text unescaped into a scratch string,
// in the line's field; false for what the full parse refuses or reads otherwise.
template <class Scratch>
bool ReadTextValue(LineLexer& c, Field f, LineFigures& line, Scratch& scratch) {
  std::string_view raw;
  LineLexer::Escapes escapes;
  if (!c.String(raw, escapes)) return false;
  const bool escaped = escapes != LineLexer::Escapes::None;
  if (f == Field::None) {
    if (escaped) {
      std::string& s = scratch();
      if (!Unescape(raw, s)) return false;
    }
  } else if (!IsTextField(f)) {
    return false;
  } else if (std::string_view* to = ViewOf(line, f)) {
    if (escaped) {
      std::string& s = scratch();
      if (!Unescape(raw, s)) return false;
      *to = s;
    } else {
      *to = raw;
    }
  } else if (escaped && !Unescape(raw, scratch())) {
    return false;
  }
  return true;
}

// A number value. Every number is read, whatever its key: the parser refuses
// one past a double's range.
bool ReadNumberValue(LineLexer& c, Field f, LineFigures& line) {
  LineLexer::Number number;
  int64_t n = 0;
  double d = 0;
  if (!c.ReadNumber(number)) return false;
  const std::string_view num = number.text;
  const bool integral = number.Integral();
  if (integral) {
    if (!SmallInteger(num, n)) return false;
    d = static_cast<double>(n);
  } else {
    const auto r = str::ParseFloat(num);  // none past a double's range
    if (!r) return false;
    d = *r;
  }
  if (f == Field::ID || f == Field::CollageID) {
    if (!integral) return false;
  } else if (f == Field::Price) {
    line.Price = d;
  } else if (f != Field::None) {
    return false;
  }
  return true;
}

// The value of field f: a text, a number, null, true or false.
template <class Scratch>
bool ReadValue(LineLexer& c, Field f, LineFigures& line, Scratch& scratch) {
  const char v = c.Peek();
  if (v == '"') return ReadTextValue(c, f, line, scratch);
  if (v == '-' || (v >= '0' && v <= '9')) return ReadNumberValue(c, f, line);
  if (c.Word("null")) {
    if (f == Field::Price) line.Price = 0;
    else if (std::string_view* to = ViewOf(line, f)) *to = {};
    return true;
  }
  if (c.Word("true") || c.Word("false")) return f == Field::None;
  return false;  // a nested value, or no value
}

// A key and its colon, with the blanks around them: the field it names.
bool ReadKey(LineLexer& c, size_t& nextField, Field& f) {
  c.Blanks();
  std::string_view key;
  LineLexer::Escapes escapes;
  if (!c.String(key, escapes) || escapes != LineLexer::Escapes::None) return false;
  f = FieldOf(key, nextField);
  c.Blanks();
  if (!c.Eat(':')) return false;
  c.Blanks();
  return true;
}

// One object's fields, its opening brace read, up to its closing one.
template <class Scratch>
bool ReadObject(LineLexer& c, LineFigures& line, Scratch& scratch) {
  size_t nextField = 0;
  c.Blanks();
  if (c.Eat('}')) return true;
  for (;;) {
    Field f = Field::None;
    if (!ReadKey(c, nextField, f) || !ReadValue(c, f, line, scratch)) return false;
    c.Blanks();
    if (c.Eat('}')) return true;
    if (!c.Eat(',')) return false;
  }
}

}  // namespace

std::string& LineFiguresReader::scratch() {
  if (used_ == decoded_.size()) decoded_.emplace_back();
  return decoded_[used_++];
}

// The array of flat objects (or nulls) the program writes. The fields keep
// the types the full parse accepts for them: a text or null for the texts, an
// integer or null for the ids, a finite number or null for the price; a key
// given twice keeps its last value, other keys may hold any plain value.
bool LineFiguresReader::readArray(std::string_view text) {
  auto more = [this]() -> std::string& { return scratch(); };
  LineLexer c(text);
  c.Blanks();
  if (!c.Eat('[')) return false;
  c.Blanks();
  if (!c.Eat(']')) {
    for (;;) {
      c.Blanks();
      if (c.Word("null")) lines_.emplace_back();
      else if (!c.Eat('{') || !ReadObject(c, lines_.emplace_back(), more)) return false;
      c.Blanks();
      if (c.Eat(']')) break;
      if (!c.Eat(',')) return false;
    }
  }
  c.Blanks();
  return c.Done();
}

const std::vector<LineFigures>* LineFiguresReader::ReadWrittenForm(std::string_view text) {
  lines_.clear();
  used_ = 0;
  if (readArray(text)) return &lines_;
  lines_.clear();
  return nullptr;
}

const std::vector<LineFigures>& LineFiguresReader::Read(std::string_view text) {
  if (const auto* here = ReadWrittenForm(text)) return *here;
  parsed_ = ParseOrderDetails(text);
  lines_.reserve(parsed_.size());
  for (const auto& it : parsed_)
    lines_.push_back(LineFigures{it.Src, it.ImgName, it.Size, it.Collage, it.CollageName, it.OrderBump, it.Price});
  return lines_;
}

}  // namespace brl::models
