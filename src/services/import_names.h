#pragma once
// Names shared by every way photos come in: which files are photos, and the
// photo session a file is counted under.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "models/gallery.h"

namespace brl::services {

// Which files are photos: one rule for every way they come in or are shown.
using models::HasImageExtension;

// The session of a photo from the folder part of its relative path: its first
// segment, "Unassigned" for a photo directly in the folder imported from.
std::string sessionNameFromRelPath(std::string_view relDir);

// The names of a folder's entries in name order; an error when it cannot be read.
Result<std::vector<std::string>> SortedNames(const std::string& dir);

inline constexpr const char* kUnassignedSession = "Unassigned";

}  // namespace brl::services
