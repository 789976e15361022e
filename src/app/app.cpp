#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "admin/settings_files.h"
#include "app/fetch.h"
#include "app/listener.h"
#include "app/routes.h"
#include "app/self_update.h"
#include "app/startup_lines.h"
#include "app/version_check.h"
#include "assets/assets.h"
#include "common/crash_point.h"
#include "common/paths.h"
#include "common/temp_places.h"
#include "db/lifecycle.h"
#include "imaging/encode.h"
#include "intake/dispatch.h"
#include "intake/leftovers.h"
#include "logging/fold.h"
#include "logging/log.h"
#include "repo/registry.h"
#include "repo/settings_repo.h"
#include "server/broadcast.h"
#include "server/lan_address.h"
#include "server/reachability.h"
#include "server/router.h"
#include "server/status_stream.h"
#include "services/fulfilment.h"
#include "services/image_pool.h"
#include "services/import_stats.h"
#include "services/import_tracker.h"
#include "services/imported_images.h"
#include "services/monitor_service.h"
#include "services/update_status.h"
#include "templates/layout.h"

namespace brl::app {

// What NewApp installs; held so the App is what keeps them.
struct App::Shared {
  // main opens the log before the App exists (the App logs while it is
  // built); the App holds it from then on, and hands it to Deps.
  std::shared_ptr<logging::Logger> logger = logging::Current();
  std::shared_ptr<services::UpdateStatusStore> updateStatus = std::make_shared<services::UpdateStatusStore>();
  std::shared_ptr<tpl::PageSourcesStore> pageSources = std::make_shared<tpl::PageSourcesStore>();
  std::shared_ptr<server::BroadcastRegistry> broadcast = std::make_shared<server::BroadcastRegistry>();
  std::shared_ptr<services::ImportStats> importStats = std::make_shared<services::ImportStats>();
  std::shared_ptr<imaging::ScratchPool> scratch = imaging::NewScratchPool();
  std::shared_ptr<server::StreamPump> pump = server::NewStreamPump();
  // Removes the galleries of closed events; joined at shutdown.
  std::shared_ptr<services::AsideRemover> asideRemover = std::make_shared<services::AsideRemover>();
  // Made once the import counts are installed: its workers count into them.
  std::shared_ptr<services::ImageProcessorWorkerPool> imagePool;

