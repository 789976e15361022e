#include "models/order.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "common/strings.h"
#include "models/json_read.h"
#include "models/line_fields.h"
#include "models/line_lexer.h"

namespace brl::models {

namespace {

// Display text of a legacy value: texts as they stand, other values as JSON.
std::string DisplayText(const js::ordered_json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  auto t = js::Dump(v, {.escapeHTML = false});
  return t ? *t : "";
}

std::string LegacyText(const js::ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? "" : DisplayText(*it);
}

double LegacyPrice(const js::ordered_json& obj) {
  auto it = obj.find("price");
  if (it == obj.end() || it->is_null()) return 0;
  if (it->is_number()) {
    double v = it->get<double>();
    return std::isfinite(v) ? v : 0;
  }
  if (it->is_string()) return str::ParseFloat(it->get<std::string>()).value_or(0);
  return 0;
}

// An order line as the array form stores it.
constexpr jsonread::Field<OrderItem> kItemFields[] = {
    {"id", &OrderItem::ID},
    {"number", &OrderItem::Number},
    {"src", &OrderItem::Src},
    {"class_name", &OrderItem::Event},
    {"alt", &OrderItem::ImgName},
    {"size", &OrderItem::Size},
    {"collage", &OrderItem::Collage},
    {"collage_id", &OrderItem::CollageID},
    {"collage_name", &OrderItem::CollageName},
    {"bump", &OrderItem::OrderBump},
    {"price", &OrderItem::Price},
};

// The array form; false when any element or field has the wrong type.
bool DecodeArray(const js::ordered_json& j, std::vector<OrderItem>& out) {
  if (!j.is_array()) return false;
  for (const auto& e : j) {
    OrderItem it;
    if (e.is_null()) {
      out.push_back(it);
      continue;
    }
    if (!e.is_object()) return false;
    if (!jsonread::ReadFields(e, it, kItemFields)) return false;
    out.push_back(std::move(it));
  }
  return true;
}

// A key's leading integer: blanks, an optional sign, digits up to the first non-digit; else 0.
int64_t KeyNumber(std::string_view k) {
  size_t i = 0;
  while (i < k.size() && std::isspace(static_cast<unsigned char>(k[i]))) ++i;
  bool neg = false;
  if (i < k.size() && (k[i] == '+' || k[i] == '-')) neg = k[i++] == '-';
  int64_t v = 0;
  bool any = false;
  for (; i < k.size() && k[i] >= '0' && k[i] <= '9'; ++i) {
    any = true;
    int d = k[i] - '0';
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) {
      v = std::numeric_limits<int64_t>::max();
      continue;
    }
    v = v * 10 + d;
  }
  if (!any) return 0;
  return neg ? -v : v;
}

// The older keyed-object form {"0": {...}, "1": {...}}.
std::vector<OrderItem> DecodeKeyed(const js::ordered_json& j) {
  if (j.is_null() || !j.is_object()) return {};
  std::vector<int64_t> keys;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it.value().is_object() && !it.value().is_null()) return {};
    keys.push_back(KeyNumber(it.key()));
  }
  std::stable_sort(keys.begin(), keys.end());
  static const js::ordered_json kEmpty = js::ordered_json::object();
  std::vector<OrderItem> out;
  out.reserve(keys.size());
  for (int64_t k : keys) {
    auto f = j.find(std::to_string(k));
    const js::ordered_json& e = (f == j.end() || f->is_null()) ? kEmpty : *f;
    OrderItem it;
    auto cls = e.find("class");
    it.Event = (cls == e.end() || cls->is_null()) ? LegacyText(e, "class_name") : DisplayText(*cls);
    it.Src = LegacyText(e, "src");
    it.ImgName = LegacyText(e, "alt");
    it.Size = LegacyText(e, "size");
    it.Price = LegacyPrice(e);
    out.push_back(std::move(it));
  }
  return out;
}

// The lines' usual form, an array of flat objects (or nulls), read straight
// into items as the parser meets each value, with no document built; the
// same lexer, so the same texts fail. Anything else (the keyed form, a nested
// value, a field of another type) stops the reading and is left to the
// document path, which gives the answer for it. A key given twice keeps its
// last value, as in the document.
class LinesReader {
 public:
  using J = js::ordered_json;
  std::vector<OrderItem> items;
  bool other = false;  // not the usual form: read as a document instead

