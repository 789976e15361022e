#pragma once
// The symbol every amount is shown with.
#include <string>
#include <string_view>

namespace brl::models {

// The settings hold none: the pound sign.
inline constexpr const char* kDefaultCurrency = "\xC2\xA3";

// The configured symbol, or the default when it is empty.
inline std::string ShownCurrency(std::string_view configured) {
  return configured.empty() ? std::string(kDefaultCurrency) : std::string(configured);
}

}  // namespace brl::models
