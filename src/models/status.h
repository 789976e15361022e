#pragma once
// The live import/system status sent to every desktop page.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace brl::models {

// File statuses of an import job.
inline constexpr const char* kFilePending = "pending";
inline constexpr const char* kFileProcessing = "processing";
inline constexpr const char* kFileCompleted = "completed";
inline constexpr const char* kFileError = "error";
inline constexpr const char* kFileDuplicate = "duplicate";

struct ImportFileStatus {
  std::string Name;     // base name
  std::string RelPath;  // path relative to the imported folder; the tracker's key
  std::string Status;   // one of the kFile* statuses
  std::string Reason;   // why an "error" file failed, in the staff's words; empty otherwise
  std::string Detail;   // the failure's own technical text beside Reason, when it differs
  // Never sent. Where a listed file comes from and goes: the folder a folder
  // import reads it from (empty for an upload or a monitor's photo), and the
  // folder below the imported-images folder it goes to (empty or "." for the
  // top). Jobs joined in one list keep each file's own.
  std::string Source;
  std::string Target;

  bool operator==(const ImportFileStatus&) const = default;
};

struct GlobalSystemStatus {
  bool IsMonitoring = false;
  std::string MonitorPath;
  int64_t TotalQueued = 0;
  int64_t Completed = 0;
  int64_t Progress = 0;
  bool BatchActive = false;
  std::vector<ImportFileStatus> Files;  // never filled by anyone; its key is left out when empty
  int64_t SucceededCount = 0;
  int64_t DuplicateCount = 0;
  int64_t ErrorCount = 0;
  std::vector<ImportFileStatus> RecentFiles;
  std::vector<ImportFileStatus> ErrorFiles;
  std::string EngineStatus;
  int64_t ActiveOrders = 0;
  int64_t OpenCarts = 0;
  int64_t Favourites = 0;
  // A database write failed for want of space and none has been stored since.
  bool DiskFull = false;
  // Never sent: the publisher (a cart, order or disk-space change) knows no
  // import figures, so the stream fills in the tracker's current ones.
  bool WithoutImportFigures = false;

  bool operator==(const GlobalSystemStatus&) const = default;
};

nlohmann::ordered_json ToJSON(const ImportFileStatus& f);
// Keys in field order; "files", "recentFiles" and "errorFiles" are absent when empty.
nlohmann::ordered_json ToJSON(const GlobalSystemStatus& s);
// Compact JSON text of the status (HTML-safe escaping).
std::string StatusJSONText(const GlobalSystemStatus& s);

}  // namespace brl::models
