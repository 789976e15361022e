/*
 * Builds the JSON object for one events row, its keys in the order they are assigned, since
 * ordered_json keeps insertion order.
 */
#include "models/event.h"

namespace brl::models {

js::ordered_json ToJson(const Event& e) {
  js::ordered_json j = js::ordered_json::object();
  j["id"] = e.ID;
  j["event_name"] = e.EventName;
  j["event_location"] = e.EventLocation;
  j["images_location"] = e.ImagesLocation;
  j["orders_location"] = e.OrdersLocation;
  j["event_open_date"] = timefmt::FormatRFC3339(e.EventOpenDate);
  j["search"] = e.Search;
  j["upsell"] = e.Upsell;
  j["watermark"] = e.Watermark;
  j["packages"] = e.Packages;
  j["disable_cart"] = e.DisableCart;
  j["order_folders"] = e.OrderFolders;
  j["pricing_table_id"] = e.PricingTableID;
  j["total_sales"] = e.TotalSales;
  j["is_active"] = e.IsActive;
  // Assigned as a string, so the snapshot goes out as quoted, escaped text, not as a nested
  // object.
  j["analytics_data"] = e.AnalyticsData;
  return j;
}

}  // namespace brl::models
