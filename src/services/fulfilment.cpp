#include "services/fulfilment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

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

Error FsError(const std::error_code& ec) { return Error(ec.message(), ErrKind::IO); }

// The real path of p, or none when it cannot be resolved.
std::optional<std::string> RealPath(const std::string& p) {
  std::error_code ec;
  auto r = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return r.string();
}

bool RealInside(const std::string& root, const std::string& p) {
  auto rr = RealPath(root);
  auto rp = RealPath(p);
  return rr && rp && paths::IsInside(*rr, *rp);
}

// A cleaned relative path below base, held inside by text and by real path;
// none for anything that cleans to the base itself or leaves it.
std::optional<std::string> JoinBelow(const std::string& base, std::string_view rel) {
  if (base.empty() || rel.empty() || rel.find('\0') != std::string_view::npos) return std::nullopt;
  auto p = paths::SafeJoin(base, paths::ToSlash(rel));
  if (!p || paths::Clean(*p) == paths::Clean(base)) return std::nullopt;
  if (!paths::IsInside(paths::Clean(base), *p)) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*p, ec)) || !RealInside(base, *p)) return std::nullopt;
  return *p;
}

bool IsDirNoFollow(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

bool IsFileNoDirLink(const std::string& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::is_regular_file(st);
}

// A destination taken from outside input: one path element only.
bool SingleElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string ParentName(const std::string& p) { return paths::Base(paths::Dir(p)); }

Status Mkdir(const std::string& dir) { return paths::MkdirAll(dir, 0755); }

Result<std::array<unsigned char, 32>> hashFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error(fmt::format("open {}: {}", path, std::strerror(errno)), ErrKind::IO));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return Fail("sha256 init failed", ErrKind::IO);
  }
  std::array<char, 64 * 1024> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return Fail(Error(fmt::format("read {}: {}", path, std::strerror(e)), ErrKind::IO));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  std::array<unsigned char, 32> out{};
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
  return out;
}

// Lines whose own path under the images location names an existing file;
// the others are appended to rest.
std::vector<ResolvedItem> ResolveDirect(const std::vector<OrderItem>& items, const std::string& L,
                                        std::vector<OrderItem>& rest) {
  std::vector<ResolvedItem> out;
  for (const auto& it : items) {
    if (!it.Src.empty()) {
      auto p = JoinBelow(L, it.Src);
      if (p && !IsDirNoFollow(*p) && IsFileNoDirLink(*p)) {
        out.push_back({*p, SingleElement(it.ImgName) ? it.ImgName : paths::Base(*p)});
        continue;
      }
    }
    rest.push_back(it);
  }
  return out;
}

std::set<std::string, std::less<>> NameSet(const std::vector<OrderItem>& items) {
  std::set<std::string, std::less<>> s;
  for (const auto& it : items) s.insert(it.ImgName);
  return s;
}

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

bool IsFulfilmentImage(std::string_view name) {
  std::string ext = str::ToLower(paths::Ext(name));
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp";
}

namespace {

Status WalkDir(const std::string& dir, const std::string& realRoot, const WalkVisit& visit, const WalkError& onError) {
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (onError) onError(dir, FsError(ec));
    return Ok();
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec && onError) onError(dir, FsError(ec));
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string p = dir == "/" ? "/" + name : dir + "/" + name;
    auto st = fs::symlink_status(p, ec);
    if (ec) {
      if (onError) onError(p, FsError(ec));
      continue;
    }
    bool isDir = fs::is_directory(st);
    if (fs::is_symlink(st)) {
      // Links to folders are never followed; a linked file must stay inside.
      auto target = fs::status(p, ec);
      if (ec || !fs::is_regular_file(target)) continue;
      auto real = RealPath(p);
      if (!real || !paths::IsInside(realRoot, *real)) continue;
    } else if (!isDir && !fs::is_regular_file(st)) {
      continue;
    }
    auto step = visit(p, isDir);
    if (!step) return Fail(step.error());
    if (isDir && *step == WalkStep::Continue) {
      if (auto s = WalkDir(p, realRoot, visit, onError); !s) return s;
    }
  }
  return Ok();
}

}  // namespace

Status WalkTree(const std::string& root, const WalkVisit& visit, const WalkError& onError) {
  std::string r = paths::Clean(root);
  if (!IsDirNoFollow(r)) {
    std::error_code ec;
    (void)fs::symlink_status(r, ec);
    Error e = ec ? FsError(ec) : Error("not a folder: " + r, ErrKind::NotFound);
    if (onError) onError(r, e);
    return Fail(e);
  }
  auto real = RealPath(r);
  auto step = visit(r, true);
  if (!step) return Fail(step.error());
  if (*step == WalkStep::SkipDir) return Ok();
  return WalkDir(r, real.value_or(r), visit, onError);
}

CandidatesIndex buildCandidatesIndex(const std::string& root, const std::set<std::string, std::less<>>* names) {
  CandidatesIndex index;
  (void)WalkTree(
      root,
      [&](const std::string& p, bool isDir) -> Result<WalkStep> {
        if (isDir) return WalkStep::Continue;
        std::string name = paths::Base(p);
        if (name == ".DS_Store") return WalkStep::Continue;
        if (names && !names->contains(name)) return WalkStep::Continue;
        index[name].push_back(p);
        return WalkStep::Continue;
      },
      [](const std::string& p, const Error& e) {
        logging::L().Warn("skipping candidate path during index build", {{"path", p}, {"err", e}});
      });
  return index;
}

