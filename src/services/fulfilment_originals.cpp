/*
 * Turns order lines into source files and the names they are copied under. A line's own path below
 * the images location is tried first; the lines left over share one walk of the tree, which
 * indexes just the file names they need. Where a name has several files, equal contents or the
 * line's path settles on one, and otherwise all of them are returned. One line can therefore yield
 * several files, and the lines found by path come before those found by name.
 */
#include "services/fulfilment_originals.h"

#include <algorithm>
#include <filesystem>

#include "common/files.h"
#include "common/paths.h"
#include "common/strings.h"
#include "logging/log.h"
#include "models/gallery.h"
#include "services/fulfilment_copy.h"

namespace brl::services {

namespace fs = std::filesystem;
using models::OrderItem;

namespace {

// Uses the same key as the later index lookup; a name built differently here would be filtered out
// of the index and its line reported as not found.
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

std::optional<std::string> BelowAsLine(const std::string& base, std::string_view rel, paths::Want want) {
  if (base.empty() || rel.empty()) return std::nullopt;
  auto p = paths::ResolveBelow(base, rel, {.allowRoot = false, .want = want});
  if (!p) return std::nullopt;
  return p->path;
}

std::vector<ResolvedItem> ResolveDirect(const std::vector<OrderItem>& items, const std::string& L,
                                        std::vector<OrderItem>& rest) {
  std::vector<ResolvedItem> out;
  for (const auto& it : items) {
    if (!it.Src.empty()) {
      // An empty images location sends every line to rest, as no path can be checked against it.
      auto p = L.empty() ? std::nullopt : BelowAsLine(L, it.Src, paths::Want::File);
      if (p) {
        out.push_back({*p, paths::Base(*p)});
        continue;
      }
    }
    // A failed path is not yet a missing photo: day1/IMG_7.jpg that now lies in day2 can still be
    // found by its name.
    rest.push_back(it);
  }
  return out;
}

CandidatesIndex buildCandidatesIndex(const std::string& root, const std::set<std::string, std::less<>>* names) {
  CandidatesIndex index;
  (void)files::WalkTree(
      root,
      [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
        if (isDir) return files::WalkStep::Continue;
        std::string name = paths::Base(p);
        if (name == ".DS_Store") return files::WalkStep::Continue;
        if (names && !names->contains(name)) return files::WalkStep::Continue;
        index[name].push_back(p);
        return files::WalkStep::Continue;
      },
      [](const std::string& p, const Error& e) {
        // What cannot be read is left out of the index, so a photo there may be reported as not
        // found.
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
                                                          const std::string& imagesLocation,
                                                          std::vector<std::string>* missing) {
  std::vector<ResolvedItem> out;
  // Each file goes under its own name: what the tablet posted is only shown.
  for (const auto& it : items) {
    // The lookup may use the name from Src, while the missing list and the log show ImgName.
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
    // When the candidates cannot be compared, the line's path below may still pick one.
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
    // Nothing singles out one file, so all are copied and the right one is among them:
    // /p/a/IMG_1.jpg and /p/b/IMG_1.jpg become a_IMG_1.jpg and b_IMG_1.jpg.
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
    // The added slash makes the match start at a whole path element: b/IMG_1.jpg fits
    // /p/b/IMG_1.jpg but not /p/ab/IMG_1.jpg.
    if (p == r || str::EndsWith(p, "/" + r)) {
      match = p;
      ++n;
    }
  }
  // Several matches decide nothing: a bare IMG_1.jpg fits the file in every folder, so the caller
  // gets none and keeps all candidates.
  if (n != 1) return std::nullopt;
  return match;
}

}  // namespace brl::services
