/*
 * Handles slash-separated paths on two levels. The first group of functions works on text alone:
 * Clean brings a path to one normal form, and the joins and inside tests compare those forms.
 * RealInside and ResolveBelow then ask the file system where links really lead, because a path
 * that looks inside its root may leave it through a link. ResolveBelow makes the text checks first
 * and the real ones after, and returns either the place found or the reason for refusal.
 */
#include "common/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace brl::paths {

// One pass over the text, writing into the result: this runs several times
// for every file request.
std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  if (IsClean(p)) return std::string(p);
  const bool rooted = p.front() == '/';
  const size_t n = p.size();
  std::string out(n, '\0');
  // r reads p and w writes out. The result is never longer than a non-empty input, so n bytes are
  // enough.
  size_t w = 0, r = 0, dotdot = 0;  // dotdot: where ".." can no longer back up
  if (rooted) {
    out[w++] = '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      r++;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      r++;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      // Drops the last element written together with the slash before it: "a/b" backs up to "a". A
      // rooted path already at "/" has nothing to drop, so "/../a" becomes "/a".
      if (w > dotdot) {
        w--;
        while (w > dotdot && out[w] != '/') w--;
      } else if (!rooted) {
        if (w > 0) out[w++] = '/';
        out[w++] = '.';
        out[w++] = '.';
        // A kept ".." must not be removed by the next one: "../../x" stays as it is.
        dotdot = w;
      }
    } else {
      // The slash goes before each element but the first, so no trailing slash is ever written.
      if ((rooted && w != 1) || (!rooted && w != 0)) out[w++] = '/';
      for (; r < n && p[r] != '/'; r++) out[w++] = p[r];
    }
  }
  if (w == 0) return ".";
  out.resize(w);
  return out;
}

// Clean returns its input unchanged when this is true, so it must never accept a path Clean would
// alter. The reverse is harmless: "../a" is refused here, and Clean merely rebuilds the same text.
bool IsClean(std::string_view p) {
  if (p == "/") return true;
  if (p.empty() || p.back() == '/') return false;
  // Every element between slashes: not empty, not "." nor "..". Each file
  // request asks this of its path: the slashes are found with memchr.
  size_t from = p.front() == '/' ? 1 : 0;
  for (;;) {
    size_t i = p.find('/', from);
    if (i == std::string_view::npos) i = p.size();
    const size_t n = i - from;
    if (n == 0 || (p[from] == '.' && (n == 1 || (n == 2 && p[from + 1] == '.')))) return false;
    if (i == p.size()) return true;
    from = i + 1;
  }
}

bool IsAbs(std::string_view p) { return !p.empty() && p.front() == '/'; }

// An empty side is left out rather than joined, so an empty a with "b" gives "b" and not "/b". An
// absolute b does not replace a: "/a" and "/b" give "/a/b".
std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string s(a);
  s += '/';
  s += b;
  return Clean(s);
}
std::string Join(std::string_view a, std::string_view b, std::string_view c) { return Join(Join(a, b), c); }

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t pos = p.rfind('/');
  if (pos != std::string_view::npos) p.remove_prefix(pos + 1);
  return std::string(p);
}

// Cuts after the last slash and keeps it, so "/a" gives "/" and not an empty text. A trailing
// slash counts as the cut: "a/b/" gives "a/b".
std::string Dir(std::string_view p) {
  size_t pos = p.rfind('/');
  if (pos == std::string_view::npos) return ".";
  return Clean(p.substr(0, pos + 1));
}

