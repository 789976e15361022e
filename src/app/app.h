#pragma once
// The application object: start-up, the LAN listener, the window's own
// listener, and the orderly shutdown.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/version_check.h"
#include "app/window_host.h"
#include "config/installation.h"
#include "config/paths.h"
#include "db/database.h"
#include "http/files.h"
#include "http/server.h"
#include "server/deps.h"
#include "server/router.h"

namespace brl::app {

class App;
// Builds the App for the installation over the static files; an error when the
// database cannot be started (already logged by the database start-up: main
// then exits 1).
Result<std::unique_ptr<App>> NewApp(const config::Installation& in, std::shared_ptr<http::FileSystem> staticFiles,
                                    server::RouteMounts mounts = {});

class App {
 public:
  App() = default;
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const config::Paths& Paths() const { return paths_; }
  const db::DB& DB() const { return db_; }
  // What every route group is handed; its ports are the App's (ActivePort,
  // ConfiguredPort, PortConflict live there only).
  const server::Deps& Deps() const { return deps_; }
  // The window host's start callback: stores the context, serves the LAN,
  // starts the periodic version check. Returns at once.
  void Startup(server::WindowCtx ctx);
  // The window host's shutdown callback: stops the listeners (running
  // requests get the grace time), checkpoints the WAL, closes the database.
  void Shutdown(server::WindowCtx ctx);
  Status RunUpdate(const std::string& downloadURL, const std::string& installerURL);

  // The window's own listener on 127.0.0.1: every request is entered through
  // the window entry, which marks those carrying the secret cookie.
  Status StartWindowListener();
  const std::string& WindowURL() const { return windowURL_; }
  const std::string& WindowSecret() const { return windowSecret_; }

 private:
  friend Result<std::unique_ptr<App>> NewApp(const config::Installation&, std::shared_ptr<http::FileSystem>,
                                             server::RouteMounts);

  std::shared_ptr<const config::Installation> installation_;
  // The process-wide instances behind their modules' entry points (the
  // logger main opened, then the update status, page sources, status
  // broadcast, import counts, image pool, status stream pump, encoder
  // buffers, made and installed by NewApp).
  struct Shared;
  std::shared_ptr<const Shared> shared_;
  http::Handler handler_;
  config::Paths paths_;
  db::DB db_;
  // None until Startup stores the window context; shared with every Deps copy.
  std::shared_ptr<server::WindowCtxSlot> ctx_ = std::make_shared<server::WindowCtxSlot>();
  // The LAN server, bound and not yet serving; none when no port could be bound.
  std::unique_ptr<http::Server> listener_;
  server::Deps deps_;
  // How long running requests may finish once shutdown has begun.
  std::chrono::milliseconds shutdownGrace_{3000};
  std::unique_ptr<http::Server> windowServer_;
  std::string windowURL_;
  std::string windowSecret_;
  std::thread lanThread_;
  // Set once the servers' own shutdown has ended (it may outlast Shutdown).
  std::shared_future<void> serversStopped_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
  std::mutex stopMu_;  // guards Shutdown: one caller runs it, a second waits for it to end
  std::chrono::milliseconds versionCheckInterval_ = kVersionCheckInterval;
  // Stopped when the App is destroyed (tests); otherwise it ends with the process.
  std::jthread versionCheck_;
};

// The preferred LAN port: the settings' port when readable and 1 or more,
// else models::kDefaultPort.
int PreferredPort(const db::DB& db);

// The embedded files below "static" as a tree of their own.
Result<std::shared_ptr<http::FileSystem>> StaticFiles();

// Runs the host over an App: the window listener when the host shows a
// window, then Startup, the host's run, Shutdown. Returns the exit status.
int RunApp(App& app, WindowHost& host);

// The program after the folders and the log exist: mounts the static files,
// builds the App and runs the host. Returns the exit status.
int Run(const config::Installation& in, WindowHost& host);

}  // namespace brl::app
