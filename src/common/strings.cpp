/*
 * Trims, splits, joins, replaces, escapes and parses text held in memory, with no state between
 * calls. Split runs through SplitN, and EscapeHTML through AppendEscapedHTML, so each pair follows
 * one rule. The parsers take a whole text or nothing: they trim no blanks and report a bad number
 * as nullopt.
 */
#include "common/strings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

namespace brl::str {

static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result points into the caller's text and is valid only as long as that text is.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}
std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string ToLower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for a negative char other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
bool StartsWith(std::string_view s, std::string_view p) { return s.starts_with(p); }
bool EndsWith(std::string_view s, std::string_view p) { return s.ends_with(p); }
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
bool Contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

std::vector<std::string> SplitN(std::string_view s, std::string_view sep, size_t n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  // Leaves room for the remainder: "a,b,c" with n = 2 gives "a" and "b,c". Empty pieces are kept,
  // so an empty s gives one empty piece.
  while (out.size() + 1 < n) {
    size_t pos = s.find(sep);
    if (pos == std::string_view::npos) break;
    out.emplace_back(s.substr(0, pos));
    s.remove_prefix(pos + sep.size());
  }
  out.emplace_back(s);
  return out;
}
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  return SplitN(s, sep, static_cast<size_t>(-1));
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty from would match at every position and the loop would not end.
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Steps over the inserted text, so replacing "a" with "aa" does not match its own output
    // again.
    pos += to.size();
  }
  return s;
}

void AppendEscapedHTML(std::string& out, std::string_view s) {
  // Most text has nothing to escape: copy the runs between specials whole.
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    std::string_view rep;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&#34;"; break;
      case '\'': rep = "&#39;"; break;
      default: continue;
    }
    // start is the first character not yet copied. For "a<b", i = 1 writes "a" and "&lt;" and sets
    // start to 2; the append after the loop writes "b".
    out.append(s.data() + start, i - start);
    out.append(rep);
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
}

std::string EscapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  AppendEscapedHTML(out, s);
  return out;
}

// A leading "+" is dropped only when no "-" follows; otherwise "+-5" would be read as -5.
// Comparing end with the text's end refuses "12a".
std::optional<int64_t> ParseInt(std::string_view s) {
  // from_chars takes "-" but not "+".
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> ParseFloat(std::string_view s) {
  // The same sign rule as in ParseInt: "+-1.5" keeps its "+", which from_chars then refuses.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  // Letters other than an exponent would let "nan" and "inf" through.
  for (char c : s)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before every part but the first, so empty parts still get theirs.
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace brl::str
