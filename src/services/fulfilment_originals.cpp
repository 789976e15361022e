#include "services/fulfilment_originals.h"

#include <algorithm>
#include <filesystem>

#include "common/paths.h"
#include "models/gallery.h"
#include "common/strings.h"
#include "logging/log.h"
#include "services/fulfilment_copy.h"

namespace brl::services {

namespace fs = std::filesystem;
using models::OrderItem;

namespace {

Error FsError(const std::error_code& ec) { return Error(ec.message(), ErrKind::IO); }

bool IsFileNoDirLink(const std::string& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::is_regular_file(st);
}

std::set<std::string, std::less<>> NameSet(const std::vector<OrderItem>& items) {
  std::set<std::string, std::less<>> s;
  for (const auto& it : items) s.insert(OriginalName(it));
  return s;
}

}  // namespace

std::string OriginalName(const OrderItem& it) {
  if (!it.Src.empty()) return paths::Base(paths::ToSlash(it.Src));
  return it.ImgName;
}

std::optional<std::string> JoinBelow(const std::string& base, std::string_view rel) {
  if (base.empty() || rel.empty() || rel.find('\0') != std::string_view::npos) return std::nullopt;
  auto p = paths::SafeJoin(base, paths::ToSlash(rel));
  if (!p || paths::Clean(*p) == paths::Clean(base)) return std::nullopt;
  if (!paths::IsInside(paths::Clean(base), *p)) return std::nullopt;
  if (paths::RealInside(base, *p).where != paths::Held::Inside) return std::nullopt;
  return *p;
}

bool IsDirNoFollow(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

std::vector<ResolvedItem> ResolveDirect(const std::vector<OrderItem>& items, const std::string& L,
                                        std::vector<OrderItem>& rest) {
  std::vector<ResolvedItem> out;
  for (const auto& it : items) {
    if (!it.Src.empty()) {
      auto p = JoinBelow(L, it.Src);
      if (p && !IsDirNoFollow(*p) && IsFileNoDirLink(*p)) {
        out.push_back({*p, paths::Base(*p)});
        continue;
      }
    }
    rest.push_back(it);
  }
  return out;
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
      if (paths::RealInside(realRoot, p).where != paths::Held::Inside) continue;
    } else if (!isDir && !fs::is_regular_file(st)) {
      continue;
    }
    BRL_ASSIGN_OR_RETURN(auto step, visit(p, isDir));
    if (isDir && step == WalkStep::Continue) {
      BRL_TRY(WalkDir(p, realRoot, visit, onError));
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
  std::string real = paths::RealInside(r, r).real;
  BRL_ASSIGN_OR_RETURN(auto step, visit(r, true));
  if (step == WalkStep::SkipDir) return Ok();
  return WalkDir(r, real.empty() ? r : real, visit, onError);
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
                                            std::vector<std::string>* missing) {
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
                                                          const std::string& imagesLocation, std::vector<std::string>* missing) {
  std::vector<ResolvedItem> out;
  // Each file goes under its own name: what the tablet posted is only shown.
  for (const auto& it : items) {
    const std::string name = OriginalName(it);
    auto f = index.find(name);
    if (f == index.end() || f->second.empty()) {
      // A caller that gathers the missing names tells of them itself.
      if (missing) missing->push_back(it.ImgName);
      else
        logging::L().Warn("original image not found under images location",
                          {{"img_name", it.ImgName}, {"images_location", imagesLocation}});
      continue;
    }
    const auto& c = f->second;
    if (c.size() == 1) {
      out.push_back({c[0], paths::Base(c[0])});
      continue;
    }
    if (auto same = filesIdentical(c); !same) {
      logging::L().Warn("could not compare duplicate candidates", {{"img_name", it.ImgName}, {"err", same.error()}});
    } else if (*same) {
      out.push_back({c[0], paths::Base(c[0])});
      continue;
    }
    if (auto one = resolveByRelativeSrc(c, it.Src)) {
      out.push_back({*one, paths::Base(*one)});
      continue;
    }
    logging::L().Warn("duplicate image filename found across different folders; disambiguating by parent folder",
                      {{"candidates_count", c.size()}, {"img_name", it.ImgName}, {"images_location", imagesLocation}});
    for (const auto& p : c) out.push_back({p, ParentName(p) + "_" + paths::Base(p)});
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

}  // namespace brl::services
