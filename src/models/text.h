#pragma once
// Unicode-aware text helpers for matching names typed by people.
#include <cstdint>
#include <string>
#include <string_view>

namespace brl::models {

// Lower-cases every character (simple Unicode case mapping, UTF-8 in and out);
// bytes that are not valid UTF-8 are kept as they are.
std::string LowerText(std::string_view s);

// Appends the code point cp (at most U+10FFFF) to out as UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

}  // namespace brl::models
