#include "server/hx_trigger.h"

namespace brl::server {

std::string MergeHXTriggerValue(std::string_view current, std::string_view event, const js::json& value) {
  js::json obj = js::json::object();
  if (!current.empty()) {
    if (auto parsed = js::Parse(current); parsed && parsed->is_object()) {
      // js::json keeps its members sorted by name, which gives the order the header needs.
      obj = js::json(*parsed);
    }
  }
  obj[std::string(event)] = value;
  // Browsers read header bytes as Latin-1, so anything past ASCII goes as \u escapes.
  js::DumpOptions opt;
  opt.asciiOnly = true;
  auto text = js::Dump(obj, opt);
  // A value that cannot be encoded (NaN) changes nothing: the events already
  // in the header, a toast say, still go out.
  if (!text) return std::string(current);
  return *text;
}

js::json NotifyValue(bool success, std::string_view message) {
  return js::json{{"success", success}, {"message", std::string(message)}};
}

}  // namespace brl::server
