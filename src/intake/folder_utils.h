#pragma once
// One level of a folder of the import library: its subfolders and its photos.
#include <string>
#include <vector>

#include "common/error.h"

namespace brl::intake {

// Names of the subfolders not beginning with ".", in name order.
Result<std::vector<std::string>> GetImmediateFolders(const std::string& dir);
// Names of the other entries not beginning with "." whose extension is a
// photo's (".jpg", ".jpeg", ".png", ".webp", any case), in name order.
Result<std::vector<std::string>> GetImmediateFiles(const std::string& dir);

}  // namespace brl::intake
