#pragma once
// The folder walk every scan of a photo tree uses (the order folders, the
// cart's session counts).
#include <functional>
#include <string>

#include "common/error.h"

namespace brl::files {

// Depth first, each folder's entries in byte order of their names, a folder
// before its contents, the root first. Links to folders are never followed; a
// link to a file counts only when its real path stays inside the root's.
// visit may skip a folder or stop the walk (WalkTree then returns Ok); its
// error ends the walk and is returned. onError gets the entries that could
// not be read (a folder that cannot be listed is skipped). A root that is not
// a folder is an error, given to onError too.
enum class WalkStep { Continue, SkipDir, Stop };
using WalkVisit = std::function<Result<WalkStep>(const std::string& path, bool isDir)>;
using WalkError = std::function<void(const std::string& path, const Error& err)>;
Status WalkTree(const std::string& root, const WalkVisit& visit, const WalkError& onError = nullptr);

}  // namespace brl::files
