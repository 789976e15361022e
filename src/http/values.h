#pragma once
// Query and form values: each key maps to its values in the order given.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace brl::http {

class Values {
 public:
  // The first value of the key, "" when absent.
  std::string Get(std::string_view key) const;
  const std::vector<std::string>* Find(std::string_view key) const;
  bool Has(std::string_view key) const;
  void Set(std::string_view key, std::string_view value);
  void Add(std::string_view key, std::string_view value);
  void Del(std::string_view key);
  // Keys in ascending byte order.
  const std::map<std::string, std::vector<std::string>, std::less<>>& All() const { return m_; }
  bool empty() const { return m_.empty(); }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> m_;
};

// Parses "a=1&b=%20x+y" (plus means space). Pairs that cannot be decoded are
// left out; the first such fault is returned as the error beside the values
// (like the usual library behaviour, the rest is still parsed).
struct ParsedValues {
  Values values;
  std::optional<brl::Error> error;
};
// Pure: any thread.
ParsedValues ParseQuery(std::string_view raw);

// Decodes a query component ("+" is space); an error on a bad escape.
Result<std::string> QueryUnescape(std::string_view s);

}  // namespace brl::http
