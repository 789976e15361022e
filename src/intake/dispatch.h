#pragma once
// The background work of the imports: walking a chosen folder and handing
// its photos, or an upload's parts, one by one to the image worker pool.
#include <cstdint>
#include <memory>
#include <string>

#include "http/multipart.h"
#include "services/import_stats.h"
#include "services/import_tracker.h"

namespace brl::intake {

struct ImportEnv {
  std::string images;            // the imported-images folder, absolute
  std::string tempDir = "/tmp";  // where uploads wait for the pool
  std::shared_ptr<services::ImportTracker> tracker;
  services::ImportRepoPtr repo;
};

// Imports the photos below chosen (name order; dot entries and links skipped)
// into target (relative to the images folder) as one job.
void importFolderNative(const ImportEnv& env, const std::string& chosen, const std::string& target, int64_t eventID);
// One photo of a folder import: "duplicate" when its destination exists, else
// queued. False, and nothing done, once a close has ended the event's imports.
bool dispatchImportFile(const ImportEnv& env, const std::string& srcDir, const std::string& target, int64_t eventID,
                        const std::string& rel);
// One uploaded photo: copied to a temporary "brl-upload-*<ext>" file, queued as
// a temporary source. False, as dispatchImportFile.
bool dispatchBrowserFile(const ImportEnv& env, const std::string& target, int64_t eventID, const http::FileHeader& part,
                         const std::string& rel);
// Logs that an import stopped because its event was closed.
void endedByClose(int64_t eventID);
// Dispatches again every file of the tracker's job whose status is "error".
void retryFailedFiles(const ImportEnv& env, const std::string& srcDir, const std::string& target, int64_t eventID);

}  // namespace brl::intake
