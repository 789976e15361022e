#include "events/analytics.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "common/paths.h"
#include "common/strings.h"
#include "models/gallery.h"
#include "models/order_lines.h"
#include "repo/currency.h"
#include "repo/registry.h"

namespace brl::events {

namespace fs = std::filesystem;
using models::AnalyticsData;
using models::ChartEntry;
using models::LineFigures;
using models::PhotographerPrefix;
using models::PhotographerStat;

namespace {

constexpr std::string_view kUnassigned = "Unassigned";
constexpr std::string_view kStandardPrint = "Standard Print";
constexpr std::string_view kCollage = "Collage";
constexpr std::string_view kNoLabel = "N/A";

// Text keys looked up by a view, so a lookup makes no key.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

void Count(TextMap<int64_t>& counts, std::string_view label) {
  auto it = counts.find(label);
  if (it == counts.end()) it = counts.emplace(std::string(label), 0).first;
  ++it->second;
}

// One row per photographer, reached by the name a file name resolves to.
// A file name is resolved each time it is met (a lowering and a few prefix
// compares): a table of every name seen would touch megabytes of fresh
// memory on a call, which cost more than the resolving it saves. Each
// whole-session folder is listed once per call.
class Tally {
 public:
  Tally(const std::vector<PhotographerPrefix>& prefixes, ImagesIndex& images) : match_(prefixes), images_(images) {
    for (const auto& p : prefixes)
      if (!p.PhotographerName.empty()) row(p.PhotographerName);
    images_.ForEachVisiblePhoto([&](const std::string& photo) { ++rows_[of(photo)].stat.PhotosTaken; });
  }

  // One order's lines: photographer counts and stats, product counts.
  void Add(const std::vector<LineFigures>& lines, TextMap<int64_t>& productCounts) {
    touched_.clear();
    collages_.clear();
    for (const auto& it : lines) {
      bool counted = false;
      if (it.Size == models::kBuyYourRound) {
        const Session& s = session(it.Src);
        if (s.photos > 0) {
          const double share = it.Price / static_cast<double>(s.photos);
          // The same share for each of a photographer's photos, added one by
          // one as a walk over the photos would: the sums stay exact to the bit.
          for (const auto& [r, n] : s.counts) {
            Row& row = rows_[r];
            row.sold += n;
            for (int64_t k = 0; k < n; ++k) row.stat.Revenue += share;
            touch(r);
          }
          counted = true;
        }
      }
      if (!counted) {
        const size_t r = of(it.ImgName);
        Row& row = rows_[r];
        ++row.sold;
        row.stat.Revenue += it.Price;
        touch(r);
      }

      if (!it.Collage.empty()) {
        auto c = std::find_if(collages_.begin(), collages_.end(), [&](const auto& g) { return g.first == it.Collage; });
        const bool added = c == collages_.end();
        if (added) c = collages_.insert(collages_.end(), {it.Collage, std::string_view()});
        if (!it.CollageName.empty()) c->second = it.CollageName;
        else if (added) c->second = kCollage;
      } else {
        Count(productCounts, it.Size.empty() ? kStandardPrint : it.Size);
      }
      if (!it.OrderBump.empty()) Count(productCounts, it.OrderBump);
      ++items_;
    }
    for (size_t r : touched_) ++rows_[r].stat.OrdersCount;
    for (const auto& [group, label] : collages_) Count(productCounts, label);
  }

  int64_t Items() const { return items_; }

  std::unordered_map<std::string, int64_t> PhotographerCounts() const {
    std::unordered_map<std::string, int64_t> out;
    for (const auto& r : rows_)
      if (r.sold > 0) out[r.stat.PhotographerName] += r.sold;
    return out;
  }

  // Sorted by revenue, photos taken, then name; an idle "Unassigned" is left out.
  std::vector<PhotographerStat> Stats() const {
    std::vector<PhotographerStat> out;
    out.reserve(rows_.size());
    for (const auto& r : rows_) {
      PhotographerStat s = r.stat;
      s.PhotosSold = r.sold;
      if (s.PhotographerName == kUnassigned && s.PhotosTaken == 0 && s.PhotosSold == 0 && s.OrdersCount == 0 &&
          s.Revenue == 0)
        continue;
      out.push_back(std::move(s));
    }
    std::sort(out.begin(), out.end(), [](const PhotographerStat& a, const PhotographerStat& b) {
      if (a.Revenue != b.Revenue) return a.Revenue > b.Revenue;
      if (a.PhotosTaken != b.PhotosTaken) return a.PhotosTaken > b.PhotosTaken;
      return a.PhotographerName < b.PhotographerName;
    });
    return out;
  }

