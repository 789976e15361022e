#pragma once
// Whole-file reads, and the names of the program's own temporary files.
#include <string>
#include <string_view>

#include "common/error.h"

namespace brl::files {

// The file's bytes; an error of kind NotFound when it does not exist.
Result<std::string> ReadFile(const std::string& path);

// How an open takes a link as the path's last component.
enum class FinalLink { Follow, Refuse };
// Opens path for reading, never waiting for a FIFO's writer; the caller
// closes the descriptor. With FinalLink::Refuse a link as the last component
// is refused (ErrKind::Invalid) rather than followed, so a file checked
// earlier cannot be swapped for a link to somewhere else before it is read.
Result<int> OpenForReading(const std::string& path, FinalLink link);

// A folder itself at path, not a link to one (nor anything else): what a walk
// may descend into and a writer may write into without leaving its root.
bool IsFolderItself(const std::string& path);

// Files are written beside their final name and renamed into place: a gallery
// copy through "<name>.brindlow-temp", a copy into an order folder through
// ".<name>.<pid>-<n>.brindlow-temp". A crash between the write and the rename
// leaves one behind; the marker is the program's own, so no other program's
// file is ever taken for one, and no listing shows them.
std::string GalleryTempPath(std::string_view dst);
std::string CopyTempName(std::string_view base, long pid, unsigned long long n);
bool IsGalleryTempName(std::string_view name);
bool IsCopyTempName(std::string_view name);
bool IsOwnTempName(std::string_view name);
// The forms of earlier releases, "<photo>.tmp" and ".<name>.<pid>-<n>.tmp":
// a user's file may look like them, so they are only removed where the
// program made the folder.
bool IsOldGalleryTempName(std::string_view name);
bool IsOldCopyTempName(std::string_view name);

}  // namespace brl::files