  void Install() {
    services::InstallUpdateStatusStore(updateStatus);
    tpl::InstallPageSourcesStore(pageSources);
    server::InstallBroadcastRegistry(broadcast);
    services::ImportStats::Install(importStats);
    imaging::InstallScratchPool(scratch);
    server::InstallStreamPump(pump);
    services::InstallAsideRemover(asideRemover);
    imagePool = std::make_shared<services::ImageProcessorWorkerPool>(services::DefaultWorkerCount(),
                                                                     services::ImageProcessorWorkerPool::Options{});
    services::InstallImageProcessorPool(imagePool);
  }
};

namespace {

// Where a stop keeps the list of photos it kept from being imported.
std::string StoppedImportsPath(const config::Paths& p) { return paths::Join(p.BaseDir, "stopped-imports.json"); }

// Connects the desktop pages to the process-wide update status and notice.
void InstallPageSources() {
  tpl::PageSources src;
  src.AppVersion = std::string(config::AppVersion);
  src.CurrentUpdateStatus = [] {
    auto s = services::CurrentUpdateStatus();
    return tpl::UpdateBannerState{s.Available, s.LatestVersion};
  };
  src.ConsumePendingUpdateNotice = []() -> std::optional<tpl::UpdateNotice> {
    auto n = services::ConsumePendingUpdateNotice();
    if (!n.Present) return std::nullopt;
    return tpl::UpdateNotice{n.FromVersion, n.ToVersion, tpl::components::ChangelogViewsOf(n.Entries)};
  };
  tpl::SetPageSources(std::move(src));
}

}  // namespace

int PreferredPort(const db::DB& db) {
  if (db) {
    auto s = repo::SettingsRepo(db).Get();  // a failed read or a missing row gives the default port
    if (s && s->ServerPort >= 1) return static_cast<int>(s->ServerPort);
  }
  return models::kDefaultPort;
}

Result<std::shared_ptr<http::FileSystem>> StaticFiles() {
  auto fs = std::make_shared<http::MemFS>();
  for (const auto& f : assets::All()) {
    fs->Add(
        std::string(f.name), std::string(f.data),
        f.modTime > 0 ? std::optional<http::FileTime>(http::FileTime(std::chrono::seconds(f.modTime))) : std::nullopt);
  }
  return std::shared_ptr<http::FileSystem>(fs);
}

namespace {

// The database, opened or replaced as its start-up says; a test's crash steps
// wired in.
Result<db::DB> OpenDatabase(const config::Installation& in, const config::Paths& paths) {
  db::InitOptions dbOpt;
  if (!in.AdminPassword.empty()) dbOpt.migrate.adminPassword = in.AdminPassword;
  dbOpt.afterBackupWritten = [] { crash::At("backup-written"); };
  dbOpt.atRestoreStep = [](std::string_view step) { crash::AtNamed(step); };
  // A damaged database no backup could replace is the operator's to act on:
  // said in plain words where the program was started from, too.
  dbOpt.tell = [](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  };
  BRL_ASSIGN_OR_RETURN(auto opened, db::Init(paths, dbOpt));  // logged by the database start-up
  // The tray's disk-full notice follows the database: every open status
  // stream sends fresh figures when a write fails for want of space or succeeds again.
  opened->OnDiskFullChange([](bool) { server::StatusPoke(); });
  return opened;
}

// What a crash or a stop left half done, finished before anything reads the
// gallery or writes a temporary file.
void FinishInterruptedWork(const config::Paths& paths, const db::DB& db, const repo::Registry& registry,
                           services::AsideRemover& remover, logging::Logger& log) {
  // A close that was cut short: its folder goes back unless the close committed.
  remover.SetHook([] { crash::At("close-deleting"); });
  services::RecoverAsideFolders(
      paths.OneClickUpload,
      [&](int64_t id) -> Result<bool> {
        auto ev = registry.Events->GetByID(id);
        if (!ev && IsNotFound(ev.error())) return false;  // the event was deleted
        if (!ev) return Fail(ev.error());
        return ev->IsActive;
      },
      remover);
  intake::RemoveLeftoverTempFiles(paths.OneClickUpload, db, paths.BaseDir);  // before anything writes there
  // From here on each folder a temporary file is made in is recorded first,
  // so the next start looks for leftovers there only.
  files::RecordTempPlacesIn(paths::Join(paths.BaseDir, files::kTempPlacesFile), [](const Error& err) {
    logging::L().Error("failed to record a temporary file's folder: the next start looks through every folder",
                       {{"err", err}});
  });
  admin::RemoveSettingsUploadLeftovers(paths.CustomImages);
  intake::RemoveUploadLeftovers(paths.UploadTemp);
  // A kill loses the counts not yet written: the gallery's copies say what was made.
  if (auto ev = registry.Events->GetActive(); ev && *ev) {
    if (auto rc = services::ReconcileImportCounts(*registry.ImportEvents, (*ev)->ID, paths.OneClickUpload); !rc)
      log.Error("failed to reconcile import counts with the gallery", {{"err", rc.error()}});
  }
}

// Reachability probe and version check; with no resolver or version service
// configured nothing leaves the machine.
void CheckOutside(const config::Installation& in, logging::Logger& log) {
  const bool reachable = server::CheckInternetConnection(in.ProbeAddress);
  log.Info("internet connection", {{"connected", reachable}});
  services::UpdateStatus st = CheckVersionAtStart(reachable, InstalledVersionService(in));
  log.Info("latest version", {{"latestVersion", st.LatestVersion}});
  services::SetCurrentUpdateStatus(st.Available, st.LatestVersion, st.DownloadURL, st.InstallerURL);
}

// The import tracker with what a kill or a stop left of the imports.
std::shared_ptr<services::ImportTracker> RestoreImports(const config::Paths& paths) {
  auto tracker = std::make_shared<services::ImportTracker>(server::BroadcastSystemStatus);
  // A kill's record is read first: a stop's list, restored after it, is recorded anew.
  intake::RestoreAdmittedUpload(*tracker, intake::AdmittedUploadPath(paths), paths.OneClickUpload);
  intake::RestoreStoppedImports(*tracker, StoppedImportsPath(paths), intake::AdmittedUploadPath(paths));
  return tracker;
}

// The handler is built after the listener is bound; requests wait for it.
using HandlerSlot = std::atomic<std::shared_ptr<http::Handler>>;
http::Handler ForwardTo(std::shared_ptr<HandlerSlot> slot) {
  return [slot](http::ResponseWriter& w, http::Request& r) {
    auto h = slot->load();
    if (!h) {
      http::Error(w, "Service Unavailable", 503);
      return;
    }
    (*h)(w, r);
  };
}

}  // namespace

Result<std::unique_ptr<App>> NewApp(const config::Installation& in, std::shared_ptr<http::FileSystem> staticFiles,
                                    server::RouteMounts mounts) {
  auto app = std::make_unique<App>();
  app->installation_ = std::make_shared<const config::Installation>(in);
  auto shared = std::make_shared<App::Shared>();
  shared->Install();
  app->shared_ = shared;
  logging::Logger& log = *shared->logger;
  // Read before anything can replace the file.
  if (auto exe = ExecutablePath(); !exe) log.Error("failed to get executable path", {{"err", exe.error()}});
  app->paths_ = config::InitPaths(in);
  consumeUpdateMarker(app->paths_);
  // A test's crash, armed before any thread that reaches a step starts.
  if (!crash::Arm(in.CrashAt)) log.Error("unknown crash step, none armed", {{"step", in.CrashAt}});

  BRL_ASSIGN_OR_RETURN(app->db_, OpenDatabase(in, app->paths_));
  auto registry = std::make_shared<repo::Registry>(repo::NewRegistry(app->db_));
  FinishInterruptedWork(app->paths_, app->db_, *registry, *shared->asideRemover, log);
  CheckOutside(in, log);
  InstallPageSources();

  auto tracker = RestoreImports(app->paths_);
  auto monitor = std::make_shared<services::MonitorService>(tracker);  // idle until the events routes start it
  const int configuredPort = PreferredPort(app->db_);
  auto handlerSlot = std::make_shared<HandlerSlot>();
  ExternalListener ext = startExternalListener(configuredPort, ForwardTo(handlerSlot));
  if (ext.err) log.Error("failed to start external listener", {{"err", *ext.err}});
  app->listener_ = std::move(ext.listener);

  server::Deps& d = app->deps_;
  d.DB = app->db_;
  d.Paths = std::make_shared<const config::Paths>(app->paths_);
  d.Installation = app->installation_;
  d.SessionManager = std::make_shared<server::SessionManager>();
  d.Monitor = monitor;
  d.Registry = registry;
  App* self = app.get();
  d.UpdateApp = [self](const std::string& dl, const std::string& inst) { return self->RunUpdate(dl, inst); };
  d.WindowCtx = app->ctx_;
  d.Tracker = tracker;
  d.Logger = shared->logger.get();
  d.ActivePort = ext.activePort;
  d.ConfiguredPort = configuredPort;
  d.PortConflict = ext.portConflict;

  app->handler_ = server::Router(server::NewTemplates(), std::move(staticFiles), d, std::move(mounts));
  handlerSlot->store(std::make_shared<http::Handler>(app->handler_));
  return app;
}

App::~App() {
  // Normally the App lives until the process ends (tests destroy theirs):
  // the servers must outlive their own shutdown, and no thread may be left joinable.
  if (serversStopped_.valid()) serversStopped_.wait();
  if (lanThread_.joinable()) lanThread_.join();
  files::RecordTempPlacesIn("");  // its application folder may go with it
}

Status App::StartWindowListener() {
  if (windowServer_) return Ok();  // one window listener per process
  BRL_ASSIGN_OR_RETURN(auto secret, server::NewWindowSecret());
  BRL_ASSIGN_OR_RETURN(auto srv, http::Server::Listen("127.0.0.1", 0, server::WindowEntry(handler_, secret)));
  windowSecret_ = secret;
  windowURL_ = "http://127.0.0.1:" + std::to_string(srv->Port()) + "/";
  windowServer_ = std::move(srv);
  windowServer_->Start();
  return Ok();
}

void App::Startup(server::WindowCtx ctx) {
  if (started_.exchange(true)) return;
  ctx_->Store(std::move(ctx));
  if (listener_) {
    listener_->Start();
    lanThread_ = std::thread([srv = listener_.get()] {
      Status st = srv->Wait();
      if (!st) logging::L().Error("external server error", {{"err", st.error()}});
    });
  }
  // Order folders a crash left incomplete, mended while the tablets are served.
  if (deps_.Registry)
    std::thread([reg = deps_.Registry, gallery = deps_.Paths->OneClickUpload] {
      services::MendActiveOrderFolders(*reg, gallery);
    }).detach();
  PrintLines(StartupLines(paths_, listener_ != nullptr, deps_.ActivePort, server::GetLocalIP()));
  versionCheck_ = StartPeriodicVersionCheck(
      InstalledVersionService(*installation_), versionCheckInterval_,
      [probe = installation_->ProbeAddress] { return server::CheckInternetConnection(probe); });
}

void App::Shutdown(server::WindowCtx) {
  std::lock_guard lock(stopMu_);
  if (stopped_.exchange(true)) return;
  auto& log = logging::L();
  log.Info("application shutting down; flushing database WAL");
  // Stop accepting first: from here the tablets can no longer connect.
  if (listener_) listener_->Close();
  if (windowServer_) windowServer_->Close();
  // Running requests get the grace time; the servers' own shutdown may wait
  // longer for a handler that does not return, so it is not waited for past it.
  auto finished = std::make_shared<std::promise<void>>();
  std::shared_future<void> done = finished->get_future().share();
  serversStopped_ = done;
  std::thread stopper([lan = listener_.get(), win = windowServer_.get(), grace = shutdownGrace_, finished] {
    std::thread a([&] {
      if (lan) lan->Shutdown(grace);
    });
    if (win) win->Shutdown(grace);
    a.join();
    finished->set_value();
  });
  if (done.wait_for(shutdownGrace_ + std::chrono::milliseconds(500)) == std::future_status::ready) {
    stopper.join();
    if (lanThread_.joinable()) lanThread_.join();
  } else {
    log.Warn("requests still running at shutdown; closing the database beneath them");
    stopper.detach();  // the servers outlive it: the App is not destroyed before it ends
  }
  // Imports end here: the photos not yet made are made at the next start,
  // and every count of those made is written while the database is open.
  if (deps_.Monitor) deps_.Monitor->Stop();
  // Each import ends before its next photo; what the stop kept from being
  // made is listed as failed, at the next start too.
  intake::BeginStoppingImports();
  if (shared_ && shared_->imagePool) shared_->imagePool->StopForShutdown();
  intake::FinishStoppingImports();
  if (deps_.Tracker) intake::KeepStoppedImports(*deps_.Tracker, StoppedImportsPath(paths_));
  intake::ForgetAdmittedUpload(intake::AdmittedUploadPath(paths_));
  if (deps_.Registry) services::ImportStats::Global().Flush(deps_.Registry->ImportEvents);
  // A closed event's gallery still being removed is finished at the next start.
  if (shared_) shared_->asideRemover->Stop();
  if (auto st = db::CheckpointWAL(db_); !st)
    log.Error("failed to checkpoint WAL on shutdown",
              {{"err", st.error()}, {"freeBytes", db::FreeSpace(paths::Dir(db_->path()))}});
  // Requests still running get a Closed error from the handle from here on.
  if (db_) db_->Close();
  // The minute held of the lines left out is written before the process ends.
  logging::Folded().Flush();
}

Status App::RunUpdate(const std::string& downloadURL, const std::string& installerURL) {
  const auto& exe = ExecutablePath();
  if (!exe) return Wrap("failed to get executable path", exe.error());
  UpdateContext ctx;
  ctx.exePath = *exe;
  ctx.paths = paths_;
  ctx.caFile = installation_->CAFile;
  ctx.tempDir = installation_->TempDir;
  ctx.programFilesDirs = installation_->ProgramFilesDirs;
  ctx.runner = DefaultElevatedRunner();
  // The new program binds the same LAN port; the window's listener stays
  // open so that a failed restart is still reported in the window.
  ctx.afterRelaunch = [this] {
    if (listener_) listener_->Close();
  };
  return runUpdateWindows(ctx, downloadURL, installerURL);
}

int RunApp(App& app, WindowHost& host) {
  auto& log = logging::L();
  WindowOptions opt;
  if (host.HasWindow()) {
    if (auto st = app.StartWindowListener(); !st) {
      log.Error("failed to start window listener", {{"err", st.error()}});
      return 1;
    }
    opt.startURL = app.WindowURL();
    opt.markCookieName = server::kWindowCookie;
    opt.markCookieValue = app.WindowSecret();
  }
  logging::HostLogAdapter hostLog{logging::Current()};
  opt.hostLog = [hostLog](std::string_view line) { hostLog.Error(line); };

  App* a = &app;
  Status st = host.Run(
      opt, [a](server::WindowCtx ctx) { a->Startup(std::move(ctx)); },
      [a](server::WindowCtx ctx) { a->Shutdown(std::move(ctx)); });
  if (!st) {
    log.Error("failed to run window host", {{"err", st.error()}});
    return 1;
  }
  return 0;
}

int Run(const config::Installation& in, WindowHost& host) {
  auto files = StaticFiles();
  if (!files) {
    logging::L().Error("failed to mount static assets", {{"err", files.error()}});
    return 1;
  }
  // The App lives until the process ends: request threads may still hold its
  // parts. Held here, it stays reachable for the leak check at the end.
  static App* app = nullptr;
  auto made = NewApp(in, *files, AppRoutes());
  if (!made) return 1;  // logged where it failed
  app = made->release();
  return RunApp(*app, host);
}

}  // namespace brl::app
