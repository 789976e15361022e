#include "models/photographer.h"

#include "models/text.h"

namespace brl::models {

js::ordered_json ToJson(const PhotographerPrefix& p) {
  js::ordered_json j = js::ordered_json::object();
  j["id"] = p.ID;
  j["event_id"] = p.EventID;
  j["prefix"] = p.Prefix;
  j["photographer_name"] = p.PhotographerName;
  return j;
}

js::ordered_json ToJson(const ImportTrendPoint& p) {
  js::ordered_json j = js::ordered_json::object();
  j["date"] = p.Date;
  j["image_count"] = p.ImageCount;
  return j;
}

std::string ResolvePhotographer(std::string_view fileName, const std::vector<PhotographerPrefix>& prefixes) {
  const std::string name = LowerText(fileName);
  const PhotographerPrefix* best = nullptr;
  long long bestLen = -1;
  for (const auto& p : prefixes) {
    if (p.Prefix.empty()) continue;
    if (!name.starts_with(LowerText(p.Prefix))) continue;
    // Length in bytes of the stored text; a tie keeps the first.
    if (static_cast<long long>(p.Prefix.size()) > bestLen) {
      best = &p;
      bestLen = static_cast<long long>(p.Prefix.size());
    }
  }
  return best ? best->PhotographerName : "";
}

}  // namespace brl::models
