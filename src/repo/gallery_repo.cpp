#include "repo/gallery_repo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>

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

Error ReadError(std::string_view what, const std::string& dir, int err) {
  return Error(fmt::format("{} {}: {}", what, dir, std::generic_category().message(err)), ErrKind::IO);
}

// Folder entries in ascending byte order of their names, from an open folder
// (closed here). readdir's own type says which are folders, so a session of
// thousands costs no stat per photo; only an entry of unknown type is looked
// at, and a link is never a folder.
Result<std::vector<Entry>> ReadOpenDir(int fd, const std::string& dir) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    return Fail(ReadError("open", dir, err));
  }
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
  if (err != 0) return Fail(ReadError("readdirent", dir, err));
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

int OpenDir(const std::string& dir) { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// A folder's identity and its last change: a name added, removed or renamed
// in it moves its modification time, a change of its permissions its change
// time, and a folder made anew under the same path is another inode.
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  explicit Stamp(const struct stat& st) : dev(st.st_dev), ino(st.st_ino), mtime(st.st_mtim), ctime(st.st_ctim) {}
  bool operator==(const Stamp& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// A folder changed this close to the moment it was read may change again
// without its stamp moving (file times advance by the kernel's tick, and some
// file systems keep whole seconds): it is read again on the next look.
constexpr time_t kSettleSeconds = 2;

// Past this many folders the kept facts start afresh: the folders of a closed
// event are never asked for again.
constexpr size_t kMaxKeptFolders = size_t{1} << 16;

// The kept listings, each charged what it holds: past either bound the least
// lately asked for goes. A session of 5,000 photos is about a megabyte.
constexpr size_t kMaxKeptListings = 1024;
constexpr size_t kMaxListingBytes = size_t{24} << 20;

// Every listing read gets the next one, whichever repository read it.
std::atomic<uint64_t> listingSerials{0};

size_t HeapOf(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

size_t ChargeOf(const models::GalleryListing& l) {
  size_t n = sizeof l + l.Items.capacity() * sizeof(GalleryFolder);
  for (const auto& f : l.Items) n += HeapOf(f.Name) + HeapOf(f.Path) + HeapOf(f.ThumbnailPath);
  return n;
}

// Closes a folder's descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

struct GalleryRepo::Facts {
  std::optional<Error> err;       // the folder could not be read; nothing below is set
  std::string thumb;              // the first image file by name, hidden ones too; "" when none
  bool images = false;            // an image file by name before the first visible subfolder
  bool subfolders = false;        // a visible subfolder
  std::vector<std::string> dirs;  // every subfolder by name, hidden ones too
};

class GalleryRepo::FolderCache {
 public:
  // The facts of dir: the kept ones while its stamp holds (one stat), else
  // read now. A folder that cannot be read is never kept.
  std::shared_ptr<const Facts> Get(const std::string& dir) { return Get(AT_FDCWD, dir, dir); }
  // The same for the folder name in the open folder parent (dir is its path):
  // the stat walks one name, not the whole path, for each of a gallery's sessions.
  std::shared_ptr<const Facts> Get(int parent, const std::string& name, const std::string& dir) {
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, 0) != 0) return Failed(ReadError("open", dir, errno));
    {
      std::shared_lock lock(mu_);
      if (auto f = kept_.find(dir); f != kept_.end() && f->second.stamp == Stamp(st)) return f->second.facts;
    }
    timespec readAt{};
    ::clock_gettime(CLOCK_REALTIME, &readAt);
    std::optional<Stamp> stamp;
    auto facts = Read(dir, stamp);
    std::unique_lock lock(mu_);
    if (!stamp || Settling(*stamp, readAt)) {
      kept_.erase(dir);
      return facts;
    }
    if (kept_.size() >= kMaxKeptFolders) kept_.clear();
    kept_.insert_or_assign(dir, Kept{*stamp, facts});
    return facts;
  }

 private:
  struct Kept {
    Stamp stamp;
    std::shared_ptr<const Facts> facts;
  };

  static std::shared_ptr<const Facts> Failed(Error e) {
    auto f = std::make_shared<Facts>();
    f->err = std::move(e);
    return f;
  }
  // By the modification time, which every change of the names moves (a
  // change of permissions alone moves only the change time, still compared).
  static bool Settling(const Stamp& s, const timespec& readAt) {
    return s.mtime.tv_sec >= readAt.tv_sec - kSettleSeconds;
  }
  // The stamp is taken on the open folder before its names are read, so a
  // change during the read leaves a stamp that the next look no longer matches.
  static std::shared_ptr<const Facts> Read(const std::string& dir, std::optional<Stamp>& stamp) {
    const int fd = OpenDir(dir);
    if (fd < 0) return Failed(ReadError("open", dir, errno));
    struct stat st;
    if (::fstat(fd, &st) == 0) stamp.emplace(st);
    auto entries = ReadOpenDir(fd, dir);
    if (!entries) {
      stamp.reset();
      return Failed(entries.error());
    }
    auto f = std::make_shared<Facts>();
    for (const auto& e : *entries) {
      if (e.dir) {
        f->dirs.push_back(e.name);
        if (!models::IsHiddenName(e.name)) f->subfolders = true;
      } else if (models::HasImageExtension(e.name)) {
        if (f->thumb.empty()) f->thumb = e.name;
        if (!f->subfolders) f->images = true;
      }
    }
    return f;
  }

  std::shared_mutex mu_;  // guards kept_, listed_, listedBytes_
  std::unordered_map<std::string, Kept> kept_;

 public:
  // A listing kept: answered while the folder settled, its stamp holds, it
  // was drawn up under the same relative path, and each subfolder's facts are
  // the very ones it was drawn from (held here, so no other facts take their
  // place). One read while its folder settled only stands for the next read.
  struct Listed {
    Stamp stamp;
    std::string rel;
    bool settled = false;
    std::shared_ptr<models::GalleryListing> listing;
    std::vector<std::pair<std::string, std::shared_ptr<const Facts>>> subs;
    size_t charge = 0;
    mutable std::atomic<uint64_t> lastAsked{0};
    Listed(Stamp st, std::string r) : stamp(st), rel(std::move(r)) {}
  };

  // The listing of dir, open as fd, kept under this stamp and rel while its
  // subfolders are unchanged; nullptr when it must be read.
  std::shared_ptr<const models::GalleryListing> KeptListing(int fd, const std::string& dir, const std::string& rel,
                                                            const Stamp& stamp) {
    std::shared_ptr<const Listed> l;
    {
      std::shared_lock lock(mu_);
      auto f = listed_.find(dir);
      if (f == listed_.end() || !f->second->settled || !(f->second->stamp == stamp) || f->second->rel != rel)
        return nullptr;
      l = f->second;
    }
    for (const auto& [name, facts] : l->subs)
      if (Get(fd, name, dir + "/" + name) != facts) return nullptr;
    l->lastAsked = ++asked_;
    return l->listing;
  }

  // Keeps a listing just read and gives the one to answer: the one read
  // before when it lists the same (its serial too, so what was drawn from it
  // still serves), else this one under a serial of its own.
  std::shared_ptr<const models::GalleryListing> Keep(const std::string& dir, std::shared_ptr<Listed> l,
                                                     const timespec& readAt) {
    std::unique_lock lock(mu_);
    if (auto f = listed_.find(dir); f != listed_.end()) {
      if (f->second->rel == l->rel && f->second->listing->Items == l->listing->Items) l->listing = f->second->listing;
      listedBytes_ -= f->second->charge;
      listed_.erase(f);
    }
    if (l->listing->Serial == 0) l->listing->Serial = ++listingSerials;
    std::shared_ptr<const models::GalleryListing> answer = l->listing;
    l->settled = !Settling(l->stamp, readAt);
    l->charge = ChargeOf(*l->listing) + sizeof(Listed) + dir.size() + l->rel.size();
    for (const auto& sub : l->subs) l->charge += sizeof sub + HeapOf(sub.first);
    if (l->charge > kMaxListingBytes) return answer;
    while (!listed_.empty() && (listed_.size() >= kMaxKeptListings || listedBytes_ + l->charge > kMaxListingBytes)) {
      auto oldest = std::min_element(listed_.begin(), listed_.end(), [](const auto& a, const auto& b) {
        return a.second->lastAsked < b.second->lastAsked;
      });
      listedBytes_ -= oldest->second->charge;
      listed_.erase(oldest);
    }
    l->lastAsked = ++asked_;
    listedBytes_ += l->charge;
    listed_.emplace(dir, std::move(l));
    return answer;
  }

 private:
  std::unordered_map<std::string, std::shared_ptr<const Listed>> listed_;
  size_t listedBytes_ = 0;
  std::atomic<uint64_t> asked_{0};
};

namespace {

struct Walker {
  GalleryRepo::FolderCache& cache;
  std::string query;
  std::vector<GalleryFolder> found;

  // Depth-first, entries in name order; the first unreadable folder ends the
  // walk. A leaf session (images, no visible subfolder) whose name holds the
  // query is listed; the walk goes on below every folder, matching or not.
  std::optional<Error> Visit(const std::string& abs, const std::string& rel, const std::string& name) {
    if (models::IsHiddenName(name)) return std::nullopt;
    auto facts = cache.Get(abs);
    if (facts->err) return facts->err;
    if (facts->images && !facts->subfolders && str::Contains(models::LowerText(name), query))
      found.push_back({name, rel, facts->thumb.empty() ? "" : paths::Join(rel, facts->thumb), true});
    for (const auto& d : facts->dirs) {
      std::string childRel = rel == "." ? d : rel + "/" + d;
      if (auto err = Visit(abs + "/" + d, childRel, d)) return err;
    }
    return std::nullopt;
  }
};

}  // namespace

GalleryRepo::GalleryRepo() : cache_(std::make_shared<FolderCache>()) {}

Result<std::shared_ptr<const models::GalleryListing>> GalleryRepo::ScanDirectory(std::string_view root,
                                                                                 std::string_view relPath) const {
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

  const FdCloser parent{OpenDir(dir)};
  if (parent.fd < 0) return Fail(ReadError("open", dir, errno));
  // The stamp is taken before the names are read, as for the facts.
  struct stat st;
  std::optional<Stamp> stamp;
  if (::fstat(parent.fd, &st) == 0) stamp.emplace(st);
  if (stamp)
    if (auto kept = cache_->KeptListing(parent.fd, dir, cleaned, *stamp)) return kept;
  timespec readAt{};
  ::clock_gettime(CLOCK_REALTIME, &readAt);
  // The names of the very folder stamped, through a description of its own.
  const int names = ::openat(parent.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (names < 0) return Fail(ReadError("open", dir, errno));
  BRL_ASSIGN_OR_RETURN(auto entries, ReadOpenDir(names, dir));
  auto listing = std::make_shared<models::GalleryListing>();
  auto kept = stamp ? std::make_shared<FolderCache::Listed>(*stamp, cleaned) : nullptr;
  std::vector<GalleryFolder>& out = listing->Items;
  out.reserve(entries.size());  // a session's thousands, without the copies of growing
  for (const auto& e : entries) {
    if (models::IsHiddenName(e.name)) continue;
    std::string path = cleaned.empty() ? e.name : cleaned + "/" + e.name;
    if (e.dir) {
      // Each session's thumbnail as last read, while its folder is unchanged.
      auto facts = cache_->Get(parent.fd, e.name, dir + "/" + e.name);
      const std::string& thumb = facts->thumb;  // "" when unreadable
      out.push_back({e.name, path, thumb.empty() ? "" : path + "/" + thumb, true});
      if (kept) kept->subs.emplace_back(e.name, std::move(facts));
    } else if (models::IsGalleryPhoto(e.name)) {
      out.push_back({e.name, path, path, false});
    }
  }
  if (!kept) {
    listing->Serial = ++listingSerials;
    return std::shared_ptr<const models::GalleryListing>(std::move(listing));
  }
  kept->listing = std::move(listing);
  return cache_->Keep(dir, std::move(kept), readAt);
}

GalleryRepo::SearchResult GalleryRepo::Search(std::string_view root, std::string_view query) const {
  Walker w{*cache_, models::LowerText(query), {}};
  std::string base = paths::Clean(root);
  SearchResult res;
  res.Err = w.Visit(base, ".", paths::Base(base));
  res.Folders = std::move(w.found);
  return res;
}

}  // namespace brl::repo
