#pragma once
// Header fields: names compared without regard to case, values kept in the
// order they were added; one name may carry several values.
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
// One request's or answer's: not shared between threads.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the name, "" when absent.
  std::string Get(std::string_view name) const;
  const std::string* Find(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the name with one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  // Every field, in order, names as added.
  const std::vector<Field>& All() const { return fields_; }
  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace brl::http
