#include "services/image_pool.h"

#include <unistd.h>

#include <atomic>
#include <exception>

#include "common/process_slot.h"
#include "common/processors.h"
#include "imaging/pipeline.h"
#include "logging/log.h"

namespace brl::services {

namespace {
constexpr std::string_view kEventClosed = "the event was closed before the photo was imported";
}  // namespace

ImageProcessorWorkerPool::ImageProcessorWorkerPool(int numWorkers) : ImageProcessorWorkerPool(numWorkers, Options{}) {}

ImageProcessorWorkerPool::ImageProcessorWorkerPool(int numWorkers, Options opt)
    : numWorkers_(std::max(numWorkers, 1)),
      capacity_(std::max<size_t>(opt.capacity, 1)),
      process_(opt.process ? std::move(opt.process) : ProcessFn(imaging::ProcessAndSaveImage)),
      stats_(opt.stats ? opt.stats : &ImportStats::Global()),
      resetDelay_(opt.resetDelay) {}

ImageProcessorWorkerPool::~ImageProcessorWorkerPool() {
  {
    std::lock_guard lk(mu_);
    quit_ = true;
  }
  notEmpty_.notify_all();
  notFull_.notify_all();
  jobDone_.notify_all();
  for (auto& t : workers_) t.join();
}

void ImageProcessorWorkerPool::Start() {
  std::lock_guard lk(mu_);
  if (!workers_.empty()) return;
  for (int n = 1; n <= numWorkers_; ++n) workers_.emplace_back([this, n] { runWorker(n); });
}

bool ImageProcessorWorkerPool::ended(int64_t eventID) {
  std::lock_guard lk(endedMu_);
  return eventID != 0 && ended_.contains(eventID);
}

void ImageProcessorWorkerPool::Enqueue(ImageProcessJob job) { (void)Enqueue(std::move(job), nullptr); }

bool ImageProcessorWorkerPool::Enqueue(ImageProcessJob job, const std::function<bool()>& giveUp,
                                       std::string_view giveUpReason) {
  if (ended(job.EventID)) {
    CountAsFailed(std::move(job), kEventClosed);
    return false;
  }
  std::unique_lock lk(mu_);
  // The wait for room ends with the event (or the producer's own stop): a
  // close never waits for the photos its producers hold.
  bool closed = false, gaveUp = false;
  ++waitingForRoom_;
  notFull_.wait(lk, [&] {
    if (quit_ || draining_) return true;
    closed = ended(job.EventID);
    if (closed) return true;
    if (queue_.size() < capacity_) return true;
    gaveUp = giveUp && giveUp();
    return gaveUp;
  });
  --waitingForRoom_;
  if (quit_) return false;  // a test pool being torn down
  if (draining_) {
    // The program is stopping: the photo is not made, and is told so.
    lk.unlock();
    CountAsFailed(std::move(job), kStoppedBeforeImport);
    return false;
  }
  if (closed || gaveUp) {
    lk.unlock();
    CountAsFailed(std::move(job), closed ? kEventClosed : giveUpReason);
    return false;
  }
  queue_.push_back(std::move(job));
  lk.unlock();
  notEmpty_.notify_one();
  return true;
}

void ImageProcessorWorkerPool::WakeProducers() {
  { std::lock_guard lk(mu_); }  // a producer between its check and its wait sees the change
  notFull_.notify_all();
}

size_t ImageProcessorWorkerPool::QueueLengthForTesting() const {
  std::lock_guard lk(mu_);
  return queue_.size();
}

ImageProcessorWorkerPool::Waiters ImageProcessorWorkerPool::WaitersForTesting() const {
  std::lock_guard lk(mu_);
  return {waitingForRoom_, drainWaits_};
}

ImageProcessorWorkerPool::Resets ImageProcessorWorkerPool::ResetsForTesting() const {
  const size_t armed = resetsArmed_.load();
  return {armed, resetsDue_->load()};
}

void ImageProcessorWorkerPool::runWorker(int n) {
  for (;;) {
    ImageProcessJob job;
    {
      std::unique_lock lk(mu_);
      notEmpty_.wait(lk, [&] { return quit_ || !queue_.empty(); });
      if (quit_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_[job.EventID];
    }
    notFull_.notify_one();
    Status result = Ok();
    // A worker outlives every photo: whatever a photo throws is its failure.
    try {
      result = process_(job.SrcPath, job.DstPath);
    } catch (const std::exception& e) {
      result = Fail(fmt::format("image processing failed: {}", e.what()));
    } catch (...) {
      result = Fail("image processing failed: unknown exception");
    }
    finishJob(n, job, result);
    {
      std::lock_guard lk(mu_);
      if (--running_[job.EventID] == 0) running_.erase(job.EventID);
    }
    jobDone_.notify_all();
  }
}

void ImageProcessorWorkerPool::DrainEvent(int64_t eventID) {
  std::vector<ImageProcessJob> dropped;
  {
    std::lock_guard lk(mu_);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->EventID == eventID) {
        dropped.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!dropped.empty()) notFull_.notify_all();
  if (!dropped.empty())
    logging::L().Info("dropped queued photos of a closing event", {{"event_id", eventID}, {"count", dropped.size()}});
  for (auto& job : dropped) CountAsFailed(std::move(job), kEventClosed);
  std::unique_lock lk(mu_);
  ++drainWaits_;
  jobDone_.wait(lk, [&] { return quit_ || !running_.contains(eventID); });
  --drainWaits_;
}

void ImageProcessorWorkerPool::EndEvent(int64_t eventID) {
  {
    std::lock_guard lk(endedMu_);
    ended_.insert(eventID);
  }
  // Producers of the event waiting for room give up first; then the Admits
  // of the event under way (a folder made, a push) are waited for, which no
  // longer wait for the queue. Other events' Admits are not waited for.
  WakeProducers();
  {
    std::unique_lock lk(endedMu_);
    admitDone_.wait(lk, [&] { return !admitting_.contains(eventID); });
  }
  DrainEvent(eventID);
}

void ImageProcessorWorkerPool::ReopenEvent(int64_t eventID) {
  std::lock_guard lk(endedMu_);
  ended_.erase(eventID);
}

bool ImageProcessorWorkerPool::Admit(int64_t eventID, const std::function<void()>& work) {
  {
    std::lock_guard lk(endedMu_);
    if (eventID != 0 && ended_.contains(eventID)) return false;
    ++admitting_[eventID];
  }
  struct Done {
    ImageProcessorWorkerPool& p;
    int64_t id;
    ~Done() {
      {
        std::lock_guard lk(p.endedMu_);
        if (--p.admitting_[id] == 0) p.admitting_.erase(id);
      }
      p.admitDone_.notify_all();
    }
  } done{*this, eventID};
  work();
  return true;
}

void ImageProcessorWorkerPool::StopForShutdown() {
  std::deque<ImageProcessJob> dropped;
  {
    std::unique_lock lk(mu_);
    draining_ = true;
    dropped.swap(queue_);
    notFull_.notify_all();
    jobDone_.wait(lk, [&] { return quit_ || running_.empty(); });
  }
  if (!dropped.empty())
    logging::L().Info("the stop dropped queued photos; each is listed as failed", {{"count", dropped.size()}});
  for (auto& job : dropped) CountAsFailed(std::move(job), kStoppedBeforeImport);
}

void ImageProcessorWorkerPool::finishJob(int n, ImageProcessJob& job, const Status& result) {
  if (!result)
    logging::L().Error("worker failed to process image",
                       {{"worker", n}, {"src", job.SrcPath}, {"err", result.error()}});
  countFinished(job, result);
}

void ImageProcessorWorkerPool::CountAsFailed(ImageProcessJob job, std::string_view reason) {
  countFinished(job, Fail(std::string(reason)));
}

void ImageProcessorWorkerPool::countFinished(ImageProcessJob& job, const Status& result) {
  if (!result) {
    if (!job.FileKey.empty() && job.Tracker) {
      // Staff read plain words for a file no decoder reads; the decoder's own
      // text stays beside them (and in the log).
      if (result.error().Is(ErrKind::Corrupt))
        job.Tracker->FailFile(job.FileKey, kUnreadablePhoto, result.error().message());
      else job.Tracker->FailFile(job.FileKey, result.error().message());
    }
  } else {
    if (job.ImportRepo && job.EventID != 0) stats_->Queue(job.ImportRepo, job.EventID, job.SessionName);
    if (!job.FileKey.empty() && job.Tracker) {
      // A folder-monitor batch has no list: its successes are counted all the same.
      if (job.FromMonitor) job.Tracker->FinishFile(job.FileKey, models::kFileCompleted);
      else job.Tracker->SetFileStatus(job.FileKey, models::kFileCompleted);
    }
  }
  // The outcome is on record before its temporary source goes.
  if (job.IsTempSrc) ::unlink(job.SrcPath.c_str());
  if (!job.Tracker) return;
  auto p = job.Tracker->IncrementProgress();
  if (p.completed < p.total) return;
  if (job.ImportRepo) stats_->Flush(job.ImportRepo);
  if (job.FromMonitor || job.FileKey.empty()) {
    // A finished folder-monitor batch leaves the status shortly after, unless
    // a new one began or some of its photos failed: those stay on show.
    resetsDue_->fetch_add(1);  // before armed, which ResetsForTesting reads first
    resetsArmed_.fetch_add(1);
    std::thread([tracker = job.Tracker, delay = resetDelay_, due = resetsDue_] {
      std::this_thread::sleep_for(delay);
      tracker->ResetIfDoneWithoutFailures();
      due->fetch_sub(1);
    }).detach();
  }
}

int DefaultWorkerCount() { return std::max(static_cast<int>(sys::AllowedProcessors()), 4); }

namespace {
// Never destroyed, nor the pools in it: workers run until the process ends.
ProcessSlot<ImageProcessorWorkerPool>& imagePoolSlot() {
  static auto* slot = new ProcessSlot<ImageProcessorWorkerPool>([] {
    return std::make_shared<ImageProcessorWorkerPool>(DefaultWorkerCount(), ImageProcessorWorkerPool::Options{});
  });
  return *slot;
}
std::mutex imagePoolInitMu;  // guards making the first pool, so two first callers make one
}  // namespace

void InitImageProcessorPool(int numWorkers) { InitImageProcessorPool(numWorkers, {}); }

void InitImageProcessorPool(int numWorkers, ImageProcessorWorkerPool::Options opt) {
  std::lock_guard lk(imagePoolInitMu);
  if (imagePoolSlot().Peek()) return;
  InstallImageProcessorPool(std::make_shared<ImageProcessorWorkerPool>(numWorkers, std::move(opt)));
}

void InstallImageProcessorPool(std::shared_ptr<ImageProcessorWorkerPool> pool) {
  if (!pool) return;
  pool->Start();
  logging::L().Info("image processor worker pool started", {{"workers", pool->NumWorkers()}});
  imagePoolSlot().Install(std::move(pool));
}

ImageProcessorWorkerPool* ImagePool() { return imagePoolSlot().Peek(); }

void QueueImageJob(ImageProcessJob job) {
  if (!ImagePool()) InitImageProcessorPool(DefaultWorkerCount());
  ImagePool()->Enqueue(std::move(job));
}

bool AdmitImport(int64_t eventID, const std::function<void()>& work) {
  if (!ImagePool()) InitImageProcessorPool(DefaultWorkerCount());
  return ImagePool()->Admit(eventID, work);
}

}  // namespace brl::services
