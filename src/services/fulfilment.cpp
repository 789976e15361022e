#include "services/fulfilment.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "common/crash_point.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/strings.h"
#include "common/whole_file.h"
#include "config/paths.h"
#include "logging/log.h"
#include "models/gallery.h"
#include "repo/registry.h"

namespace brl::services {

namespace fs = std::filesystem;
using models::OrderData;
using models::OrderItem;

namespace {

constexpr std::string_view kBuyAllFolder = "Buy all";

Status Mkdir(const std::string& dir) { return paths::MkdirAll(dir, 0755); }

// Why each copy into an order folder last failed, by target path, for as long
// as this process runs: a check made later can say why a file is missing.
class CopyFailures {
 public:
  void Note(const std::string& dst, const Status& st) {
    std::lock_guard lock(mu_);
    if (st) why_.erase(dst);
    else why_[dst] = st.error().message();
  }
  std::optional<std::string> Of(const std::string& dst) const {
    std::lock_guard lock(mu_);
    if (auto f = why_.find(dst); f != why_.end()) return f->second;
    return std::nullopt;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> why_;
};

CopyFailures& Failures() {
  static CopyFailures f;
  return f;
}

// What each order's folder lacked at its last pass, with what that depends
// on: the folder's (and its "Buy all" folder's) modification times and the
// order's lines and images location. The active orders list marks the
// lacking ones without looking at any other folder, and a check of an
// unchanged folder answers from here instead of searching the images
// location again.
class FolderStates {
 public:
  void Record(std::string_view number, const std::string& dir, std::string key,
              const std::vector<MissingPhoto>& missing) {
    std::lock_guard lock(mu_);
    entries_[std::string(number)] = {dir, StampOf(dir), std::move(key), missing};
  }
  // The recorded lacking ones among numbers: those whose folder is unchanged, and those to check again.
  // sorted: the numbers asked about, in order.
  void Split(const std::vector<std::string_view>& sorted, std::set<std::string, std::less<>>& unchanged,
             std::vector<std::string>& changed) const {
    std::lock_guard lock(mu_);
    for (const auto& [number, e] : entries_) {
      if (e.missing.empty() || !std::binary_search(sorted.begin(), sorted.end(), std::string_view(number))) continue;
      if (StampOf(e.dir) == e.stamp) unchanged.insert(number);
      else changed.push_back(number);
    }
  }
  // What the last pass found, when neither the folder nor the key changed since.
  std::optional<std::vector<MissingPhoto>> Fresh(std::string_view number, const std::string& dir,
                                                 std::string_view key) const {
    std::lock_guard lock(mu_);
    auto f = entries_.find(number);
    if (f == entries_.end() || f->second.dir != dir || f->second.key != key || StampOf(dir) != f->second.stamp)
      return std::nullopt;
    return f->second.missing;
  }

 private:
  struct Stamp {
    std::optional<fs::file_time_type> folder, buyAll;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    std::string dir;
    Stamp stamp;
    std::string key;
    std::vector<MissingPhoto> missing;
  };
  static std::optional<fs::file_time_type> ModTime(const std::string& dir) {
    std::error_code ec;
    auto t = fs::last_write_time(dir, ec);
    if (ec) return std::nullopt;
    return t;
  }
  static Stamp StampOf(const std::string& dir) { return {ModTime(dir), ModTime(paths::Join(dir, "Buy all"))}; }
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

FolderStates& States() {
  static FolderStates s;
  return s;
}

// What a pass's outcome depends on besides the folder itself.
std::string PassKey(const OrderData& o, const models::Event& ev) {
  std::string key = ev.ImagesLocation;
  for (const auto& it : o.Items) key += fmt::format("\n{}\t{}\t{}", it.Src, it.ImgName, it.Size);
  return key;
}

constexpr std::string_view kNotFound = "original not found under the images location";

// A regular file under dst's name is whole: a copy reaches its final name
// only by rename once synced (files::CopyWhole), so no partial copy bears it,
// not even after a power cut, and one of another size is a file someone
// changed there (a retouch or crop before printing), kept as it is.
bool IsWhole(const std::string& dst) {
  std::error_code ec;
  auto st = fs::symlink_status(dst, ec);
  return !ec && fs::is_regular_file(st);
}

// One pass over an order's folder. Write copies every file again, Mend only
// those not already whole, Check copies nothing and finds what is missing.
struct Pass {
  FolderPass mode = FolderPass::Write;
  std::vector<MissingPhoto> missing;
  mutable int written = 0;  // files this pass copied
  // The folders copied into, synced once each when the pass ends: one sync a
  // photo (its own, before its rename) and one a folder.
  mutable files::FolderSyncs folders;