 private:
  struct Row {
    PhotographerStat stat;
    int64_t sold = 0;
  };
  struct Session {
    size_t photos = 0;
    std::vector<std::pair<size_t, int64_t>> counts;  // row, photos of it, in first-seen order
  };

  size_t row(const std::string& name) {
    auto [it, added] = byName_.try_emplace(name, rows_.size());
    if (added) {
      rows_.emplace_back();
      rows_.back().stat.PhotographerName = name;
    }
    return it->second;
  }
  // The row of a file name; "Unassigned" when no prefix matches. The matcher
  // answers with its own stored names, so a row is found by the name's address.
  size_t of(std::string_view fileName) {
    const std::string& who = match_.ResolvePhotographer(fileName);
    for (const auto& [name, r] : byWho_)
      if (name == &who) return r;
    const size_t r = row(who.empty() ? std::string(kUnassigned) : who);
    byWho_.emplace_back(&who, r);
    return r;
  }
  const Session& session(std::string_view src) {
    if (auto it = sessions_.find(src); it != sessions_.end()) return it->second;
    Session s;
    const auto names = images_.getSessionImageNames(src);
    s.photos = names.size();
    for (const auto& n : names) {
      const size_t r = of(n);
      auto c = std::find_if(s.counts.begin(), s.counts.end(), [&](const auto& e) { return e.first == r; });
      if (c == s.counts.end()) s.counts.emplace_back(r, 1);
      else ++c->second;
    }
    return sessions_.emplace(std::string(src), std::move(s)).first->second;
  }
  void touch(size_t r) {
    if (std::find(touched_.begin(), touched_.end(), r) == touched_.end()) touched_.push_back(r);
  }

  models::PrefixMatcher match_;
  ImagesIndex& images_;
  std::vector<Row> rows_;
  std::unordered_map<std::string, size_t> byName_;
  std::vector<std::pair<const std::string*, size_t>> byWho_;  // the matcher's answer -> row
  TextMap<Session> sessions_;
  std::vector<size_t> touched_;                                          // of the current order
  std::vector<std::pair<std::string_view, std::string_view>> collages_;  // of the current order
  int64_t items_ = 0;
};

}  // namespace

const std::vector<std::string>& chartPalette() {
  static const std::vector<std::string> palette{"#2a78d6", "#008300", "#e87ba4", "#eda100", "#1baf7a"};
  return palette;
}

std::vector<ChartEntry> getTopEntries(const std::unordered_map<std::string, int64_t>& counts,
                                      const std::vector<std::string>& colours) {
  std::vector<std::pair<std::string, int64_t>> kv;
  kv.reserve(counts.size());
  for (const auto& [label, n] : counts) kv.emplace_back(label.empty() ? std::string(kNoLabel) : label, n);
  std::sort(kv.begin(), kv.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  const size_t n = std::min({kv.size(), colours.size(), size_t{5}});
  std::vector<ChartEntry> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(ChartEntry{kv[i].first, kv[i].second, colours[i]});
  return out;
}

ImagesIndex::ImagesIndex(std::string root) : root_(std::move(root)) {
  if (root_.empty()) return;
  std::error_code ec;
  if (!fs::is_directory(fs::status(root_, ec))) return;  // a missing root adds nothing
  nodes_.push_back(Node{paths::Base(root_), false, {}});
  dirs_.emplace(".", 0);
  buffer_.resize(32 * 1024);
  walk(root_, ".", 0, false);
  buffer_ = {};
  found_ = {};
}

void ImagesIndex::walk(const std::string& dir, const std::string& rel, size_t node, bool hidden) {
  // The entries' own file type spares a stat per photo; links are never
  // followed. One buffer serves every folder: opendir's, fresh for each,
  // cost a first call a page fault or two per folder.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // unreadable: skipped
  const size_t first = found_.size();
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer_.data(), buffer_.size());
    if (n <= 0) break;  // the end, or an error: what was read stands
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer_.data() + at);
      at += e->d_reclen;
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      bool isDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        isDir = S_ISDIR(st.st_mode);
      }
      found_.push_back({std::string(name), isDir});
    }
  }
  ::close(fd);
  std::sort(found_.begin() + static_cast<std::ptrdiff_t>(first), found_.end(),
            [](const Found& a, const Found& b) { return a.name < b.name; });
  // Sized once: a session's hundreds of names, without the copies of growing.
  nodes_[node].entries.reserve(found_.size() - first);
  // By index: a subfolder's walk adds its entries after these.
  const size_t last = found_.size();
  for (size_t i = first; i < last; ++i) {
    if (found_[i].isDir) {
      const std::string name = found_[i].name;
      std::string childRel = rel == "." ? name : rel + "/" + name;
      const size_t child = nodes_.size();
      const bool childHidden = hidden || models::IsHiddenName(name);
      nodes_.push_back(Node{name, childHidden, {}});
      nodes_[node].entries.push_back(Entry{"", child});
      dirs_.emplace(childRel, child);
      walk(dir + "/" + name, childRel, child, childHidden);
      continue;
    }
    if (!models::IsGalleryPhoto(found_[i].name)) continue;
    nodes_[node].entries.push_back(Entry{std::move(found_[i].name), 0});
  }
  found_.resize(first);
}

