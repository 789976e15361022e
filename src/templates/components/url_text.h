#pragma once
// URL text escaping for values placed into request addresses.
#include <string>
#include <string_view>

namespace brl::tpl::components {

// Query component: space as "+", every byte outside A-Z a-z 0-9 - _ . ~ as
// %XX with capital hex digits.
std::string QueryEscape(std::string_view s);
// One path segment: bytes outside A-Z a-z 0-9 - _ . ~ as %XX (a space is
// %20; "/", "?", "#" and "%" can never end or split the segment).
std::string PathEscape(std::string_view s);

}  // namespace brl::tpl::components