  bool Logs() const { return mode != FolderPass::Check; }
  // Each photo whose original is not found is told by a write only: the
  // start-up mend over every order sums them up in one line.
  bool LogsEachPhoto() const { return mode == FolderPass::Write; }
  bool MakesFolders() const { return mode != FolderPass::Check; }
  Status Put(const std::string& src, const std::string& dst) const {
    if (mode != FolderPass::Write && IsWhole(dst)) return Ok();
    if (mode == FolderPass::Check) {
      auto why = Failures().Of(dst);
      if (!why) why = Failures().Of(paths::Dir(dst));
      return Fail(why ? "the copy failed: " + *why : std::string("not copied to the folder yet"));
    }
    Status st = copyFile(src, dst, &folders);
    Failures().Note(dst, st);
    if (st) ++written;
    return st;
  }
  // The photo that should be at dst did not get there.
  void Lost(const std::string& dst, const Error& why) {
    missing.push_back(
        {paths::Base(dst), mode == FolderPass::Check ? why.message() : "the copy failed: " + why.message()});
  }
  void NotFound(const std::vector<std::string>& names, const std::string& imagesLocation) {
    for (const auto& n : names) {
      // A check tells its order's lack once, in RunFolderPass.
      if (LogsEachPhoto())
        logging::L().Warn("original image not found under images location",
                          {{"img_name", n}, {"images_location", imagesLocation}});
      missing.push_back({n, std::string(kNotFound)});
    }
  }
};

// Copies each resolved file into folder under its claimed name; the number copied.
int CopyResolved(const std::vector<ResolvedItem>& files, const std::string& folder, NameClaims& claims,
                 std::string_view failMsg, Pass& pass) {
  int copied = 0;
  for (const auto& r : files) {
    auto name = claims.Claim(r.DestName, r.SrcPath);
    if (!name) continue;
    std::string dest = paths::Join(folder, *name);
    if (auto st = pass.Put(r.SrcPath, dest); !st) {
      if (pass.Logs()) logging::L().Error(failMsg, {{"src", r.SrcPath}, {"dest", dest}, {"err", st.error()}});
      claims.Release(*name);
      pass.Lost(dest, st.error());
      continue;
    }
    ++copied;
  }
  return copied;
}

// The first folder named name under root, in walk order.
std::optional<std::string> FindFolderNamed(const std::string& root, const std::string& name) {
  std::optional<std::string> found;
  (void)files::WalkTree(root, [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
    if (isDir && p != root && paths::Base(p) == name) {
      found = p;
      return files::WalkStep::Stop;
    }
    return files::WalkStep::Continue;
  });
  return found;
}

std::optional<models::Event> ActiveEvent(const repo::Registry& reg, Error* err) {
  auto ev = reg.Events->GetActive();
  if (!ev) {
    if (err) *err = ev.error();
    return std::nullopt;
  }
  return *ev;
}

// A folder the files go into: a folder itself, not a link to one, whose real
// path lies below base's. Anything else is refused (and the caller logs it).
Status HeldBelow(const std::string& base, const std::string& dir) {
  if (!files::IsFolderItself(dir)) return Fail(Error("a link, not a folder: " + dir, ErrKind::Forbidden));
  auto rel = paths::RelInside(base, dir);
  if (!rel || !paths::ResolveBelow(base, *rel, {.allowRoot = false, .want = paths::Want::Folder}))
    return Fail(Error("the folder leads outside " + base + ": " + dir, ErrKind::Forbidden));
  return Ok();
}

bool ExistsNoFollow(const std::string& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The folder an order's files go to, created and held inside its base by real path.
// A check creates nothing: a folder not made yet passes unchecked.
Result<std::string> MakeOrderDir(const std::string& base, const OrderData& o, bool create = true) {
  std::string name = orderFolderName(o);
  std::string dir = paths::Join(base, name);
  if (name.find('\0') != std::string::npos) return Fail("order folder name holds a NUL byte", ErrKind::Invalid);
  if (!create && !ExistsNoFollow(dir)) return dir;
  if (create) BRL_TRY(Mkdir(dir));
  BRL_TRY(HeldBelow(base, dir));
  return dir;
}

}  // namespace

std::string PortableName(std::string_view name) {
  std::string s(name);
  // What Windows file systems (and exFAT sticks) refuse in a name.
  for (char& ch : s)
    if (static_cast<unsigned char>(ch) < 0x20 || std::string_view(":*?\"<>|").find(ch) != std::string_view::npos)
      ch = '_';
  for (size_t i = s.size(); i > 0 && (s[i - 1] == '.' || s[i - 1] == ' '); --i) s[i - 1] = '_';
  return s;
}

std::string orderFolderName(std::string_view name, std::string_view number) {
  std::string s = fmt::format("{} {}", name, number);
  std::replace(s.begin(), s.end(), '/', '_');
  std::replace(s.begin(), s.end(), '\\', '_');
  s = PortableName(s);
  // A name of long characters can pass the 255 bytes a folder's name may
  // hold: the front is cut on a character boundary, and the end, which holds
  // the number's time, is kept whole.
  constexpr size_t kMaxFolderName = 255, kKeptEnd = 24;
  if (s.size() <= kMaxFolderName) return s;
  auto charStart = [&](size_t i) {
    while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
  };
  const size_t end = charStart(s.size() - kKeptEnd);
  const size_t head = charStart(kMaxFolderName - (s.size() - end));
  return s.substr(0, head) + s.substr(end);
}

std::string orderFolderName(const OrderData& o) { return orderFolderName(o.Name, o.Number); }

namespace {

// The lines' originals copied into folder under their claimed names.
int CopyItems(const std::vector<OrderItem>& items, const std::string& imagesLocation, const std::string& folder,
              NameClaims& claims, Pass& pass) {
  std::vector<std::string> notFound;
  auto files = ResolveOrderItems(items, imagesLocation, &notFound);
  // An original gone (a card wiped once its orders were processed) leaves
  // nothing lacking where the folder holds the photo, under the original's
  // name or the line's.
  if (!notFound.empty()) {
    std::multimap<std::string_view, const OrderItem*> byName;
    for (const auto& it : items) byName.emplace(it.ImgName, &it);
    std::erase_if(notFound, [&](const std::string& n) {
      auto [from, to] = byName.equal_range(n);
      for (auto i = from; i != to; ++i)
        if (IsWhole(paths::Join(folder, OriginalName(*i->second))) || IsWhole(paths::Join(folder, n))) return true;
      return false;
    });
  }
  pass.NotFound(notFound, imagesLocation);
  return CopyResolved(files, folder, claims, "failed copying order item", pass);
}

// A whole-session source naming the base itself, or leaving it, would copy the whole event.
bool LeavesBase(const std::string& S, const std::string& cleaned) {
  return S.empty() || cleaned == "." || paths::IsAbs(cleaned) || cleaned == ".." || str::StartsWith(cleaned, "../") ||
         S.find('\0') != std::string::npos;
}

void WarnRoundNotFound(std::string_view src, const std::string& imagesLocation) {
  logging::L().Warn("buy your round session folder not found in originals or gallery",
                    {{"folder_rel_path", std::string(src)}, {"images_location", imagesLocation}});
}

bool IsRoundPhoto(const std::string& name, bool isDir) {
  return !isDir && name != ".DS_Store" && models::HasImageExtension(name);
}

// The photos of a session's gallery folder as order lines of the session,
// and where each one is.
std::vector<OrderItem> GalleryPhotos(const std::string& dir, const std::string& cleaned,
                                     std::map<std::string, std::string>& galleryPath) {
  std::vector<OrderItem> candidates;
  (void)files::WalkTree(dir, [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
    std::string name = paths::Base(p);
    if (!IsRoundPhoto(name, isDir)) return files::WalkStep::Continue;
    OrderItem it;
    it.ImgName = name;
    it.Src = cleaned + "/" + name;
    candidates.push_back(std::move(it));
    galleryPath[name] = p;
    return files::WalkStep::Continue;
  });
  return candidates;
}

// One whole session copied into folder: from its originals, or, when none of
// those copied, from its gallery folder (each photo's original first).
struct RoundCopy {
  const std::string& folder;
  NameClaims& names;
  Pass& pass;
  int copied = 0;
  // Failed copies of the originals; superseded by the gallery pass when none copied.
  std::vector<MissingPhoto> lost;

