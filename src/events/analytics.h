#pragma once
// The sales analytics of an event, computed afresh on every call from the
// processed orders, the event's photographer prefixes, the imported-images
// folder and the import counts. Nothing is written and nothing fails: a read
// that fails leaves its part empty.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/analytics.h"
#include "models/event.h"
#include "models/order.h"
#include "models/photographer.h"
#include "server/deps.h"

namespace brl::events {

// The ranking colours, by rank.
const std::vector<std::string>& chartPalette();

// Where one call's time went, in seconds: the walk of the imported-images
// folder, reading the orders (SQLite and their stored lines), tallying them,
// and the rest (settings, prefixes, import counts, ranking).
struct AnalyticsTimings {
  double total = 0, walk = 0, orders = 0, tally = 0, rest = 0;
};

// The analytics of the event, or of every event together when none is given.
models::AnalyticsData BuildAnalyticsData(const std::optional<models::Event>& event, const server::Deps& d,
                                         AnalyticsTimings* timings = nullptr);
// The same for an event's close, which must not freeze a partial read: fails
// when the orders, the photographer prefixes or the import counts cannot be read.
Result<models::AnalyticsData> BuildCompleteAnalyticsData(const models::Event& event, const server::Deps& d);

// At most five entries, largest count first, each in the colour of its rank;
// an empty label reads "N/A". Equal counts come in ascending label order.
std::vector<models::ChartEntry> getTopEntries(const std::unordered_map<std::string, int64_t>& counts,
                                              const std::vector<std::string>& colours);

// One walk of the imported-images folder, kept for the call: the photos each
// photo session holds and the photos of every visible folder. Folders are
// read by name order; links are not followed.
class ImagesIndex {
 public:
  explicit ImagesIndex(std::string root);
  // The photo file names of a whole-session item's session folder ("src"), in
  // walk order. A src that names no folder inside the root is looked for by
  // its last element (the first such folder, depth first).
  std::vector<std::string> getSessionImageNames(std::string_view src) const;
  // Each photo outside folders whose name begins with ".", in walk order.
  void ForEachVisiblePhoto(const std::function<void(const std::string&)>& each) const;

 private:
  struct Entry {
    std::string photo;  // a photo's file name, or
    size_t child = 0;   // the node of a subfolder when photo is empty
  };
  struct Node {
    std::string name;
    bool hidden = false;         // it or a folder above it begins with "."
    std::vector<Entry> entries;  // walk order
  };
  struct Found {
    std::string name;
    bool isDir;
  };
  void walk(const std::string& dir, const std::string& rel, size_t node, bool hidden);
  void list(size_t node, std::vector<std::string>& out) const;

  std::string root_;
  // Kept through the walk, then let go: the folder entries' buffer, and the
  // entries of the folders being read, each folder's above its parent's.
  std::vector<char> buffer_;
  std::vector<Found> found_;
  std::vector<Node> nodes_;                       // 0 is the root; depth-first order
  std::unordered_map<std::string, size_t> dirs_;  // relative path ("." for the root) -> node
};

}  // namespace brl::events
