#include "orders/open_carts_zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "common/processors.h"
#include "common/timefmt.h"
#include "imaging/pipeline.h"
#include "logging/log.h"
#include "services/fulfilment.h"

namespace brl::orders {

namespace {

struct Entry {
  std::string name;  // "<cart folder>/<file name>"
  std::string src;
};

struct SinkState {
  const ZipSink* out;
  Error err{""};
  bool failed = false;
};

la_ssize_t WriteCb(struct archive*, void* client, const void* buf, size_t n) {
  auto* s = static_cast<SinkState*>(client);
  if (s->failed) return -1;
  if (auto st = (*s->out)(std::string_view(static_cast<const char*>(buf), n)); !st) {
    s->err = st.error();
    s->failed = true;
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

// Standard output for the operator's console, and the log, which is what a
// desktop install keeps.
void Warning(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
  logging::L().Warn("open carts export", {{"warning", line}});
}

// Every resolvable photo of every cart, in cart order, then resolution order.
// One file-name index serves all carts.
std::vector<Entry> PlanEntries(const std::vector<models::OrderData>& carts, const std::string& images) {
  std::set<std::string, std::less<>> names;
  for (const auto& c : carts)
    for (const auto& it : c.Items) names.insert(services::OriginalName(it));
  const services::CandidatesIndex index = services::buildCandidatesIndex(images, &names);
  std::vector<Entry> out;
  for (const auto& c : carts) {
    const std::string folder = services::orderFolderName(c);
    for (auto& r : services::resolveOrderItemsWithCandidates(c.Items, index, images))
      out.push_back({folder + "/" + services::PortableName(r.DestName), std::move(r.SrcPath)});
  }
  return out;
}

// A step's error: the client's when the sink failed, else libarchive's.
Error ArchiveError(struct archive* a, const SinkState& sink, std::string_view step) {
  if (sink.failed) return Error(std::string(step) + ": " + sink.err.message());
  const char* msg = archive_error_string(a);
  return Error(std::string(step) + ": " + (msg ? msg : "unknown archive error"));
}

// A ZIP writer open on the sink.
Result<struct archive*> OpenZip(SinkState& sink) {
  struct archive* a = archive_write_new();
  if (!a) return Fail(Error("failed to create zip writer"));
  // Options before open: names carry the UTF-8 flag whatever the locale.
  if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
      archive_write_set_format_option(a, "zip", "hdrcharset", "UTF-8") < ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
      archive_write_open2(a, &sink, nullptr, WriteCb, nullptr, nullptr) != ARCHIVE_OK) {
    Error e = ArchiveError(a, sink, "failed to start zip");
    archive_write_free(a);
    return Fail(e);
  }
  return a;
}

// The entries' photos resized ahead on one long-lived worker per allowed
// core while the entries go out in order; a worker takes a photo only while
// fewer than `workers` are taken and not yet written, so each worker holds
// at most one.
class Resizer {
 public:
  Resizer(const std::vector<Entry>& entries, int maxDim, size_t workers)
      : entries_(entries), maxDim_(maxDim), done_(entries.size()) {
    if (workers == 0) workers = sys::AllowedProcessors();
    workers_ = std::min(workers, std::max<size_t>(entries.size(), 1));
    for (size_t k = 0; k < workers_; ++k) pool_.emplace_back([this] { work(); });
  }
  ~Resizer() { Stop(); }

  // Entry i's photo, resized, once a worker has it; i counts up from 0.
  Result<std::vector<uint8_t>> Take(size_t i) {
    Result<std::vector<uint8_t>> jpeg = Fail("not resized");
    {
      std::unique_lock lk(mu_);
      changed_.wait(lk, [&] { return done_[i].has_value(); });
      jpeg = std::move(*done_[i]);
      done_[i].reset();
      written_ = i + 1;
    }
    changed_.notify_all();
    return jpeg;
  }

  // The workers stop taking photos and finish the ones they hold.
  void Stop() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& t : pool_) t.join();
    pool_.clear();
  }

