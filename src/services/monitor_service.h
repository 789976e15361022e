#pragma once
// The folder monitor: watches one folder (and every folder below it) while
// cards are copied into it and mirrors each photo, once it has settled for
// 250 ms, into the imported-images folder through the image worker pool.
// Photos that arrive within 2 s of each other form one batch, which feeds one
// job of the import tracker. One per process; idle until Start.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "services/import_stats.h"
#include "services/import_tracker.h"
#include "services/notifier.h"

namespace brl::services {

class ImageProcessorWorkerPool;

// Every method may be called from any thread; Start and Stop take turns at
// its lock. The watch runs on a thread of its own per Start.
class MonitorService {
 public:
  struct Options {
    // Makes the notifier of each Start; default: inotify.
    std::function<Result<NotifierPtr>()> newNotifier;
    // Where photos are queued; default: the process's pool.
    ImageProcessorWorkerPool* pool = nullptr;
  };

  // Idle; the notifier is made at each Start.
  explicit MonitorService(std::shared_ptr<ImportTracker> tracker);
  MonitorService(std::shared_ptr<ImportTracker> tracker, Options opt);
  // Stops the watch and waits for its threads (the process's monitor lives
  // as long as the process; tests destroy theirs).
  ~MonitorService();
  MonitorService(const MonitorService&) = delete;
  MonitorService& operator=(const MonitorService&) = delete;

  // Watches folder (white space trimmed) and mirrors its photos below dest,
  // counted for the event through repo. Refusals: "monitoring is already
  // active", "monitor path cannot be empty", "folder path does not exist: ...",
  // "path is not a directory", "monitor path overlaps the imported images
  // folder", the notifier's own errors. Photos already below folder that have
  // no gallery copy yet are queued as new ones are (one batch). Kinds:
  // Conflict when active, Invalid for an empty, non-folder or overlapping
  // path, NotFound for a missing one. Walks and watches the whole tree on
  // the caller's thread before it returns.
  Status Start(const std::string& folder, const std::string& dest, int64_t eventID, ImportRepoPtr repo);
  // Ends the watch; nothing when idle. Files still settling are counted as
  // finished (failed), so the tracker's job completes. Waits for nothing.
  void Stop();
  // Between a Start that succeeded and the next Stop.
  bool IsActive() const;
  // The folder as given to Start, trimmed; "" when idle.
  std::string GetPath() const;
  // Photos arrived within the last 2 s: the batch is still open.
  bool IsBatchActive() const;
  // Tries once more every photo that failed in the tracker's job when that
  // job is the monitor's (it has no file list) and the last start was for
  // activeEventID, with the folders of that start, also after Stop. Waits
  // while the pool's queue is full. Returns how many were tried.
  int RetryFailed(int64_t activeEventID);
  // The event of the last start, also after Stop; 0 before the first.
  int64_t LastEventID() const;

  struct Run;
  class Timers;
  struct Flights;

 private:
  Status addRecursive(Notifier& watcher, const std::string& folder);
  void watchLoop(std::shared_ptr<Run> run, NotifierPtr watcher);
  void scan(const std::shared_ptr<Run>& run, Notifier& watcher, const std::string& dir, int* missing = nullptr);
  void handleFileEvent(const std::shared_ptr<Run>& run, const std::string& path, const NotifyEvent& ev);
  void trackDetectedFile();
  void endBatch(uint64_t timerID);
  void settleFired(const std::shared_ptr<Run>& run, const std::string& path, uint64_t timerID);
  ImageProcessorWorkerPool& pool() const;

  std::shared_ptr<ImportTracker> tracker_;
  Options opt_;
  std::unique_ptr<Timers> timers_;    // the one timer thread (settle and batch timers)
  std::shared_ptr<Flights> flights_;  // the threads of fired settle timers

  mutable std::mutex mu_;  // guards watcher_, active_, path_, images_, run_ (stop signal, event, repo), loops_
  NotifierPtr watcher_;
  bool active_ = false;
  std::string path_;
  std::string images_;
  std::shared_ptr<Run> run_;
  std::vector<std::thread> loops_;  // watch loops of this and earlier starts

  mutable std::mutex batchMu_;  // guards batchActive_, debounceTimer_
  bool batchActive_ = false;
  uint64_t debounceTimer_ = 0;  // 0: none

  struct Settling {
    uint64_t timer = 0;
    bool open = false;  // made or written since the file's last close
    std::chrono::steady_clock::time_point lastEvent;
  };
  std::mutex settleMu_;  // guards settleTimers_, queuedPaths_
  std::unordered_map<std::string, Settling> settleTimers_;
  std::set<std::string> queuedPaths_;
};

}  // namespace brl::services
