#include "services/monitor_service.h"

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/files.h"
#include "common/paths.h"
#include "common/strings.h"
#include "config/paths.h"
#include "logging/log.h"
#include "services/image_pool.h"
#include "services/import_names.h"

namespace brl::services {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {
constexpr auto kSettle = 250ms;
constexpr auto kBatchQuiet = 2s;
constexpr auto kStillOpenLimit = 30s;  // a file open for writing settles at the latest this long after its last event
constexpr int kRetries = 5;
constexpr auto kRetryStep = 500ms;
constexpr size_t kSettleThreadStack = 256 * 1024;

bool isImage(const std::string& path) {
  const std::string base = paths::Base(path);
  return !base.starts_with('.') && HasImageExtension(base);
}

enum class Kind { Missing, Dir, Other };
Kind lkind(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return Kind::Missing;
  return S_ISDIR(st.st_mode) ? Kind::Dir : Kind::Other;
}

}  // namespace

// What one Start hands its watch loop and timers: they use nothing else, so
// a loop left over from an earlier start never serves a later one.
struct MonitorService::Run {
  std::string folder;  // cleaned
  std::string dest;
  int64_t eventID = 0;
  ImportRepoPtr repo;
  std::atomic<bool> stop{false};
  int flying = 0;  // settle threads of this run; guarded by Flights::mu
};

// One thread runs every timer; callbacks run on it one at a time. Cancel and
// Reset never wait for a callback.
class MonitorService::Timers {
 public:
  using Fn = std::function<void(uint64_t id)>;
  ~Timers() {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  uint64_t Arm(SteadyClock::duration d, Fn fn) {
    std::lock_guard lk(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    uint64_t id = ++next_;
    auto due = SteadyClock::now() + d;
    entries_[id] = Entry{due, std::move(fn)};
    order_.emplace(due, id);
    cv_.notify_all();
    return id;
  }
  // True when the timer was pending: its callback will never run.
  bool Cancel(uint64_t id) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    order_.erase({it->second.due, id});
    entries_.erase(it);
    return true;
  }
  // True when the timer was pending and is now due d from now.
  bool Reset(uint64_t id, SteadyClock::duration d) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    order_.erase({it->second.due, id});
    it->second.due = SteadyClock::now() + d;
    order_.emplace(it->second.due, id);
    cv_.notify_all();
    return true;
  }

