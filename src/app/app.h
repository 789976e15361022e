#pragma once
// The application object: start-up, the LAN listener, the window's own
// listener, and the orderly shutdown.
#include <atomic>
#include <future>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/window_host.h"
#include "config/paths.h"
#include "db/database.h"
#include "http/files.h"
#include "http/server.h"
#include "server/deps.h"
#include "server/router.h"

namespace brl::app {

class App {
 public:
  App() = default;
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  http::Handler Handler;
  config::Paths Paths;
  db::DB DB;
  // None until Startup stores the window context; shared with every Deps copy.
  std::shared_ptr<server::WindowCtxSlot> Ctx = std::make_shared<server::WindowCtxSlot>();
  // The LAN server, bound and not yet serving; none when no port could be bound.
  std::unique_ptr<http::Server> Listener;
  int ActivePort = 0;
  int ConfiguredPort = 0;
  bool PortConflict = false;
  server::Deps Deps;

  // How long running requests may finish once shutdown has begun.
  std::chrono::milliseconds ShutdownGrace{3000};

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
  std::unique_ptr<http::Server> windowServer_;
  std::string windowURL_;
  std::string windowSecret_;
  std::thread lanThread_;
  // Set once the servers' own shutdown has ended (it may outlast Shutdown).
  std::shared_future<void> serversStopped_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
  std::mutex stopMu_;
};

// The preferred LAN port: the settings' port when readable and 1 or more,
// else models::kDefaultPort.
int PreferredPort(const db::DB& db);

// Builds the App over the static files. Fatal failures of the database
// start-up end the process with exit status 1.
std::unique_ptr<App> NewApp(std::shared_ptr<http::FileSystem> staticFiles, server::RouteMounts mounts = {});

// The embedded files below "static" as a tree of their own.
Result<std::shared_ptr<http::FileSystem>> StaticFiles();

// Runs the host over an App: the window listener when the host shows a
// window, then Startup, the host's run, Shutdown. Returns the exit status.
int RunApp(App& app, WindowHost& host);

// The program after the folders and the log exist: mounts the static files,
// builds the App and runs the host. Returns the exit status.
int Run(WindowHost& host);

}  // namespace brl::app
