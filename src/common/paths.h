#pragma once
// Path text helpers. Paths are text with "/" separators; outside input is
// never joined with std::filesystem::path::operator/ (an absolute right side
// would replace the left).
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace brl::paths {

// Lexical clean: collapses "//", removes ".", resolves ".." against earlier
// components; "" becomes ".". Absolute paths never climb above "/".
std::string Clean(std::string_view p);
bool IsAbs(std::string_view p);
// Joins the non-empty parts with "/" and cleans the result ("" when all are empty).
std::string Join(std::string_view a, std::string_view b);
std::string Join(std::string_view a, std::string_view b, std::string_view c);
// Last component ("." for empty, "/" for root); trailing slashes ignored.
std::string Base(std::string_view p);
// All but the last component, cleaned.
std::string Dir(std::string_view p);
// Extension of the last component including the dot ("" when none).
std::string Ext(std::string_view p);
// Backslashes turned into "/".
std::string ToSlash(std::string_view p);

// True when p is root or lies below it, compared by whole components after
// cleaning both ("/a/bc" is not inside "/a/b"). Both must be absolute, or both relative.
bool IsInside(std::string_view root, std::string_view p);

// The relative path from base to target when target is inside base ("." when equal).
std::optional<std::string> RelInside(std::string_view base, std::string_view target);

// Joins an untrusted relative path below root. Backslashes count as separators;
// NUL bytes, absolute paths, drive letters and any ".." that leaves root are
// refused with a Forbidden error.
Result<std::string> SafeJoin(std::string_view root, std::string_view untrusted);

// An untrusted path that may be absolute (then it must lie inside root) or
// relative to root; the cleaned absolute result, or a Forbidden error.
Result<std::string> ResolveInside(std::string_view root, std::string_view untrusted);

// The absolute path with every link of its deepest existing part resolved,
// the rest appended; the cleaned absolute text when even that fails.
std::string RealPath(std::string_view p);

// mkdir -p: creates dir and its missing parents with the given permission
// bits (before the umask). An existing folder is no error; an existing file
// on the way, or of that name, is ("mkdir <path>: ...").
Status MkdirAll(std::string_view dir, unsigned mode = 0755);

}  // namespace brl::paths
