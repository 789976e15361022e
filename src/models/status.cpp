/*
 * Builds the JSON text of the system status: the status object is assembled first, with one nested
 * object per listed file, and then dumped. Ordered objects keep the keys as assigned. Empty
 * reasons, details and file lists get no key, so a reader must take a missing key as empty.
 */
#include "models/status.h"

#include "common/json.h"

namespace brl::models {

using nlohmann::ordered_json;

ordered_json ToJSON(const ImportFileStatus& f) {
  ordered_json j = ordered_json::object();
  j["name"] = f.Name;
  j["relPath"] = f.RelPath;
  j["status"] = f.Status;
  if (!f.Reason.empty()) j["reason"] = f.Reason;
  if (!f.Detail.empty()) j["detail"] = f.Detail;
  return j;
}

namespace {
ordered_json fileList(const std::vector<ImportFileStatus>& files) {
  ordered_json a = ordered_json::array();
  for (const auto& f : files) a.push_back(ToJSON(f));
  return a;
}
}  // namespace

// WithoutImportFigures is not written, so the text cannot tell whether the import counts were
// filled in; that has to happen on the struct beforehand.
ordered_json ToJSON(const GlobalSystemStatus& s) {
  ordered_json j = ordered_json::object();
  j["isMonitoring"] = s.IsMonitoring;
  j["monitorPath"] = s.MonitorPath;
  j["totalQueued"] = s.TotalQueued;
  j["completed"] = s.Completed;
  j["progress"] = s.Progress;
  j["batchActive"] = s.BatchActive;
  if (!s.Files.empty()) j["files"] = fileList(s.Files);
  j["succeededCount"] = s.SucceededCount;
  j["duplicateCount"] = s.DuplicateCount;
  j["errorCount"] = s.ErrorCount;
  if (!s.RecentFiles.empty()) j["recentFiles"] = fileList(s.RecentFiles);
  if (!s.ErrorFiles.empty()) j["errorFiles"] = fileList(s.ErrorFiles);
  j["engineStatus"] = s.EngineStatus;
  j["activeOrders"] = s.ActiveOrders;
  j["openCarts"] = s.OpenCarts;
  j["favourites"] = s.Favourites;
  j["diskFull"] = s.DiskFull;
  return j;
}

std::string StatusJSONText(const GlobalSystemStatus& s) {
  // Only integers, flags and text: encoding cannot fail.
  auto text = js::Dump(ToJSON(s));
  // A failed dump gives an empty object, so the result is still JSON.
  return text ? *text : std::string("{}");
}

}  // namespace brl::models