  bool null() {
    if (depth_ == 1) return items.emplace_back(), true;
    if (depth_ != 2) return Other();
    switch (field_) {
      case Field::ID: it().ID = 0; break;
      case Field::CollageID: it().CollageID = 0; break;
      case Field::Price: it().Price = 0; break;
      case Field::None: break;
      default: *text() = std::string(); break;
    }
    return true;
  }
  bool boolean(bool) { return depth_ == 2 && field_ == Field::None ? true : Other(); }
  bool number_integer(J::number_integer_t v) { return Integer(v); }
  bool number_unsigned(J::number_unsigned_t v) {
    if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Integer(static_cast<int64_t>(v));
    if (depth_ != 2) return Other();
    if (field_ == Field::None) return true;
    return field_ == Field::Price ? Price(static_cast<double>(v)) : Other();  // an id past int64 fails
  }
  bool number_float(J::number_float_t v, const J::string_t&) {
    if (depth_ != 2) return Other();
    if (field_ == Field::None) return true;
    return field_ == Field::Price ? Price(v) : Other();
  }
  bool string(J::string_t& v) {
    if (depth_ != 2) return Other();
    if (field_ == Field::None) return true;
    std::string* t = text();
    if (!t) return Other();
    *t = std::move(v);
    return true;
  }
  bool binary(J::binary_t&) { return Other(); }
  bool start_object(std::size_t) {
    if (depth_ != 1) return Other();
    items.emplace_back();
    depth_ = 2;
    return true;
  }
  bool key(J::string_t& k) {
    field_ = LineFieldOf(k);
    return true;
  }
  bool end_object() {
    depth_ = 1;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ != 0) return Other();
    depth_ = 1;
    return true;
  }
  bool end_array() {
    depth_ = 0;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  using Field = LineField;
  OrderItem& it() { return items.back(); }
  std::string* text() {
    switch (field_) {
      case Field::Number: return &it().Number;
      case Field::Src: return &it().Src;
      case Field::ClassName: return &it().Event;
      case Field::Alt: return &it().ImgName;
      case Field::Size: return &it().Size;
      case Field::Collage: return &it().Collage;
      case Field::CollageName: return &it().CollageName;
      case Field::Bump: return &it().OrderBump;
      default: return nullptr;
    }
  }
  bool Integer(int64_t v) {
    if (depth_ != 2) return Other();
    switch (field_) {
      case Field::None: return true;
      case Field::ID: it().ID = v; return true;
      case Field::CollageID: it().CollageID = v; return true;
      case Field::Price: return Price(static_cast<double>(v));
      default: return Other();
    }
  }
  bool Price(double v) {
    if (!std::isfinite(v)) return Other();
    it().Price = v;
    return true;
  }
  bool Other() {
    other = true;
    return false;
  }

  int depth_ = 0;  // 1 in the array, 2 in one of its objects
  Field field_ = Field::None;
};

// Each key as a written line holds it: '{' or ',' before it, ':' after.
struct StoredKey {
  char bytes[24] = {};
  size_t size = 0;
  constexpr std::string_view text() const { return {bytes, size}; }
};
constexpr auto kStoredKeys = [] {
  std::array<StoredKey, kLineFieldCount> out{};
  for (size_t i = 0; i < kLineFieldCount; ++i) {
    StoredKey& k = out[i];
    k.bytes[k.size++] = i == 0 ? '{' : ',';
    k.bytes[k.size++] = '"';
    for (char c : kLineFields[i].first) k.bytes[k.size++] = c;
    k.bytes[k.size++] = '"';
    k.bytes[k.size++] = ':';
  }
  return out;
}();

// Counts the lines of the usual form as LinesReader would read them, in one
// pass over the text with nothing kept; nullopt for anything it is not sure
// of (an escape other than the simple ones, an exponent, a long number, a
// nested value, a field of another type, a syntax error), which the full
// read then decides.
class LineCounter {
 public:
  explicit LineCounter(std::string_view t) : lx_(t) {}

  std::optional<size_t> Count() {
    lx_.Blanks();
    if (!lx_.Eat('[')) return std::nullopt;
    size_t n = 0;
    lx_.Blanks();
    if (!lx_.Eat(']')) {
      for (;;) {
        lx_.Blanks();
        if (!Line()) return std::nullopt;
        ++n;
        lx_.Blanks();
        if (lx_.Eat(']')) break;
        if (!lx_.Eat(',')) return std::nullopt;
      }
    }
    lx_.Blanks();
    if (!lx_.Done()) return std::nullopt;
    return n;
  }

 private:
  enum class Kind { Other, Integer, Text, Price };
  static Kind KindOf(LineField f) {
    if (f == LineField::ID || f == LineField::CollageID) return Kind::Integer;
    if (f == LineField::Price) return Kind::Price;
    return IsTextField(f) ? Kind::Text : Kind::Other;
  }

