#pragma once
// Whole-file reads, and the names of the program's own temporary files.
#include <string>
#include <string_view>

#include "common/error.h"

namespace brl::files {

// The file's bytes; an error of kind NotFound when it does not exist.
Result<std::string> ReadFile(const std::string& path);

// Files are written beside their final name and renamed into place: a gallery
// copy through "<name>.tmp", a copy into an order folder through
// ".<name>.<pid>-<n>.tmp". A crash between the write and the rename leaves one
// behind; these names are never a photo, and no listing shows them.
std::string GalleryTempPath(std::string_view dst);
std::string CopyTempName(std::string_view base, long pid, unsigned long long n);
bool IsGalleryTempName(std::string_view name);
bool IsCopyTempName(std::string_view name);
bool IsOwnTempName(std::string_view name);

}  // namespace brl::files
