#include "services/fulfilment.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/strings.h"
#include "config/paths.h"
#include "logging/log.h"
#include "repo/registry.h"

namespace brl::services {

namespace fs = std::filesystem;
using models::OrderData;
using models::OrderItem;

namespace {

constexpr std::string_view kBuyAllFolder = "Buy all";

Status Mkdir(const std::string& dir) { return paths::MkdirAll(dir, 0755); }

// Copies each resolved file into folder under its claimed name; the number copied.
int CopyResolved(const std::vector<ResolvedItem>& files, const std::string& folder, NameClaims& claims,
                 std::string_view failMsg, int* failed = nullptr) {
  int copied = 0;
  for (const auto& r : files) {
    auto name = claims.Claim(r.DestName, r.SrcPath);
    if (!name) continue;
    std::string dest = paths::Join(folder, *name);
    if (auto st = copyFile(r.SrcPath, dest); !st) {
      logging::L().Error(failMsg, {{"src", r.SrcPath}, {"dest", dest}, {"err", st.error()}});
      claims.Release(*name);
      if (failed) ++*failed;
      continue;
    }
    ++copied;
  }
  return copied;
}

// The first folder named name under root, in walk order.
std::optional<std::string> FindFolderNamed(const std::string& root, const std::string& name) {
  std::optional<std::string> found;
  (void)WalkTree(root, [&](const std::string& p, bool isDir) -> Result<WalkStep> {
    if (isDir && p != root && paths::Base(p) == name) {
      found = p;
      return Fail("found");
    }
    return WalkStep::Continue;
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

// The folder an order's files go to, created and held inside its base by real path.
Result<std::string> MakeOrderDir(const std::string& base, const OrderData& o) {
  std::string name = orderFolderName(o);
  std::string dir = paths::Join(base, name);
  if (name.find('\0') != std::string::npos) return Fail("order folder name holds a NUL byte", ErrKind::Invalid);
  if (auto st = Mkdir(dir); !st) return Fail(st.error());
  if (!RealInside(base, dir)) return Fail("order folder leaves its base", ErrKind::Forbidden);
  return dir;
}

}  // namespace

std::string orderFolderName(std::string_view name, std::string_view number) {
  std::string s = fmt::format("{} {}", name, number);
  std::replace(s.begin(), s.end(), '/', '_');
  std::replace(s.begin(), s.end(), '\\', '_');
  return s;
}

std::string orderFolderName(const OrderData& o) { return orderFolderName(o.Name, o.Number); }

int copyOrderItems(const std::vector<OrderItem>& items, const std::string& imagesLocation, const std::string& folder,
                   NameClaims* claims, int* failed) {
  NameClaims own;
  return CopyResolved(ResolveOrderItems(items, imagesLocation, failed), folder, claims ? *claims : own,
                      "failed copying order item", failed);
}

int copyRoundFolder(std::string_view src, const std::string& imagesLocation, const std::string& galleryRoot,
                    const std::string& folder, NameClaims* claims, int* failed) {
  NameClaims own;
  NameClaims& names = claims ? *claims : own;
  std::string S = paths::ToSlash(src);
  std::string cleaned = paths::Clean(S);
  // A whole-session source naming the base itself, or leaving it, would copy the whole event.
  if (S.empty() || cleaned == "." || paths::IsAbs(cleaned) || cleaned == ".." || str::StartsWith(cleaned, "../") ||
      S.find('\0') != std::string::npos) {
    logging::L().Warn("buy your round session folder not found in originals or gallery",
                      {{"folder_rel_path", std::string(src)}, {"images_location", imagesLocation}});
    return 0;
  }
  std::string last = paths::Base(cleaned);
  auto locate = [&](const std::string& base) -> std::optional<std::string> {
    if (base.empty()) return std::nullopt;
    if (auto p = JoinBelow(base, cleaned); p && IsDirNoFollow(*p)) return p;
    return FindFolderNamed(base, last);
  };

  int copied = 0;
  // Failed copies of the originals; superseded by the gallery pass when none copied.
  int lost = 0;
  auto report = [&](int n) {
    if (failed) *failed += n;
    return copied;
  };
  if (auto O = locate(imagesLocation)) {
    auto walked = WalkTree(
        *O,
        [&](const std::string& p, bool isDir) -> Result<WalkStep> {
          std::string name = paths::Base(p);
          if (isDir || name == ".DS_Store" || !IsFulfilmentImage(name)) return WalkStep::Continue;
          auto as = names.Claim(name, p);
          if (!as) return WalkStep::Continue;
          std::string dst = paths::Join(folder, *as);
          if (auto st = copyFile(p, dst); !st) {
            logging::L().Error("failed to copy buy your round image", {{"src", p}, {"dst", dst}, {"err", st.error()}});
            names.Release(*as);
            ++lost;
          } else {
            ++copied;
          }
          return WalkStep::Continue;
        },
        [](const std::string& p, const Error& e) {
          logging::L().Error("error reading path in buy your round folder", {{"path", p}, {"err", e}});
        });
    if (!walked) logging::L().Error("failed walking buy your round directory", {{"src_dir", *O}, {"err", walked.error()}});
    if (copied > 0) return report(lost);
  }

  auto G = locate(galleryRoot);
  if (!G) {
    logging::L().Warn("buy your round session folder not found in originals or gallery",
                      {{"folder_rel_path", std::string(src)}, {"images_location", imagesLocation}});
    return report(lost);
  }
  std::vector<OrderItem> candidates;
  std::map<std::string, std::string> galleryPath;
  (void)WalkTree(*G, [&](const std::string& p, bool isDir) -> Result<WalkStep> {
    std::string name = paths::Base(p);
    if (isDir || name == ".DS_Store" || !IsFulfilmentImage(name)) return WalkStep::Continue;
    OrderItem it;
    it.ImgName = name;
    it.Src = cleaned + "/" + name;
    candidates.push_back(std::move(it));
    galleryPath[name] = p;
    return WalkStep::Continue;
  });
  if (candidates.empty()) {
    logging::L().Warn("no images found in buy your round gallery folder", {{"gallery_dir", *G}});
    return report(lost);
  }
  lost = 0;
  std::map<std::string, std::string> originals;
  for (auto& r : ResolveOrderItems(candidates, imagesLocation)) originals.emplace(r.DestName, r.SrcPath);
  for (const auto& c : candidates) {
    const std::string& gal = galleryPath[c.ImgName];
    auto o = originals.find(c.ImgName);
    bool haveOriginal = o != originals.end() && !o->second.empty();
    auto as = names.Claim(c.ImgName, haveOriginal ? o->second : gal);
    if (!as) continue;
    std::string dst = paths::Join(folder, *as);
    if (haveOriginal) {
      if (auto st = copyFile(o->second, dst); st) {
        ++copied;
      } else {
        logging::L().Error("failed to copy original round image", {{"src", o->second}, {"dst", dst}, {"err", st.error()}});
        // The gallery copy stands in; the photo is lost only when that fails too.
        if (!copyFile(gal, dst)) {
          names.Release(*as);
          ++lost;
        }
      }
      continue;
    }
    logging::L().Warn("original not found for round image; copying from gallery cache",
                      {{"img_name", c.ImgName}, {"gallery_src", gal}});
    if (auto st = copyFile(gal, dst); st) {
      ++copied;
    } else {
      logging::L().Error("failed to copy gallery fallback round image", {{"src", gal}, {"dst", dst}, {"err", st.error()}});
      names.Release(*as);
      ++lost;
    }
  }
  if (copied == 0)
    logging::L().Warn("buy your round copied 0 images", {{"folder_rel_path", std::string(src)}, {"dest_dir", folder}});
  return report(lost);
}

std::shared_mutex& OrderFoldersLock() {
  static std::shared_mutex mu;  // see the header: claim-and-write shared, combine alone
  return mu;
}

int CreateOrderFolder(std::string_view number, const repo::Registry& reg, const std::string& galleryRoot) {
  auto o = reg.Orders->GetOrder(number);
  if (!o) {
    logging::L().Error("order not found for folder creation", {{"order_number", number}, {"err", o.error()}});
    return 0;
  }
  Error evErr("no active event");
  auto ev = ActiveEvent(reg, &evErr);
  if (!ev) {
    logging::L().Error("no active event found for order folder creation", {{"order_number", number}, {"err", evErr}});
    return 0;
  }
  // Without an orders location there is nowhere to put folders (not the working folder).
  if (!ev->OrderFolders || ev->OrdersLocation.empty()) return 0;
  auto D = MakeOrderDir(ev->OrdersLocation, *o);
  if (!D) {
    logging::L().Error("failed to create order directory",
                       {{"dir", paths::Join(ev->OrdersLocation, orderFolderName(*o))},
                        {"order_number", number},
                        {"err", D.error()}});
    return static_cast<int>(o->Items.size());
  }
  NameClaims inD, inBuyAll;
  int copied = 0;
  int failed = 0;
  std::vector<OrderItem> rest;
  for (const auto& it : o->Items) {
    if (it.Size != models::kBuyYourRound) {
      rest.push_back(it);
      continue;
    }
    std::string buyAll = paths::Join(*D, kBuyAllFolder);
    NameClaims* claims = &inBuyAll;
    if (auto st = Mkdir(buyAll); !st) {
      logging::L().Error("failed to create buy all order directory",
                         {{"dir", buyAll}, {"order_number", number}, {"err", st.error()}});
      buyAll = *D;
      claims = &inD;
    }
    copied += copyRoundFolder(it.Src, ev->ImagesLocation, galleryRoot, buyAll, claims, &failed);
  }
  if (!rest.empty()) copied += copyOrderItems(rest, ev->ImagesLocation, *D, &inD, &failed);
  logging::L().Info("finished processing order folder",
                    {{"order_number", number}, {"files_copied", copied}, {"dest_dir", *D}});
  return failed;
}

Result<int> MergeOrderFolders(const OrderData& primary, const OrderData& secondary, const repo::Registry& reg,
                              const std::string& galleryRoot) {
  auto ev = ActiveEvent(reg, nullptr);
  if (!ev || !ev->OrderFolders || ev->OrdersLocation.empty()) return 0;
  int failed = 0;
  const std::string& base = ev->OrdersLocation;
  std::string DA = paths::Join(base, orderFolderName(primary));
  std::string DB = paths::Join(base, orderFolderName(secondary));
  if (IsDirNoFollow(DB) && RealInside(base, DB)) {
    auto made = MakeOrderDir(base, primary);
    if (!made) {
      logging::L().Error("failed to create primary order directory for merge", {{"dir", DA}, {"err", made.error()}});
      return Fail(made.error());
    }
    std::string tag = orderFolderName("", secondary.Number).substr(1);
    std::set<std::string> moved;  // files of DB now in DA (or already there)
    auto walked = WalkTree(DB, [&](const std::string& p, bool isDir) -> Result<WalkStep> {
      if (p == DB) return WalkStep::Continue;
      auto rel = paths::RelInside(DB, p);
      if (!rel) return WalkStep::SkipDir;
      std::string target = paths::Join(DA, *rel);
      if (isDir) {
        if (auto st = Mkdir(target); !st) return Fail(st.error());
        return WalkStep::Continue;
      }
      if (paths::Base(p) == ".DS_Store") return WalkStep::Continue;
      std::error_code ec;
      if (fs::exists(fs::symlink_status(target, ec))) {
        auto same = filesIdentical({target, p});
        if (same && *same) {
          moved.insert(p);
          return WalkStep::Continue;
        }
        std::string ext = paths::Ext(target);
        target = fmt::format("{}_from_{}{}", target.substr(0, target.size() - ext.size()), tag, ext);
      }
      if (auto st = copyFile(p, target); !st) {
        logging::L().Error("failed to copy file during order folder merge", {{"src", p}, {"dst", target}, {"err", st.error()}});
        return Fail(st.error());
      }
      moved.insert(p);
      return WalkStep::Continue;
    });
    if (!walked) {
      logging::L().Error("error walking secondary order folder for merge", {{"dir", DB}, {"err", walked.error()}});
      // The walk stopped: every file of DB not moved by then stays behind.
      (void)WalkTree(DB, [&](const std::string& p, bool isDir) -> Result<WalkStep> {
        if (!isDir && paths::Base(p) != ".DS_Store" && !moved.contains(p)) ++failed;
        return WalkStep::Continue;
      });
    } else {
      std::error_code ec;
      fs::remove_all(DB, ec);
    }
  }
  return failed + CreateOrderFolder(primary.Number, reg, galleryRoot);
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
  auto o = reg.Orders->GetOrder(number);
  if (!o) return Fail(o.error());
  auto ev = reg.Events->GetActive();
  if (!ev) return Fail(ev.error());
  if (!*ev || (*ev)->OrdersLocation.empty()) return Fail("active event not found or has no orders location configured");
  std::string root = FavouritesRoot(*ev);
  auto dir = MakeOrderDir(root, *o);
  if (!dir) return Wrap("failed to create favourites folder", dir.error());
  int copied = copyOrderItems(o->Items, (*ev)->ImagesLocation, *dir);
  logging::L().Info("finished exporting favourite", {{"order_number", number}, {"files_copied", copied}, {"dest_dir", *dir}});
  return Ok();
}

Status ExportAllFavourites(const repo::Registry& reg) {
  auto favs = reg.Orders->GetFavourites();
  if (!favs) return Fail(favs.error());
  if (favs->empty()) return Ok();
  auto ev = reg.Events->GetActive();
  if (!ev || !*ev || (*ev)->OrdersLocation.empty()) return Fail("active event not found or has no orders location");
  const std::string& L = (*ev)->ImagesLocation;
  std::string root = FavouritesRoot(*ev);
  // Like the single export: each line's own path first; one shared name index for the rest.
  std::vector<std::vector<ResolvedItem>> direct;
  std::vector<std::vector<OrderItem>> rest(favs->size());
  std::set<std::string, std::less<>> names;
  for (size_t i = 0; i < favs->size(); ++i) {
    direct.push_back(ResolveDirect((*favs)[i].Items, L, rest[i]));
    for (const auto& it : rest[i]) names.insert(it.ImgName);
  }
  CandidatesIndex index;
  if (!names.empty()) index = buildCandidatesIndex(L, &names);
  for (size_t i = 0; i < favs->size(); ++i) {
    const auto& f = (*favs)[i];
    auto dir = MakeOrderDir(root, f);
    if (!dir) {
      logging::L().Error("error creating favourites folder",
                         {{"order_number", f.Number}, {"dest_dir", paths::Join(root, orderFolderName(f))}, {"err", dir.error()}});
      continue;
    }
    auto files = direct[i];
    auto more = resolveOrderItemsWithCandidates(rest[i], index, L);
    files.insert(files.end(), more.begin(), more.end());
    NameClaims claims;
    int copied = CopyResolved(files, *dir, claims, "error copying favourite item");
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
  for (auto& f : favourites) f.Exported = folderExistsFor(listing, f.Number);
  return listing;
}

bool folderExistsFor(const std::vector<FolderEntry>& listing, std::string_view number) {
  std::string form = orderFolderName("", number).substr(1);
  return std::any_of(listing.begin(), listing.end(),
                     [&](const FolderEntry& e) { return e.IsDir && str::Contains(e.Name, form); });
}

}  // namespace brl::services