  bool Line() {
    const char* start = lx_.Mark();
    if (Stored()) return true;
    lx_.Back(start);
    return lx_.Word("null") || Object();
  }

  // A line as this program writes it: its keys in their order, no blanks.
  // Each key is matched as it stands, so a line in any other layout goes
  // back to its start and is read key by key.
  // The keys are unrolled, so each comparison has its length fixed.
  bool Stored() { return StoredFields(std::make_index_sequence<kLineFieldCount>{}) && lx_.Eat('}'); }
  template <size_t... I>
  bool StoredFields(std::index_sequence<I...>) {
    return ((lx_.Fixed<kStoredKeys[I].size>(kStoredKeys[I].bytes) && Value(KindOf(kLineFields[I].second))) && ...);
  }

  bool Object() {
    if (!lx_.Eat('{')) return false;
    lx_.Blanks();
    if (lx_.Eat('}')) return true;
    for (;;) {
      lx_.Blanks();
      std::string_view key;
      LineLexer::Escapes escapes;
      // A key must hold no escape to be matched by its bytes.
      if (!lx_.String(key, escapes) || escapes != LineLexer::Escapes::None) return false;
      lx_.Blanks();
      if (!lx_.Eat(':')) return false;
      lx_.Blanks();
      if (!Value(KindOf(LineFieldOf(key)))) return false;
      lx_.Blanks();
      if (lx_.Eat('}')) return true;
      if (!lx_.Eat(',')) return false;
    }
  }

  bool Value(Kind k) {
    const char c = lx_.Peek();
    if (c == 'n') return lx_.Word("null");
    if (c == '"') {
      std::string_view raw;
      LineLexer::Escapes escapes;
      // A \u may name half a pair, which the full read refuses: it decides.
      return (k == Kind::Text || k == Kind::Other) && lx_.String(raw, escapes) &&
             escapes != LineLexer::Escapes::Unicode;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      LineLexer::Number n;
      // At most 18 digits before the point and no exponent: an integer then
      // fits int64, and a fraction is finite.
      if (!lx_.ReadNumber(n) || n.exponent || n.whole > 18) return false;
      return k == Kind::Other || k == Kind::Price || (k == Kind::Integer && n.Integral());
    }
    if (k == Kind::Other) return lx_.Word("true") || lx_.Word("false");
    return false;
  }

  LineLexer lx_;
};

}  // namespace

js::ordered_json ToJson(const OrderItem& it) { return jsonread::WriteFields(it, kItemFields); }

Result<std::string> EncodeOrderItems(const std::vector<OrderItem>& items) {
  js::ordered_json arr = js::ordered_json::array();
  for (const auto& it : items) arr.push_back(ToJson(it));
  return js::Dump(arr);
}

std::vector<OrderItem> ParseOrderDetails(std::string_view text) {
  // Most of a large read's time went into building each order's document.
  LinesReader lines;
  const bool read = js::ordered_json::sax_parse(text, &lines);
  if (!lines.other) return read ? std::move(lines.items) : std::vector<OrderItem>{};
  auto j = js::Parse(text);
  if (!j) return {};
  std::vector<OrderItem> items;
  if (DecodeArray(*j, items) && !items.empty()) return items;
  return DecodeKeyed(*j);
}

size_t CountOrderLines(std::string_view text) {
  if (auto n = LineCounter(text).Count()) return *n;
  return ParseOrderDetails(text).size();
}

Result<std::vector<std::string>> ReadCollageSelection(std::string_view text) {
  auto j = js::Parse(text);
  if (!j || !(j->is_array() || j->is_null())) return Fail("invalid collage selection", ErrKind::Invalid);
  std::vector<std::string> sources;
  if (j->is_null()) return sources;
  for (const auto& e : *j) {
    std::string src;
    if (!e.is_object() || !jsonread::Text(e, "src", src)) return Fail("invalid collage selection", ErrKind::Invalid);
    sources.push_back(std::move(src));
  }
  return sources;
}

double ParseOrderPrice(std::string_view s) {
  if (s.empty()) return 0;
  // One leading currency sign goes, a whole UTF-8 character ("£" is two
  // bytes); a sign or a decimal point already belongs to the number.
  const char c0 = s.front();
  if (!((c0 >= '0' && c0 <= '9') || c0 == '-' || c0 == '+' || c0 == '.')) {
    size_t n = 1;
    if (static_cast<unsigned char>(c0) >= 0xC0)
      while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
    s.remove_prefix(n);
  }
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t k = i + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    if (k < s.size() && s[k] >= '0' && s[k] <= '9') {
      while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
      i = k;
    }
  }
  return str::ParseFloat(s.substr(start, i - start)).value_or(0);
}

}  // namespace brl::models