 private:
  struct Entry {
    SteadyClock::time_point due;
    Fn fn;
  };
  void loop() {
    std::unique_lock lk(mu_);
    while (!quit_) {
      if (order_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto [due, id] = *order_.begin();
      if (SteadyClock::now() < due) {
        cv_.wait_until(lk, due);
        continue;
      }
      order_.erase(order_.begin());
      Fn fn = std::move(entries_[id].fn);
      entries_.erase(id);
      lk.unlock();
      fn(id);
      lk.lock();
    }
  }

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::map<uint64_t, Entry> entries_;
  std::set<std::pair<SteadyClock::time_point, uint64_t>> order_;
  uint64_t next_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

// The threads of fired settle timers: counted, so the monitor's destruction
// can wait for them, and their sleeps between attempts cut short then.
struct MonitorService::Flights {
  std::mutex mu;  // guards running, quit and each run's flying
  std::condition_variable cv;
  int running = 0;
  bool quit = false;

  void Begin(MonitorService::Run& run) {
    std::lock_guard lk(mu);
    ++running;
    ++run.flying;
  }
  // False when the wait was cut short (the run stopped, or the monitor goes).
  bool Sleep(SteadyClock::duration d, const MonitorService::Run& run) {
    std::unique_lock lk(mu);
    return !cv.wait_for(lk, d, [&] { return quit || run.stop; });
  }
  void Done(MonitorService::Run& run) {
    std::lock_guard lk(mu);
    --running;
    --run.flying;
    cv.notify_all();
  }
  // Cuts the run's sleeps short and waits until its threads have ended.
  void EndRun(MonitorService::Run& run) {
    std::unique_lock lk(mu);
    cv.notify_all();
    cv.wait(lk, [&] { return run.flying == 0; });
  }
  void QuitAndWait() {
    std::unique_lock lk(mu);
    quit = true;
    cv.notify_all();
    cv.wait(lk, [&] { return running == 0; });
  }
};

namespace {

// Runs fn on a detached thread with a small stack; on the caller's thread
// when no thread can be made.
void spawnSmall(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  pthread_attr_t attr;
  pthread_t t;
  bool made = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setstacksize(&attr, kSettleThreadStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    made = pthread_create(
               &t, &attr,
               [](void* p) -> void* {
                 std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                 (*f)();
                 return nullptr;
               },
               heap) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!made) {
    std::unique_ptr<std::function<void()>> f(heap);
    (*f)();
  }
}

// Whether a file is still being written after ev, open before it or not. A
// file made in place is, until its close: its copier may stall before the
// first write. A file moved in or found by a scan is whole.
bool stillOpen(bool open, const NotifyEvent& ev) {
  if (ev.Op & kOpWrite) return !ev.Closed;
  return open || ev.Made;
}

// What a stop makes of a photo it took from its settle thread.
constexpr std::string_view kMonitorStopped = "the folder monitor was stopped before the photo was imported";

// A gallery copy with some content counts as the photo imported.
bool hasGalleryCopy(const std::string& dst) {
  struct stat dt {};
  return ::stat(dst.c_str(), &dt) == 0 && !S_ISDIR(dt.st_mode) && dt.st_size > 0;
}

// The tracker's key of a watched file: its path below the watched folder.
std::string keyOf(const MonitorService::Run& run, const std::string& src) {
  return paths::RelInside(run.folder, paths::Clean(src)).value_or(src);
}

// A photo of this run that never reached a worker, counted as a failed one.
void countFailed(ImageProcessorWorkerPool& pool, const MonitorService::Run& run,
                 const std::shared_ptr<ImportTracker>& tracker, const std::string& src, std::string_view reason) {
  ImageProcessJob job;
  job.SrcPath = src;
  job.Tracker = tracker;
  job.EventID = run.eventID;
  job.ImportRepo = run.repo;
  job.FileKey = keyOf(run, src);
  job.FromMonitor = true;
  pool.CountAsFailed(std::move(job), reason);
}

// giveUp: the wait for room in the queue ends when it holds.
Status processImage(const MonitorService::Run& run, const std::shared_ptr<ImportTracker>& tracker,
                    ImageProcessorWorkerPool& pool, const std::string& src, const std::function<bool()>& giveUp) {
  auto rel = paths::RelInside(run.folder, paths::Clean(src));
  if (!rel) return Fail(fmt::format("{} is not inside {}", src, run.folder), ErrKind::Invalid);
  const std::string dst = paths::Join(run.dest, *rel);
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0)
    return Fail(fmt::format("source file vanished: stat {}: {}", src, std::strerror(errno)), ErrKind::NotFound);
  // The folder keeps to itself: a link is read where it leads, and only when
  // that is a file inside the watched folder.
  std::string from = src;
  if (S_ISLNK(st.st_mode)) {
    auto place = paths::RealInside(run.folder, src);
    if (place.where != paths::Held::Inside)
      return Fail(fmt::format("{} is a link that leads out of the watched folder", src), ErrKind::Invalid);
    from = place.real;
  }
  if (auto ok = paths::MkdirAll(paths::Dir(dst), 0755); !ok) return Fail(Error::Wrapv("mkdirs failed", ok.error()));
  if (hasGalleryCopy(dst)) {
    tracker->FinishFile(*rel,
                        models::kFileDuplicate);  // imported already, or a failed photo whose copy appeared meanwhile
    tracker->IncrementProgress();                 // already imported
    return Ok();
  }
  tracker->SetFileStatus(*rel, models::kFileProcessing);  // a failed photo tried again
  ImageProcessJob job;
  job.SrcPath = from;
  job.DstPath = dst;
  job.Tracker = tracker;
  job.EventID = run.eventID;
  job.SessionName = sessionNameFromRelPath(paths::Dir(*rel));
  job.ImportRepo = run.repo;
  job.FileKey = *rel;
  job.FromMonitor = true;
  (void)pool.Enqueue(std::move(job), giveUp, kMonitorStopped);
  return Ok();
}

// A link that leads out of the watched folder, refused as the folder import
// refuses it; a link whose target is missing is left to fail as a vanished file.
bool leadsOut(const MonitorService::Run& run, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  return paths::RealInside(run.folder, path).where == paths::Held::Outside;
}

// Made whole in one step: a link (symbolic or hard) has no writer to wait for.
bool madeAsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || st.st_nlink > 1);
}

// processImage unless a close has ended the run's event: its photo's folder
// would be made in the next event's gallery.
Status admitImage(const MonitorService::Run& run, const std::shared_ptr<ImportTracker>& tracker,
                  ImageProcessorWorkerPool& pool, const std::string& src,
                  const std::function<bool()>& giveUp = nullptr) {
  Status st = Ok();
  if (!pool.Admit(run.eventID, [&] { st = processImage(run, tracker, pool, src, giveUp); }))
    logging::L().Info("monitor photo left: its event was closed", {{"src", src}, {"event_id", run.eventID}});
  return st;
}

}  // namespace

