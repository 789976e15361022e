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

}  // namespace

std::string OpenCartsZipName(std::time_t t) {
  return "remarketing-export-" + timefmt::FormatDate(timefmt::Time::Unix(t).Local()) + ".zip";
}

Status BuildOpenCartsZip(const ZipSink& out, const std::vector<models::OrderData>& carts, const models::Event& event,
                         int maxDim, size_t workers) {
  const std::vector<Entry> entries = PlanEntries(carts, event.ImagesLocation);

  SinkState sink{&out};
  struct archive* a = archive_write_new();
  if (!a) return Fail(Error("failed to create zip writer"));
  auto archiveError = [&](std::string_view step) {
    if (sink.failed) return Error(std::string(step) + ": " + sink.err.message());
    const char* msg = archive_error_string(a);
    return Error(std::string(step) + ": " + (msg ? msg : "unknown archive error"));
  };
  // Options before open: names carry the UTF-8 flag whatever the locale.
  if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
      archive_write_set_format_option(a, "zip", "hdrcharset", "UTF-8") < ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
      archive_write_open2(a, &sink, nullptr, WriteCb, nullptr, nullptr) != ARCHIVE_OK) {
    Error e = archiveError("failed to start zip");
    archive_write_free(a);
    return Fail(e);
  }

  // Resizing runs ahead on one long-lived worker per allowed core while the entries
  // go out in order; a worker takes a photo only while fewer than `workers`
  // are taken and not yet written, so each worker holds at most one.
  if (workers == 0) workers = sys::AllowedProcessors();
  workers = std::min(workers, std::max<size_t>(entries.size(), 1));
  std::vector<std::optional<Result<std::vector<uint8_t>>>> done(entries.size());
  std::mutex mu;  // guards done, taken, written and stop
  std::condition_variable changed;
  size_t taken = 0, written = 0;
  bool stop = false;
  auto work = [&] {
    std::unique_lock lk(mu);
    for (;;) {
      changed.wait(lk, [&] { return stop || taken >= entries.size() || taken < written + workers; });
      if (stop || taken >= entries.size()) return;
      const size_t i = taken++;
      lk.unlock();
      auto jpeg = imaging::ResizeImageMaxDim(entries[i].src, maxDim);
      lk.lock();
      done[i] = std::move(jpeg);
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (size_t k = 0; k < workers; ++k) pool.emplace_back(work);

  for (size_t i = 0; i < entries.size() && !sink.failed; ++i) {
    Result<std::vector<uint8_t>> jpeg = Fail("not resized");
    {
      std::unique_lock lk(mu);
      changed.wait(lk, [&] { return done[i].has_value(); });
      jpeg = std::move(*done[i]);
      done[i].reset();
      written = i + 1;
    }
    changed.notify_all();
    const Entry& e = entries[i];
    if (!jpeg) {
      Warning(fmt::format("Warning: failed to resize {} for open-carts export: {}", e.src, jpeg.error().message()));
      continue;
    }
    struct archive_entry* ent = archive_entry_new();
    archive_entry_set_pathname_utf8(ent, e.name.c_str());
    archive_entry_set_filetype(ent, AE_IFREG);
    archive_entry_set_perm(ent, 0644);
    archive_entry_set_size(ent, static_cast<la_int64_t>(jpeg->size()));
    archive_write_zip_set_compression_deflate(a);
    if (archive_write_header(a, ent) < ARCHIVE_WARN) {
      archive_entry_free(ent);
      if (sink.failed) break;
      Warning(fmt::format("Warning: failed to add {} to open-carts export zip: {}", e.name,
                          archiveError("header").message()));
      continue;
    }
    archive_entry_free(ent);
    la_ssize_t n = archive_write_data(a, jpeg->data(), jpeg->size());
    if (n < 0 || static_cast<size_t>(n) != jpeg->size()) {
      if (sink.failed) break;
      Warning(fmt::format("Warning: failed to write {} to open-carts export zip: {}", e.name,
                          archiveError("data").message()));
    }
  }
  // A failed client write ends the export: the workers stop taking photos
  // and finish the ones they hold.
  {
    std::lock_guard lk(mu);
    stop = true;
  }
  changed.notify_all();
  for (auto& t : pool) t.join();

  Status result = Ok();
  if (sink.failed) {
    result = Fail(Error("failed to write zip: " + sink.err.message()));
    archive_write_fail(a);
  } else if (archive_write_close(a) != ARCHIVE_OK) {
    result = Fail(archiveError("failed to close zip"));
  }
  archive_write_free(a);
  return result;
}

}  // namespace brl::orders
