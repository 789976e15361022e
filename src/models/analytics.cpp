/*
 * Turns the analytics of an event into JSON text and back. The field tables serve both directions,
 * so a key in them is spelled once; the outer keys are spelled in ToJson and again in
 * DecodeAnalyticsData and must agree. Decoding fills a local value and hands it out only when all
 * its parts have been read, so a caller gets a whole result or none.
 */
#include "models/analytics.h"

#include "models/json_read.h"

namespace brl::models {

namespace {

// Null stands for an empty list here, and ReadList turns null back into an empty vector, so the
// value survives the round trip.
template <class T>
js::ordered_json ListOrNull(const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  js::ordered_json arr = js::ordered_json::array();
  for (const auto& it : items) arr.push_back(ToJson(it));
  return arr;
}

// A list member: absent or null is empty; anything but an array of objects fails.
template <class T, class Fn>
bool ReadList(const js::ordered_json& obj, const char* key, std::vector<T>& out, Fn readOne) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& e : *it) {
    T v;
    // A null element still takes a place, with default values: [null, {...}] gives two entries,
    // the first all zeros and empty texts.
    if (!e.is_null()) {
      // Entries read before a bad one stay in out, so the caller has to discard the result on
      // false.
      if (!e.is_object() || !readOne(e, v)) return false;
    }
    out.push_back(std::move(v));
  }
  return true;
}

// Renaming a key here changes writing and reading together: texts stored under the old key then
// count as lacking it, and the member stays at its default.
constexpr jsonread::Field<ReportStats> kReportStats[] = {
    {"total_sales", &ReportStats::TotalSales},
    {"order_count", &ReportStats::OrderCount},
    {"aov", &ReportStats::AOV},
    {"currency", &ReportStats::Currency},
};

constexpr jsonread::Field<ChartEntry> kChartEntry[] = {
    {"label", &ChartEntry::Label},
    {"value", &ChartEntry::Value},
    {"color", &ChartEntry::Color},
};

constexpr jsonread::Field<HourlySales> kHourlySales[] = {
    {"hour", &HourlySales::Hour},
    {"order_count", &HourlySales::OrderCount},
    {"revenue", &HourlySales::Revenue},
};

constexpr jsonread::Field<PhotographerStat> kPhotographerStat[] = {
    {"photographer_name", &PhotographerStat::PhotographerName},
    {"photos_taken", &PhotographerStat::PhotosTaken},
    {"photos_sold", &PhotographerStat::PhotosSold},
    {"orders_count", &PhotographerStat::OrdersCount},
    {"revenue", &PhotographerStat::Revenue},
};

}  // namespace

js::ordered_json ToJson(const ReportStats& s) { return jsonread::WriteFields(s, kReportStats); }
js::ordered_json ToJson(const ChartEntry& e) { return jsonread::WriteFields(e, kChartEntry); }
js::ordered_json ToJson(const HourlySales& h) { return jsonread::WriteFields(h, kHourlySales); }
js::ordered_json ToJson(const PhotographerStat& p) { return jsonread::WriteFields(p, kPhotographerStat); }

js::ordered_json ToJson(const AnalyticsData& a) {
  // An ordered object keeps insertion order, so the order of these statements is the order of keys
  // in the stored text.
  js::ordered_json j = js::ordered_json::object();
  j["stats"] = ToJson(a.Stats);
  j["top_photographers"] = ListOrNull(a.TopPhotographers);
  j["popular_products"] = ListOrNull(a.PopularProducts);
  j["payment_methods"] = ListOrNull(a.PaymentMethods);
  j["import_trend"] = ListOrNull(a.ImportTrend);
  j["hourly_breakdown"] = ListOrNull(a.HourlyBreakdown);
  j["photographer_stats"] = ListOrNull(a.PhotographerStats);
  j["avg_items_per_order"] = a.AvgItemsPerOrder;
  j["total_images_imported"] = a.TotalImagesImported;
  return j;
}

Result<std::string> EncodeAnalyticsData(const AnalyticsData& a) { return js::Dump(ToJson(a)); }

std::optional<AnalyticsData> DecodeAnalyticsData(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto j = js::Parse(text);
  // Valid JSON of another kind, such as [] or 3, gives none, while {} gives a value with all
  // defaults.
  if (!j || !j->is_object()) return std::nullopt;
  using namespace jsonread;
  AnalyticsData a;
  auto chart = [](const js::ordered_json& e, ChartEntry& v) { return ReadFields(e, v, kChartEntry); };
  // Missing or null stats leave the zeros in place; any other non-object rejects the whole text,
  // not just this part.
  if (auto s = j->find("stats"); s != j->end() && !s->is_null()) {
    if (!s->is_object()) return std::nullopt;
    if (!ReadFields(*s, a.Stats, kReportStats)) return std::nullopt;
  }
  // The chain stops at the first member that fails, which may leave a partly filled; the check
  // after it drops that value.
  bool ok =
      ReadList(*j, "top_photographers", a.TopPhotographers, chart) &&
      ReadList(*j, "popular_products", a.PopularProducts, chart) &&
      ReadList(*j, "payment_methods", a.PaymentMethods, chart) &&
      ReadList(*j, "import_trend", a.ImportTrend,
               [](const js::ordered_json& e, ImportTrendPoint& v) {
                 // ImportTrendPoint has no field table in use here, so its two keys are named by
                 // hand and must match those its ToJson writes.
                 return Text(e, "date", v.Date) && Int(e, "image_count", v.ImageCount);
               }) &&
      ReadList(*j, "hourly_breakdown", a.HourlyBreakdown,
               [](const js::ordered_json& e, HourlySales& v) { return ReadFields(e, v, kHourlySales); }) &&
      ReadList(*j, "photographer_stats", a.PhotographerStats,
               [](const js::ordered_json& e, PhotographerStat& v) { return ReadFields(e, v, kPhotographerStat); }) &&
      Float(*j, "avg_items_per_order", a.AvgItemsPerOrder) && Int(*j, "total_images_imported", a.TotalImagesImported);
  if (!ok) return std::nullopt;
  return a;
}

}  // namespace brl::models
