#pragma once
// Finding an order line's ORIGINAL under the event's images location: the
// file-name index, and the path checks that keep each match inside its root.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/paths.h"
#include "common/walk.h"
#include "models/order.h"

namespace brl::services {

// One file to copy: the original's full path and its file name in the target folder.
struct ResolvedItem {
  std::string SrcPath;
  std::string DestName;
  bool operator==(const ResolvedItem&) const = default;
};

// An order line's path below base, read as the order folders read it (a
// rooted path leads outside); none for the base itself, anything outside, or
// what is not of the kind wanted.
std::optional<std::string> BelowAsLine(const std::string& base, std::string_view rel, paths::Want want);

// The file name a line's original is looked up by: the last element of its
// Src (the photo the gallery listed), else its ImgName. A destination is
// always the found file's own name; the posted ImgName is only shown.
std::string OriginalName(const models::OrderItem& it);
// File name -> every path of that name under the images location, in walk order.
using CandidatesIndex = std::map<std::string, std::vector<std::string>, std::less<>>;
// Indexes the files of root whose names are in names (every file when names is null).
CandidatesIndex buildCandidatesIndex(const std::string& root, const std::set<std::string, std::less<>>* names);
// Lines whose own path under the images location names an existing file;
// the others are appended to rest.
std::vector<ResolvedItem> ResolveDirect(const std::vector<models::OrderItem>& items, const std::string& L,
                                        std::vector<models::OrderItem>& rest);
// Maps lines to originals: the line's own path under the images location first,
// then the file-name index of the rest. missing, when given, gets the names of
// the lines no original was found for (and the caller tells of them); without
// it each is logged.
std::vector<ResolvedItem> ResolveOrderItems(const std::vector<models::OrderItem>& items,
                                            const std::string& imagesLocation,
                                            std::vector<std::string>* missing = nullptr);
std::vector<ResolvedItem> resolveOrderItemsWithCandidates(const std::vector<models::OrderItem>& items,
                                                          const CandidatesIndex& index,
                                                          const std::string& imagesLocation,
                                                          std::vector<std::string>* missing = nullptr);
// The one path that equals src or ends with "/" + src.
std::optional<std::string> resolveByRelativeSrc(const std::vector<std::string>& paths, std::string_view src);

}  // namespace brl::services