void ImagesIndex::list(size_t node, std::vector<std::string>& out) const {
  for (const auto& e : nodes_[node].entries) {
    if (e.photo.empty()) list(e.child, out);
    else out.push_back(e.photo);
  }
}

void ImagesIndex::ForEachVisiblePhoto(const std::function<void(const std::string&)>& each) const {
  for (const auto& n : nodes_) {
    if (n.hidden) continue;
    for (const auto& e : n.entries)
      if (!e.photo.empty()) each(e.photo);
  }
}

std::vector<std::string> ImagesIndex::getSessionImageNames(std::string_view src) const {
  if (root_.empty() || src.empty() || nodes_.empty()) return {};
  std::vector<std::string> names;
  // Joined as text and held inside the root; found only among the folders the walk saw.
  const std::string joined = paths::Join(root_, src);
  const auto rel = paths::RelInside(root_, joined);
  std::optional<size_t> node;
  if (rel) {
    if (auto d = dirs_.find(*rel); d != dirs_.end()) node = d->second;
  }
  if (!node) {
    const std::string last = paths::Base(src);
    for (size_t i = 0; i < nodes_.size(); ++i)
      if (nodes_[i].name == last) {
        node = i;
        break;
      }
  }
  if (node) {
    list(*node, names);
  } else if (rel) {
    // Inside the root but no folder: a photo named directly lists itself.
    if (auto d = dirs_.find(paths::Dir(*rel)); d != dirs_.end()) {
      const std::string base = paths::Base(*rel);
      for (const auto& e : nodes_[d->second].entries)
        if (!e.photo.empty() && e.photo == base) names.push_back(base);
    }
  }
  return names;
}