  // The photo for dst is lost: noted in lost, not yet in the pass.
  void Lose(const std::string& dst, const Error& why) {
    Pass one{pass.mode, {}};
    one.Lost(dst, why);
    lost.push_back(one.missing.front());
  }
  // What is lost goes into the pass; the number copied.
  int Report() {
    pass.missing.insert(pass.missing.end(), lost.begin(), lost.end());
    return copied;
  }

  void FromOriginals(const std::string& dir) {
    auto walked = files::WalkTree(
        dir,
        [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
          std::string name = paths::Base(p);
          if (!IsRoundPhoto(name, isDir)) return files::WalkStep::Continue;
          auto as = names.Claim(name, p);
          if (!as) return files::WalkStep::Continue;
          std::string dst = paths::Join(folder, *as);
          if (auto st = pass.Put(p, dst); !st) {
            if (pass.Logs())
              logging::L().Error("failed to copy buy your round image",
                                 {{"src", p}, {"dst", dst}, {"err", st.error()}});
            names.Release(*as);
            Lose(dst, st.error());
          } else {
            ++copied;
          }
          return files::WalkStep::Continue;
        },
        [](const std::string& p, const Error& e) {
          logging::L().Error("error reading path in buy your round folder", {{"path", p}, {"err", e}});
        });
    if (!walked)
      logging::L().Error("failed walking buy your round directory", {{"src_dir", dir}, {"err", walked.error()}});
  }