MonitorService::MonitorService(std::shared_ptr<ImportTracker> tracker)
    : MonitorService(std::move(tracker), Options{}) {}

MonitorService::MonitorService(std::shared_ptr<ImportTracker> tracker, Options opt)
    : tracker_(std::move(tracker)),
      opt_(std::move(opt)),
      timers_(std::make_unique<Timers>()),
      flights_(std::make_shared<Flights>()) {
  if (!opt_.newNotifier) opt_.newNotifier = NewInotifyNotifier;
}

MonitorService::~MonitorService() {
  Stop();
  std::vector<std::thread> loops;
  {
    std::lock_guard lk(mu_);
    loops.swap(loops_);
  }
  for (auto& t : loops) t.join();
  timers_.reset();
  flights_->QuitAndWait();
}

ImageProcessorWorkerPool& MonitorService::pool() const {
  if (opt_.pool) return *opt_.pool;
  if (!ImagePool()) InitImageProcessorPool(DefaultWorkerCount());
  return *ImagePool();
}

Status MonitorService::Start(const std::string& folderArg, const std::string& dest, int64_t eventID,
                             ImportRepoPtr repo) {
  std::lock_guard lk(mu_);
  if (active_) return Fail("monitoring is already active", ErrKind::Conflict);
  const std::string folder = str::Trim(folderArg);
  if (folder.empty()) return Fail("monitor path cannot be empty", ErrKind::Invalid);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    Error cause(fmt::format("stat {}: {}", folder, std::strerror(errno)), ErrKind::NotFound);
    return Fail(Error::Wrap("folder path does not exist", cause));
  }
  if (!S_ISDIR(st.st_mode)) return Fail("path is not a directory", ErrKind::Invalid);
  // A watched folder that is, holds or lies in the imported-images folder
  // would feed its own copies back into the watch.
  if (!dest.empty()) {
    // dest may not exist yet; folder does, so only an existing dest can hold it.
    if (paths::RealInside(folder, dest).where != paths::Held::Outside ||
        paths::RealInside(dest, folder).where == paths::Held::Inside)
      return Fail("monitor path overlaps the imported images folder", ErrKind::Invalid);
  }
  BRL_ASSIGN_OR_RETURN(auto watcher, opt_.newNotifier());

  // Loops of earlier starts have been told to stop and end on their own; they never take mu_.
  for (auto& t : loops_) t.join();
  loops_.clear();

  auto run = std::make_shared<Run>();
  run->folder = paths::Clean(folder);
  run->dest = dest;
  run->eventID = eventID;
  run->repo = std::move(repo);
  NotifierPtr w = watcher;
  watcher_ = w;
  path_ = folder;
  images_ = dest;
  run_ = run;
  {
    std::lock_guard slk(settleMu_);
    settleTimers_.clear();
    queuedPaths_.clear();
  }
  logging::L().Info("monitor starting", {{"monitor_path", folder}, {"dest_path", dest}});

  if (auto ok = addRecursive(*w, run->folder); !ok) {
    w->Close();
    watcher_.reset();
    path_.clear();
    run_.reset();
    return ok;
  }
  const std::string parent = paths::Dir(run->folder);
  if (parent != run->folder) (void)w->Add(parent);  // notices the folder deleted and made again

  // Photos already waiting (copied in while nothing watched, or left by a
  // crash) go the way of a new file. The watches are in place: nothing copied
  // from now on is missed, and what is seen twice settles once.
  int waiting = 0;
  scan(run, *w, run->folder, &waiting);
  if (waiting > 0) logging::L().Info("monitor queued photos without a gallery copy", {{"count", waiting}});

  active_ = true;
  loops_.emplace_back([this, run, w] { watchLoop(run, w); });
  return Ok();
}

Status MonitorService::addRecursive(Notifier& watcher, const std::string& folder) {
  int added = 0;
  std::function<Status(const std::string&)> walk = [&](const std::string& dir) -> Status {
    BRL_TRY(watcher.Add(dir));
    ++added;
    BRL_ASSIGN_OR_RETURN(auto names, SortedNames(dir));
    for (const auto& n : names) {
      const std::string p = paths::Join(dir, n);
      if (!files::IsFolderItself(p)) continue;
      BRL_TRY(walk(p));
    }
    return Ok();
  };
  Status result = walk(folder);
  logging::L().Info("monitor initialized watcher", {{"directories", added}});
  return result;
}