namespace {

// A failed read noted in failure, when asked for, unless one is already.
void Note(Status* failure, const Error& e) {
  if (failure && *failure) *failure = Fail(e);
}

// The orders' sums, tallied as the rows come.
struct Sums {
  TextMap<int64_t> productCounts;
  std::unordered_map<std::string, int64_t> paymentCounts;
  std::map<int64_t, models::HourlySales> hours;
  double total = 0;
  int64_t orders = 0;
};

// One order's part of the sums: its payment, its price and its hour.
void AddOrder(Sums& sums, const models::OrderFigures& o) {
  ++sums.orders;
  if (o.OrderPaid == 1) {
    const char* label = o.PaymentMethod == "card" ? "Card" : o.PaymentMethod == "cash" ? "Cash" : "Unspecified";
    ++sums.paymentCounts[label];
  }
  const double price = models::ParseOrderPrice(o.OrderPrice);
  sums.total += price;
  if (!o.TimeOrderCompleted.IsZero()) {
    // Completion times are the database's UTC timestamp; the hour is read in UTC.
    const int64_t h = o.TimeOrderCompleted.UTC().Fields().hour;
    auto& bucket = sums.hours[h];
    bucket.Hour = h;
    ++bucket.OrderCount;
    bucket.Revenue += price;
  }
}

std::vector<PhotographerPrefix> ReadPrefixes(const std::optional<models::Event>& event, const repo::Registry* reg,
                                             Status* failure) {
  if (!event || !reg) return {};
  auto p = reg->PhotographerPrefixes->GetForEvent(event->ID);
  if (!p) {
    Note(failure, Error::Wrap("read the photographer prefixes", p.error()));
    return {};
  }
  return std::move(*p);
}

// The event's import trend and total; each left as it is when it cannot be read.
void ReadImports(AnalyticsData& a, const std::optional<models::Event>& event, const repo::Registry* reg,
                 Status* failure) {
  if (!event || event->ID == 0 || !reg) return;
  if (auto t = reg->ImportEvents->GetTrendForEvent(event->ID, 30)) a.ImportTrend = std::move(*t);
  else Note(failure, Error::Wrap("read the import counts", t.error()));
  if (auto n = reg->ImportEvents->GetTotalForEvent(event->ID)) a.TotalImagesImported = *n;
  else Note(failure, Error::Wrap("read the import counts", n.error()));
}

// What the sums and the tally give: the stats, the charts and the averages.
void Summarise(AnalyticsData& a, const Sums& sums, const Tally& tally, std::string currency) {
  a.PhotographerStats = tally.Stats();
  a.TopPhotographers = getTopEntries(tally.PhotographerCounts(), chartPalette());
  a.PopularProducts = getTopEntries(
      std::unordered_map<std::string, int64_t>(sums.productCounts.begin(), sums.productCounts.end()), chartPalette());
  a.PaymentMethods = getTopEntries(sums.paymentCounts, chartPalette());
  const int64_t n = sums.orders;
  a.Stats.TotalSales = sums.total;
  a.Stats.OrderCount = n;
  a.Stats.AOV = n > 0 ? sums.total / static_cast<double>(n) : 0;
  a.Stats.Currency = std::move(currency);
  a.AvgItemsPerOrder = n > 0 ? static_cast<double>(tally.Items()) / static_cast<double>(n) : 0;
}

// The analytics; a read that fails leaves its part empty and, with failure,
// is noted there (the first one).
AnalyticsData build(const std::optional<models::Event>& event, const server::Deps& d, AnalyticsTimings* timings,
                    Status* failure) {
  using Clock = std::chrono::steady_clock;
  const auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  const auto t0 = Clock::now();
  const repo::Registry* reg = d.Registry.get();

  std::string currency = reg ? repo::ShownCurrency(*reg->Settings) : models::kDefaultCurrency;
  const std::vector<PhotographerPrefix> prefixes = ReadPrefixes(event, reg, failure);

  auto tw = Clock::now();
  ImagesIndex images(d.Paths->OneClickUpload);
  const double walk = since(tw);

  // The orders are read one at a time and tallied as they come. A row that
  // cannot be read leaves no orders at all, as a failed read always has.
  auto sums = std::make_unique<Sums>();
  auto tally = std::make_unique<Tally>(prefixes, images);
  double tallying = 0;
  auto tr = Clock::now();
  if (reg) {
    models::LineFiguresReader lines;
    const std::vector<LineFigures> none;
    Status read = reg->Orders->ForEachProcessedOrder([&](const models::OrderFigures& o) -> Status {
      if (o.ExcludedFromReport == 1) return Ok();
      if (event && o.EventID != 0 && o.EventID != event->ID) return Ok();
      const std::vector<LineFigures>& items = o.Lines ? lines.Read(*o.Lines) : none;
      const auto tt = Clock::now();
      AddOrder(*sums, o);
      tally->Add(items, sums->productCounts);
      tallying += since(tt);
      return Ok();
    });
    if (!read) {
      Note(failure, Error::Wrap("read the orders", read.error()));
      sums = std::make_unique<Sums>();
      tally = std::make_unique<Tally>(prefixes, images);
    }
  }
  const double reading = since(tr) - tallying;

  AnalyticsData a;
  for (const auto& [h, bucket] : sums->hours) a.HourlyBreakdown.push_back(bucket);
  ReadImports(a, event, reg, failure);
  Summarise(a, *sums, *tally, std::move(currency));
  if (timings) {
    timings->total = since(t0);
    timings->walk = walk;
    timings->orders = reading;
    timings->tally = tallying;
    timings->rest = timings->total - walk - reading - tallying;
  }
  return a;
}

}  // namespace

AnalyticsData BuildAnalyticsData(const std::optional<models::Event>& event, const server::Deps& d,
                                 AnalyticsTimings* timings) {
  return build(event, d, timings, nullptr);
}

Result<AnalyticsData> BuildCompleteAnalyticsData(const models::Event& event, const server::Deps& d) {
  Status failure = Ok();
  AnalyticsData a = build(event, d, nullptr, &failure);
  BRL_TRY(failure);
  return a;
}

}  // namespace brl::events
