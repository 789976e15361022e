#pragma once
// Path text helpers. Paths are text with "/" separators; outside input is
// never joined with std::filesystem::path::operator/ (an absolute right side
// would replace the left).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace brl::paths {

// Lexical clean: collapses "//", removes ".", resolves ".." against earlier
// components; "" becomes ".". Absolute paths never climb above "/".
std::string Clean(std::string_view p);
// True when Clean(p) is p itself, for certain: no empty, "." or ".."
// element and no trailing slash ("/" alone is clean; "" and ".." are not).
bool IsClean(std::string_view p);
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

// Where a path lies against a root when every link is followed, the way the
// system would follow them on open (a dangling link by its text).
enum class Held {
  Inside,   // p exists and its real path is root's or lies below it
  Outside,  // p leads outside root, or where it leads cannot be told (a link loop, a folder not searchable)
  Missing,  // nothing is there (or root is not), and what would be there lies inside
};
struct RealPlace {
  Held where = Held::Missing;
  std::string real;  // the real path p names; "" when it cannot be told or root is missing
  std::string rel;   // real relative to root's real path ("." for root itself); "" when Outside
};
// The containment check for paths that come from outside: text checks
// (SafeJoin, IsInside) first, then this, so a link inside root never leads
// out of it. A check, not a lock: a file opened afterwards may have been
// swapped meanwhile, so code that opens a file below a root opens it beneath
// it instead (http::OpenBeneath).
RealPlace RealInside(std::string_view root, std::string_view p);

// Where a path that came from outside lies below a root, the text rule and
// the real-path rule together: backslashes count as separators, the cleaned
// text may not climb above root, and where it leads, links followed, must lie
// inside root's real path. Every route that takes a path below a root asks
// this, not SafeJoin and RealInside by hand.
enum class Refusal {
  Outside,    // climbs above root, is rooted where that is not taken, holds a NUL, or a link leads out
  IsRoot,     // names root itself where that is not taken
  Missing,    // nothing is there (where that is not taken)
  NotFolder,  // not a folder itself (a link to one does not count)
  NotFile,    // not a regular file (a link to one inside counts)
};
enum class Want { Any, Folder, File };
struct BelowOptions {
  bool rooted = false;        // "/a" names root/a, joined as text ("/../a" climbs); refused as Outside otherwise
  bool allowRoot = true;      // "", "." and "a/.." name root itself
  bool allowMissing = false;  // nothing there, but inside, is taken (then real is "")
  bool followLast = true;     // false: the last element is taken as it is (a link too); its folder must lie inside
  Want want = Want::Any;
};
struct Below {
  std::string path;  // root joined with rel, as text
  std::string rel;   // the cleaned relative text ("." for root)
  std::string real;  // the real path; "" when missing
};
std::expected<Below, Refusal> ResolveBelow(std::string_view root, std::string_view untrusted,
                                           const BelowOptions& opt = {});

// mkdir -p: creates dir and its missing parents with the given permission
// bits (before the umask). An existing folder is no error; an existing file
// on the way, or of that name, is ("mkdir <path>: ...").
Status MkdirAll(std::string_view dir, unsigned mode = 0755);

}  // namespace brl::paths
