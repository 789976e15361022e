/*
 * Writes photographer prefixes and trend points as JSON, and finds whose prefix a file name starts
 * with. The matcher lowers its prefixes once, when built; a lookup lowers the file name with the
 * same LowerText and scans the list.
 */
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

PrefixMatcher::PrefixMatcher(const std::vector<PhotographerPrefix>& prefixes) {
  // An empty prefix would match every file name, so it is left out.
  for (const auto& p : prefixes)
    if (!p.Prefix.empty()) prefixes_.push_back({LowerText(p.Prefix), p.Prefix.size(), p.PhotographerName});
}

const std::string& PrefixMatcher::ResolvePhotographer(std::string_view fileName) const {
  if (prefixes_.empty()) return none_;
  const std::string name = LowerText(fileName);
  const Lowered* best = nullptr;
  // With "ab" and "abc" stored, "ABC_1.jpg" matches both and the 3-byte prefix wins.
  for (const auto& p : prefixes_) {
    // Length in bytes of the stored text; a tie keeps the first.
    if (name.starts_with(p.prefix) && (!best || p.length > best->length)) best = &p;
  }
  // Either way a reference into the matcher, so it must not outlive it.
  return best ? best->name : none_;
}

}  // namespace brl::models