 private:
  void work() {
    std::unique_lock lk(mu_);
    for (;;) {
      changed_.wait(lk, [&] { return stop_ || taken_ >= entries_.size() || taken_ < written_ + workers_; });
      if (stop_ || taken_ >= entries_.size()) return;
      const size_t i = taken_++;
      lk.unlock();
      auto jpeg = imaging::ResizeImageMaxDim(entries_[i].src, maxDim_);
      lk.lock();
      done_[i] = std::move(jpeg);
      changed_.notify_all();
    }
  }

  const std::vector<Entry>& entries_;
  const int maxDim_;
  size_t workers_ = 0;
  std::vector<std::optional<Result<std::vector<uint8_t>>>> done_;
  std::mutex mu_;  // guards done_, taken_, written_ and stop_
  std::condition_variable changed_;
  size_t taken_ = 0, written_ = 0;
  bool stop_ = false;
  std::vector<std::thread> pool_;
};

// One photo into the archive; false when the client's write failed, which
// ends the export (any other failure is warned of and the export goes on).
bool AddEntry(struct archive* a, const SinkState& sink, const Entry& e, const std::vector<uint8_t>& jpeg) {
  struct archive_entry* ent = archive_entry_new();
  archive_entry_set_pathname_utf8(ent, e.name.c_str());
  archive_entry_set_filetype(ent, AE_IFREG);
  archive_entry_set_perm(ent, 0644);
  archive_entry_set_size(ent, static_cast<la_int64_t>(jpeg.size()));
  archive_write_zip_set_compression_deflate(a);
  if (archive_write_header(a, ent) < ARCHIVE_WARN) {
    archive_entry_free(ent);
    if (sink.failed) return false;
    Warning(fmt::format("Warning: failed to add {} to open-carts export zip: {}", e.name,
                        ArchiveError(a, sink, "header").message()));
    return true;
  }
  archive_entry_free(ent);
  la_ssize_t n = archive_write_data(a, jpeg.data(), jpeg.size());
  if (n < 0 || static_cast<size_t>(n) != jpeg.size()) {
    if (sink.failed) return false;
    Warning(fmt::format("Warning: failed to write {} to open-carts export zip: {}", e.name,
                        ArchiveError(a, sink, "data").message()));
  }
  return true;
}

}  // namespace

std::string OpenCartsZipName(std::time_t t) {
  return "remarketing-export-" + timefmt::FormatDate(timefmt::Time::Unix(t).Local()) + ".zip";
}

Status BuildOpenCartsZip(const ZipSink& out, const std::vector<models::OrderData>& carts, const models::Event& event,
                         int maxDim, size_t workers) {
  const std::vector<Entry> entries = PlanEntries(carts, event.ImagesLocation);

  SinkState sink{&out};
  BRL_ASSIGN_OR_RETURN(struct archive * a, OpenZip(sink));
  Resizer resizer(entries, maxDim, workers);
  for (size_t i = 0; i < entries.size() && !sink.failed; ++i) {
    const Entry& e = entries[i];
    auto jpeg = resizer.Take(i);
    if (!jpeg) {
      Warning(fmt::format("Warning: failed to resize {} for open-carts export: {}", e.src, jpeg.error().message()));
      continue;
    }
    if (!AddEntry(a, sink, e, *jpeg)) break;
  }
  // A failed client write ends the export.
  resizer.Stop();

  Status result = Ok();
  if (sink.failed) {
    result = Fail(Error("failed to write zip: " + sink.err.message()));
    archive_write_fail(a);
  } else if (archive_write_close(a) != ARCHIVE_OK) {
    result = Fail(ArchiveError(a, sink, "failed to close zip"));
  }
  archive_write_free(a);
  return result;
}

}  // namespace brl::orders
