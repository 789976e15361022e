#include "intake/dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "common/paths.h"
#include "config/paths.h"
#include "logging/log.h"
#include "models/status.h"
#include "services/image_pool.h"
#include "services/import_names.h"

namespace brl::intake {

namespace {

struct FoundImage {
  std::string srcPath;
  std::string relPath;
};

// Photos below root in name order; dot folders and files and links are skipped.
Status walk(const std::string& root, const std::string& rel, std::vector<FoundImage>& out) {
  BRL_ASSIGN_OR_RETURN(auto names, services::SortedNames(rel.empty() ? root : paths::Join(root, rel)));
  for (const auto& name : names) {
    if (name.starts_with('.')) continue;
    const std::string childRel = rel.empty() ? name : rel + "/" + name;
    const std::string child = paths::Join(root, childRel);
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0)
      return Fail(fmt::format("lstat {}: {}", child, std::strerror(errno)), ErrKind::IO);
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      BRL_TRY(walk(root, childRel, out));
    } else if (services::HasImageExtension(name)) {
      out.push_back({child, childRel});
    }
  }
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

void importFolderNative(const ImportEnv& env, const std::string& chosen, const std::string& target, int64_t eventID) {
  std::vector<FoundImage> found;
  if (auto ok = walk(chosen, "", found); !ok) {
    logging::L().Error("native import walk failed", {{"dir", chosen}, {"err", ok.error()}});
    return;
  }
  if (found.empty()) return;
  std::vector<models::ImportFileStatus> list;
  list.reserve(found.size());
  for (const auto& f : found) list.push_back({paths::Base(f.relPath), f.relPath, models::kFilePending});
  env.tracker->StartNewJobWithFiles(std::move(list), chosen, target, eventID);
  for (const auto& f : found)
    if (!dispatchImportFile(env, chosen, target, eventID, f.relPath)) return endedByClose(eventID);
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
  for (const auto& f : env.tracker->GetFiles())
    if (f.Status == models::kFileError && !dispatchImportFile(env, srcDir, target, eventID, f.RelPath))
      return endedByClose(eventID);
}

}  // namespace brl::intake
