#include "intake/dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  std::optional<Error> failed;
  BRL_TRY(files::WalkTree(
      root,
      [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
        if (p == root) return files::WalkStep::Continue;
        const std::string name = paths::Base(p);
        if (name.starts_with('.')) return isDir ? files::WalkStep::SkipDir : files::WalkStep::Continue;
        if (isDir) return files::WalkStep::Continue;
        // A link is never imported, also one to a photo inside the folder.
        struct stat st {};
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

void failFile(const ImportEnv& env, const std::string& rel, const Error& why) {
  env.tracker->SetFileStatus(rel, models::kFileError, why.message());
  env.tracker->IncrementProgress();
}

// The destination of a photo, its folder made; none when the photo is
// already settled (its folder cannot be made, or a duplicate).
std::optional<std::string> destination(const ImportEnv& env, const std::string& target, const std::string& rel,
                                       std::string_view mkdirFailed) {
  const std::string dstDir = paths::Join(env.images, target, paths::Dir(rel));
  if (auto ok = paths::MkdirAll(dstDir, 0755); !ok) {
    logging::L().Error(mkdirFailed, {{"dir", dstDir}, {"err", ok.error()}});
    failFile(env, rel, ok.error());
    return std::nullopt;
  }
  const std::string dst = paths::Join(dstDir, paths::Base(rel));
  struct stat st {};
  if (::lstat(dst.c_str(), &st) == 0) {  // anything of that name
    env.tracker->SetFileStatus(rel, models::kFileDuplicate);
    env.tracker->IncrementProgress();
    return std::nullopt;
  }
  return dst;
}

void queue(const ImportEnv& env, std::string src, std::string dst, int64_t eventID, const std::string& rel,
           bool tempSrc) {
  env.tracker->SetFileStatus(rel, models::kFileProcessing);
  services::ImageProcessJob job;
  job.SrcPath = std::move(src);
  job.DstPath = std::move(dst);
  job.Tracker = env.tracker;
  job.EventID = eventID;
  job.SessionName = services::sessionNameFromRelPath(paths::Dir(rel));
  job.ImportRepo = env.repo;
  job.FileKey = rel;
  job.IsTempSrc = tempSrc;  // the worker deletes a temporary source
  services::QueueImageJob(std::move(job));
}

void copyBrowserFile(const ImportEnv& env, const std::string& dst, int64_t eventID, const http::FileHeader& part,
                     const std::string& rel);

}  // namespace

Result<std::vector<FoundImage>> findPhotos(const std::string& chosen) {
  std::vector<FoundImage> found;
  if (auto ok = walk(chosen, found); !ok) {
    logging::L().Error("native import walk failed", {{"dir", chosen}, {"err", ok.error()}});
    return Fail(ok.error());
  }
  if (found.empty()) logging::L().Info("native import found no photo", {{"dir", chosen}});
  return found;
}

void importFolderNative(const ImportEnv& env, const std::string& chosen, const std::vector<FoundImage>& found,
                        const std::string& target, int64_t eventID) {
  if (found.empty()) return;
  std::vector<models::ImportFileStatus> list;
  list.reserve(found.size());
  for (const auto& f : found) list.push_back({paths::Base(f.relPath), f.relPath, models::kFilePending});
  env.tracker->StartNewJobWithFiles(std::move(list), chosen, target, eventID);
  for (const auto& f : found) {
    if (ImportsStopping()) {
      logging::L().Info("folder import ended by the program's stop", {{"dir", chosen}});
      return;
    }
    if (!dispatchImportFile(env, chosen, target, eventID, f.relPath)) return endedByClose(eventID);
  }
}

bool dispatchImportFile(const ImportEnv& env, const std::string& srcDir, const std::string& target, int64_t eventID,
                        const std::string& rel) {
  return services::AdmitImport(eventID, [&] {
    auto dst = destination(env, target, rel, "native import mkdir failed");
    if (dst) queue(env, paths::Join(srcDir, rel), *dst, eventID, rel, false);
  });
}

bool dispatchBrowserFile(const ImportEnv& env, const std::string& target, int64_t eventID, const http::FileHeader& part,
                         const std::string& rel) {
  // Only the folder is made under the admission: a close waits for no copy.
  // The push after the copy is refused, the copy removed, once the event has ended.
  std::optional<std::string> dst;
  if (!services::AdmitImport(eventID, [&] { dst = destination(env, target, rel, "browser import mkdir failed"); }))
    return false;
  if (dst) copyBrowserFile(env, *dst, eventID, part, rel);
  return true;
}

void endedByClose(int64_t eventID) { logging::L().Info("import ended: its event was closed", {{"event_id", eventID}}); }

namespace {

void copyBrowserFile(const ImportEnv& env, const std::string& dst, int64_t eventID, const http::FileHeader& part,
                     const std::string& rel) {
  auto in = part.Open();
  if (!in) {
    logging::L().Error("browser import open failed", {{"file", rel}, {"err", in.error()}});
    failFile(env, rel, in.error());
    return;
  }
  const std::string ext = paths::Ext(rel);
  std::string tmp = paths::Join(env.tempDir, "brl-upload-XXXXXX" + ext);
  int fd = ::mkostemps(tmp.data(), static_cast<int>(ext.size()), O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && paths::MkdirAll(env.tempDir, 0700)) {
    // The program's own upload folder, made at start, is made again when it went.
    tmp = paths::Join(env.tempDir, "brl-upload-XXXXXX" + ext);
    fd = ::mkostemps(tmp.data(), static_cast<int>(ext.size()), O_CLOEXEC);
  }
  if (fd < 0) {
    Error err(fmt::format("{}: {}", tmp, std::strerror(errno)), ErrKind::IO);
    logging::L().Error("browser import temp file create failed", {{"file", rel}, {"err", err}});
    failFile(env, rel, err);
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
    for (size_t off = 0; off < *n;) {
      ssize_t w = ::write(fd, buf + off, *n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        copied = Fail(fmt::format("write {}: {}", tmp, std::strerror(errno)), ErrKind::IO);
        break;
      }
      off += static_cast<size_t>(w);
    }
    if (!copied) break;
  }
  if (::close(fd) != 0 && copied) copied = Fail(fmt::format("close {}: {}", tmp, std::strerror(errno)), ErrKind::IO);
  in->reset();  // the uploaded part is closed in every case
  if (!copied) {
    ::unlink(tmp.c_str());
    logging::L().Error("browser import temp file write failed", {{"file", rel}, {"err", copied.error()}});
    failFile(env, rel, copied.error());
    return;
  }
  queue(env, tmp, dst, eventID, rel, true);
}

}  // namespace

void retryFailedFiles(const ImportEnv& env, const std::string& srcDir, const std::string& target, int64_t eventID) {
  for (const auto& f : env.tracker->GetFiles()) {
    if (ImportsStopping()) return;
    if (f.Status == models::kFileError && !dispatchImportFile(env, srcDir, target, eventID, f.RelPath))
      return endedByClose(eventID);
  }
}

namespace {

struct ImportThreads {
  struct Running {
    std::thread thread;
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

void BeginStoppingImports() { Threads().stopping.store(true); }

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
  auto text = js::Dump(j);
  return text && files::WriteWhole(path, *text, {.tempPath = path + ".writing", .overTemp = true});
}

}  // namespace

void KeepStoppedImports(services::ImportTracker& tracker, const std::string& path) {
  if (!tracker.HasFileList()) return;
  int stopped = 0;
  for (const auto& f : tracker.GetFiles()) {
    if (f.Status != models::kFilePending && f.Status != models::kFileProcessing) continue;
    tracker.FailFile(f.RelPath, services::kStoppedBeforeImport);
    tracker.IncrementProgress();
    ++stopped;
  }
  js::ordered_json files = js::ordered_json::array();
  for (const auto& f : tracker.GetFiles()) {
    if (f.Status != models::kFileError) continue;
    files.push_back({{"name", f.Name}, {"rel", f.RelPath}, {"reason", f.Reason}, {"detail", f.Detail}});
  }
  if (files.empty()) {
    ::unlink(path.c_str());
    return;
  }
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

void RestoreStoppedImports(services::ImportTracker& tracker, const std::string& path) {
  auto text = files::ReadFile(path);
  if (!text) return;
  auto j = js::json::parse(*text, nullptr, false);
  ::unlink(path.c_str());
  if (j.is_discarded() || !j.is_object() || !j.contains("files") || !j["files"].is_array()) {
    logging::L().Error("the list of photos a stop left unimported could not be read", {{"path", path}});
    return;
  }
  std::vector<models::ImportFileStatus> list;
  for (const auto& f : j["files"]) {
    if (!f.is_object()) continue;
    list.push_back({f.value("name", ""), f.value("rel", ""), models::kFilePending, "", ""});
  }
  if (list.empty()) return;
  tracker.StartNewJobWithFiles(list, j.value("source", ""), j.value("target", ""), j.value("event_id", int64_t{0}));
  for (const auto& f : j["files"]) {
    if (!f.is_object()) continue;
    tracker.FailFile(f.value("rel", ""), f.value("reason", ""), f.value("detail", ""));
    tracker.IncrementProgress();
  }
  logging::L().Info("listed the photos the last stop left unimported as failed", {{"count", list.size()}});
}

std::string AdmittedUploadPath(const config::Paths& paths) {
  return paths::Join(paths.BaseDir, "admitted-upload.json");
}

void KeepAdmittedUpload(const std::string& path, const std::string& target, int64_t eventID,
                        const std::vector<models::ImportFileStatus>& files) {
  js::ordered_json list = js::ordered_json::array();
  for (const auto& f : files) list.push_back({{"name", f.Name}, {"rel", f.RelPath}});
  js::ordered_json j = {{"target", target}, {"event_id", eventID}, {"files", list}};
  // The upload goes on without it; only a kill would then list nothing.
  if (!WriteSynced(path, j))
    logging::L().Error("failed to record the photos of an upload", {{"path", path}, {"err", std::strerror(errno)}});
}

void ForgetAdmittedUpload(const std::string& path) { ::unlink(path.c_str()); }

void RestoreAdmittedUpload(services::ImportTracker& tracker, const std::string& path, const std::string& images) {
  auto text = files::ReadFile(path);
  if (!text) return;
  ::unlink(path.c_str());
  // A stop's own list, with each photo's reason, says more.
  if (tracker.HasFileList()) return;
  auto j = js::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("files") || !j["files"].is_array()) {
    logging::L().Error("the record of an upload the program did not finish could not be read", {{"path", path}});
    return;
  }
  const std::string target = j.value("target", "");
  std::vector<models::ImportFileStatus> list;
  for (const auto& f : j["files"]) {
    if (!f.is_object()) continue;
    const std::string rel = f.value("rel", "");
    struct stat st {};
    if (rel.empty() || ::lstat(paths::Join(images, target, rel).c_str(), &st) == 0) continue;  // made
    list.push_back({f.value("name", ""), rel, models::kFilePending, "", ""});
  }
  if (list.empty()) return;
  tracker.StartNewJobWithFiles(list, "", target, j.value("event_id", int64_t{0}));
  for (const auto& f : list) {
    tracker.FailFile(f.RelPath, services::kStoppedBeforeImport);
    tracker.IncrementProgress();
  }
  logging::L().Info("listed the photos of an upload the program did not finish as failed", {{"count", list.size()}});
}

}  // namespace brl::intake
