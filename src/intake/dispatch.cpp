/*
 * Takes photos from a folder on disk or a browser upload to the image worker's queue, and keeps
 * lists of unfinished ones on disk across a stop or a kill. Files are put on the tracker's list
 * first; then each one's destination is settled under AdmitImport and a job is queued, an upload
 * being copied to a temporary file in between. A file settled here gets its final status together
 * with one step of progress, while a queued one carries the tracker and its key to the worker.
 * Import threads share a stop flag that the dispatch loops poll between files. Two JSON records,
 * one written at a stop and one when an upload is admitted, are read back into the tracker as
 * failed files.
 */
#include "intake/dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "common/paths.h"
#include "common/walk.h"
#include "common/whole_file.h"
#include "config/paths.h"
#include "logging/log.h"
#include "models/status.h"
#include "services/image_pool.h"
#include "services/import_names.h"

namespace brl::intake {

namespace {

// Photos below root in name order; dot folders and files and links are skipped.
Status walk(const std::string& root, std::vector<FoundImage>& out) {
  // The first error is kept and later ones dropped; a single one fails the whole walk, so a partly
  // read tree is not taken for a complete one.
  std::optional<Error> failed;
  BRL_TRY(files::WalkTree(
      root,
      [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
        // The root passes before the dot test, so a chosen folder whose own name starts with a dot
        // is still walked.
        if (p == root) return files::WalkStep::Continue;
        const std::string name = paths::Base(p);
        if (name.starts_with('.')) return isDir ? files::WalkStep::SkipDir : files::WalkStep::Continue;
        if (isDir) return files::WalkStep::Continue;
        // A link is never imported, also one to a photo inside the folder.
        struct stat st {};
        // lstat looks at the link itself, where stat would follow it. A file that vanished since
        // it was listed fails here and is skipped without an error.
        if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return files::WalkStep::Continue;
        if (!services::HasImageExtension(name)) return files::WalkStep::Continue;
        auto rel = paths::RelInside(root, p);
        if (rel) out.push_back({p, paths::ToSlash(*rel)});
        return files::WalkStep::Continue;
      },
      [&](const std::string&, const Error& e) {
        if (!failed) failed = e;
      }));
  if (failed) return Fail(*failed);
  return Ok();
}

// A listed file's key in the tracker.
std::string keyOf(const std::string& target, const std::string& rel) {
  return services::ImportTracker::KeyOf(target, rel);
}

// Settles a file that will not reach the worker. Status and progress belong together: call it once
// per file, or the progress counts the file twice.
void failFile(const ImportEnv& env, const std::string& key, const Error& why) {
  env.tracker->SetFileStatus(key, models::kFileError, why.message());
  env.tracker->IncrementProgress();
}

// The destination of a photo, its folder made; none when the photo is
// already settled (its folder cannot be made, or a duplicate).
std::optional<std::string> destination(const ImportEnv& env, const std::string& target, const std::string& rel,
                                       std::string_view mkdirFailed) {
  // The folders below the chosen one are kept: target "Trip" and rel "day1/a.jpg" give
  // Trip/day1/a.jpg below env.images.
  const std::string dstDir = paths::Join(env.images, target, paths::Dir(rel));
  if (auto ok = paths::MkdirAll(dstDir, 0755); !ok) {
    logging::L().Error(mkdirFailed, {{"dir", dstDir}, {"err", ok.error()}});
    failFile(env, keyOf(target, rel), ok.error());
    return std::nullopt;
  }
  const std::string dst = paths::Join(dstDir, paths::Base(rel));
  // With lstat a link whose own target is missing also counts as taken, so the photo is a
  // duplicate rather than written over it.
  struct stat st {};
  if (::lstat(dst.c_str(), &st) == 0) {  // anything of that name
    env.tracker->SetFileStatus(keyOf(target, rel), models::kFileDuplicate);
    env.tracker->IncrementProgress();
    return std::nullopt;
  }
  return dst;
}

// Hands a photo to the image worker. No progress is counted here, since the photo is not settled
// yet. With tempSrc the source file is given away and must not be touched after the call.
void queue(const ImportEnv& env, std::string src, std::string dst, int64_t eventID, const std::string& target,
           const std::string& rel, bool tempSrc) {
  const std::string key = keyOf(target, rel);
  // Set before the job is queued: the worker may finish at once, and a later "processing" would
  // overwrite its result.
  env.tracker->SetFileStatus(key, models::kFileProcessing);
  services::ImageProcessJob job;
  job.SrcPath = std::move(src);
  job.DstPath = std::move(dst);
  job.Tracker = env.tracker;
  job.EventID = eventID;
  job.SessionName = services::sessionNameFromRelPath(paths::Dir(rel));
  job.ImportRepo = env.repo;
  job.FileKey = key;
  job.IsTempSrc = tempSrc;  // the worker deletes a temporary source
  services::QueueImageJob(std::move(job));
}

// Declared ahead because dispatchBrowserFile calls it; the body stands in the second unnamed
// namespace below, which is the same one within a source file.
void copyBrowserFile(const ImportEnv& env, const std::string& dst, int64_t eventID, const std::string& target,
                     const http::FileHeader& part, const std::string& rel);

}  // namespace

// An empty folder is a success with an empty list, noted in the log; an error gives no list at
// all, even when some photos were found before it.
Result<std::vector<FoundImage>> findPhotos(const std::string& chosen) {
  std::vector<FoundImage> found;
  if (auto ok = walk(chosen, found); !ok) {
    logging::L().Error("native import walk failed", {{"dir", chosen}, {"err", ok.error()}});
    return Fail(ok.error());
  }
  if (found.empty()) logging::L().Info("native import found no photo", {{"dir", chosen}});
  return found;
}

// Lists all photos as pending before the first is dispatched. Those not reached when the program
// stops therefore stay pending in the tracker, where KeepStoppedImports finds them and turns them
// into failures. The chosen folder is stored as each file's source, which is what makes it
// retryable later.
void importFolderNative(const ImportEnv& env, const std::string& chosen, const std::vector<FoundImage>& found,
                        const std::string& target, int64_t eventID) {
  if (found.empty()) return;
  std::vector<models::ImportFileStatus> list;
  list.reserve(found.size());
  for (const auto& f : found)
    list.push_back({paths::Base(f.relPath), f.relPath, models::kFilePending, "", "", chosen, target});
  env.tracker->JoinOrStartListedJob(std::move(list), chosen, target, eventID);
  for (const auto& f : found) {
    if (ImportsStopping()) {
      logging::L().Info("folder import ended by the program's stop", {{"dir", chosen}});
      return;
    }
    if (!dispatchImportFile(env, chosen, target, eventID, f.relPath)) return endedByClose(eventID);
  }
}

// False means that the event no longer admits imports, and callers end their loop on it. A
// duplicate or a folder that cannot be made still gives true, as that file is settled and the next
// can go on. Queueing happens inside the admission because nothing is copied first. The source is
// the user's own file, so it is not marked temporary.
bool dispatchImportFile(const ImportEnv& env, const std::string& srcDir, const std::string& target, int64_t eventID,
                        const std::string& rel) {
  return services::AdmitImport(eventID, [&] {
    auto dst = destination(env, target, rel, "native import mkdir failed");
    if (dst) queue(env, paths::Join(srcDir, rel), *dst, eventID, target, rel, false);
  });
}

// As with dispatchImportFile, false means the event refused the file. True says nothing about the
// copy: when that fails, copyBrowserFile has already settled the file as failed.
bool dispatchBrowserFile(const ImportEnv& env, const std::string& target, int64_t eventID, const http::FileHeader& part,
                         const std::string& rel) {
  // Only the folder is made under the admission: a close waits for no copy.
  // The push after the copy is refused, the copy removed, once the event has ended.
  std::optional<std::string> dst;
  if (!services::AdmitImport(eventID, [&] { dst = destination(env, target, rel, "browser import mkdir failed"); }))
    return false;
  if (dst) copyBrowserFile(env, *dst, eventID, target, part, rel);
  return true;
}

void endedByClose(int64_t eventID) { logging::L().Info("import ended: its event was closed", {{"event_id", eventID}}); }

namespace {

// Streams the uploaded part in pieces of 64 KiB into a temporary file and queues that as the
// source. Each failure settles the file once through failFile and returns; after a failed read,
// write or close the temporary file is removed as well.
void copyBrowserFile(const ImportEnv& env, const std::string& dst, int64_t eventID, const std::string& target,
                     const http::FileHeader& part, const std::string& rel) {
  const std::string key = keyOf(target, rel);
  auto in = part.Open();
  if (!in) {
    logging::L().Error("browser import open failed", {{"file", rel}, {"err", in.error()}});
    failFile(env, key, in.error());
    return;
  }
  const std::string ext = paths::Ext(rel);
  std::string tmp = paths::Join(env.tempDir, "brl-upload-XXXXXX" + ext);
  // mkostemps wants the six X directly before the suffix and the suffix's length, 4 for ".jpg".
  // The extension is kept because the pipeline carries EXIF data over by the source's extension.
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  int fd = ::mkostemps(tmp.data(), static_cast<int>(ext.size()), O_CLOEXEC);
  // One more try, and just for a missing folder. The name is built anew because a failed call may
  // have replaced the X that the next one needs.
  if (fd < 0 && errno == ENOENT && paths::MkdirAll(env.tempDir, 0700)) {
    // The program's own upload folder, made at start, is made again when it went.
    tmp = paths::Join(env.tempDir, "brl-upload-XXXXXX" + ext);
    fd = ::mkostemps(tmp.data(), static_cast<int>(ext.size()), O_CLOEXEC);
  }
  if (fd < 0) {
    Error err(fmt::format("{}: {}", tmp, std::strerror(errno)), ErrKind::IO);
    logging::L().Error("browser import temp file create failed", {{"file", rel}, {"err", err}});
    failFile(env, key, err);
    return;
  }
  Status copied = Ok();
  char buf[64 * 1024];
  for (;;) {
    auto n = (*in)->Read(buf, sizeof buf);
    if (!n) {
      copied = Fail(n.error());
      break;
    }
    if (*n == 0) break;
    // write may take fewer bytes than asked, so the rest is offered again from off; a call
    // interrupted by a signal is repeated.
    for (size_t off = 0; off < *n;) {
      ssize_t w = ::write(fd, buf + off, *n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        copied = Fail(fmt::format("write {}: {}", tmp, std::strerror(errno)), ErrKind::IO);
        break;
      }
      off += static_cast<size_t>(w);
    }
    // The break above leaves just the inner loop; this one ends the reading after a failed write.
    if (!copied) break;
  }
  // close comes first in the condition so that it runs after a failed copy too. It can report a
  // write error that came late, which counts as a failed copy; an earlier error is kept.
  if (::close(fd) != 0 && copied) copied = Fail(fmt::format("close {}: {}", tmp, std::strerror(errno)), ErrKind::IO);
  in->reset();  // the uploaded part is closed in every case
  if (!copied) {
    ::unlink(tmp.c_str());
    logging::L().Error("browser import temp file write failed", {{"file", rel}, {"err", copied.error()}});
    failFile(env, key, copied.error());
    return;
  }
  // From here the worker owns the temporary file and deletes it.
  queue(env, tmp, dst, eventID, target, rel, true);
}

}  // namespace

// A failed file can be retried when its source folder is known. Source "" with target "Trip" is an
// upload and gives false; with both empty, the answer depends on whether srcDir is given.
bool Retryable(const models::ImportFileStatus& f, const std::string& srcDir) {
  if (f.Status != models::kFileError) return false;
  // A file listed with neither (by an earlier release) is the last import's.
  return !f.Source.empty() || (f.Target.empty() && !srcDir.empty());
}

// Sends the failed files through the same dispatch as a folder import. The folders given serve
// files listed without their own, while eventID applies to each file retried.
void retryFailedFiles(const ImportEnv& env, const std::string& srcDir, const std::string& target, int64_t eventID) {
  for (const auto& f : env.tracker->GetFiles()) {
    if (ImportsStopping()) return;
    if (!Retryable(f, srcDir)) continue;  // an upload's: it kept no copy
    // One test picks both folders: Retryable lets a file without a source through only when its
    // target is empty too, so a file's own folder is never mixed with a given one.
    const bool own = !f.Source.empty();
    if (!dispatchImportFile(env, own ? f.Source : srcDir, own ? f.Target : target, eventID, f.RelPath))
      return endedByClose(eventID);
  }
}

namespace {

// mu guards the list; the stop flag is atomic, so the loops can poll it without the lock.
struct ImportThreads {
  struct Running {
    std::thread thread;
    // Shared with the thread itself, since the Running that holds it is moved into the list after
    // the thread has started.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  std::mutex mu;
  std::list<Running> running;
  std::atomic<bool> stopping{false};
};

ImportThreads& Threads() {
  static auto* t = new ImportThreads;  // never destroyed: a thread may end after the statics
  return *t;
}

}  // namespace

void StartImportThread(std::function<void()> work) {
  auto& t = Threads();
  std::lock_guard lock(t.mu);
  // The ended ones are joined here, so the list holds the running ones and a few.
  for (auto it = t.running.begin(); it != t.running.end();) {
    // done is set as the thread's last step, so the join under the lock is short. It must come
    // before the erase: destroying a thread that was not joined ends the program.
    if (it->done->load()) {
      it->thread.join();
      it = t.running.erase(it);
    } else {
      ++it;
    }
  }
  ImportThreads::Running r;
  r.thread = std::thread([work = std::move(work), done = r.done] {
    work();
    done->store(true);
  });
  t.running.push_back(std::move(r));
}

bool ImportsStopping() { return Threads().stopping.load(); }

// Ended threads stay in the list until the next start or stop joins them, so they are left out by
// their done flag.
size_t RunningImportThreadsForTesting() {
  auto& t = Threads();
  std::lock_guard lock(t.mu);
  return static_cast<size_t>(std::count_if(t.running.begin(), t.running.end(),
                                           [](const ImportThreads::Running& r) { return !r.done->load(); }));
}

// Raises the flag and returns without waiting; the loops see it before their next file.
void BeginStoppingImports() { Threads().stopping.store(true); }

// Waits for the import threads. Call BeginStoppingImports first, or the joins last until the
// imports have run to their end. The list is taken out under the lock and joined outside it, so a
// long wait does not block others that need mu. The flag falls after the joins; lowered earlier, a
// loop still running would carry on.
void FinishStoppingImports() {
  auto& t = Threads();
  std::list<ImportThreads::Running> all;
  {
    std::lock_guard lock(t.mu);
    all.swap(t.running);
  }
  for (auto& r : all) r.thread.join();
  t.stopping.store(false);
}

namespace {

// j written to path whole or not at all (files::WriteWhole).
bool WriteSynced(const std::string& path, const js::ordered_json& j) {
  // False also when the JSON cannot be turned into text, in which case path is left as it was.
  auto text = js::Dump(j);
  return text && files::WriteWhole(path, *text, {.tempPath = path + ".writing", .overTemp = true});
}

}  // namespace

// Fails what is still pending or processing, then writes down all failed files, including those
// that failed before the stop. With 10 files, of which 6 are done, 1 failed and 3 pending, the log
// gives 3 stopped and 4 failed. Run it once dispatching has ended, as a file still moving on could
// change status between the two passes.
void KeepStoppedImports(services::ImportTracker& tracker, const std::string& path) {
  if (!tracker.HasFileList()) return;
  int stopped = 0;
  for (const auto& f : tracker.GetFiles()) {
    if (f.Status != models::kFilePending && f.Status != models::kFileProcessing) continue;
    tracker.FailFile(services::ImportTracker::KeyOf(f.Target, f.RelPath), services::kStoppedBeforeImport);
    tracker.IncrementProgress();
    ++stopped;
  }
  js::ordered_json files = js::ordered_json::array();
  for (const auto& f : tracker.GetFiles()) {
    if (f.Status != models::kFileError) continue;
    files.push_back({{"name", f.Name},
                     {"rel", f.RelPath},
                     {"reason", f.Reason},
                     {"detail", f.Detail},
                     {"source", f.Source},
                     {"target", f.Target}});
  }
  // Nothing failed, so an older list is removed too; the next start would otherwise show it again.
  if (files.empty()) {
    ::unlink(path.c_str());
    return;
  }
  // The last import's folders are kept beside the files' own, for files that were listed with
  // neither.
  const auto last = tracker.GetLastImportContext();
  js::ordered_json j = {
      {"source", last.sourceDir}, {"target", last.targetDir}, {"event_id", last.eventID}, {"files", files}};
  if (!WriteSynced(path, j)) {
    logging::L().Error("failed to keep the list of photos a stop left unimported",
                       {{"path", path}, {"err", std::strerror(errno)}});
    return;
  }
  logging::L().Info("the stop left photos of an import unimported; they are listed as failed at the next start",
                    {{"stopped", stopped}, {"failed", files.size()}, {"path", path}});
}

void RestoreStoppedImports(services::ImportTracker& tracker, const std::string& path, const std::string& admitted) {
  auto text = files::ReadFile(path);
  if (!text) return;
  // Parsing without exceptions gives a discarded value for damaged text. The file is removed
  // before the result is looked at, so a damaged list is reported once and not at each start.
  auto j = js::json::parse(*text, nullptr, false);
  ::unlink(path.c_str());
  if (j.is_discarded() || !j.is_object() || !j.contains("files") || !j["files"].is_array()) {
    logging::L().Error("the list of photos a stop left unimported could not be read", {{"path", path}});
    return;
  }
  std::vector<models::ImportFileStatus> list;
  std::vector<std::pair<std::string, std::string>> reasons;
  for (const auto& f : j["files"]) {
    if (!f.is_object()) continue;
    // Written by an earlier release, a file has no folders of its own.
    list.push_back({f.value("name", ""), f.value("rel", ""), models::kFilePending, "", "", f.value("source", ""),
                    f.value("target", "")});
    // Grows in step with list, entries that are no objects being skipped before both, so index i
    // means the same file in each.
    reasons.emplace_back(f.value("reason", ""), f.value("detail", ""));
  }
  if (list.empty()) return;
  std::vector<std::string> keys;
  for (const auto& f : list) keys.push_back(services::ImportTracker::KeyOf(f.Target, f.RelPath));
  tracker.StartNewJobWithFiles(list, j.value("source", ""), j.value("target", ""), j.value("event_id", int64_t{0}));
  // The job starts with its files pending; each is then failed with its kept reason and counted,
  // which leaves the job with nothing to wait for.
  for (size_t i = 0; i < keys.size(); ++i) {
    tracker.FailFile(keys[i], reasons[i].first, reasons[i].second);
    tracker.IncrementProgress();
  }
  // A kill from here on keeps them listed too: they become the record's first upload.
  if (!admitted.empty()) {
    // Each file is written with its own target, since one stopped list can span several;
    // RestoreAdmittedUpload prefers it to the upload's.
    js::ordered_json recorded = js::ordered_json::array();
    for (const auto& f : tracker.GetFiles())
      recorded.push_back(
          {{"name", f.Name}, {"rel", f.RelPath}, {"target", f.Target}, {"reason", f.Reason}, {"detail", f.Detail}});
    js::ordered_json upload = {
        {"target", j.value("target", "")}, {"event_id", j.value("event_id", int64_t{0})}, {"files", recorded}};
    if (!WriteSynced(admitted, js::ordered_json{{"uploads", js::ordered_json::array({upload})}}))
      logging::L().Error("failed to record the photos a stop left unimported",
                         {{"path", admitted}, {"err", std::strerror(errno)}});
  }
  logging::L().Info("listed the photos the last stop left unimported as failed", {{"count", list.size()}});
}

std::string AdmittedUploadPath(const config::Paths& paths) {
  return paths::Join(paths.BaseDir, "admitted-upload.json");
}

namespace {

// Uploads admitted at once are recorded one after the other, and each finds
// the tracker's job and the record as the one before left them.
std::mutex& AdmitMu() {
  static auto* mu = new std::mutex;  // never destroyed: an upload may be admitted after the statics
  return *mu;
}

// The uploads of a record: each an object with "target", "event_id" and
// "files". An earlier release recorded one upload as the whole record.
js::json RecordedUploads(const js::json& j) {
  if (!j.is_object()) return js::json::array();
  if (j.contains("uploads") && j["uploads"].is_array()) return j["uploads"];
  // The old form is wrapped as a list of one. Anything unknown gives an empty list, which
  // AdmitUpload takes as no earlier uploads and RestoreAdmittedUpload as an unreadable record.
  if (j.contains("files") && j["files"].is_array()) return js::json::array({j});
  return js::json::array();
}

}  // namespace

// Puts an upload's files on the tracker's list and records them on disk, before their copies are
// dispatched. The result tells whether they joined a running job, not whether the record was
// written.
bool AdmitUpload(services::ImportTracker& tracker, const std::string& path, const std::string& target, int64_t eventID,
                 std::vector<models::ImportFileStatus> files) {
  for (auto& f : files) f.Target = target;
  // Built before files is moved into the tracker below.
  js::ordered_json list = js::ordered_json::array();
  for (const auto& f : files) list.push_back({{"name", f.Name}, {"rel", f.RelPath}});
  js::ordered_json upload = {{"target", target}, {"event_id", eventID}, {"files", list}};

  // Held from the join to the write, so the record matches the job. With one upload recorded, a
  // second that joins leaves two entries; one that starts a new job leaves just its own.
  std::lock_guard lock(AdmitMu());
  const bool joined = tracker.JoinOrStartListedJob(std::move(files), "", target, eventID);
  // A job of its own starts the record afresh; one joined adds to it, so a
  // kill lists every upload the job holds.
  js::ordered_json uploads = js::ordered_json::array();
  if (joined) {
    if (auto text = files::ReadFile(path)) {
      auto old = js::json::parse(*text, nullptr, false);
      if (!old.is_discarded())
        for (const auto& u : RecordedUploads(old)) uploads.push_back(js::ordered_json(u));
    }
  }
  uploads.push_back(std::move(upload));
  // The upload goes on without it; only a kill would then list nothing.
  if (!WriteSynced(path, js::ordered_json{{"uploads", uploads}}))
    logging::L().Error("failed to record the photos of an upload", {{"path", path}, {"err", std::strerror(errno)}});
  return joined;
}

// Takes the lock so that the removal cannot fall between another upload's reading of the record
// and its writing.
void ForgetAdmittedUpload(const std::string& path) {
  std::lock_guard lock(AdmitMu());
  ::unlink(path.c_str());
}

// The record goes only when the reset has left no files; while a job still holds some, a kill
// would need it. Under the lock no upload can be admitted between the check and the removal.
void ClearAdmittedResults(services::ImportTracker& tracker, const std::string& path) {
  std::lock_guard lock(AdmitMu());
  tracker.ResetIfDone();
  if (tracker.GetFiles().empty()) ::unlink(path.c_str());
}

// Finds what a killed program left undone by comparing the record with the gallery, as the record
// itself is not updated when a photo is finished. The files get no source, so those with a target
// are not retryable.
void RestoreAdmittedUpload(services::ImportTracker& tracker, const std::string& path, const std::string& images) {
  auto text = files::ReadFile(path);
  if (!text) return;
  ::unlink(path.c_str());
  // A stop's own list, with each photo's reason, says more.
  if (tracker.HasFileList()) return;
  auto j = js::json::parse(*text, nullptr, false);
  const js::json uploads = j.is_discarded() ? js::json::array() : RecordedUploads(j);
  if (uploads.empty()) {
    logging::L().Error("the record of an upload the program did not finish could not be read", {{"path", path}});
    return;
  }
  std::vector<models::ImportFileStatus> list;
  std::string lastTarget;
  int64_t lastEvent = 0;
  for (const auto& u : uploads) {
    if (!u.is_object() || !u.contains("files") || !u["files"].is_array()) continue;
    lastTarget = u.value("target", "");
    lastEvent = u.value("event_id", int64_t{0});
    for (const auto& f : u["files"]) {
      if (!f.is_object()) continue;
      const std::string rel = f.value("rel", "");
      // The file's own target wins; records made by AdmitUpload have none per file and use the
      // upload's.
      const std::string target = f.value("target", lastTarget);
      struct stat st {};
      // A photo is renamed into place when complete, so a name that exists is a finished one. An
      // empty rel would name the target folder itself and is dropped.
      if (rel.empty() || ::lstat(paths::Join(images, target, rel).c_str(), &st) == 0) continue;  // made
      // A photo listed as failed before the kill keeps its own reason.
      list.push_back(
          {f.value("name", ""), rel, models::kFilePending, f.value("reason", ""), f.value("detail", ""), "", target});
    }
  }
  if (list.empty()) return;
  // Copied before the reasons are cleared, and before list is moved away.
  std::vector<models::ImportFileStatus> why = list;
  for (auto& f : list) f.Reason = f.Detail = "";  // each is listed pending, then failed with its reason
  tracker.StartNewJobWithFiles(std::move(list), "", lastTarget, lastEvent);
  for (const auto& f : why) {
    tracker.FailFile(services::ImportTracker::KeyOf(f.Target, f.RelPath),
                     f.Reason.empty() ? services::kStoppedBeforeImport : f.Reason, f.Detail);
    tracker.IncrementProgress();
  }
  logging::L().Info("listed the photos of an upload the program did not finish as failed", {{"count", why.size()}});
}

}  // namespace brl::intake
