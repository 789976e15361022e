#pragma once
// A url-encoded form body as a browser sends one: fields in the order given.
#include <string>
#include <utility>
#include <vector>

#include "common/uri_escape.h"

namespace brl::testing {

// One form field, sent in order.
using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::string EncodeForm(const Fields& f) {
  std::string out;
  for (const auto& [k, v] : f) {
    if (!out.empty()) out += '&';
    out += uri::QueryValueEscape(k) + "=" + uri::QueryValueEscape(v);
  }
  return out;
}

}  // namespace brl::testing
