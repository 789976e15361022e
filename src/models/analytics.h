#pragma once
// The analytics of an event and its stored form (the events row's
// analytics_data column): one compact JSON object, keys in field order,
// empty lists as null, < > & escaped inside texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "models/photographer.h"

namespace brl::models {

// Sales summary; the order reports fill one too.
struct ReportStats {
  double TotalSales = 0;   // "total_sales"
  int64_t OrderCount = 0;  // "order_count"
  double AOV = 0;          // "aov"
  std::string Currency;    // "currency"

  bool operator==(const ReportStats&) const = default;
};

// One entry of a top-five ranking.
struct ChartEntry {
  std::string Label;  // "label"
  int64_t Value = 0;  // "value"
  std::string Color;  // "color", "#rrggbb"

  bool operator==(const ChartEntry&) const = default;
};

struct HourlySales {
  int64_t Hour = 0;        // "hour", 0-23
  int64_t OrderCount = 0;  // "order_count"
  double Revenue = 0;      // "revenue"

  bool operator==(const HourlySales&) const = default;
};

struct PhotographerStat {
  std::string PhotographerName;  // "photographer_name"
  int64_t PhotosTaken = 0;       // "photos_taken"
  int64_t PhotosSold = 0;        // "photos_sold"
  int64_t OrdersCount = 0;       // "orders_count"
  double Revenue = 0;            // "revenue"

  bool operator==(const PhotographerStat&) const = default;
};

struct AnalyticsData {
  ReportStats Stats;                                // "stats"
  std::vector<ChartEntry> TopPhotographers;         // "top_photographers"
  std::vector<ChartEntry> PopularProducts;          // "popular_products"
  std::vector<ChartEntry> PaymentMethods;           // "payment_methods"
  std::vector<ImportTrendPoint> ImportTrend;        // "import_trend"
  std::vector<HourlySales> HourlyBreakdown;         // "hourly_breakdown"
  std::vector<PhotographerStat> PhotographerStats;  // "photographer_stats"
  double AvgItemsPerOrder = 0;                      // "avg_items_per_order"
  int64_t TotalImagesImported = 0;                  // "total_images_imported"

  bool operator==(const AnalyticsData&) const = default;
};

js::ordered_json ToJson(const ReportStats& s);
js::ordered_json ToJson(const ChartEntry& e);
js::ordered_json ToJson(const HourlySales& h);
js::ordered_json ToJson(const PhotographerStat& p);
// Every list with no entries is null.
js::ordered_json ToJson(const AnalyticsData& a);

// The stored text. A NaN or infinite amount fails as an encoding error.
Result<std::string> EncodeAnalyticsData(const AnalyticsData& a);
// Reads a stored text: missing keys stay zero, unknown keys are ignored, null
// lists are empty. None for an empty text or one that does not decode.
std::optional<AnalyticsData> DecodeAnalyticsData(std::string_view text);

}  // namespace brl::models
