#pragma once
// File-name prefixes of an event's photographers, and the import trend.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace brl::models {

struct PhotographerPrefix {
  int64_t ID = 0;
  int64_t EventID = 0;
  std::string Prefix;  // as typed, case kept
  std::string PhotographerName;

  bool operator==(const PhotographerPrefix&) const = default;
};

// One day of the import trend.
struct ImportTrendPoint {
  std::string Date;  // YYYY-MM-DD
  int64_t ImageCount = 0;

  bool operator==(const ImportTrendPoint&) const = default;
};

js::ordered_json ToJson(const PhotographerPrefix& p);  // keys = column names
js::ordered_json ToJson(const ImportTrendPoint& p);    // "date", "image_count"

// An event's prefixes, lowered once, for resolving many file names.
class PrefixMatcher {
 public:
  explicit PrefixMatcher(const std::vector<PhotographerPrefix>& prefixes);
  // The photographer of a file name: the longest matching non-empty prefix,
  // compared case-insensitively, the first in the given order on a tie; ""
  // when none. Any thread; reads only the matcher.
  const std::string& ResolvePhotographer(std::string_view fileName) const;

 private:
  struct Lowered {
    std::string prefix;  // lowered
    size_t length;       // of the stored text, in bytes
    std::string name;
  };
  std::vector<Lowered> prefixes_;
  std::string none_;
};

}  // namespace brl::models
