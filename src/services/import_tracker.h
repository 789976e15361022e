#pragma once
// How far the current import has come; publishes its state, throttled to at
// most one status every 150 ms (leading and trailing edge).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "models/status.h"

namespace brl::services {

// Every method may be called from any thread at once: one lock guards the
// job, and publishing happens under it (see PublishFn). A tracker with a
// publish function runs a timer thread for the throttle's trailing edge.
// Nothing here fails: a path the job does not list is ignored.
class ImportTracker {
 public:
  // Called with the tracker's lock held: must return at once and never call the tracker.
  using PublishFn = std::function<void(const models::GlobalSystemStatus&)>;
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::chrono::milliseconds interval{150};
    // The time source of the throttle (tests inject their own).
    std::function<Clock::time_point()> now;
  };

  struct Progress {
    int64_t completed = 0;
    int64_t total = 0;
    int64_t percent = 0;
  };
  struct LastImportContext {
    std::string sourceDir;
    std::string targetDir;
    int64_t eventID = 0;
  };
  struct Snapshot {
    int64_t total = 0;
    int64_t completed = 0;
    int64_t percent = 0;
    int64_t succeeded = 0;
    int64_t duplicates = 0;
    int64_t errors = 0;
    std::vector<models::ImportFileStatus> recentFiles;
    std::vector<models::ImportFileStatus> errorFiles;
  };

  // A tracker without a publish function never publishes.
  explicit ImportTracker(PublishFn publish = nullptr);
  ImportTracker(PublishFn publish, Options opt);
  ~ImportTracker();
  ImportTracker(const ImportTracker&) = delete;
  ImportTracker& operator=(const ImportTracker&) = delete;

  // Starts a job: StartNewJob one without a file list of count photos (the
  // folder monitor's), StartNewJobWithFiles one listing files (keyed as
  // KeyOf), with the last-import context it ran with. Either clears the job before.
  void StartNewJob(int64_t count);
  void StartNewJobWithFiles(std::vector<models::ImportFileStatus> files, std::string sourceDir, std::string targetDir,
                            int64_t eventID);
  // A further listed job (an upload or a folder import) of eventID: its files
  // join the current listed job of the same event while that runs or still
  // shows failed files, so no photo of either drops out of the list; else it
  // starts a new job, as StartNewJobWithFiles. Each file is keyed by
  // KeyOf(its Target, its RelPath). The last-import context becomes this
  // job's. True when it joined.
  bool JoinOrStartListedJob(std::vector<models::ImportFileStatus> files, std::string sourceDir, std::string targetDir,
                            int64_t eventID);
  // Adds count photos to the running job's total.
  void AppendToJob(int64_t count);
  // reason: why the file failed, kept with an "error" status only.
  void SetFileStatus(std::string_view relPath, std::string_view status, std::string_view reason = {});
  // A file that failed, with its reason (and the technical detail beside
  // it). In a job without a list (the folder monitor's) the file is added to
  // the job's files; in a job with a list only its own entries count, as with
  // SetFileStatus.
  void FailFile(std::string_view relPath, std::string_view reason, std::string_view detail = {});
  // A file that ended "completed" or "duplicate", counted as FailFile counts
  // a failure: a folder-monitor batch counts its successes as a list does.
  // Published by the IncrementProgress that follows it.
  void FinishFile(std::string_view relPath, std::string_view status);
  // One more photo finished (never past the total); the figures after it.
  Progress IncrementProgress();
  // Clears a job whose every photo finished; a running job stays.
  void ResetIfDone();
  // As ResetIfDone, but a finished job with failed files stays on show.
  void ResetIfDoneWithoutFailures();
  // Publishes the current state, within the throttle.
  void BroadcastCurrentState();
  // Ends the job whatever its state, its failed files and the last import's
  // context with it: the close of its event ended its imports. Publishes the
  // idle state; later news of the ended job's files finds no job to join.
  void EndJob();

  // The folders and event of the last listed job, also once it is reset.
  LastImportContext GetLastImportContext() const;
  // The current job was started with a file list (an upload or a folder import).
  bool HasFileList() const;
  std::vector<models::ImportFileStatus> GetFiles() const;
  Snapshot GetSnapshot() const;
  // The status as the tracker publishes it: its figures, every other field empty.
  models::GlobalSystemStatus PublishedStatus() const;

  // completed as a whole percent of total (rounded down); 0 when total is not positive.
  static int64_t Percent(int64_t completed, int64_t total);
  // The key of a listed file: its path below the imported-images folder, so
  // that two jobs' files of one relative path into two targets stay apart
  // (the relative path itself for the top, and for a file with no target).
  static std::string KeyOf(std::string_view target, std::string_view relPath);

  // A trailing publication is held back, its timer armed or firing, for
  // tests: once false, every change so far is published.
  bool PublicationDueForTesting();

 private:
  void clearJobLocked();
  void startListedLocked(std::vector<models::ImportFileStatus> files, std::string sourceDir, std::string targetDir,
                         int64_t eventID);
  void setStatusLocked(size_t index, std::string_view status, std::string_view reason, std::string_view detail = {},
                       bool publish = true);
  // The entry of relPath; in a running job without a list, a new one.
  std::optional<size_t> entryForLocked(std::string_view relPath);
  void scheduleBroadcast();                         // exclusive lock held
  void broadcastStateUnprotected();                 // exclusive lock held
  models::GlobalSystemStatus statusLocked() const;  // lock held
  void timerLoop();
  Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

  mutable std::shared_mutex mu_;  // guards the counts, lists and import fields below, up to pendingBroadcast_
  int64_t totalQueued_ = 0;
  int64_t completed_ = 0;
  PublishFn broadcast_;
  int64_t succeededCount_ = 0;
  int64_t duplicateCount_ = 0;
  int64_t errorCount_ = 0;
  bool listed_ = false;  // the job was started with a file list
  std::vector<models::ImportFileStatus> files_;
  std::optional<std::unordered_map<std::string, size_t>> fileIndex_;
  std::vector<models::ImportFileStatus> recentFiles_;
  std::vector<models::ImportFileStatus> errorFiles_;
  std::string lastImportDir_;
  std::string lastImportTarget_;
  int64_t lastImportEventID_ = 0;
  std::optional<Clock::time_point> lastBroadcast_;  // none: never published
  bool pendingBroadcast_ = false;

  std::chrono::milliseconds interval_;
  std::function<Clock::time_point()> now_;

  // The trailing-publication timer: its own thread and lock (never held with mu_ by the timer).
  std::mutex timerMu_;  // guards timerDue_ and stopTimer_
  std::condition_variable timerCv_;
  std::optional<std::chrono::steady_clock::time_point> timerDue_;  // real time
  bool stopTimer_ = false;
  std::thread timerThread_;
};

}  // namespace brl::services
