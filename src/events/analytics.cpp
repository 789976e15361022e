#include "events/analytics.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "common/paths.h"
#include "common/strings.h"
#include "repo/currency.h"
#include "repo/registry.h"

namespace brl::events {

namespace fs = std::filesystem;
using models::AnalyticsData;
using models::ChartEntry;
using models::OrderData;
using models::PhotographerPrefix;
using models::PhotographerStat;

namespace {

constexpr std::string_view kUnassigned = "Unassigned";
constexpr std::string_view kStandardPrint = "Standard Print";
constexpr std::string_view kCollage = "Collage";
constexpr std::string_view kNoLabel = "N/A";

bool IsPhotoName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot);
  for (std::string_view known : {".jpg", ".jpeg", ".png", ".webp"})
    if (str::EqualFold(ext, known)) return true;
  return false;
}

// The photographer of a file name, "Unassigned" when no prefix matches.
class Resolver {
 public:
  explicit Resolver(const std::vector<PhotographerPrefix>& prefixes) : match_(prefixes) {}
  const std::string& operator()(std::string_view fileName) const {
    const std::string& who = match_.Resolve(fileName);
    return who.empty() ? unassigned_ : who;
  }

 private:
  models::PrefixMatcher match_;
  std::string unassigned_{kUnassigned};
};

std::vector<PhotographerStat> PhotographerStats(ImagesIndex& images, const std::vector<PhotographerPrefix>& prefixes,
                                                const std::vector<OrderData>& orders, Resolver& resolve) {
  std::unordered_map<std::string, PhotographerStat> rows;
  auto row = [&](const std::string& name) -> PhotographerStat& {
    auto [it, added] = rows.try_emplace(name);
    if (added) it->second.PhotographerName = name;
    return it->second;
  };
  for (const auto& p : prefixes)
    if (!p.PhotographerName.empty()) row(p.PhotographerName);
  for (const auto& photo : images.VisiblePhotos()) ++row(resolve(photo)).PhotosTaken;
  for (const auto& o : orders) {
    if (o.ExcludedFromReport == 1) continue;
    std::set<std::string> touched;
    for (const auto& it : o.Items) {
      if (it.Size == models::kBuyYourRound) {
        const auto& names = images.SessionImageNames(it.Src);
        if (!names.empty()) {
          const double share = it.Price / static_cast<double>(names.size());
          for (const auto& n : names) {
            const std::string& who = resolve(n);
            auto& r = row(who);
            ++r.PhotosSold;
            r.Revenue += share;
            touched.insert(who);
          }
          continue;
        }
      }
      const std::string& who = resolve(it.ImgName);
      auto& r = row(who);
      ++r.PhotosSold;
      r.Revenue += it.Price;
      touched.insert(who);
    }
    for (const auto& who : touched) ++row(who).OrdersCount;
  }
  std::vector<PhotographerStat> out;
  out.reserve(rows.size());
  for (auto& [name, r] : rows) {
    if (name == kUnassigned && r.PhotosTaken == 0 && r.PhotosSold == 0 && r.OrdersCount == 0 && r.Revenue == 0)
      continue;
    out.push_back(std::move(r));
  }
  std::sort(out.begin(), out.end(), [](const PhotographerStat& a, const PhotographerStat& b) {
    if (a.Revenue != b.Revenue) return a.Revenue > b.Revenue;
    if (a.PhotosTaken != b.PhotosTaken) return a.PhotosTaken > b.PhotosTaken;
    return a.PhotographerName < b.PhotographerName;
  });
  return out;
}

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
  nodes_.push_back(Node{paths::Base(root_), {}});
  dirs_.emplace(".", 0);
  walk(root_, ".", 0, false);
}

void ImagesIndex::walk(const std::string& dir, const std::string& rel, size_t node, bool hidden) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;  // unreadable: skipped
  struct Found {
    std::string name;
    bool isDir;
  };
  std::vector<Found> found;
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec) continue;
    found.push_back({it->path().filename().string(), fs::is_directory(st)});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
  for (auto& f : found) {
    std::string childRel = rel == "." ? f.name : rel + "/" + f.name;
    if (f.isDir) {
      const size_t child = nodes_.size();
      nodes_.push_back(Node{f.name, {}});
      nodes_[node].entries.push_back(Entry{"", child});
      dirs_.emplace(childRel, child);
      walk(dir + "/" + f.name, childRel, child, hidden || f.name.front() == '.');
      continue;
    }
    if (!IsPhotoName(f.name)) continue;
    if (!hidden) visible_.push_back(f.name);
    nodes_[node].entries.push_back(Entry{std::move(f.name), 0});
  }
}

void ImagesIndex::list(size_t node, std::vector<std::string>& out) const {
  for (const auto& e : nodes_[node].entries) {
    if (e.photo.empty())
      list(e.child, out);
    else
      out.push_back(e.photo);
  }
}

const std::vector<std::string>& ImagesIndex::SessionImageNames(std::string_view src) {
  static const std::vector<std::string> kNone;
  if (root_.empty() || src.empty() || nodes_.empty()) return kNone;
  std::string key(src);
  if (auto it = sessions_.find(key); it != sessions_.end()) return it->second;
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
  return sessions_.emplace(std::move(key), std::move(names)).first->second;
}

std::vector<std::string> getSessionImageNames(const std::string& root, std::string_view src) {
  if (root.empty() || src.empty()) return {};
  ImagesIndex index(root);
  return index.SessionImageNames(src);
}

