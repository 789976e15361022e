#pragma once
// Names shared by every way photos come in: which files are photos, and the
// photo session a file is counted under.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace brl::services {

// The extension, lower-cased, is ".jpg", ".jpeg", ".png" or ".webp" (a name
// beginning with "." is not refused here).
bool HasImageExtension(std::string_view name);

// The session of a photo from the folder part of its relative path: its first
// segment, "Unassigned" for a photo directly in the folder imported from.
std::string sessionNameFromRelPath(std::string_view relDir);

// The names of a folder's entries in name order; an error when it cannot be read.
Result<std::vector<std::string>> SortedNames(const std::string& dir);

inline constexpr const char* kUnassignedSession = "Unassigned";

}  // namespace brl::services
