/*
 * Keeps the progress of one import job and publishes it at a limited rate. Starting a job fills
 * the file list and its index; outcomes then pass through setStatusLocked, which moves the
 * counters and refreshes the recent and failed lists, while IncrementProgress advances the
 * completed count separately. Changes end in scheduleBroadcast, which publishes at once or leaves
 * a due time for the timer thread. Job state is guarded by mu_, and timerMu_ may be taken inside
 * it but not the other way round. The publish function runs with mu_ held, so it must not call
 * back into the tracker.
 */
#include "services/import_tracker.h"

#include <algorithm>

#include "common/paths.h"

namespace brl::services {

using models::ImportFileStatus;

namespace {
constexpr size_t kRecentMax = 8;

// Null for a status that no counter holds, such as processing; the caller then leaves the counters
// alone.
int64_t* counterFor(std::string_view status, int64_t& succeeded, int64_t& duplicates, int64_t& errors) {
  if (status == models::kFileError) return &errors;
  if (status == models::kFileCompleted) return &succeeded;
  if (status == models::kFileDuplicate) return &duplicates;
  return nullptr;
}
}  // namespace

ImportTracker::ImportTracker(PublishFn publish) : ImportTracker(std::move(publish), Options{}) {}

ImportTracker::ImportTracker(PublishFn publish, Options opt)
    : broadcast_(std::move(publish)), interval_(opt.interval), now_(std::move(opt.now)) {
  // Without a publish function there is nothing to time, so no thread exists and the destructor
  // has to test joinable.
  if (broadcast_) timerThread_ = std::thread([this] { timerLoop(); });
}

ImportTracker::~ImportTracker() {
  {
    std::lock_guard lk(timerMu_);
    stopTimer_ = true;
  }
  timerCv_.notify_all();
  if (timerThread_.joinable()) timerThread_.join();
}

int64_t ImportTracker::Percent(int64_t completed, int64_t total) {
  // Also keeps the division below from a zero total. The result is rounded down: 199 of 200 gives
  // 99, so 100 appears only when all are done.
  if (total <= 0) return 0;
  return completed * 100 / total;
}

// Leaves totalQueued_, listed_ and the last import's folders and event to the caller, since
// starts, resets and EndJob treat them differently. Needs mu_ held for writing.
void ImportTracker::clearJobLocked() {
  completed_ = 0;
  succeededCount_ = duplicateCount_ = errorCount_ = 0;
  files_.clear();
  fileIndex_.reset();
  recentFiles_.clear();
  errorFiles_.clear();
}

void ImportTracker::StartNewJob(int64_t count) {
  std::unique_lock lk(mu_);
  clearJobLocked();
  // Lets entryForLocked add files as their outcomes arrive, as this job knows only a count.
  listed_ = false;
  totalQueued_ = count;
  scheduleBroadcast();
}

void ImportTracker::StartNewJobWithFiles(std::vector<ImportFileStatus> files, std::string sourceDir,
                                         std::string targetDir, int64_t eventID) {
  std::unique_lock lk(mu_);
  startListedLocked(std::move(files), std::move(sourceDir), std::move(targetDir), eventID);
}

void ImportTracker::startListedLocked(std::vector<ImportFileStatus> files, std::string sourceDir, std::string targetDir,
                                      int64_t eventID) {
  clearJobLocked();
  files_ = std::move(files);
  listed_ = true;
  totalQueued_ = static_cast<int64_t>(files_.size());
  fileIndex_.emplace();
  for (size_t i = 0; i < files_.size(); ++i)
    (*fileIndex_)[KeyOf(files_[i].Target, files_[i].RelPath)] = i;  // later wins
  // A new list starts at zero with no failed files; its entries count from
  // their first change of status (callers list every file as "pending").
  lastImportDir_ = std::move(sourceDir);
  lastImportTarget_ = std::move(targetDir);
  lastImportEventID_ = eventID;
  scheduleBroadcast();
}

bool ImportTracker::JoinOrStartListedJob(std::vector<ImportFileStatus> files, std::string sourceDir,
                                         std::string targetDir, int64_t eventID) {
  std::unique_lock lk(mu_);
  const bool running = totalQueued_ > 0 && completed_ < totalQueued_;
  // Joins only a list of the same event that is still running or has failures to keep on show. A
  // finished list of 10 with 1 error is joined; with none it is replaced. After a reset the index
  // is gone, so a new list starts even though listed_ is still set.
  if (!listed_ || !fileIndex_ || lastImportEventID_ != eventID || (!running && errorCount_ == 0)) {
    startListedLocked(std::move(files), std::move(sourceDir), std::move(targetDir), eventID);
    return false;
  }
  // Completed and outcome counts carry on: 40 of 100 joined by 20 files becomes 40 of 120.
  totalQueued_ += static_cast<int64_t>(files.size());
  for (auto& f : files) {
    files_.push_back(std::move(f));
    (*fileIndex_)[KeyOf(files_.back().Target, files_.back().RelPath)] = files_.size() - 1;  // later wins
  }
  lastImportDir_ = std::move(sourceDir);
  lastImportTarget_ = std::move(targetDir);
  scheduleBroadcast();
  return true;
}

std::string ImportTracker::KeyOf(std::string_view target, std::string_view relPath) {
  if (target.empty() || target == ".") return std::string(relPath);
  return paths::Join(target, relPath);
}

void ImportTracker::AppendToJob(int64_t count) {
  std::unique_lock lk(mu_);
  totalQueued_ += count;
  scheduleBroadcast();
}

void ImportTracker::SetFileStatus(std::string_view relPath, std::string_view status, std::string_view reason) {
  std::unique_lock lk(mu_);
  // An unlisted job has no index until its first outcome, and unknown paths are ignored; unlike
  // FailFile and FinishFile, this method adds no entry.
  if (!fileIndex_) return;
  auto it = fileIndex_->find(std::string(relPath));
  if (it == fileIndex_->end()) return;
  setStatusLocked(it->second, status, reason);
}

std::optional<size_t> ImportTracker::entryForLocked(std::string_view relPath) {
  if (fileIndex_) {
    if (auto it = fileIndex_->find(std::string(relPath)); it != fileIndex_->end()) return it->second;
  }
  // A late outcome of an earlier job finds no job to join.
  if (listed_ || totalQueued_ <= 0) return std::nullopt;
  if (!fileIndex_) fileIndex_.emplace();
  const std::string rel(relPath);
  // Enters as processing, which no counter holds, so the status set next by the caller is counted
  // exactly once.
  files_.push_back({std::string(paths::Base(rel)), rel, models::kFileProcessing, ""});
  (*fileIndex_)[rel] = files_.size() - 1;
  return files_.size() - 1;
}

void ImportTracker::FailFile(std::string_view relPath, std::string_view reason, std::string_view detail) {
  std::unique_lock lk(mu_);
  if (auto at = entryForLocked(relPath)) setStatusLocked(*at, models::kFileError, reason, detail);
}

void ImportTracker::FinishFile(std::string_view relPath, std::string_view status) {
  std::unique_lock lk(mu_);
  // Not published here: the IncrementProgress that follows every finished
  // photo publishes it, so the batch's last step is not held back by the
  // throttle (and cleared by a reset before it is ever shown).
  if (auto at = entryForLocked(relPath)) setStatusLocked(*at, status, {}, {}, false);
}

void ImportTracker::setStatusLocked(size_t index, std::string_view status, std::string_view reason,
                                    std::string_view detail, bool publish) {
  ImportFileStatus& entry = files_[index];
  const bool failed = status == models::kFileError;
  // A repeated outcome must not count twice. A failure with a new reason or detail does go on: its
  // counter drops and rises by one, and the texts are replaced.
  if (entry.Status == status && (!failed || (entry.Reason == reason && entry.Detail == detail))) return;

  // Copied because entry.Status is overwritten before the old value is needed again for the failed
  // list.
  std::string old = entry.Status;
  // Takes the file out of its former count before adding it to the new one, so a retry that
  // succeeds turns one error into one success.
  if (auto* c = counterFor(old, succeededCount_, duplicateCount_, errorCount_)) --*c;
  if (auto* c = counterFor(status, succeededCount_, duplicateCount_, errorCount_)) ++*c;
  entry.Status = std::string(status);
  entry.Reason = failed ? std::string(reason) : std::string();
  entry.Detail = failed ? std::string(detail) : std::string();

  std::vector<ImportFileStatus> recent;
  recent.reserve(kRecentMax);
  recent.push_back(entry);
  for (const auto& r : recentFiles_) {
    if (recent.size() >= kRecentMax) break;
    // The changed file moves to the front, so its older entry is left out instead of appearing
    // twice.
    if (r.RelPath == entry.RelPath) continue;
    recent.push_back(r);
  }
  recentFiles_ = std::move(recent);

  // Scans the whole file list, hence only when this file enters, leaves or changes within the
  // failures; the result keeps the list's order.
  if (old == models::kFileError || failed) {
    std::vector<ImportFileStatus> errs;
    for (const auto& f : files_)
      if (f.Status == models::kFileError) errs.push_back(f);
    errorFiles_ = std::move(errs);
  }
  if (publish) scheduleBroadcast();
}

ImportTracker::Progress ImportTracker::IncrementProgress() {
  std::unique_lock lk(mu_);
  // A photo finishing after a reset finds 0 of 0 and must not push the count past the total.
  if (completed_ < totalQueued_) ++completed_;
  Progress p{completed_, totalQueued_, Percent(completed_, totalQueued_)};
  scheduleBroadcast();
  return p;
}

void ImportTracker::ResetIfDone() {
  std::unique_lock lk(mu_);
  // A delayed reset may arrive after more files were added; the job is then unfinished again and
  // is left alone.
  if (totalQueued_ <= 0 || completed_ < totalQueued_) return;
  clearJobLocked();
  totalQueued_ = 0;
  scheduleBroadcast();
}

void ImportTracker::ResetIfDoneWithoutFailures() {
  std::unique_lock lk(mu_);
  if (errorCount_ > 0 || totalQueued_ <= 0 || completed_ < totalQueued_) return;
  clearJobLocked();
  totalQueued_ = 0;
  scheduleBroadcast();
}

void ImportTracker::EndJob() {
  std::unique_lock lk(mu_);
  clearJobLocked();
  totalQueued_ = 0;
  // Unlike the resets, this ends the job even while it runs and forgets the list and its folders,
  // so later outcomes find no job to join.
  listed_ = false;
  lastImportDir_.clear();
  lastImportTarget_.clear();
  lastImportEventID_ = 0;
  scheduleBroadcast();
}

void ImportTracker::BroadcastCurrentState() {
  std::unique_lock lk(mu_);
  scheduleBroadcast();
}

ImportTracker::LastImportContext ImportTracker::GetLastImportContext() const {
  std::shared_lock lk(mu_);
  return {lastImportDir_, lastImportTarget_, lastImportEventID_};
}

bool ImportTracker::HasFileList() const {
  std::shared_lock lk(mu_);
  return listed_;
}

std::vector<ImportFileStatus> ImportTracker::GetFiles() const {
  std::shared_lock lk(mu_);
  return files_;
}

ImportTracker::Snapshot ImportTracker::GetSnapshot() const {
  std::shared_lock lk(mu_);
  return {totalQueued_, completed_, Percent(completed_, totalQueued_), succeededCount_, duplicateCount_, errorCount_,
          recentFiles_, errorFiles_};
}

void ImportTracker::scheduleBroadcast() {
  if (!broadcast_) return;
  // A pending trailing publication carries this change, even when its timer
  // is late: publishing now as well would put two statuses closer together
  // than the interval.
  if (pendingBroadcast_) return;
  auto t = now();
  // The first change goes out at once. With an interval of 500 ms and a publication at 0, a change
  // at 120 sets a timer for the remaining 380 ms, and changes until then share that publication.
  if (!lastBroadcast_ || t - *lastBroadcast_ >= interval_) {
    lastBroadcast_ = t;
    broadcastStateUnprotected();
    return;
  }
  pendingBroadcast_ = true;
  auto wait = interval_ - std::chrono::duration_cast<std::chrono::milliseconds>(t - *lastBroadcast_);
  {
    std::lock_guard tl(timerMu_);
    // Only the remaining wait is carried over, since the timer thread sleeps on the steady clock
    // whatever now() reads.
    timerDue_ = std::chrono::steady_clock::now() + wait;
  }
  timerCv_.notify_all();
}

models::GlobalSystemStatus ImportTracker::statusLocked() const {
  models::GlobalSystemStatus s;
  s.TotalQueued = totalQueued_;
  s.Completed = completed_;
  s.Progress = Percent(completed_, totalQueued_);
  s.SucceededCount = succeededCount_;
  s.DuplicateCount = duplicateCount_;
  s.ErrorCount = errorCount_;
  s.RecentFiles = recentFiles_;
  s.ErrorFiles = errorFiles_;
  return s;
}

models::GlobalSystemStatus ImportTracker::PublishedStatus() const {
  std::shared_lock lk(mu_);
  return statusLocked();
}

// The caller holds mu_, which keeps the published counts and lists consistent with one another.
void ImportTracker::broadcastStateUnprotected() {
  if (!broadcast_) return;
  broadcast_(statusLocked());
}

bool ImportTracker::PublicationDueForTesting() {
  std::shared_lock lk(mu_);
  if (pendingBroadcast_) return true;
  std::lock_guard tl(timerMu_);
  return timerDue_.has_value();
}

void ImportTracker::timerLoop() {
  std::unique_lock tl(timerMu_);
  for (;;) {
    timerCv_.wait(tl, [&] { return stopTimer_ || timerDue_.has_value(); });
    if (stopTimer_) return;
    auto due = *timerDue_;
    // True only for a stop, in which case a publication still due is dropped; false means the due
    // time has come.
    if (timerCv_.wait_until(tl, due, [&] { return stopTimer_; })) return;
    if (!timerDue_ || *timerDue_ != due) continue;
    // Cleared before publishing, so a change made right afterwards can set a new due time without
    // it being erased here.
    timerDue_.reset();
    // Never hold the timer lock while taking the tracker's.
    tl.unlock();
    {
      std::unique_lock lk(mu_);
      // Set together with the cleared flag under mu_, so the next change measures its interval
      // from this publication.
      lastBroadcast_ = now();
      pendingBroadcast_ = false;
      broadcastStateUnprotected();
    }
    tl.lock();
  }
}

}  // namespace brl::services
