#pragma once
// Header fields: names compared without regard to case, values kept in the
// order they were added; one name may carry several values.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brl::http {

// An HTTP token, as header and cookie names must be: visible ASCII without separators.
bool IsToken(std::string_view s);

// Field names compared as HTTP does, ASCII letters without regard to case;
// inline, as it runs for every look-up of a field.
inline bool SameFieldName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;  // names are nearly always written alike
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Header fields in the order added, names matched without regard to case.
// One request's or answer's: not shared between threads. Cleared fields
// keep their strings' room for the next ones, so a connection's headers,
// filled again for each request, allocate nothing once they have grown.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(const Headers& o)
      : fields_(o.fields_.begin(), o.fields_.begin() + static_cast<std::ptrdiff_t>(o.n_)), n_(o.n_), token_(o.token_) {}
  Headers(Headers&& o) noexcept : fields_(std::move(o.fields_)), n_(o.n_), token_(o.token_) {
    o.n_ = 0;
    o.token_ = 0;
  }
  Headers& operator=(const Headers& o) {
    if (this != &o) {
      clear();
      for (const auto& [k, v] : o.All()) Add(k, v);
    }
    return *this;
  }
  Headers& operator=(Headers&& o) noexcept {
    fields_ = std::move(o.fields_);
    n_ = o.n_;
    token_ = o.token_;
    o.fields_.clear();
    o.n_ = 0;
    o.token_ = 0;
    return *this;
  }

  // The first value of the name, "" when absent.
  std::string Get(std::string_view name) const;
  const std::string* Find(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the name with one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // The last field's value, to continue it (a folded line); nullptr when empty.
  std::string* LastValue() { return n_ ? &fields_[n_ - 1].second : nullptr; }

  // Every field, in order, names as added.
  std::span<const Field> All() const { return {fields_.data(), n_}; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  void clear() { n_ = 0; }
  // IsToken of the i-th field's name, remembered while the name stays: a
  // connection's answers frame the same names again and again.
  bool NameIsToken(size_t i) const;

 private:
  // The first n_ are the fields; the rest are spares kept for their room.
  std::vector<Field> fields_;
  size_t n_ = 0;
  // Bit i: the name of field i (one of the first 64) was found a token.
  mutable uint64_t token_ = 0;
  static uint64_t Bit(size_t i) { return i < 64 ? uint64_t{1} << i : 0; }
  void SwapFields(size_t a, size_t b);
};

}  // namespace brl::http
