/*
 * Serves the import pages and starts the import jobs. Handlers that take a path resolve it with
 * inside, answer 403 when it leads outside the imported-images folder, and pass on the relative
 * form from relOf. Browsing, creating and deleting finish within the request. The folder dialog
 * import, the browser upload and the retry only check and gather in the request, then go on in an
 * import thread that captures what it needs by value. ImportRoutes builds the one Env the handlers
 * share, and the tracker in it carries job state between requests and threads.
 */
#include "intake/routes.h"

#include <sys/stat.h>

#include <filesystem>

#include "common/paths.h"
#include "common/uri_escape.h"
#include "config/paths.h"
#include "http/router.h"
#include "http/values.h"
#include "intake/dispatch.h"
#include "intake/folder_utils.h"
#include "intake/pages.h"
#include "logging/log.h"
#include "repo/registry.h"
#include "server/bind.h"
#include "server/render.h"
#include "server/window.h"
#include "services/import_names.h"
#include "services/monitor_service.h"
#include "templates/components/modals.h"
#include "templates/layout.h"

namespace brl::intake {

namespace {

constexpr const char* kTitle = "Import Photos";
// RetryFailed gives its refusals with status 200 and a notice, testing in this order: an active
// event, a failed file, then whether the failures belong to that event.
constexpr std::string_view kNoEventToRetry = "Nothing to retry: there is no active event.";
constexpr std::string_view kNoPhotoInFolder =
    "The chosen folder holds no photos (JPEG, PNG or WebP files), so nothing was imported.";
constexpr std::string_view kNothingFailed = "Nothing to retry: no photo of the active event failed.";
constexpr std::string_view kOtherEvent =
    "Nothing to retry: the failed photos belong to an event that is no longer active.";

// Filled once by ImportRoutes and read-only for the handlers. The import member is copied into
// each thread that outlives its request, so those threads never refer to Env itself.
struct Env {
  std::shared_ptr<const server::Templates> t;
  server::Deps d;
  ImportOptions opt;
  ImportEnv import;
  std::string admitted;  // the record of the admitted upload
};

void denied(http::ResponseWriter& w) { http::Error(w, "Access denied", 403); }

// The folder or file rel names below the imported-images folder (a rooted
// rel too), held inside by text and by the real path of its deepest existing
// part. None for a path outside (or one holding a NUL byte).
std::optional<std::string> inside(const std::string& images, std::string_view rel) {
  // allowMissing lets CreateFolder name a folder not made yet and UploadBatch check files before
  // they are written. A result therefore does not mean that the path exists, which is why Library
  // asks isDir as well.
  auto below = paths::ResolveBelow(images, rel, {.rooted = true, .allowMissing = true});
  if (!below) return std::nullopt;
  return below->path;
}

// The path shown and sent back for a folder inside: relative, "." for the top.
std::string relOf(const std::string& images, const std::string& abs) {
  return paths::RelInside(images, abs).value_or(".");
}

// Returns 0 both when the lookup fails and when no event is active. RetryFailed stops on 0, while
// the two imports pass it on to their jobs.
int64_t activeEventID(const server::Deps& d) {
  auto ev = d.Registry->Events->GetActive();
  return ev && *ev ? (*ev)->ID : 0;
}

// stat follows links, so a link to a folder counts as one. A path that is missing or cannot be
// read gives false.
bool isDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Handlers call this last, after Notify or HX-Redirect has been set on the response.
void ok(http::ResponseWriter& w) { w.WriteHeader(200); }

void Library(const Env& env, http::ResponseWriter& w, http::Request& req) {
  const std::string& images = env.import.images;
  std::string q = req.QueryValue("path");
  auto dir = inside(images, q.empty() ? "." : q);
  if (!dir) return denied(w);
  if (!isDir(*dir)) {
    (void)paths::MkdirAll(images, 0755);
    // A folder that is gone, say deleted in another tab, shows the top level instead of an error.
    // The top is created first if need be, and a failure there is ignored because the listings
    // below fall back to empty.
    dir = images;
  }
  // Taken after the fallback, so the page shows "." and not the missing folder.
  const std::string current = relOf(images, *dir);
  auto folders = GetImmediateFolders(*dir);
  auto files = GetImmediateFiles(*dir);
  env.t->RenderTempl(w, req,
                     tpl::AdminLayout(kTitle, ImportPhotosPage(current, folders.value_or(std::vector<std::string>{}),
                                                               files.value_or(std::vector<std::string>{}))));
}

// Only the path is checked, not whether the folder exists. The window mark on the request decides
// between the desktop dialog and the browser's folder upload.
void UploadForm(const Env& env, http::ResponseWriter& w, http::Request& req) {
  std::string q = req.QueryValue("path");
  auto dir = inside(env.import.images, q.empty() ? "." : q);
  if (!dir) return denied(w);
  // A finished job is cleared, unless it has failed files: this is where they are retried.
  env.import.tracker->ResetIfDoneWithoutFailures();
  env.t->RenderTempl(w, req,
                     tpl::AdminLayout(kTitle, ImportUploadPage(relOf(env.import.images, *dir), isLocalRequest(req))));
}

void CreateFolder(const Env& env, http::ResponseWriter& w, http::Request& req) {
  (void)req.ParseForm();
  const std::string name = req.FormValue("folder_name");
  if (name.empty()) return http::Error(w, "Folder name is required", 400);
  std::string current = req.FormValue("current_path");
  if (current.empty()) current = ".";
  if (current.find('\0') != std::string::npos) return denied(w);
  // Folder and name are judged together by where they lead: name "../x" at the top level leaves
  // the imported-images folder and is refused, though "." alone would pass.
  auto dir = inside(env.import.images, paths::Join(current, name));
  if (!dir || name.find('\0') != std::string::npos) return denied(w);
  if (auto made = paths::MkdirAll(*dir, 0755); !made) return http::Error(w, "Failed to create folder", 500);
  logging::L().Info("created new import folder", {{"path", *dir}});
  // Returns to the folder the operator was in, not the new one. Escaping keeps a name with "&"
  // from being split into a second query parameter.
  w.Header().Set("HX-Redirect", "/imports?path=" + uri::QueryValueEscape(current));
  ok(w);
}

// Only shows the question. The path is not resolved here because DeleteItem does its own check
// when the answer is posted.
void DeleteConfirm(const Env& env, http::ResponseWriter& w, http::Request& req) {
  const std::string path = req.QueryValue("path");
  const std::string current = req.QueryValue("current_path");
  if (path.empty()) return http::Error(w, "Path is required", 400);
  if (path.find('\0') != std::string::npos || current.find('\0') != std::string::npos) return denied(w);
  env.t->RenderTempl(w, req, tpl::components::DeleteImportModal(path, current));
}

void DeleteItem(const Env& env, http::ResponseWriter& w, http::Request& req) {
  (void)req.ParseForm();
  const std::string path = req.FormValue("path");
  const std::string current = req.FormValue("current_path");
  const std::string& images = env.import.images;
  logging::L().Info("import deletion attempt", {{"item", path}, {"current_dir", current}});
  if (path.empty()) return http::Error(w, "Path is required", 400);
  // The item itself may be a link (removed as a link); the folder holding it must really lie inside.
  auto below = paths::ResolveBelow(images, path,
                                   {.rooted = true, .allowRoot = false, .allowMissing = true, .followLast = false});
  // On a refusal the joined path serves the log lines alone: the return below comes before
  // remove_all. allowRoot is false so that "." cannot delete the whole imported-images folder.
  const std::string target = below ? below->path : paths::Join(images, path);
  logging::L().Info("import deletion path check", {{"base_dir", images}, {"target_path", target}});
  if (!below || current.find('\0') != std::string::npos) {
    logging::L().Error("import deletion safety check failed", {{"target_path", target}, {"base_dir", images}});
    return denied(w);
  }
  std::error_code ec;
  // Removes a folder with all it holds, and a link without touching what it points to. A path
  // already gone is no error, so a repeated delete redirects like the first.
  std::filesystem::remove_all(target, ec);
  if (ec) {
    logging::L().Error("import deletion failed", {{"path", target}, {"err", ec.message()}});
    return http::Error(w, "Deletion failed", 500);
  }
  w.Header().Set("HX-Redirect",
                 current.empty() || current == "." ? "/imports" : "/imports?path=" + uri::QueryValueEscape(current));
  ok(w);
}

void ImportNative(const Env& env, http::ResponseWriter& w, http::Request& req) {
  (void)req.ParseForm();
  std::string q = req.FormValue("path");
  auto dir = inside(env.import.images, q.empty() ? "." : q);
  if (!dir) return denied(w);
  server::WindowCtx ctx = server::GetWindowCtx(req);
  if (!ctx) return http::Error(w, "Window context is missing: the folder dialog opens only in the desktop window", 500);
  // The request stays open until the dialog returns, and an empty choice means it was cancelled.
  auto dialog = ctx->FolderDialog("Select Folder to Import");
  if (!dialog) {
    logging::L().Error("native import folder dialog failed", {{"err", dialog.error().message()}});
    server::Notify(w, false, "The folder dialog could not be opened: " + dialog.error().message() + ".");
    return http::Error(w, "Failed to open folder dialog", 500);
  }
  const std::string chosen = std::move(*dialog);
  if (chosen.empty()) return ok(w);  // cancelled
  // Walked before the answer, so a folder that gives nothing to import says so.
  auto found = findPhotos(chosen);
  if (!found) {
    server::Notify(w, false,
                   "The chosen folder could not be read, so nothing was imported: " + found.error().message() + ".");
    return ok(w);
  }
  if (found->empty()) {
    server::Notify(w, false, kNoPhotoInFolder);
    return ok(w);
  }
  // Read once before the thread starts, so the job keeps this event even if another becomes active
  // while it runs.
  const int64_t event = activeEventID(env.d);
  StartImportThread([imp = env.import, chosen, found = std::move(*found), target = relOf(env.import.images, *dir),
                     event] { importFolderNative(imp, chosen, found, target, event); });
  ok(w);
}

void UploadBatch(const Env& env, http::ResponseWriter& w, http::Request& req) {
  if (auto parsed = req.ParseMultipartForm(env.opt.uploadMemory); !parsed)
    return http::Error(w, "Failed to parse form: " + parsed.error().message(), 400);
  // Shared with the import thread, which needs the parts after this request has ended.
  std::shared_ptr<http::MultipartForm> form = req.Multipart();
  const std::string& images = env.import.images;
  // The first value of a form field. An absent field and an empty one both give an empty string,
  // which for "path" means the top level.
  auto first = [&](std::string_view key) -> std::string {
    auto it = form->value.find(key);
    return it == form->value.end() || it->second.empty() ? std::string() : it->second.front();
  };
  const std::string q = first("path");
  auto dir = inside(images, q.empty() ? "." : q);
  if (!dir) {
    // Each way out that starts no thread must remove the form's temporary files itself.
    form->RemoveAll();
    return denied(w);
  }
  const std::string target = relOf(images, *dir);

  struct Kept {
    http::FileHeader part;
    std::string rel;
  };
  std::vector<Kept> kept;
  // These give the references below something to bind to when the form lacks the field, without
  // copying the lists when it has it.
  static const std::vector<http::FileHeader> kNoFiles;
  static const std::vector<std::string> kNoValues;
  auto fit = form->file.find("file");
  auto rit = form->value.find("relative_path");
  const auto& parts = fit == form->file.end() ? kNoFiles : fit->second;
  const auto& rels = rit == form->value.end() ? kNoValues : rit->second;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Files and paths are paired by position. With files a.jpg and b.jpg and the single path
    // "x/a.jpg", the first becomes "x/a.jpg" and the second keeps its own filename.
    std::string rel = i < rels.size() && !rels[i].empty() ? rels[i] : parts[i].filename;
    if (!isImageFile(rel)) continue;
    // One photo leading outside refuses the whole upload. Nothing has been recorded or copied yet,
    // so there is nothing to undo.
    if (!inside(images, paths::Join(target, rel))) {
      form->RemoveAll();
      return denied(w);
    }
    kept.push_back({parts[i], std::move(rel)});
  }
  if (kept.empty()) {
    form->RemoveAll();
    return ok(w);
  }
  const int64_t event = activeEventID(env.d);
  std::vector<models::ImportFileStatus> list;
  // Built before kept is moved into the thread. For "x/a.jpg" the entry is named "a.jpg" and keeps
  // "x/a.jpg" as its relative path.
  for (const auto& k : kept) list.push_back({paths::Base(k.rel), k.rel, models::kFilePending});
  // Recorded before it is answered: after a kill the next start lists the photos not made.
  AdmitUpload(*env.import.tracker, env.admitted, target, event, std::move(list));
  // The thread holds the form until its last part is copied: spilled parts
  // outlive the answer and go with it.
  StartImportThread([imp = env.import, form, kept = std::move(kept), target, event]() mutable {
    size_t made = 0;
    for (const auto& k : kept) {
      // A stop ends the upload here: what is left is listed as failed when the stop ends.
      if (ImportsStopping()) {
        logging::L().Info("upload ended by the program's stop",
                          {{"event_id", event}, {"queued", made}, {"not_imported", kept.size() - made}});
        break;
      }
      // A false result ends the loop, as the remaining photos belong to the same event.
      if (!dispatchBrowserFile(imp, target, event, k.part, k.rel)) {
        endedByClose(event);
        break;
      }
      ++made;
    }
    // Both breaks lead here too, so the temporary files go however the loop ended. The kept parts
    // are dropped before the files behind them.
    kept.clear();
    form->RemoveAll();
  });
  ok(w);
}

// A retry that finds nothing of the active event to try again says why.
void nothingToRetry(http::ResponseWriter& w, std::string_view why) {
  server::Notify(w, false, why);
  ok(w);
}

void RetryFailed(const Env& env, http::ResponseWriter& w, http::Request&) {
  const int64_t active = activeEventID(env.d);
  if (active == 0) return nothingToRetry(w, kNoEventToRetry);
  bool failed = false;
  for (const auto& f : env.import.tracker->GetFiles()) failed |= f.Status == models::kFileError;
  if (!failed) return nothingToRetry(w, kNothingFailed);
  // The failed files of a job without a list are the folder monitor's.
  if (!env.import.tracker->HasFileList()) {
    // Failures left from event 3 are not retried while event 5 is active. Without a monitor there
    // is nobody to retry them.
    if (!env.d.Monitor || env.d.Monitor->LastEventID() != active) return nothingToRetry(w, kOtherEvent);
    StartImportThread([m = env.d.Monitor, active] { m->RetryFailed(active); });
    return ok(w);
  }
  auto last = env.import.tracker->GetLastImportContext();
  if (last.eventID != active) return nothingToRetry(w, kOtherEvent);
  // An upload's failed photos, which it kept no copy of, are left to be uploaded again.
  bool retryable = false;
  for (const auto& f : env.import.tracker->GetFiles()) retryable |= Retryable(f, last.sourceDir);
  if (!retryable) return nothingToRetry(w, kUploadRetryNotice);
  // Folders and event come from the recorded job, since the retry request carries none. The
  // context is copied, so a later job cannot change it under the thread.
  StartImportThread([imp = env.import, last] { retryFailedFiles(imp, last.sourceDir, last.targetDir, last.eventID); });
  ok(w);
}

void ClearResults(const Env& env, http::ResponseWriter& w, http::Request&) {
  ClearAdmittedResults(*env.import.tracker, env.admitted);
  ok(w);
}

}  // namespace

