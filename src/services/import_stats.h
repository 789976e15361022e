#pragma once
// Batched import statistics: photos imported per (event, photo session),
// written at most one second after the first count, or at once on a flush.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/timefmt.h"
#include "repo/photographer_repo.h"

namespace brl::services {

using ImportRepoPtr = std::shared_ptr<repo::ImportEventRepo>;

// Every method may be called from any thread at once; none fails (a write
// that fails is logged). Its timer thread flushes a repository's counts
// flushDelay after their first one.
class ImportStats {
 public:
  // One database write of a flush; the default is the repository's RecordImagesCount.
  using WriteFn = std::function<Status(repo::ImportEventRepo& repo, int64_t eventID, const std::string& sessionName,
                                       int64_t count, const timefmt::Time& at)>;

  // Starts the timer thread; write defaults to the repository's RecordImagesCount.
  explicit ImportStats(std::chrono::milliseconds flushDelay = std::chrono::seconds(1), WriteFn write = nullptr);
  ~ImportStats();  // stops the timer; counts not yet flushed are dropped
  ImportStats(const ImportStats&) = delete;
  ImportStats& operator=(const ImportStats&) = delete;

  // Counts one photo; nothing without a repository or for event 0.
  void Queue(const ImportRepoPtr& repo, int64_t eventID, const std::string& sessionName);
  // Takes every count and writes them through the repository (after releasing
  // the counts lock). A failed write is logged and its count dropped.
  void Flush(const ImportRepoPtr& repo);

  // Counts not yet flushed, for tests.
  int64_t PendingForTesting(int64_t eventID, const std::string& sessionName);
  // Timers armed and not yet through their flush, for tests: none left, no
  // later write comes unless a count arms another.
  size_t TimersForTesting();

  // The process's counts: the instance the App installed, else a default one.
  static ImportStats& Global();
  // Install makes stats the process's from here on (the App, at start); a null one is ignored.
  static void Install(std::shared_ptr<ImportStats> stats);

 private:
  void timerLoop();

  std::chrono::milliseconds delay_;
  WriteFn write_;
  std::mutex flushMu_;  // guards flushing: one at a time, so a flush that returns has written all taken before it
  std::mutex mu_;       // guards counts_ and timerArmed_ (the counts lock: a leaf, never held while calling out)
  std::map<std::pair<int64_t, std::string>, int64_t> counts_;
  bool timerArmed_ = false;

  std::mutex timerMu_;  // guards fires_, firing_ and stop_
  std::condition_variable timerCv_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, ImportRepoPtr>> fires_;
  size_t firing_ = 0;  // a fire taken from fires_, its flush under way
  bool stop_ = false;
  std::thread timer_;
};

// Global().Flush(repo): blocks until every count taken is written.
void FlushImportRecords(const ImportRepoPtr& repo);

// What a start-up reconcile of the import counts added.
struct ReconciledCounts {
  int sessions = 0;  // sessions whose count was raised
  int64_t added = 0;
};
// Raises the event's import counts to the gallery copies below gallery (each
// first-level folder a session, photos at the top "Unassigned"): a kill can
// lose counts not yet written, never add any. Only what the event's total
// lacks is added, to the sessions that lack it, so a photo counted under
// another session than its folder is not counted twice. Logs what it did.
Result<ReconciledCounts> ReconcileImportCounts(const repo::ImportEventRepo& repo, int64_t eventID,
                                               const std::string& gallery);

}  // namespace brl::services
