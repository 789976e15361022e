#pragma once
// Small text helpers used across modules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brl::str {

std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);
std::string ToLower(std::string_view s);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
bool EqualFold(std::string_view a, std::string_view b);  // ASCII case-insensitive
bool Contains(std::string_view s, std::string_view sub);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Split into at most n pieces; the last keeps any further separators.
std::vector<std::string> SplitN(std::string_view s, std::string_view sep, size_t n);
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// A whole text as a decimal integer: optional sign, digits, nothing else (no
// blanks); none when it is not one or does not fit in 64 bits.
std::optional<int64_t> ParseInt(std::string_view s);
// A whole text as a finite decimal floating-point number (optional sign,
// digits, point, exponent); none for anything else, "nan", "inf" and
// values out of range included.
std::optional<double> ParseFloat(std::string_view s);

// Escapes & < > " ' for HTML text and attribute values.
std::string EscapeHTML(std::string_view s);
// The same, appended to out.
void AppendEscapedHTML(std::string& out, std::string_view s);

}  // namespace brl::str
