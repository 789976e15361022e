#include "common/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

namespace brl::paths {

// One pass over the text, writing into the result: this runs several times
// for every file request.
std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  const size_t n = p.size();
  std::string out(n, '\0');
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
      if (w > dotdot) {
        w--;
        while (w > dotdot && out[w] != '/') w--;
      } else if (!rooted) {
        if (w > 0) out[w++] = '/';
        out[w++] = '.';
        out[w++] = '.';
        dotdot = w;
      }
    } else {
      if ((rooted && w != 1) || (!rooted && w != 0)) out[w++] = '/';
      for (; r < n && p[r] != '/'; r++) out[w++] = p[r];
    }
  }
  if (w == 0) return ".";
  out.resize(w);
  return out;
}

bool IsAbs(std::string_view p) { return !p.empty() && p.front() == '/'; }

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

std::string Dir(std::string_view p) {
  size_t pos = p.rfind('/');
  if (pos == std::string_view::npos) return ".";
  return Clean(p.substr(0, pos + 1));
}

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
  if (root.empty() || p.empty() || IsAbs(root) != IsAbs(p)) return false;
  std::string r = Clean(root), c = Clean(p);
  if (c == r) return true;
  if (r == "/") return IsAbs(c);
  if (r == ".") return c != ".." && !c.starts_with("../");
  return c.size() > r.size() && c.compare(0, r.size(), r) == 0 && c[r.size()] == '/';
}

std::optional<std::string> RelInside(std::string_view base, std::string_view target) {
  if (!IsInside(base, target)) return std::nullopt;
  std::string b = Clean(base), t = Clean(target);
  if (b == t) return ".";
  if (b == "/") return t.substr(1);
  if (b == ".") return t;
  return t.substr(b.size() + 1);
}

static bool HasDriveLetter(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

Result<std::string> SafeJoin(std::string_view root, std::string_view untrusted) {
  if (untrusted.find('\0') != std::string_view::npos) return Fail("path contains a NUL byte", ErrKind::Forbidden);
  std::string rel = ToSlash(untrusted);
  if (IsAbs(rel) || HasDriveLetter(rel)) return Fail("path must be relative", ErrKind::Forbidden);
  std::string cleaned = Clean(rel);
  if (cleaned == ".." || cleaned.starts_with("../")) return Fail("path leaves its folder", ErrKind::Forbidden);
  std::string joined = cleaned == "." ? Clean(root) : Join(root, cleaned);
  if (!IsInside(root, joined)) return Fail("path leaves its folder", ErrKind::Forbidden);
  return joined;
}

Result<std::string> ResolveInside(std::string_view root, std::string_view untrusted) {
  if (untrusted.find('\0') != std::string_view::npos) return Fail("path contains a NUL byte", ErrKind::Forbidden);
  std::string p = ToSlash(untrusted);
  if (IsAbs(p)) {
    std::string c = Clean(p);
    if (!IsInside(root, c)) return Fail("path outside its folder", ErrKind::Forbidden);
    return c;
  }
  return SafeJoin(root, p);
}

std::string RealPath(std::string_view p) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(p), ec);
  if (ec) return Clean(p);
  std::filesystem::path real = std::filesystem::weakly_canonical(abs, ec);
  return Clean(ec ? abs.string() : real.string());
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
  size_t i = dir[0] == '/' ? 1 : 0;
  for (;;) {
    const size_t j = dir.find('/', i);
    const std::string cur = dir.substr(0, j);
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
