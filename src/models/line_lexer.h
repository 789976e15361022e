#pragma once
// The tokens of stored order lines, by JSON's grammar, for the readers that
// go over the stored text without building it (the line counter and the
// sales figures' reader): blanks, single bytes, words, strings and numbers.
// Each token is checked as the full parser checks it, so a reader that takes
// what this lexer gives agrees with that parser where it reads at all.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brl::models {

class LineLexer {
 public:
  explicit LineLexer(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  // What escapes a string held: none, only the one-letter ones, or a \u.
  enum class Escapes { None, Simple, Unicode };

  // Stored lines carry no blanks: the common case is one test.
  [[gnu::always_inline]] void Blanks() {
    while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' &&
           (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
      ++p_;
  }
  bool Eat(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // The bytes of a literal, as they stand; its length is fixed here, so the
  // comparison is a few loads, not a call.
  template <size_t N>
  [[gnu::always_inline]] bool Word(const char (&w)[N]) {
    return Fixed<N - 1>(w);
  }
  // The n bytes at w, n known when compiled.
  template <size_t n>
  [[gnu::always_inline]] bool Fixed(const char* w) {
    if (static_cast<size_t>(end_ - p_) < n || !Same<n>(p_, w)) return false;
    p_ += n;
    return true;
  }
  bool Done() const { return p_ == end_; }
  char Peek() const { return p_ != end_ ? *p_ : '\0'; }
  // Where the lexer stands, to go back there when one reading fails.
  const char* Mark() const { return p_; }
  void Back(const char* mark) { p_ = mark; }

  // A string's text between its quotes, its escapes still in it: no control
  // byte, the escapes JSON has (a \u with its four hex digits), well-formed
  // UTF-8. False, and the place undefined, for anything else.
  [[gnu::always_inline]] bool String(std::string_view& raw, Escapes& escapes) {
    if (!Eat('"')) return false;
    const char* start = p_;
    escapes = Escapes::None;
    while (p_ != end_) {
      while (p_ != end_ && Plain(*p_)) ++p_;
      if (p_ == end_) break;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        raw = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++p_ == end_) return false;
        const char e = *p_++;
        if (e == 'u') {
          escapes = Escapes::Unicode;
          for (int i = 0; i < 4; ++i)
            if (p_ == end_ || Hex(*p_++) < 0) return false;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          if (escapes == Escapes::None) escapes = Escapes::Simple;
        } else {
          return false;
        }
        continue;
      }
      if (!Utf8()) return false;
    }
    return false;
  }

  // A number as JSON's grammar has it: its text, the digits before its point,
  // and whether it has a fraction or an exponent.
  struct Number {
    std::string_view text;
    size_t whole = 0;  // digits before the point
    bool fraction = false, exponent = false;
    bool Integral() const { return !fraction && !exponent; }
  };
  [[gnu::always_inline]] bool ReadNumber(Number& n) {
    const char* start = p_;
    Eat('-');
    const char* digits = p_;
    if (Eat('0')) {
    } else if (p_ != end_ && *p_ >= '1' && *p_ <= '9') {
      Digits();
    } else {
      return false;
    }
    n.whole = static_cast<size_t>(p_ - digits);
    n.fraction = n.exponent = false;
    if (Eat('.')) {
      n.fraction = true;
      if (!Digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      n.exponent = true;
      if (!Eat('+')) Eat('-');
      if (!Digits()) return false;
    }
    n.text = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
  }

  // A hex digit's value; -1 for any other byte.
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

 private:
  // n bytes at a and b alike: two loads that may overlap, not a call.
  template <size_t n>
  [[gnu::always_inline]] static bool Same(const char* a, const char* b) {
    if constexpr (n > 16) {
      return Same<16>(a, b) && Same<n - 16>(a + 16, b + 16);
    } else if constexpr (n >= 8) {
      return Load<uint64_t>(a) == Load<uint64_t>(b) && Load<uint64_t>(a + n - 8) == Load<uint64_t>(b + n - 8);
    } else if constexpr (n >= 4) {
      return Load<uint32_t>(a) == Load<uint32_t>(b) && Load<uint32_t>(a + n - 4) == Load<uint32_t>(b + n - 4);
    } else {
      for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
      return true;
    }
  }
  template <class T>
  [[gnu::always_inline]] static T Load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // A byte a string holds as it stands: printable ASCII but the quote and the backslash.
  static bool Plain(char ch) { return kPlain[static_cast<unsigned char>(ch)]; }
  static constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return t;
  }();
  bool Digits() {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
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

}  // namespace brl::models
