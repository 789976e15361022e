#pragma once
// The running build's version, the comparison of version texts, and the
// built-in release notes.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace brl::config {

#ifndef BRINDLOW_VERSION
#define BRINDLOW_VERSION "2.1.1"
#endif
// Set by the build (the project version).
inline constexpr std::string_view AppVersion = BRINDLOW_VERSION;

// (major, minor, patch): blanks trimmed, one leading "v" dropped, split at "."
// into at most three pieces; a piece that is not a decimal integer counts 0.
std::tuple<int64_t, int64_t, int64_t> parseVersion(std::string_view v);

// True when a is a greater version than b.
bool IsNewerVersion(std::string_view a, std::string_view b);

struct ChangelogEntry {
  std::string Version;
  std::string Date;
  std::vector<std::string> Changes;
};

// Newest first; the first entry's version is AppVersion.
const std::vector<ChangelogEntry>& Changelog();

}  // namespace brl::config
