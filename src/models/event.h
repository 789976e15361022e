#pragma once
// One events row.
#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/timefmt.h"

namespace brl::models {

struct Event {
  int64_t ID = 0;
  std::string EventName;
  std::string EventLocation;
  std::string ImagesLocation;
  std::string OrdersLocation;
  timefmt::Time EventOpenDate;
  bool Search = false;
  bool Upsell = false;
  bool Watermark = false;
  bool Packages = false;
  bool DisableCart = false;
  bool OrderFolders = false;
  int64_t PricingTableID = 0;  // 0 when none
  double TotalSales = 0;
  bool IsActive = false;
  std::string AnalyticsData;  // the analytics snapshot's JSON text, carried verbatim
};

// Serialised with the column names as keys, the open date in RFC 3339.
js::ordered_json ToJson(const Event& e);

}  // namespace brl::models
