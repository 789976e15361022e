#pragma once
// Percent-encoding of values placed into request addresses, one function per
// place in the address. Every escaped byte is "%" and two upper-case hex digits.
#include <string>
#include <string_view>

namespace brl::uri {

// A query value (or key): A-Z a-z 0-9 - _ . ~ stay, a blank becomes "+",
// every other byte (UTF-8 bytes one by one) is escaped.
std::string QueryValueEscape(std::string_view s);

// One path segment: A-Z a-z 0-9 - . _ ~ $ & + : = @ stay, every other byte is
// escaped, so "/", "\", "?", "#" and "%" can never end or split the segment.
std::string SegmentEscape(std::string_view s);

// A relative path: backslashes read as "/", each "/"-separated segment escaped
// as by SegmentEscape, empty segments kept, joined again with "/".
std::string PathEscape(std::string_view path);

}  // namespace brl::uri
