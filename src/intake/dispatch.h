#pragma once
// The background work of the imports: walking a chosen folder and handing
// its photos, or an upload's parts, one by one to the image worker pool.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/paths.h"
#include "http/multipart.h"
#include "models/status.h"
#include "services/import_stats.h"
#include "services/import_tracker.h"

namespace brl::intake {

struct ImportEnv {
  std::string images;            // the imported-images folder, absolute
  std::string tempDir = "/tmp";  // where uploads wait for the pool (config::Paths::UploadTemp)
  std::shared_ptr<services::ImportTracker> tracker;
  services::ImportRepoPtr repo;
};

// The imports' own threads (a folder import, an upload, a retry): each is
// started here, and a stop of the program joins them all.
void StartImportThread(std::function<void()> work);
// True from BeginStoppingImports to the end of FinishStoppingImports: an
// import queues no more photos.
bool ImportsStopping();
// The program is stopping: each import ends before its next photo.
void BeginStoppingImports();
// Joins every import thread (the image pool has stopped first, so none waits
// for room); imports may start again afterwards.
void FinishStoppingImports();
// Import threads started and not yet ended, for tests to wait on. Any thread.
size_t RunningImportThreadsForTesting();
// Writes the failed files of the tracker's listed job (an upload or a folder
// import) to path, once every file a stop kept from being made is failed
// with kStoppedBeforeImport; nothing is written, and path is removed, when
// none failed.
void KeepStoppedImports(services::ImportTracker& tracker, const std::string& path);
// At start: the failed files kept at path become the tracker's finished job,
// each with its reason, so the import page lists them; path is removed. They
// are recorded at admitted (AdmittedUploadPath) as well, so that a kill
// before they are cleared keeps them listed.
void RestoreStoppedImports(services::ImportTracker& tracker, const std::string& path, const std::string& admitted = "");

// Where an admitted upload's photos are recorded until a stop lists them or
// the staff clear the results: a kill keeps its list too.
std::string AdmittedUploadPath(const config::Paths& paths);
// Admits an upload (target relative to the images folder): its photos join
// the tracker's listed job or start one (ImportTracker::JoinOrStartListedJob),
// and are recorded at path beside those of every upload the job already holds
// (a job of its own starts the record afresh), synced before the upload is
// answered. True when it joined.
bool AdmitUpload(services::ImportTracker& tracker, const std::string& path, const std::string& target, int64_t eventID,
                 std::vector<models::ImportFileStatus> files);
// The record is no longer needed: a stop wrote its own list.
void ForgetAdmittedUpload(const std::string& path);
// The staff clear the results: a finished job is reset (ResetIfDone), and
// once the tracker lists nothing the record goes, unless an upload admitted
// meanwhile wrote it anew.
void ClearAdmittedResults(services::ImportTracker& tracker, const std::string& path);
// At start, after RestoreStoppedImports: when no stop listed the photos (the
// program was killed), those of the recorded uploads without a gallery copy
// below images become the tracker's finished job, failed with
// kStoppedBeforeImport; path is removed.
void RestoreAdmittedUpload(services::ImportTracker& tracker, const std::string& path, const std::string& images);

// A photo found below a folder chosen for import.
struct FoundImage {
  std::string srcPath;
  std::string relPath;  // below the chosen folder, with "/"
};
// The photos below chosen (name order; dot entries and links skipped); the
// walk's error, logged, when the folder could not be read.
Result<std::vector<FoundImage>> findPhotos(const std::string& chosen);
// Imports the photos found below chosen into target (relative to the images
// folder) as one job.
void importFolderNative(const ImportEnv& env, const std::string& chosen, const std::vector<FoundImage>& found,
                        const std::string& target, int64_t eventID);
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
// A failed file a retry tries again: one a folder import read (its own Source,
// or srcDir, the last import's, for a file listed with no folders). An
// upload's is not: it kept no copy.
bool Retryable(const models::ImportFileStatus& f, const std::string& srcDir);
// Dispatches again every retryable file of the tracker's job, each from its
// own folders.
void retryFailedFiles(const ImportEnv& env, const std::string& srcDir, const std::string& target, int64_t eventID);

}  // namespace brl::intake