std::vector<ResolvedItem> ResolveOrderItems(const std::vector<OrderItem>& items, const std::string& imagesLocation,
                                            int* missing) {
  std::vector<OrderItem> rest;
  auto out = ResolveDirect(items, imagesLocation, rest);
  if (!rest.empty()) {
    auto names = NameSet(rest);
    auto index = buildCandidatesIndex(imagesLocation, &names);
    auto more = resolveOrderItemsWithCandidates(rest, index, imagesLocation, missing);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

std::vector<ResolvedItem> resolveOrderItemsWithCandidates(const std::vector<OrderItem>& items,
                                                          const CandidatesIndex& index,
                                                          const std::string& imagesLocation, int* missing) {
  std::vector<ResolvedItem> out;
  for (const auto& it : items) {
    auto f = index.find(it.ImgName);
    if (f == index.end() || f->second.empty()) {
      logging::L().Warn("original image not found under images location",
                        {{"img_name", it.ImgName}, {"images_location", imagesLocation}});
      if (missing) ++*missing;
      continue;
    }
    const auto& c = f->second;
    if (c.size() == 1) {
      out.push_back({c[0], it.ImgName});
      continue;
    }
    if (auto same = filesIdentical(c); !same) {
      logging::L().Warn("could not compare duplicate candidates", {{"img_name", it.ImgName}, {"err", same.error()}});
    } else if (*same) {
      out.push_back({c[0], it.ImgName});
      continue;
    }
    if (auto one = resolveByRelativeSrc(c, it.Src)) {
      out.push_back({*one, it.ImgName});
      continue;
    }
    logging::L().Warn("duplicate image filename found across different folders; disambiguating by parent folder",
                      {{"candidates_count", c.size()}, {"img_name", it.ImgName}, {"images_location", imagesLocation}});
    for (const auto& p : c) out.push_back({p, ParentName(p) + "_" + it.ImgName});
  }
  return out;
}

std::optional<std::string> resolveByRelativeSrc(const std::vector<std::string>& paths, std::string_view src) {
  if (src.empty()) return std::nullopt;
  std::string r = paths::ToSlash(src);
  std::optional<std::string> match;
  int n = 0;
  for (const auto& p : paths) {
    if (p == r || str::EndsWith(p, "/" + r)) {
      match = p;
      ++n;
    }
  }
  if (n != 1) return std::nullopt;
  return match;
}

Result<bool> filesIdentical(const std::vector<std::string>& paths) {
  if (paths.size() < 2) return true;
  std::vector<uintmax_t> sizes;
  for (const auto& p : paths) {
    std::error_code ec;
    auto sz = fs::file_size(p, ec);
    if (ec) return Fail(Error(fmt::format("stat {}: {}", p, ec.message()), ErrKind::IO));
    if (!sizes.empty() && sz != sizes.back()) return false;
    sizes.push_back(sz);
  }
  std::optional<std::array<unsigned char, 32>> first;
  for (const auto& p : paths) {
    auto h = hashFile(p);
    if (!h) return Fail(h.error());
    if (!first) first = *h;
    else if (*h != *first) return false;
  }
  return true;
}

Status copyFile(const std::string& src, const std::string& dst) {
  static std::atomic<uint64_t> seq{0};
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(Error(fmt::format("open {}: {}", src, std::strerror(errno)), ErrKind::IO));
  std::string tmp = paths::Join(paths::Dir(dst), fmt::format(".{}.{}-{}.tmp", paths::Base(dst), ::getpid(), seq++));
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return Fail(Error(fmt::format("open {}: {}", tmp, std::strerror(e)), ErrKind::IO));
  }
  std::array<char, 64 * 1024> buf;
  Status st = Ok();
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = Fail(Error(fmt::format("read {}: {}", src, std::strerror(errno)), ErrKind::IO));
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        st = Fail(Error(fmt::format("write {}: {}", tmp, std::strerror(errno)), ErrKind::IO));
        break;
      }
      off += w;
    }
    if (!st) break;
  }
  ::close(in);
  if (::close(out) != 0 && st) st = Fail(Error(fmt::format("close {}: {}", tmp, std::strerror(errno)), ErrKind::IO));
  if (st && ::rename(tmp.c_str(), dst.c_str()) != 0)
    st = Fail(Error(fmt::format("rename {}: {}", dst, std::strerror(errno)), ErrKind::IO));
  if (!st) ::unlink(tmp.c_str());
  return st;
}

std::optional<std::string> NameClaims::Claim(const std::string& name, const std::string& src) {
  auto sameAs = [&](const std::string& held) {
    if (held == src) return true;
    auto same = filesIdentical({held, src});
    return same && *same;
  };
  auto f = taken_.find(name);
  if (f == taken_.end()) {
    taken_[name] = src;
    return name;
  }
  if (sameAs(f->second)) return std::nullopt;
  std::string base = ParentName(src) + "_" + name;
  std::string ext = paths::Ext(base);
  std::string stem = base.substr(0, base.size() - ext.size());
  for (int n = 1;; ++n) {
    std::string cand = n == 1 ? base : fmt::format("{}_{}{}", stem, n, ext);
    auto g = taken_.find(cand);
    if (g == taken_.end()) {
      taken_[cand] = src;
      return cand;
    }
    if (sameAs(g->second)) return std::nullopt;
  }
}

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
