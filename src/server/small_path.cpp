/*
 * Shortens a folder path to its last two components by cleaning it as text, without touching the
 * disk, and splitting the result on backslashes.
 */
#include "server/small_path.h"

#include <vector>

#include "common/strings.h"

namespace brl::server {

namespace {

// Lexical clean of a Windows path: "\" separators, an optional "X:" volume,
// "." dropped, ".." resolved (never above the root of a rooted path).
std::string CleanWindows(std::string_view in) {
  std::string p(in);
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string vol;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    vol = p.substr(0, 2);
    p.erase(0, 2);
  }
  const bool rooted = !p.empty() && p[0] == '\\';
  std::vector<std::string> parts;
  for (auto& comp : str::Split(p, "\\")) {
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // In a relative path a ".." with nothing left to cancel is kept: "a\..\..\b" becomes "..\b",
      // while the rooted "\a\..\..\b" becomes "\b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(comp);
      }
      continue;
    }
    parts.push_back(comp);
  }
  std::string out = vol + (rooted ? "\\" : "") + str::Join(parts, "\\");
  if (out.empty() || out == vol) out += ".";
  return out;
}

}  // namespace

std::string smallPath(std::string_view path) {
  if (path.empty()) return "";
  std::string clean = CleanWindows(path);
  std::vector<std::string> parts = str::Split(clean, "\\");
  // "C:\photos\import" gives ".../photos/import", and "C:\photos" gives ".../C:/photos" because
  // the volume counts as a part.
  if (parts.size() > 1) {
    return ".../" + parts[parts.size() - 2] + "/" + parts[parts.size() - 1];
  }
  return std::string(path);
}

}  // namespace brl::server
