#include "repo/gallery_repo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/strings.h"
#include "models/text.h"

namespace brl::repo {

using models::GalleryFolder;

namespace {

struct Entry {
  std::string name;
  bool dir = false;  // a real folder; links are not followed
};

// Folder entries in ascending byte order of their names. readdir's own type
// says which are folders, so a session of thousands costs no stat per photo;
// only an entry of unknown type is looked at, and a link is never a folder.
Result<std::vector<Entry>> ReadDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Fail(fmt::format("open {}: {}", dir, std::generic_category().message(errno)), ErrKind::IO);
  std::vector<Entry> out;
  int err = 0;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      err = errno;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), isDir});
  }
  ::closedir(d);
  if (err != 0) return Fail(fmt::format("readdirent {}: {}", dir, std::generic_category().message(err)), ErrKind::IO);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// Whether the folder holds image files, and whether it holds a visible subfolder.
std::pair<bool, bool> analyzeFolderContents(const std::string& folder) {
  auto entries = ReadDir(folder);
  if (!entries) return {false, false};
  bool images = false;
  for (const auto& e : *entries) {
    if (e.dir) {
      if (!models::IsHiddenName(e.name)) return {images, true};
      continue;
    }
    if (models::HasImageExtension(e.name)) images = true;
  }
  return {images, false};
}

struct Walker {
  std::string query;
  std::vector<GalleryFolder> found;

  // Depth-first, entries in name order; the first unreadable folder ends the walk.
  std::optional<Error> Visit(const std::string& abs, const std::string& rel, const std::string& name) {
    if (models::IsHiddenName(name)) return std::nullopt;
    if (str::Contains(models::LowerText(name), query)) {
      auto [images, subfolders] = analyzeFolderContents(abs);
      if (images && !subfolders) {
        std::string thumb = findThumbnailName(abs);
        found.push_back({name, rel, thumb.empty() ? "" : paths::Join(rel, thumb), true});
      }
    }
    auto entries = ReadDir(abs);
    if (!entries) return entries.error();
    for (const auto& e : *entries) {
      if (!e.dir) continue;
      std::string childRel = rel == "." ? e.name : rel + "/" + e.name;
      if (auto err = Visit(abs + "/" + e.name, childRel, e.name)) return err;
    }
    return std::nullopt;
  }
};

}  // namespace

std::string findThumbnailName(std::string_view folder) {
  // The gallery's top level asks this of every session: the folder is read
  // once by its entries' types, with no sort and no look at each file.
  DIR* d = ::opendir(std::string(folder).c_str());
  if (!d) return "";
  std::string best;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      // A listing cut short by an error shows no thumbnail, as before.
      if (errno != 0) best.clear();
      break;
    }
    std::string_view name = e->d_name;
    if (!models::HasImageExtension(name) || (!best.empty() && name >= best)) continue;
    bool dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!dir) best = name;
  }
  ::closedir(d);
  return best;
}

Result<std::vector<GalleryFolder>> GalleryRepo::ScanDirectory(std::string_view root, std::string_view relPath) const {
  if (relPath.find('\0') != std::string_view::npos)
    return Fail(fmt::format("invalid path: {}", relPath), ErrKind::Invalid);
  std::string cleaned = paths::Clean(paths::ToSlash(relPath));
  if (cleaned == "." || cleaned == "/") cleaned.clear();
  // By text first: any cleaned path beginning with two dots, "..x" too.
  if (cleaned.starts_with("..")) return Fail(fmt::format("invalid path: {}", relPath), ErrKind::Invalid);
  // A rooted path names the same folder below root; ".." after the root is already gone.
  // A linked folder inside the root must not list what lies outside it; a
  // missing folder is left to the listing, which reports its own read failure.
  std::string base = paths::Clean(root);
  auto below = paths::ResolveBelow(base, cleaned, {.rooted = true, .allowMissing = true});
  if (!below) return Fail(fmt::format("path outside root: {}", relPath), ErrKind::Forbidden);
  if (below->rel != ".") cleaned = below->rel;
  // Listed as resolved, so a link swapped meanwhile changes nothing.
  const std::string dir = below->real.empty() ? below->path : below->real;

  BRL_ASSIGN_OR_RETURN(auto entries, ReadDir(dir));
  std::vector<GalleryFolder> out;
  out.reserve(entries.size());  // a session's thousands, without the copies of growing
  for (const auto& e : entries) {
    if (models::IsHiddenName(e.name)) continue;
    std::string path = cleaned.empty() ? e.name : cleaned + "/" + e.name;
    if (e.dir) {
      std::string thumb = findThumbnailName(dir + "/" + e.name);
      out.push_back({e.name, path, thumb.empty() ? "" : path + "/" + thumb, true});
    } else if (models::IsGalleryPhoto(e.name)) {
      out.push_back({e.name, path, path, false});
    }
  }
  return out;
}

GalleryRepo::SearchResult GalleryRepo::Search(std::string_view root, std::string_view query) const {
  Walker w{models::LowerText(query), {}};
  std::string base = paths::Clean(root);
  SearchResult res;
  res.Err = w.Visit(base, ".", paths::Base(base));
  res.Folders = std::move(w.found);
  return res;
}

}  // namespace brl::repo
