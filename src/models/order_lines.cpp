#include "models/order_lines.h"

#include <cstdint>
#include <iterator>

#include "common/strings.h"
#include "models/line_fields.h"
#include "models/text.h"

namespace brl::models {

namespace {

// A strict reading of JSON's grammar over the usual lines: any text it is not
// sure of is left to the full parse, which gives the answer for it, so what
// is read here only has to agree with that parse where it reads at all.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  void Blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool Eat(char c) {
    if (p_ < end_ && *p_ == c) return ++p_, true;
    return false;
  }
  bool Done() const { return p_ == end_; }
  char Peek() const { return p_ < end_ ? *p_ : '\0'; }
  bool Word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  // A string's text between its quotes, its escapes still in it (escaped
  // says whether there are any); every byte checked as the parser checks it.
  bool String(std::string_view& raw, bool& escaped) {
    if (!Eat('"')) return false;
    const char* start = p_;
    escaped = false;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        raw = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (++p_ == end_) return false;
        const char e = *p_++;
        if (e == 'u') {
          for (int i = 0; i < 4; ++i)
            if (p_ == end_ || Hex(*p_++) < 0) return false;
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return false;
        }
        continue;
      }
      if (c < 0x80) {
        ++p_;
        continue;
      }
      if (!Utf8()) return false;
    }
    return false;
  }

  // A number's text by JSON's grammar; integral when it has neither a
  // fraction nor an exponent.
  bool Number(std::string_view& text, bool& integral) {
    const char* start = p_;
    Eat('-');
    if (Eat('0')) {
    } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
      Digits();
    } else {
      return false;
    }
    integral = true;
    if (Eat('.')) {
      integral = false;
      if (!Digits()) return false;
    }
    if (Eat('e') || Eat('E')) {
      integral = false;
      if (!Eat('+')) Eat('-');
      if (!Digits()) return false;
    }
    text = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

 private:
  bool Digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }
  // One well-formed UTF-8 character of two to four bytes (no overlong form,
  // no surrogate, nothing past U+10FFFF), as the parser accepts them.
  bool Utf8() {
    const auto c = static_cast<unsigned char>(*p_);
    unsigned char lo = 0x80, hi = 0xBF;
    int more = 0;
    if (c >= 0xC2 && c <= 0xDF) more = 1;
    else if (c == 0xE0) more = 2, lo = 0xA0;
    else if (c == 0xED) more = 2, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) more = 2;
    else if (c == 0xF0) more = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) more = 3;
    else if (c == 0xF4) more = 3, hi = 0x8F;
    else return false;
    ++p_;
    for (int i = 0; i < more; ++i, lo = 0x80, hi = 0xBF) {
      if (p_ == end_) return false;
      const auto b = static_cast<unsigned char>(*p_++);
      if (b < lo || b > hi) return false;
    }
    return true;
  }

  const char* p_;
  const char* end_;
};

uint32_t Hex4(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) v = v * 16 + static_cast<uint32_t>(Cursor::Hex(s[i]));
  return v;
}

// The text of a string whose escapes Cursor::String has checked; false for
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
  Cursor c(text);
  c.Blanks();
  if (!c.Eat('[')) return false;
  c.Blanks();
  if (!c.Eat(']')) {
    for (;;) {
      c.Blanks();
      if (c.Word("null")) {
        lines_.emplace_back();
      } else {
        if (!c.Eat('{')) return false;
        LineFigures& line = lines_.emplace_back();
        size_t nextField = 0;
        c.Blanks();
        if (!c.Eat('}')) {
          for (;;) {
            c.Blanks();
            std::string_view key;
            bool escaped = false;
            if (!c.String(key, escaped) || escaped) return false;
            const Field f = FieldOf(key, nextField);
            c.Blanks();
            if (!c.Eat(':')) return false;
            c.Blanks();
            const char v = c.Peek();
            if (v == '"') {
              std::string_view raw;
              if (!c.String(raw, escaped)) return false;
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
            } else if (v == '-' || (v >= '0' && v <= '9')) {
              // Every number is read, whatever its key: the parser refuses one past a double's range.
              std::string_view num;
              bool integral = false;
              int64_t n = 0;
              double d = 0;
              if (!c.Number(num, integral)) return false;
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
            } else if (c.Word("null")) {
              if (f == Field::Price) line.Price = 0;
              else if (std::string_view* to = ViewOf(line, f)) *to = {};
            } else if (c.Word("true") || c.Word("false")) {
              if (f != Field::None) return false;
            } else {
              return false;  // a nested value, or no value
            }
            c.Blanks();
            if (c.Eat('}')) break;
            if (!c.Eat(',')) return false;
          }
        }
      }
      c.Blanks();
      if (c.Eat(']')) break;
      if (!c.Eat(',')) return false;
    }
  }
  c.Blanks();
  return c.Done();
}

const std::vector<LineFigures>& LineFiguresReader::Read(std::string_view text) {
  lines_.clear();
  used_ = 0;
  byFullParse_ = false;
  if (readArray(text)) return lines_;
  lines_.clear();
  byFullParse_ = true;
  parsed_ = ParseOrderDetails(text);
  lines_.reserve(parsed_.size());
  for (const auto& it : parsed_)
    lines_.push_back(LineFigures{it.Src, it.ImgName, it.Size, it.Collage, it.CollageName, it.OrderBump, it.Price});
  return lines_;
}

}  // namespace brl::models
