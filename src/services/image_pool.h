#pragma once
// The image worker pool: a fixed set of workers taking photos from one queue
// of 1000; producers wait while it is full, and no job is ever dropped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "services/import_stats.h"
#include "services/import_tracker.h"

namespace brl::services {

// What the failed files list says of a photo a stop of the program kept from
// being imported.
inline constexpr std::string_view kStoppedBeforeImport = "the program stopped before this photo was imported";
// What the failed files list says of a file that no decoder reads.
inline constexpr std::string_view kUnreadablePhoto = "Not a readable photo (damaged, or not an image)";

struct ImageProcessJob {
  std::string SrcPath;
  std::string DstPath;                     // full path; keeps the source's name and extension
  std::shared_ptr<ImportTracker> Tracker;  // may be empty
  int64_t EventID = 0;                     // 0 counts nowhere
  std::string SessionName;
  ImportRepoPtr ImportRepo;  // may be empty
  std::string FileKey;       // the tracker's key (for the monitor: the path below the watched folder)
  bool IsTempSrc = false;    // delete SrcPath once processed, whatever the outcome
  bool FromMonitor = false;  // queued by the folder monitor: its job has no file list
};

// Every method may be called from any thread at once; the waits named below
// block the caller, never a worker. A job's failure is counted on its tracker
// and stats, not returned.
class ImageProcessorWorkerPool {
 public:
  using ProcessFn = std::function<Status(const std::string& src, const std::string& dst)>;
  struct Options {
    size_t capacity = 1000;
    ProcessFn process;                           // default: imaging::ProcessAndSaveImage
    ImportStats* stats = nullptr;                // default: the process's counts
    std::chrono::milliseconds resetDelay{3000};  // finished folder-monitor job to ResetIfDone
  };

  // numWorkers workers (at least 1) over a queue of opt.capacity; no thread
  // runs until Start.
  explicit ImageProcessorWorkerPool(int numWorkers);
  ImageProcessorWorkerPool(int numWorkers, Options opt);
  // The process's pool is never destroyed; this is for tests: workers finish
  // their current photo and stop, queued jobs are left unprocessed.
  ~ImageProcessorWorkerPool();
  ImageProcessorWorkerPool(const ImageProcessorWorkerPool&) = delete;
  ImageProcessorWorkerPool& operator=(const ImageProcessorWorkerPool&) = delete;

  // Starts NumWorkers workers, numbered 1 to NumWorkers. Once.
  void Start();
  // Appends the job; waits while the queue is full. A job of an ended event,
  // also one whose event ends while it waits, is counted as failed instead.
  void Enqueue(ImageProcessJob job);
  // The same; the wait also ends when giveUp holds (asked again after
  // WakeProducers), the job then counted as failed with giveUpReason. True
  // when the job was queued.
  bool Enqueue(ImageProcessJob job, const std::function<bool()>& giveUp, std::string_view giveUpReason = {});
  // Makes every waiting producer ask its giveUp again.
  void WakeProducers();
  // Counts a job that never reached a worker as a failed one, as a worker
  // counts it (status, progress, the flush and the delayed reset of a
  // finished folder-monitor job); logging is the caller's. reason is what the
  // failed files list shows.
  void CountAsFailed(ImageProcessJob job, std::string_view reason);

  // For an event being closed: drops its queued jobs (their temporary
  // sources removed, each counted finished as failed) and waits until none of
  // its jobs is being processed. Jobs queued afterwards are not held back.
  void DrainEvent(int64_t eventID);

  // Ends the event's imports for its close: from here Admit refuses it and
  // a job of it is counted as failed instead of queued, those waiting for
  // room included; then DrainEvent. Waits for an Admit of the event under
  // way (a folder made and a push, never the wait for room).
  void EndEvent(int64_t eventID);
  // The close did not go through: the event's imports may go on again.
  void ReopenEvent(int64_t eventID);
  // Runs work (a photo's folder made and its job queued) unless the event's
  // imports were ended; false, and nothing run, when they were. An EndEvent
  // waits for the work under way.
  bool Admit(int64_t eventID, const std::function<void()>& work);

  // For a stop of the program: queued jobs are dropped, each counted as
  // failed with kStoppedBeforeImport (a temporary source removed), the
  // running ones are waited for, and the workers end. Jobs queued afterwards
  // are counted the same way.
  void StopForShutdown();

  // As made; constant.
  int NumWorkers() const { return numWorkers_; }
  // Jobs waiting for a worker now.
  size_t QueueLengthForTesting() const;
  // Threads asleep in the pool's waits, for tests to wait on.
  struct Waiters {
    size_t waitingForRoom = 0;  // producers asleep in the wait for room
    size_t draining = 0;        // DrainEvent calls asleep until their event's photos end
  };
  Waiters WaitersForTesting() const;
  // The delayed resets of finished folder-monitor jobs, for tests to wait on:
  // a job's reset has run once armed is past what it was before the job
  // ended and none is due.
  struct Resets {
    size_t armed = 0;  // armed since the pool was made
    size_t due = 0;    // armed and not yet run
  };
  Resets ResetsForTesting() const;

 private:
  void runWorker(int n);
  void finishJob(int n, ImageProcessJob& job, const Status& result);
  void countFinished(ImageProcessJob& job, const Status& result);
  bool ended(int64_t eventID);

  int numWorkers_;
  size_t capacity_;
  ProcessFn process_;
  ImportStats* stats_;
  std::chrono::milliseconds resetDelay_;
  std::atomic<size_t> resetsArmed_{0};
  // Shared with the delayed resets' threads, which may outlive the pool.
  std::shared_ptr<std::atomic<size_t>> resetsDue_ = std::make_shared<std::atomic<size_t>>(0);

  mutable std::mutex mu_;  // guards queue_, running_, quit_ and the counts of waiters
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::condition_variable jobDone_;  // a running job finished
  std::deque<ImageProcessJob> queue_;
  std::map<int64_t, int> running_;  // jobs being processed, by event id
  bool quit_ = false;
  size_t waitingForRoom_ = 0;  // asleep in Enqueue's wait (counted while mu_ is let go)
  size_t drainWaits_ = 0;      // asleep in DrainEvent's wait
  bool draining_ = false;      // stopping for shutdown: nothing more is queued
  std::mutex endedMu_;         // guards ended_ and admitting_; a leaf
  std::condition_variable admitDone_;
  std::set<int64_t> ended_;
  std::map<int64_t, int> admitting_;  // Admits whose work runs, by event id
  std::vector<std::thread> workers_;
};

// The larger of the processor count and 4.
int DefaultWorkerCount();

// Creates and starts the process's pool (queue of 1000) unless one is installed already.
void InitImageProcessorPool(int numWorkers);
void InitImageProcessorPool(int numWorkers, ImageProcessorWorkerPool::Options opt);
// Starts the pool the App made and makes it the process's.
void InstallImageProcessorPool(std::shared_ptr<ImageProcessorWorkerPool> pool);
// The process's pool; null before one is made or installed.
ImageProcessorWorkerPool* ImagePool();
// Queues a job on the process's pool (started with DefaultWorkerCount when
// nobody has yet); waits while the queue is full.
void QueueImageJob(ImageProcessJob job);
// Admit of the process's pool (made as QueueImageJob makes it).
bool AdmitImport(int64_t eventID, const std::function<void()>& work);

}  // namespace brl::services