void MonitorService::Stop() {
  std::shared_ptr<Run> run;
  std::vector<std::string> cancelled;
  {
    std::lock_guard lk(mu_);
    if (!active_) return;
    run = run_;
    run->stop = true;
    watcher_->Close();  // its descriptors go with the watch loop
    watcher_.reset();
    active_ = false;
    path_.clear();
    {
      std::lock_guard blk(batchMu_);
      if (debounceTimer_) timers_->Cancel(debounceTimer_);
      debounceTimer_ = 0;
      batchActive_ = false;
    }
    {
      std::lock_guard slk(settleMu_);
      for (const auto& [path, s] : settleTimers_)
        if (timers_->Cancel(s.timer)) cancelled.push_back(path);
      settleTimers_.clear();
      queuedPaths_.clear();
    }
  }
  // Files cancelled while settling were counted into the job: they count as
  // failed, so the job still completes and they can be tried again.
  for (const auto& path : cancelled) countFailed(pool(), *run, tracker_, path, kMonitorStopped);
  // The settle threads end too: their sleeps are cut short, their waits for
  // room in the queue given up, their photos counted as failed.
  pool().WakeProducers();
  flights_->EndRun(*run);
  logging::L().Info("monitor stopped", {{"cancelled_files", cancelled.size()}});
}

bool MonitorService::IsActive() const {
  std::lock_guard lk(mu_);
  return active_;
}

std::string MonitorService::GetPath() const {
  std::lock_guard lk(mu_);
  return path_;
}

bool MonitorService::IsBatchActive() const {
  std::lock_guard lk(batchMu_);
  return batchActive_;
}

void MonitorService::watchLoop(std::shared_ptr<Run> run, NotifierPtr watcher) {
  for (;;) {
    NotifyItem it = watcher->Next();
    if (it.kind == NotifyItem::End || run->stop) return;
    if (it.kind == NotifyItem::Failure) {
      logging::L().Error("monitor watcher error", {{"err", it.err}});
      // Events were lost: look at the whole tree again, as after re-creation.
      if (it.overflow && files::IsFolderItself(run->folder)) {
        (void)addRecursive(*watcher, run->folder);
        scan(run, *watcher, run->folder);
      }
      continue;
    }
    const NotifyEvent& ev = it.event;
    if (!(ev.Op & (kOpCreate | kOpWrite))) continue;
    const std::string path = paths::Clean(ev.Path);
    if (path == run->folder) {
      // The monitored folder itself, made again (seen through the parent's watch).
      if (!files::IsFolderItself(path)) continue;
      (void)addRecursive(*watcher, path);
      scan(run, *watcher, path);
      continue;
    }
    if (!paths::RelInside(run->folder, path)) continue;  // the parent's other entries
    Kind k = lkind(path);
    if (k == Kind::Missing) continue;
    if (k == Kind::Dir) {
      (void)watcher->Add(path);
      scan(run, *watcher, path);
    } else {
      handleFileEvent(run, path, ev);
    }
  }
}

// Every file below dir to handleFileEvent, every folder below it watched;
// entries that cannot be read are skipped. With missing, only the photos
// that have no gallery copy yet, counted there.
void MonitorService::scan(const std::shared_ptr<Run>& run, Notifier& watcher, const std::string& dir, int* missing) {
  auto names = SortedNames(dir);
  if (!names) return;
  for (const auto& n : *names) {
    if (run->stop) return;
    const std::string p = paths::Join(dir, n);
    Kind k = lkind(p);
    if (k == Kind::Missing) continue;
    if (k == Kind::Dir) {
      if (p != run->folder && !missing) (void)watcher.Add(p);  // the start watched them already
      scan(run, watcher, p, missing);
    } else if (!missing) {
      handleFileEvent(run, p, NotifyEvent{p, kOpCreate, false});
    } else if (isImage(p) && !hasGalleryCopy(paths::Join(run->dest, keyOf(*run, p)))) {
      ++*missing;
      handleFileEvent(run, p, NotifyEvent{p, kOpCreate, false});
    }
  }
}

void MonitorService::handleFileEvent(const std::shared_ptr<Run>& run, const std::string& path,
                                     const NotifyEvent& given) {
  if (!isImage(path)) return;
  if (leadsOut(*run, path)) {
    logging::L().Info("monitor refused a link that leads out of the watched folder", {{"path", path}});
    return;
  }
  NotifyEvent ev = given;
  if (ev.Made && madeAsLink(path)) ev.Made = false;  // taken after the settle time, as a file moved in
  std::lock_guard lk(settleMu_);
  if (run->stop) return;
  const auto now = SteadyClock::now();
  auto it = settleTimers_.find(path);
  if (it != settleTimers_.end()) {
    it->second.lastEvent = now;
    it->second.open = stillOpen(it->second.open, ev);
    if (timers_->Reset(it->second.timer, kSettle)) return;
    // Fired meanwhile: this event leads to a processing of its own.
  }
  if (!queuedPaths_.count(path)) {
    trackDetectedFile();
    queuedPaths_.insert(path);
  }
  Settling s;
  s.lastEvent = now;
  s.open = stillOpen(false, ev);
  s.timer = timers_->Arm(kSettle, [this, run, path](uint64_t id) { settleFired(run, path, id); });
  settleTimers_[path] = s;
}

