/*
 * Collects photo counts in memory and writes them to the database in batches. Queue adds to
 * counts_ and, for the first count since a flush, arms a timer entry; timerLoop waits for that
 * entry and calls Flush, which swaps the counts out and writes them. The counts and the timer
 * entries have separate locks, so counting never waits for a write. ReconcileImportCounts works
 * apart from this batching: it compares the gallery's files with the stored totals and records the
 * difference.
 */
#include "services/import_stats.h"

#include <unistd.h>

#include <algorithm>

#include "common/paths.h"
#include "common/process_slot.h"
#include "common/walk.h"
#include "logging/log.h"
#include "models/gallery.h"
#include "services/import_names.h"

namespace brl::services {

ImportStats::ImportStats(std::chrono::milliseconds flushDelay, WriteFn write)
    : delay_(flushDelay), write_(std::move(write)) {
  if (!write_)
    write_ = [](repo::ImportEventRepo& r, int64_t eventID, const std::string& session, int64_t count,
                const timefmt::Time& at) { return r.RecordImagesCount(eventID, session, count, at); };
  // Started once write_ is set, because the flushes on this thread call it.
  timer_ = std::thread([this] { timerLoop(); });
}

ImportStats::~ImportStats() {
  {
    // Set under the lock so that the loop cannot miss the wake-up between testing stop_ and going
    // to sleep.
    std::lock_guard lk(timerMu_);
    stop_ = true;
  }
  timerCv_.notify_all();
  timer_.join();
}

namespace {
// The workers that count into it live until the process ends.
ProcessSlot<ImportStats>& importStatsSlot() { return ProcessSlot<ImportStats>::Forever(); }
}  // namespace

ImportStats& ImportStats::Global() { return importStatsSlot().Get(); }

void ImportStats::Install(std::shared_ptr<ImportStats> stats) { importStatsSlot().Install(std::move(stats)); }

void ImportStats::Queue(const ImportRepoPtr& repo, int64_t eventID, const std::string& sessionName) {
  if (!repo || eventID == 0) return;
  bool arm = false;
  {
    std::lock_guard lk(mu_);
    ++counts_[{eventID, sessionName}];
    // Only the count that finds no timer armed arms one; later counts are written by that same
    // flush. Three photos within the delay make one timer entry.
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
    // The swap keeps mu_ held only briefly, so Queue can go on counting into an empty map during
    // the writes below.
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

size_t ImportStats::TimersForTesting() {
  std::lock_guard tl(timerMu_);
  return fires_.size() + firing_;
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
      // Wakes early for a stop or a new entry too, so the loop starts over and tests everything
      // again.
      timerCv_.wait_until(tl, due);
      continue;
    }
    ImportRepoPtr repo = std::move(first->second);
    fires_.erase(first);
    ++firing_;
    // Released during the database writes so that Queue can add entries meanwhile. The entry was
    // moved out and erased beforehand, as an addition may invalidate iterators into fires_.
    tl.unlock();
    Flush(repo);
    tl.lock();
    --firing_;
  }
}

void FlushImportRecords(const ImportRepoPtr& repo) { ImportStats::Global().Flush(repo); }

Result<ReconciledCounts> ReconcileImportCounts(const repo::ImportEventRepo& repo, int64_t eventID,
                                               const std::string& gallery) {
  ReconciledCounts out;
  if (eventID == 0) return out;
  std::map<std::string, int64_t> copies;
  auto walked = files::WalkTree(gallery, [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
    // The walk also hands over the root, which must not be tested for a hidden name.
    if (p == gallery) return files::WalkStep::Continue;
    const std::string name = paths::Base(p);
    if (isDir) return models::IsHiddenName(name) ? files::WalkStep::SkipDir : files::WalkStep::Continue;
    if (!models::IsGalleryPhoto(name)) return files::WalkStep::Continue;
    auto rel = paths::RelInside(gallery, p);
    if (rel) ++copies[sessionNameFromRelPath(paths::Dir(*rel))];
    return files::WalkStep::Continue;
  });
  // A gallery not made yet holds no copies.
  if (!walked && ::access(gallery.c_str(), F_OK) != 0) return out;
  BRL_TRY(walked);
  BRL_ASSIGN_OR_RETURN(auto counted, repo.SessionTotalsForEvent(eventID));
  int64_t total = 0, have = 0;
  for (const auto& [_, n] : copies) total += n;
  for (const auto& [_, n] : counted) have += n;
  // Works on the event's total first. With copies a=5, b=3 and counts a=2, c=4, the totals are 8
  // and 6, so 2 are lacking: a could take 3 but gets 2, and b gets none.
  int64_t lacking = total - have;
  const timefmt::Time now = timefmt::Time::Now();
  for (const auto& [session, n] : copies) {
    if (lacking <= 0) break;
    auto c = counted.find(session);
    const int64_t add = std::min(n - (c == counted.end() ? 0 : c->second), lacking);
    if (add <= 0) continue;
    BRL_TRY(repo.RecordImagesCount(eventID, session, add, now));
    lacking -= add;
    out.added += add;
    ++out.sessions;
  }
  logging::L().Info(
      "reconciled import counts with the gallery",
      {{"event_id", eventID}, {"copies", total}, {"counted", have}, {"added", out.added}, {"sessions", out.sessions}});
  return out;
}

}  // namespace brl::services