  // A gallery photo whose original was found: the original, or the gallery
  // copy in its stead.
  void CopyOriginal(const std::string& original, const std::string& gal, const std::string& dst,
                    const std::string& as) {
    Status st = pass.Put(original, dst);
    if (st) {
      ++copied;
      return;
    }
    if (pass.Logs())
      logging::L().Error("failed to copy original round image", {{"src", original}, {"dst", dst}, {"err", st.error()}});
    // The gallery copy stands in; the photo is lost only when that fails too.
    if (auto again = pass.Put(gal, dst); !again) {
      names.Release(as);
      Lose(dst, again.error());
    }
  }

  void CopyGalleryCopy(const std::string& imgName, const std::string& gal, const std::string& dst,
                       const std::string& as) {
    if (pass.LogsEachPhoto())
      logging::L().Warn("original not found for round image; copying from gallery cache",
                        {{"img_name", imgName}, {"gallery_src", gal}});
    if (auto st = pass.Put(gal, dst); st) {
      ++copied;
    } else {
      if (pass.Logs())
        logging::L().Error("failed to copy gallery fallback round image",
                           {{"src", gal}, {"dst", dst}, {"err", st.error()}});
      names.Release(as);
      Lose(dst, st.error());
    }
  }

  void FromGallery(const std::vector<OrderItem>& candidates, std::map<std::string, std::string>& galleryPath,
                   const std::string& imagesLocation) {
    std::map<std::string, std::string> originals;
    std::vector<std::string> noOriginal;  // a check logs nothing per photo
    for (auto& r : ResolveOrderItems(candidates, imagesLocation, pass.LogsEachPhoto() ? nullptr : &noOriginal))
      originals.emplace(r.DestName, r.SrcPath);
    for (const auto& c : candidates) {
      const std::string& gal = galleryPath[c.ImgName];
      auto o = originals.find(c.ImgName);
      bool haveOriginal = o != originals.end() && !o->second.empty();
      auto as = names.Claim(c.ImgName, haveOriginal ? o->second : gal);
      if (!as) continue;
      std::string dst = paths::Join(folder, *as);
      if (haveOriginal) CopyOriginal(o->second, gal, dst, *as);
      else CopyGalleryCopy(c.ImgName, gal, dst, *as);
    }
  }
};

int CopyRound(std::string_view src, const std::string& imagesLocation, const std::string& galleryRoot,
              const std::string& folder, NameClaims& names, Pass& pass) {
  std::string S = paths::ToSlash(src);
  std::string cleaned = paths::Clean(S);
  if (LeavesBase(S, cleaned)) {
    WarnRoundNotFound(src, imagesLocation);
    return 0;
  }
  std::string last = paths::Base(cleaned);
  auto locate = [&](const std::string& base) -> std::optional<std::string> {
    if (base.empty()) return std::nullopt;
    if (auto p = BelowAsLine(base, cleaned, paths::Want::Folder)) return p;
    return FindFolderNamed(base, last);
  };

  RoundCopy round{folder, names, pass};
  if (auto O = locate(imagesLocation)) {
    round.FromOriginals(*O);
    if (round.copied > 0) return round.Report();
  }

  auto G = locate(galleryRoot);
  if (!G) {
    WarnRoundNotFound(src, imagesLocation);
    return round.Report();
  }
  std::map<std::string, std::string> galleryPath;
  const std::vector<OrderItem> candidates = GalleryPhotos(*G, cleaned, galleryPath);
  if (candidates.empty()) {
    logging::L().Warn("no images found in buy your round gallery folder", {{"gallery_dir", *G}});
    return round.Report();
  }
  round.lost.clear();
  round.FromGallery(candidates, galleryPath, imagesLocation);
  if (round.copied == 0 && pass.Logs())
    logging::L().Warn("buy your round copied 0 images", {{"folder_rel_path", std::string(src)}, {"dest_dir", folder}});
  return round.Report();
}

// A pass whose order folder could not be made: every photo lacks it.
std::vector<MissingPhoto> FolderNotMade(std::string_view number, const OrderData& o, const models::Event& ev,
                                        const Error& why, const std::string& key, Pass& pass) {
  std::string dir = paths::Join(ev.OrdersLocation, orderFolderName(o));
  if (pass.Logs())
    logging::L().Error("failed to create order directory", {{"dir", dir}, {"order_number", number}, {"err", why}});
  Failures().Note(dir, Fail(Error("the order folder could not be made: " + why.message())));
  for (const auto& it : o.Items)
    pass.missing.push_back({it.ImgName, "the copy failed: the order folder could not be made: " + why.message()});
  States().Record(number, dir, key, pass.missing);
  return pass.missing;
}

// Where whole sessions go: "Buy all", or the order's folder itself (and
// its names) when that cannot be made or is not a folder of its own (a link
// is never written through).
std::pair<std::string, bool> RoundFolder(const std::string& dir, const std::string& ordersLocation,
                                         std::string_view number, const Pass& pass) {
  std::string roundDir = paths::Join(dir, kBuyAllFolder);
  if (!pass.MakesFolders()) {
    if (files::IsFolderItself(dir) && !files::IsFolderItself(roundDir)) return {dir, true};
  } else if (auto st = Mkdir(roundDir); !st) {
    logging::L().Error("failed to create buy all order directory",
                       {{"dir", roundDir}, {"order_number", number}, {"err", st.error()}});
    return {dir, true};
  } else if (auto held = HeldBelow(ordersLocation, roundDir); !held) {
    logging::L().Error("buy all folder refused: a link or outside the orders location",
                       {{"dir", roundDir}, {"order_number", number}, {"err", held.error()}});
    return {dir, true};
  }
  return {roundDir, false};
}

// The end of a pass that copied: the folders' entries synced, and what it did logged.
void FinishPass(Pass& pass, std::string_view number, const std::string& dir, const std::string& ordersLocation,
                int copied) {
  if (pass.written > 0) {
    // The order's folder and "Buy all" may be new: their entries too.
    pass.folders.Add(dir);
    pass.folders.Add(ordersLocation);
    if (auto st = pass.folders.Sync(); !st)
      logging::L().Error("failed to sync order folder", {{"order_number", number}, {"dir", dir}, {"err", st.error()}});
  }
  // A mend that copied nothing has nothing to tell: its summary counts the order.
  if (pass.mode == FolderPass::Write || (pass.mode == FolderPass::Mend && pass.written > 0))
    logging::L().Info("finished processing order folder",
                      {{"order_number", number}, {"files_copied", copied}, {"dest_dir", dir}});
  else if (pass.mode == FolderPass::Check && !pass.missing.empty())
    logging::L().Warn("order folder lacks photos",
                      {{"order_number", number}, {"photos_missing", pass.missing.size()}, {"dest_dir", dir}});
}

// One pass over the order's folder; none when the event keeps no order folders.
std::optional<std::vector<MissingPhoto>> RunFolderPass(std::string_view number, const repo::Registry& reg,
                                                       const std::string& galleryRoot, FolderPass mode,
                                                       int* written = nullptr) {
  auto o = reg.Orders->GetOrder(number);
  if (!o) {
    logging::L().Error("order not found for folder creation", {{"order_number", number}, {"err", o.error()}});
    return std::nullopt;
  }
  Error evErr("no active event");
  auto ev = ActiveEvent(reg, &evErr);
  if (!ev) {
    logging::L().Error("no active event found for order folder creation", {{"order_number", number}, {"err", evErr}});
    return std::nullopt;
  }
  // Without an orders location there is nowhere to put folders (not the working folder).
  if (!ev->OrderFolders || ev->OrdersLocation.empty()) return std::nullopt;
  Pass pass{mode, {}};
  const std::string key = PassKey(*o, *ev);
  if (mode == FolderPass::Check) {
    // Unchanged since the last pass: its answer stands, without searching
    // the images location again for what was not found.
    if (auto known = States().Fresh(number, paths::Join(ev->OrdersLocation, orderFolderName(*o)), key)) return known;
  }
  auto D = MakeOrderDir(ev->OrdersLocation, *o, pass.MakesFolders());
  if (!D) return FolderNotMade(number, *o, *ev, D.error(), key, pass);
  NameClaims inD, inBuyAll;
  int copied = 0;
  std::vector<OrderItem> rest;
  std::optional<std::pair<std::string, bool>> round;  // the folder, and whether it is the order's own
  for (const auto& it : o->Items) {
    if (it.Size != models::kBuyYourRound) {
      rest.push_back(it);
      continue;
    }
    if (!round) round = RoundFolder(*D, ev->OrdersLocation, number, pass);
    copied += CopyRound(it.Src, ev->ImagesLocation, galleryRoot, round->first, round->second ? inD : inBuyAll, pass);
  }
  if (!rest.empty()) copied += CopyItems(rest, ev->ImagesLocation, *D, inD, pass);
  FinishPass(pass, number, *D, ev->OrdersLocation, copied);
  States().Record(number, *D, key, pass.missing);
  if (written) *written += pass.written;
  return pass.missing;
}

// The orders whose folders are being written by this process, each with
// how many writes of it run; a complete waits until its order has none.
class FoldersBeingWritten {
 public:
  void Begin(std::string_view number) {
    std::lock_guard lock(mu_);
    ++running_[std::string(number)];
  }
  void End(std::string_view number) {
    {
      std::lock_guard lock(mu_);
      auto f = running_.find(number);
      if (f != running_.end() && --f->second == 0) running_.erase(f);
    }
    done_.notify_all();
  }
  void Wait(std::string_view number) {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return !running_.contains(number); });
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  std::map<std::string, int, std::less<>> running_;
};

FoldersBeingWritten& BeingWritten() {
  static FoldersBeingWritten w;
  return w;
}

}  // namespace

int copyOrderItems(const std::vector<OrderItem>& items, const std::string& imagesLocation, const std::string& folder,
                   NameClaims* claims, int* failed) {
  NameClaims own;
  Pass pass;
  int copied = CopyItems(items, imagesLocation, folder, claims ? *claims : own, pass);
  if (failed) *failed += static_cast<int>(pass.missing.size());
  return copied;
}

std::shared_mutex& OrderFoldersLock() {
  static std::shared_mutex mu;  // see the header: claim-and-write shared, combine alone
  return mu;
}

int CreateOrderFolder(std::string_view number, const repo::Registry& reg, const std::string& galleryRoot) {
  crash::At("before-order-folder");
  BeingWritten().Begin(number);
  struct Done {
    std::string_view n;
    ~Done() { BeingWritten().End(n); }
  } done{number};
  auto lacking = RunFolderPass(number, reg, galleryRoot, FolderPass::Write);
  return lacking ? static_cast<int>(lacking->size()) : 0;
}

Result<int> MergeOrderFolders(const OrderData& primary, const OrderData& secondary, const repo::Registry& reg,
                              const std::string& galleryRoot) {
  auto ev = ActiveEvent(reg, nullptr);
  if (!ev || !ev->OrderFolders || ev->OrdersLocation.empty()) return 0;
  int failed = 0;
  const std::string& base = ev->OrdersLocation;
  const std::string secondaryName = orderFolderName(secondary);
  std::string primaryDir = paths::Join(base, orderFolderName(primary));
  std::string secondaryDir = paths::Join(base, secondaryName);
  if (paths::ResolveBelow(base, secondaryName, {.allowRoot = false, .want = paths::Want::Folder})) {
    auto made = MakeOrderDir(base, primary);
    if (!made) {
      logging::L().Error("failed to create primary order directory for merge",
                         {{"dir", primaryDir}, {"err", made.error()}});
      return Fail(made.error());
    }
    std::string tag = orderFolderName("", secondary.Number).substr(1);
    std::set<std::string> moved;  // files of secondaryDir now in primaryDir (or already there)
    // Synced before anything of the secondary goes: the primary's new names
    // (files and folders) are on disk first, even through a power cut.
    files::FolderSyncs folders;
    folders.Add(base);
    folders.Add(primaryDir);
    auto walked = files::WalkTree(secondaryDir, [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
      if (p == secondaryDir) return files::WalkStep::Continue;
      auto rel = paths::RelInside(secondaryDir, p);
      if (!rel) return files::WalkStep::SkipDir;
      std::string target = paths::Join(primaryDir, *rel);
      if (isDir) {
        BRL_TRY(Mkdir(target));
        // A link in the primary's folder is never written through.
        BRL_TRY(HeldBelow(base, target));
        folders.Add(paths::Dir(target));
        return files::WalkStep::Continue;
      }
      if (paths::Base(p) == ".DS_Store") return files::WalkStep::Continue;
      std::error_code ec;
      if (fs::exists(fs::symlink_status(target, ec))) {
        auto same = filesIdentical({target, p});
        if (same && *same) {
          moved.insert(p);
          return files::WalkStep::Continue;
        }
        std::string ext = paths::Ext(target);
        target = fmt::format("{}_from_{}{}", target.substr(0, target.size() - ext.size()), tag, ext);
      }
      if (auto st = copyFile(p, target, &folders); !st) {
        logging::L().Error("failed to copy file during order folder merge",
                           {{"src", p}, {"dst", target}, {"err", st.error()}});
        return Fail(st.error());
      }
      moved.insert(p);
      return files::WalkStep::Continue;
    });
    if (!walked) {
      logging::L().Error("error walking secondary order folder for merge",
                         {{"dir", secondaryDir}, {"err", walked.error()}});
      // The walk stopped: every file of secondaryDir not moved by then stays behind.
      (void)files::WalkTree(secondaryDir, [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
        if (!isDir && paths::Base(p) != ".DS_Store" && !moved.contains(p)) ++failed;
        return files::WalkStep::Continue;
      });
    } else if (auto synced = folders.Sync(); !synced) {
      // The copies are in the primary's folder but not known to be on disk:
      // the secondary's files stay where they are as well.
      logging::L().Error("failed to sync primary order folder for merge; secondary folder kept",
                         {{"dir", primaryDir}, {"secondary_dir", secondaryDir}, {"err", synced.error()}});
    } else {
      std::error_code ec;
      fs::remove_all(secondaryDir, ec);
    }
  }
  return failed + CreateOrderFolder(primary.Number, reg, galleryRoot);
}

std::vector<MissingPhoto> CheckOrderFolder(std::string_view number, const repo::Registry& reg,
                                           const std::string& galleryRoot) {
  return RunFolderPass(number, reg, galleryRoot, FolderPass::Check).value_or(std::vector<MissingPhoto>{});
}

std::vector<MissingPhoto> MendOrderFolder(std::string_view number, const repo::Registry& reg,
                                          const std::string& galleryRoot, int* copied) {
  return RunFolderPass(number, reg, galleryRoot, FolderPass::Mend, copied).value_or(std::vector<MissingPhoto>{});
}

void WaitForOrderFolder(std::string_view number) { BeingWritten().Wait(number); }

void MendActiveOrderFolders(const repo::Registry& reg, const std::string& galleryRoot) {
  auto ev = ActiveEvent(reg, nullptr);
  if (!ev || !ev->OrderFolders || ev->OrdersLocation.empty()) return;
  // Completed orders too: staff may complete an order while its folder is
  // still being copied, and a crash then leaves it short.
  auto active = reg.Orders->GetActiveOrders();
  if (!active) {
    logging::L().Error("failed to read active orders for order folder repair", {{"err", active.error()}});
    return;
  }
  auto processed = reg.Orders->GetProcessedOrders();
  if (!processed) {
    logging::L().Error("failed to read completed orders for order folder repair", {{"err", processed.error()}});
    return;
  }
  std::vector<OrderData> all = std::move(*active);
  all.insert(all.end(), std::make_move_iterator(processed->begin()), std::make_move_iterator(processed->end()));
  int orders = 0, mended = 0, copied = 0, ordersLacking = 0;
  size_t lacking = 0;
  for (const auto& o : all) {
    if (o.EventID != ev->ID) continue;
    std::shared_lock folders(OrderFoldersLock());
    int written = 0;
    BeingWritten().Begin(o.Number);  // a complete meanwhile waits for the mend as for a copy
    auto missing = MendOrderFolder(o.Number, reg, galleryRoot, &written);
    BeingWritten().End(o.Number);
    ++orders;
    if (written > 0) ++mended;
    copied += written;
    lacking += missing.size();
    if (!missing.empty()) ++ordersLacking;
  }
  // One line however many lack: each order's process page names its photos.
  logging::Attrs f{{"orders", orders},
                   {"orders_mended", mended},
                   {"photos_copied", copied},
                   {"orders_lacking", ordersLacking},
                   {"photos_missing", lacking}};
  if (lacking > 0) logging::L().Warn("checked order folders at start-up", f);
  else logging::L().Info("checked order folders at start-up", f);
}

std::set<std::string, std::less<>> OrdersLackingPhotos(std::vector<std::string_view> numbers, const repo::Registry& reg,
                                                       const std::string& galleryRoot) {
  // Thousands of numbers against the few folders known to lack photos: one
  // sort of views, no copies.
  std::sort(numbers.begin(), numbers.end());
  std::set<std::string, std::less<>> out;
  std::vector<std::string> changed;
  States().Split(numbers, out, changed);
  for (const auto& n : changed)
    if (!CheckOrderFolder(n, reg, galleryRoot).empty()) out.insert(n);
  return out;
}

std::string FavouritesRoot(const std::optional<models::Event>& event) {
  if (!event || event->OrdersLocation.empty()) return "";
  // The parent of the text before the last separator, so a location written
  // with a trailing separator keeps the folder inside it.
  const std::string& loc = event->OrdersLocation;
  auto pos = loc.find_last_of('/');
  std::string parent = pos == std::string::npos ? "." : pos == 0 ? "/" : paths::Clean(loc.substr(0, pos));
  return paths::Join(parent, "favourites");
}

Status ExportFavourite(std::string_view number, const repo::Registry& reg) {
  BRL_ASSIGN_OR_RETURN(auto o, reg.Orders->GetOrder(number));
  BRL_ASSIGN_OR_RETURN(auto ev, reg.Events->GetActive());
  if (!ev || ev->OrdersLocation.empty()) return Fail("active event not found or has no orders location configured");
  std::string root = FavouritesRoot(ev);
  auto dir = MakeOrderDir(root, o);
  if (!dir) return Wrap("failed to create favourites folder", dir.error());
  int copied = copyOrderItems(o.Items, ev->ImagesLocation, *dir);
  logging::L().Info("finished exporting favourite",
                    {{"order_number", number}, {"files_copied", copied}, {"dest_dir", *dir}});
  return Ok();
}

Status ExportAllFavourites(const repo::Registry& reg) {
  BRL_ASSIGN_OR_RETURN(auto favs, reg.Orders->GetFavourites());
  if (favs.empty()) return Ok();
  auto ev = reg.Events->GetActive();
  if (!ev || !*ev || (*ev)->OrdersLocation.empty()) return Fail("active event not found or has no orders location");
  const std::string& L = (*ev)->ImagesLocation;
  std::string root = FavouritesRoot(*ev);
  // Like the single export: each line's own path first; one shared name index for the rest.
  std::vector<std::vector<ResolvedItem>> direct;
  std::vector<std::vector<OrderItem>> rest(favs.size());
  std::set<std::string, std::less<>> names;
  for (size_t i = 0; i < favs.size(); ++i) {
    direct.push_back(ResolveDirect(favs[i].Items, L, rest[i]));
    for (const auto& it : rest[i]) names.insert(OriginalName(it));
  }
  CandidatesIndex index;
  if (!names.empty()) index = buildCandidatesIndex(L, &names);
  for (size_t i = 0; i < favs.size(); ++i) {
    const auto& f = favs[i];
    auto dir = MakeOrderDir(root, f);
    if (!dir) {
      logging::L().Error(
          "error creating favourites folder",
          {{"order_number", f.Number}, {"dest_dir", paths::Join(root, orderFolderName(f))}, {"err", dir.error()}});
      continue;
    }
    auto files = direct[i];
    auto more = resolveOrderItemsWithCandidates(rest[i], index, L);
    files.insert(files.end(), more.begin(), more.end());
    NameClaims claims;
    Pass pass;
    int copied = CopyResolved(files, *dir, claims, "error copying favourite item", pass);
    logging::L().Info("finished exporting favourite",
                      {{"order_number", f.Number}, {"files_copied", copied}, {"dest_dir", *dir}});
  }
  return Ok();
}

std::vector<FolderEntry> MarkExportedFavourites(std::vector<OrderData>& favourites, const std::string& folder) {
  std::vector<FolderEntry> listing;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return listing;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    listing.push_back({it->path().filename().string(), it->is_directory(sec)});
  }
  if (ec) return {};
  std::sort(listing.begin(), listing.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  for (auto& f : favourites) f.Exported = folderExistsFor(listing, f);
  return listing;
}

bool folderExistsFor(const std::vector<FolderEntry>& listing, const OrderData& favourite) {
  // The export's own name first: a long name is cut to what a folder's name
  // holds, and the cut may take the front of the number with it.
  const std::string exported = orderFolderName(favourite);
  const std::string form = orderFolderName("", favourite.Number).substr(1);
  return std::any_of(listing.begin(), listing.end(), [&](const FolderEntry& e) {
    return e.IsDir && (e.Name == exported || str::Contains(e.Name, form));
  });
}

}  // namespace brl::services