// On the timer thread.
void MonitorService::settleFired(const std::shared_ptr<Run>& run, const std::string& path, uint64_t timerID) {
  bool stopped = false;
  {
    std::lock_guard lk(settleMu_);
    auto it = settleTimers_.find(path);
    if (it != settleTimers_.end() && it->second.timer == timerID) {
      // Still open for writing (a stalled copy): wait for its close, within
      // bounds. A file deleted meanwhile shows no close: it goes on to fail.
      if (it->second.open && SteadyClock::now() - it->second.lastEvent < kStillOpenLimit &&
          lkind(path) != Kind::Missing) {
        it->second.timer = timers_->Arm(kSettle, [this, run, path](uint64_t id) { settleFired(run, path, id); });
        return;
      }
      settleTimers_.erase(it);
    }
    // Under settleMu_: a Stop either waits for this thread or this sees the stop.
    stopped = run->stop;
    if (!stopped) flights_->Begin(*run);
  }
  if (stopped) {
    countFailed(pool(), *run, tracker_, path, kMonitorStopped);
    return;
  }
  spawnSmall([run, path, tracker = tracker_, pool = &this->pool(), flights = flights_] {
    std::string reason;
    for (int attempt = 1; attempt <= kRetries; ++attempt) {
      if (run->stop) {
        countFailed(*pool, *run, tracker, path, kMonitorStopped);
        flights->Done(*run);
        return;
      }
      // A stop ends the wait for room; the photo is then counted as failed.
      auto ok = admitImage(*run, tracker, *pool, path, [&run] { return run->stop.load(); });
      if (ok) {
        flights->Done(*run);
        return;
      }
      reason = ok.error().message();
      logging::L().Error("monitor processing attempt failed",
                         {{"src", path}, {"attempt", attempt}, {"retries", kRetries}, {"err", ok.error()}});
      if (!flights->Sleep(attempt * kRetryStep, *run)) {
        if (run->stop) countFailed(*pool, *run, tracker, path, kMonitorStopped);
        flights->Done(*run);
        return;
      }
    }
    logging::L().Error("monitor could not process file after retries", {{"src", path}, {"retries", kRetries}});
    countFailed(*pool, *run, tracker, path, reason);
    flights->Done(*run);
  });
}

int64_t MonitorService::LastEventID() const {
  std::lock_guard lk(mu_);
  return run_ ? run_->eventID : 0;
}

int MonitorService::RetryFailed(int64_t activeEventID) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lk(mu_);
    run = run_;
  }
  if (!run || run->eventID != activeEventID || tracker_->HasFileList()) return 0;
  int tried = 0;
  for (const auto& f : tracker_->GetFiles()) {
    if (f.Status != models::kFileError) continue;
    ++tried;
    const std::string src = paths::Join(run->folder, f.RelPath);
    if (auto ok = admitImage(*run, tracker_, pool(), src); !ok) {
      logging::L().Error("monitor retry failed", {{"src", src}, {"err", ok.error()}});
      tracker_->FailFile(f.RelPath, ok.error().message());
    }
  }
  return tried;
}

// Called with settleMu_ held.
void MonitorService::trackDetectedFile() {
  bool wasOpen;
  {
    std::lock_guard lk(batchMu_);
    wasOpen = batchActive_;
    batchActive_ = true;
    if (debounceTimer_) timers_->Cancel(debounceTimer_);
    debounceTimer_ = timers_->Arm(kBatchQuiet, [this](uint64_t id) { endBatch(id); });
  }
  if (wasOpen) tracker_->AppendToJob(1);
  else tracker_->StartNewJob(1);
}

// On the timer thread.
void MonitorService::endBatch(uint64_t timerID) {
  {
    std::lock_guard lk(batchMu_);
    if (debounceTimer_ != timerID) return;  // a newer file re-armed it meanwhile
    debounceTimer_ = 0;
    batchActive_ = false;
  }
  {
    std::lock_guard lk(settleMu_);
    queuedPaths_.clear();
  }
  tracker_->BroadcastCurrentState();
}

}  // namespace brl::services