bool isLocalRequest(const http::Request& r) { return r.window_mark; }

// Only the last path part is tested, so "album.jpg/notes.txt" is judged as "notes.txt" and is no
// photo.
bool isImageFile(std::string_view name) { return services::HasImageExtension(paths::Base(name)); }

http::Handler ImportRoutes(std::shared_ptr<const server::Templates> t, server::Deps d, ImportOptions opt) {
  auto env = std::make_shared<Env>();
  env->t = std::move(t);
  env->d = d;
  env->opt = opt;
  std::error_code ec;
  // Made absolute and cleaned once, so path checks and jobs share one base that does not depend on
  // the working directory later.
  env->import.images = paths::Clean(std::filesystem::absolute(d.Paths->OneClickUpload, ec).string());
  env->import.tempDir = d.Paths->UploadTemp;
  env->import.tracker = d.Tracker;
  env->import.repo = d.Registry->ImportEvents;
  env->admitted = AdmittedUploadPath(*d.Paths);

  auto on = server::Bind(env);
  http::Router r;
  // Paths here are relative to the group: "/" answers "/imports", and "/upload-batch" answers the
  // page script's post to "/imports/upload-batch".
  r.Get("/", on(Library));
  r.Get("/upload-form", on(UploadForm));
  r.Post("/create", on(CreateFolder));
  r.Get("/delete-confirm", on(DeleteConfirm));
  r.Post("/delete-item", on(DeleteItem));
  r.Post("/import-native", on(ImportNative));
  r.Post("/upload-batch", on(UploadBatch));
  r.Post("/retry-failed", on(RetryFailed));
  r.Post("/clear-results", on(ClearResults));
  return r.AsHandler();
}

}  // namespace brl::intake
