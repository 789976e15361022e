#include "services/import_stats.h"

#include <algorithm>

#include "common/process_slot.h"
#include "logging/log.h"

namespace brl::services {

ImportStats::ImportStats(std::chrono::milliseconds flushDelay, WriteFn write)
    : delay_(flushDelay), write_(std::move(write)) {
  if (!write_)
    write_ = [](repo::ImportEventRepo& r, int64_t eventID, const std::string& session, int64_t count,
                const timefmt::Time& at) { return r.RecordImagesCount(eventID, session, count, at); };
  timer_ = std::thread([this] { timerLoop(); });
}

ImportStats::~ImportStats() {
  {
    std::lock_guard lk(timerMu_);
    stop_ = true;
  }
  timerCv_.notify_all();
  timer_.join();
}

namespace {
ProcessSlot<ImportStats>& importStatsSlot() {
  // Never destroyed: the workers that count into it live until the process ends.
  static auto* slot = new ProcessSlot<ImportStats>();
  return *slot;
}
}  // namespace

ImportStats& ImportStats::Global() { return importStatsSlot().Get(); }

void ImportStats::Install(std::shared_ptr<ImportStats> stats) { importStatsSlot().Install(std::move(stats)); }

void ImportStats::Queue(const ImportRepoPtr& repo, int64_t eventID, const std::string& sessionName) {
  if (!repo || eventID == 0) return;
  bool arm = false;
  {
    std::lock_guard lk(mu_);
    ++counts_[{eventID, sessionName}];
    if (!timerArmed_) timerArmed_ = arm = true;
  }
  if (!arm) return;
  {
    std::lock_guard tl(timerMu_);
    fires_.emplace_back(std::chrono::steady_clock::now() + delay_, repo);
  }
  timerCv_.notify_all();
}

void ImportStats::Flush(const ImportRepoPtr& repo) {
  std::lock_guard fl(flushMu_);
  std::map<std::pair<int64_t, std::string>, int64_t> taken;
  {
    std::lock_guard lk(mu_);
    timerArmed_ = false;  // an armed timer still fires and flushes whatever is there then
    taken.swap(counts_);
  }
  if (!repo || taken.empty()) return;
  auto now = timefmt::Time::Now();
  for (const auto& [key, count] : taken) {
    if (auto ok = write_(*repo, key.first, key.second, count, now); !ok)
      logging::L().Error("failed to record batched import stats",
                         {{"eventID", key.first}, {"session", key.second}, {"count", count}, {"err", ok.error()}});
  }
}

int64_t ImportStats::PendingForTesting(int64_t eventID, const std::string& sessionName) {
  std::lock_guard lk(mu_);
  auto it = counts_.find({eventID, sessionName});
  return it == counts_.end() ? 0 : it->second;
}

void ImportStats::timerLoop() {
  std::unique_lock tl(timerMu_);
  for (;;) {
    if (stop_) return;
    if (fires_.empty()) {
      timerCv_.wait(tl);
      continue;
    }
    auto first =
        std::min_element(fires_.begin(), fires_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto due = first->first;
    if (std::chrono::steady_clock::now() < due) {
      timerCv_.wait_until(tl, due);
      continue;
    }
    ImportRepoPtr repo = std::move(first->second);
    fires_.erase(first);
    tl.unlock();
    Flush(repo);
    tl.lock();
  }
}

void FlushImportRecords(const ImportRepoPtr& repo) { ImportStats::Global().Flush(repo); }

}  // namespace brl::services