// Stops at the last slash, so a dot in a folder's name is not taken: "v1.2/readme" has no
// extension.
std::string Ext(std::string_view p) {
  for (size_t i = p.size(); i > 0; --i) {
    char c = p[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

std::string ToSlash(std::string_view p) {
  std::string s(p);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

bool IsInside(std::string_view root, std::string_view p) {
  // An absolute and a relative path cannot be compared without the working directory, so the
  // answer is no.
  if (root.empty() || p.empty() || IsAbs(root) != IsAbs(p)) return false;
  std::string r = Clean(root), c = Clean(p);
  if (c == r) return true;
  if (r == "/") return IsAbs(c);
  if (r == ".") return c != ".." && !c.starts_with("../");
  // The slash test keeps "/srv/ab" from counting as inside "/srv/a".
  return c.size() > r.size() && c.compare(0, r.size(), r) == 0 && c[r.size()] == '/';
}

std::optional<std::string> RelInside(std::string_view base, std::string_view target) {
  if (!IsInside(base, target)) return std::nullopt;
  std::string b = Clean(base), t = Clean(target);
  if (b == t) return ".";
  // The root "/" already ends in the slash that the general case below skips with its + 1.
  if (b == "/") return t.substr(1);
  if (b == ".") return t;
  return t.substr(b.size() + 1);
}

static bool HasDriveLetter(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Checks text only and follows no links; ResolveBelow also checks the real place.
Result<std::string> SafeJoin(std::string_view root, std::string_view untrusted) {
  // System calls end a path at the first NUL, so the path opened would differ from the one
  // checked.
  if (untrusted.find('\0') != std::string_view::npos) return Fail("path contains a NUL byte", ErrKind::Forbidden);
  // Backslashes are turned first, so that "..\x" meets the same checks as "../x".
  std::string rel = ToSlash(untrusted);
  if (IsAbs(rel) || HasDriveLetter(rel)) return Fail("path must be relative", ErrKind::Forbidden);
  std::string cleaned = Clean(rel);
  if (cleaned == ".." || cleaned.starts_with("../")) return Fail("path leaves its folder", ErrKind::Forbidden);
  std::string joined = cleaned == "." ? Clean(root) : Join(root, cleaned);
  if (!IsInside(root, joined)) return Fail("path leaves its folder", ErrKind::Forbidden);
  return joined;
}

namespace {

// The real path p names: links followed, a missing rest appended as text, a
// dangling link followed by its text. None when a loop or a refusal stops it.
std::optional<std::string> resolveReal(std::string p, int hops) {
  std::string tail;
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) p = ".";
    // realpath needs the whole path to exist, so each failed round moves the last element into
    // tail and tries the parent. With only "/d" present, "/d/new/f" leaves the tail "new/f", and
    // the result is "/d/new/f".
    if (char* r = ::realpath(p.c_str(), nullptr)) {
      std::string real(r);
      ::free(r);
      return tail.empty() ? Clean(real) : Join(real, tail);
    }
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    size_t slash = p.find_last_of('/');
    std::string parent = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : p.substr(0, slash);
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
      // Only a dangling link exists yet fails to resolve: follow where it points.
      if (!S_ISLNK(st.st_mode) || hops >= 40) return std::nullopt;
      // One byte more than the expected length: a link that fills the buffer may have been cut
      // short, and is refused below.
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
      target.resize(static_cast<size_t>(n));
      // A relative target counts from the folder that holds the link, not from the working
      // directory.
      std::string next = IsAbs(target) ? target : parent + "/" + target;
      return resolveReal(tail.empty() ? next : next + "/" + tail, hops + 1);
    }
    if (p == "/" || p == ".") return std::nullopt;
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    tail = tail.empty() ? last : last + "/" + tail;
    p = parent;
  }
}

}  // namespace

RealPlace RealInside(std::string_view root, std::string_view p) {
  struct stat st {};
  auto realRoot = resolveReal(std::string(root), 0);
  // resolveReal also answers for paths that do not exist, so the root needs a stat of its own.
  if (!realRoot || ::stat(realRoot->c_str(), &st) != 0) return {Held::Missing, "", ""};
  auto real = resolveReal(std::string(p), 0);
  if (!real) return {Held::Outside, "", ""};
  // Both sides are real paths here, so a root that is itself reached through a link still compares
  // correctly.
  auto rel = RelInside(*realRoot, *real);
  if (!rel) return {Held::Outside, *real, ""};
  bool there = ::lstat(real->c_str(), &st) == 0;
  return {there ? Held::Inside : Held::Missing, std::move(*real), std::move(*rel)};
}

std::expected<Below, Refusal> ResolveBelow(std::string_view root, std::string_view untrusted, const BelowOptions& opt) {
  if (untrusted.find('\0') != std::string_view::npos) return std::unexpected(Refusal::Outside);
  std::string slashed = ToSlash(untrusted);
  std::string_view rel = slashed;
  if (IsAbs(rel)) {
    // With rooted set, a leading slash means the root itself: "/a" is taken as "a".
    if (!opt.rooted) return std::unexpected(Refusal::Outside);
    while (rel.starts_with('/')) rel.remove_prefix(1);
  }
  Below b;
  b.rel = Clean(rel);
  if (b.rel == ".." || b.rel.starts_with("../")) return std::unexpected(Refusal::Outside);
  if (b.rel == "." && !opt.allowRoot) return std::unexpected(Refusal::IsRoot);
  b.path = b.rel == "." ? Clean(root) : Join(root, b.rel);
  if (!IsInside(Clean(root), b.path)) return std::unexpected(Refusal::Outside);

  // A last element taken as it is: its folder is what must really lie inside.
  const bool ownLast = !opt.followLast && b.rel != ".";
  RealPlace place = RealInside(root, ownLast ? Dir(b.path) : b.path);
  if (place.where == Held::Outside) return std::unexpected(Refusal::Outside);
  // A link below the root may lead back to it, which the text check above cannot see.
  if (!ownLast && !opt.allowRoot && place.rel == ".") return std::unexpected(Refusal::IsRoot);
  struct stat st {};
  const bool there = ownLast ? ::lstat(b.path.c_str(), &st) == 0 : place.where == Held::Inside;
  if (!there) {
    if (!opt.allowMissing) return std::unexpected(Refusal::Missing);
    // With allowMissing the result has an empty real path, and opt.want is not checked.
    return b;
  }
  b.real = ownLast ? Join(place.real, Base(b.path)) : place.real;
  // lstat on the path itself: a link to a folder is refused here even when followLast is set.
  if (opt.want == Want::Folder && !(::lstat(b.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    return std::unexpected(Refusal::NotFolder);
  if (opt.want == Want::File && !(::stat(b.real.c_str(), &st) == 0 && S_ISREG(st.st_mode)))
    return std::unexpected(Refusal::NotFile);
  return b;
}

Status MkdirAll(std::string_view dirView, unsigned mode) {
  if (dirView.empty()) return Ok();
  const std::string dir = Clean(dirView);
  struct stat st {};
  // The common case, a folder that is already there, costs one stat.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(fmt::format("mkdir {}: not a directory", dir), ErrKind::IO);
  }
  // Starts past a leading slash, so the first folder made from "/a/b" is "/a", then "/a/b".
  size_t i = dir[0] == '/' ? 1 : 0;
  for (;;) {
    const size_t j = dir.find('/', i);
    const std::string cur = dir.substr(0, j);
    // EEXIST is no failure, since parents usually exist and another process may create one first.
    // Folders already there keep their mode.
    if (::mkdir(cur.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
      return Fail(fmt::format("mkdir {}: {}", cur, std::strerror(errno)), ErrKind::IO);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  // A racing creator may have put a file there meanwhile.
  if (::stat(dir.c_str(), &st) != 0) return Fail(fmt::format("mkdir {}: {}", dir, std::strerror(errno)), ErrKind::IO);
  if (!S_ISDIR(st.st_mode)) return Fail(fmt::format("mkdir {}: not a directory", dir), ErrKind::IO);
  return Ok();
}

}  // namespace brl::paths