std::vector<PhotographerStat> computePhotographerStats(ImagesIndex& images,
                                                       const std::vector<PhotographerPrefix>& prefixes,
                                                       const std::vector<OrderData>& orders) {
  Resolver resolve(prefixes);
  return PhotographerStats(images, prefixes, orders, resolve);
}

std::vector<PhotographerStat> computePhotographerStats(const std::string& root,
                                                       const std::vector<PhotographerPrefix>& prefixes,
                                                       const std::vector<OrderData>& orders) {
  ImagesIndex images(root);
  return computePhotographerStats(images, prefixes, orders);
}

AnalyticsData BuildAnalyticsData(const std::optional<models::Event>& event, const server::Deps& d) {
  // Repositories of the registry, else fresh ones over the handle, else no reads at all.
  const repo::Registry* reg = d.Registry.get();
  std::shared_ptr<repo::OrderRepo> orderRepo = reg ? reg->Orders : nullptr;
  std::shared_ptr<repo::SettingsRepo> settingsRepo = reg ? reg->Settings : nullptr;
  std::shared_ptr<repo::ImportEventRepo> importRepo = reg ? reg->ImportEvents : nullptr;
  std::shared_ptr<repo::PhotographerPrefixRepo> prefixRepo = reg ? reg->PhotographerPrefixes : nullptr;
  if (d.DB) {
    if (!orderRepo) orderRepo = std::make_shared<repo::OrderRepo>(d.DB);
    if (!settingsRepo) settingsRepo = std::make_shared<repo::SettingsRepo>(d.DB);
    if (!importRepo) importRepo = std::make_shared<repo::ImportEventRepo>(d.DB);
    if (!prefixRepo) prefixRepo = std::make_shared<repo::PhotographerPrefixRepo>(d.DB);
  }

  std::vector<OrderData> orders;
  if (orderRepo) {
    if (auto all = orderRepo->GetProcessedOrders()) {
      for (auto& o : *all) {
        if (o.ExcludedFromReport == 1) continue;
        if (event && o.EventID != 0 && o.EventID != event->ID) continue;
        orders.push_back(std::move(o));
      }
    }
  }

  std::string currency = settingsRepo ? repo::ShownCurrency(*settingsRepo) : models::kDefaultCurrency;

  std::vector<PhotographerPrefix> prefixes;
  if (event && prefixRepo) {
    if (auto p = prefixRepo->GetForEvent(event->ID)) prefixes = std::move(*p);
  }

  ImagesIndex images(d.Paths ? d.Paths->OneClickUpload : std::string());
  Resolver resolve(prefixes);

  std::unordered_map<std::string, int64_t> photographerCounts, productCounts, paymentCounts;
  std::map<int64_t, models::HourlySales> hours;
  double total = 0;
  int64_t itemCount = 0;
  for (const auto& o : orders) {
    if (o.OrderPaid == 1) {
      const char* label = o.PaymentMethod == "card" ? "Card" : o.PaymentMethod == "cash" ? "Cash" : "Unspecified";
      ++paymentCounts[label];
    }
    const double price = models::ParseOrderPrice(o.OrderPrice);
    total += price;
    if (!o.TimeOrderCompleted.IsZero()) {
      // Completion times are the database's UTC timestamp; the hour is read in UTC.
      const int64_t h = o.TimeOrderCompleted.UTC().Fields().hour;
      auto& bucket = hours[h];
      bucket.Hour = h;
      ++bucket.OrderCount;
      bucket.Revenue += price;
    }
    // Collage groups of this order, in no particular order: each counts once.
    std::unordered_map<std::string, std::string> collages;
    for (const auto& it : o.Items) {
      bool counted = false;
      if (it.Size == models::kBuyYourRound) {
        const auto& names = images.SessionImageNames(it.Src);
        if (!names.empty()) {
          for (const auto& n : names) ++photographerCounts[resolve(n)];
          counted = true;
        }
      }
      if (!counted) ++photographerCounts[resolve(it.ImgName)];

      if (!it.Collage.empty()) {
        auto [c, added] = collages.try_emplace(it.Collage);
        if (!it.CollageName.empty())
          c->second = it.CollageName;
        else if (added)
          c->second = kCollage;
      } else {
        ++productCounts[it.Size.empty() ? std::string(kStandardPrint) : it.Size];
      }
      if (!it.OrderBump.empty()) ++productCounts[it.OrderBump];
      ++itemCount;
    }
    for (const auto& [group, label] : collages) ++productCounts[label];
  }

  AnalyticsData a;
  for (const auto& [h, bucket] : hours) a.HourlyBreakdown.push_back(bucket);
  if (event && event->ID != 0 && importRepo) {
    if (auto t = importRepo->GetTrendForEvent(event->ID, 30)) a.ImportTrend = std::move(*t);
    if (auto n = importRepo->GetTotalForEvent(event->ID)) a.TotalImagesImported = *n;
  }
  a.PhotographerStats = PhotographerStats(images, prefixes, orders, resolve);
  a.TopPhotographers = getTopEntries(photographerCounts, chartPalette());
  a.PopularProducts = getTopEntries(productCounts, chartPalette());
  a.PaymentMethods = getTopEntries(paymentCounts, chartPalette());
  const auto n = static_cast<int64_t>(orders.size());
  a.Stats.TotalSales = total;
  a.Stats.OrderCount = n;
  a.Stats.AOV = n > 0 ? total / static_cast<double>(n) : 0;
  a.Stats.Currency = currency;
  a.AvgItemsPerOrder = n > 0 ? static_cast<double>(itemCount) / static_cast<double>(n) : 0;
  return a;
}

}  // namespace brl::events
