/*
 * Opens and reads files through POSIX calls, and builds and recognises the names of temporary
 * files. A failed open reports ENOENT as NotFound, so a caller can tell an absent file from an
 * unreadable one. The name tests look at text alone, never at the disk; two parsers take the
 * suffix as a parameter, so the current and the earlier forms share one grammar.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace brl::files {

// lstat looks at the link rather than its target; a path that cannot be examined also counts as no
// folder.
bool IsFolderItself(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<int> OpenForReading(const std::string& path, FinalLink link) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (link == FinalLink::Refuse ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd >= 0) return fd;
  // Saved at once, because building the message may change errno.
  const int e = errno;
  // With O_NOFOLLOW a link as the last component gives ELOOP. When links are followed, ELOOP means
  // a loop of links and is reported as IO below.
  if (e == ELOOP && link == FinalLink::Refuse)
    return Fail("open " + path + ": the file is a link, which is not followed", ErrKind::Invalid);
  return Fail("open " + path + ": " + std::strerror(e), e == ENOENT ? ErrKind::NotFound : ErrKind::IO);
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return Fail("open " + path + ": " + std::strerror(e), e == ENOENT ? ErrKind::NotFound : ErrKind::IO);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal arrived before any byte was read; nothing is lost by asking again.
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fail("read " + path + ": " + std::strerror(e), ErrKind::IO);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace brl::files

namespace brl::files {

namespace {
constexpr std::string_view kTmp = ".tmp";               // earlier releases
constexpr std::string_view kMarker = ".brindlow-temp";  // the program's own

// Only s is lowered, so suffix must already be in lower case.
bool lowerEndsWith(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s.remove_prefix(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != suffix[i]) return false;
  return true;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<photo><suffix>": a photo's name with the suffix after it.
bool galleryForm(std::string_view name, std::string_view suffix) {
  if (!name.ends_with(suffix)) return false;
  name.remove_suffix(suffix.size());
  // The name must be longer than its extension: "a.JPG" before the suffix passes, a bare ".jpg"
  // does not.
  for (std::string_view ext : {".jpg", ".jpeg", ".png", ".webp"})
    if (name.size() > ext.size() && lowerEndsWith(name, ext)) return true;
  return false;
}

// ".<name>.<pid>-<n><suffix>".
bool copyForm(std::string_view name, std::string_view suffix) {
  if (!name.starts_with('.') || !name.ends_with(suffix)) return false;
  name.remove_prefix(1);
  name.remove_suffix(suffix.size());
  // Searching from the end lets the base name hold dashes and dots itself: "a-b.jpg.12-3" splits
  // into 3 after the last dash, 12 after the last dot, and the base "a-b.jpg".
  const size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || !allDigits(name.substr(dash + 1))) return false;
  name = name.substr(0, dash);
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && allDigits(name.substr(dot + 1));
}
}  // namespace

std::string GalleryTempPath(std::string_view dst) { return std::string(dst) + std::string(kMarker); }

// Must stay in step with copyForm, which takes the name apart again.
std::string CopyTempName(std::string_view base, long pid, unsigned long long n) {
  return "." + std::string(base) + "." + std::to_string(pid) + "-" + std::to_string(n) + std::string(kMarker);
}

bool IsGalleryTempName(std::string_view name) { return galleryForm(name, kMarker); }

bool IsCopyTempName(std::string_view name) { return copyForm(name, kMarker); }

bool IsOwnTempName(std::string_view name) { return IsGalleryTempName(name) || IsCopyTempName(name); }

bool IsOldGalleryTempName(std::string_view name) { return galleryForm(name, kTmp); }

bool IsOldCopyTempName(std::string_view name) { return copyForm(name, kTmp); }

}  // namespace brl::files
