#pragma once
// The symbol every amount is shown with.
#include <optional>
#include <string>
#include <string_view>

namespace brl::models {

// No settings row could be read: the pound sign.
inline constexpr const char* kDefaultCurrency = "\xC2\xA3";

// The settings row's symbol as configured (an empty one shows amounts
// alone), or the default when there is no row.
inline std::string ShownCurrency(std::optional<std::string_view> configured) {
  return configured ? std::string(*configured) : std::string(kDefaultCurrency);
}

}  // namespace brl::models
