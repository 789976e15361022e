// The import pages' browser-test server: the program's real router and route
// table over a real database, image pool and status stream in a temporary
// folder, an active event, a LAN listener and the desktop window's own
// listener (requests with the mark cookie), whose folder dialog is scripted.
//
//   brindlow_intake_server <temp dir>
//
// Prints "listening on http://127.0.0.1:<port>", then
// "window http://127.0.0.1:<port> <secret>", and serves until standard input closes.
//
// Steered from the tests (LAN listener, loopback only):
//   GET  /__control/state   {"images": dir, "total": n, "completed": n, "titles": [dialog titles]}
//   POST /__control/dialog  {"folder": text}: what the folder dialog answers ("" = cancelled)
//   POST /__control/card    {"dir": d, "files": [{"rel": r, "kind": "jpeg"|"corrupt", "w": n, "h": n}]}
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/routes.h"
#include "browser/control_io.h"
#include "app/window_host.h"
#include "assets/assets.h"
#include "common/json.h"
#include "common/paths.h"
#include "config/paths.h"
#include "db/lifecycle.h"
#include "db/password.h"
#include "http/files.h"
#include "http/router.h"
#include "http/server.h"
#include "imaging/make_images.h"
#include "repo/event_repo.h"
#include "repo/user_repo.h"
#include "server/broadcast.h"
#include "server/router.h"
#include "server/window.h"
#include "services/import_tracker.h"
#include "templates/layout.h"

using namespace brl;

using testing::readBody;
using testing::writeJSON;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <temp dir>\n", argv[0]);
    return 2;
  }
  config::Paths paths = config::ComputePaths(argv[1]);
  for (const auto& dir : {paths.BaseDir, paths.Logs, paths.Backups, paths.OneClickUpload})
    std::filesystem::create_directories(dir);
  db::InitOptions opt;
  opt.migrate.adminPassword = "browser-admin";
  auto database = db::Init(paths, opt);
  if (!database) {
    std::fprintf(stderr, "database: %s\n", database.error().message().c_str());
    return 1;
  }
  models::User ada;
  ada.Username = "ada";
  ada.Name = "Ada Lovelace";
  ada.Role = "admin";
  ada.PasswordHash = db::HashPassword("ada-password").value_or("");
  models::Event ev;
  ev.EventName = "Riverside Dance Championship";
  ev.IsActive = true;
  for (auto st : {repo::UserRepo(*database).Create(ada), repo::EventRepo(*database).Create(ev)}) {
    if (!st) {
      std::fprintf(stderr, "setup: %s\n", st.error().message().c_str());
      return 1;
    }
  }
  tpl::SetPageSources(tpl::PageSources{.CurrentUpdateStatus = {}, .ConsumePendingUpdateNotice = {}, .AppVersion = "2.1.1"});

  auto files = std::make_shared<http::MemFS>();
  for (const auto& f : assets::All()) files->Add(std::string(f.name), std::string(f.data));

  auto dialog = std::make_shared<app::ScriptedHost::Context>();
  server::Deps d;
  d.DB = *database;
  d.Paths = std::make_shared<const config::Paths>(paths);
  d.Tracker = std::make_shared<services::ImportTracker>(server::BroadcastSystemStatus);
  d.WindowCtx = std::make_shared<server::WindowCtxSlot>();
  d.WindowCtx->Store(dialog);
  http::Handler app = server::Router(server::NewTemplates(), files, d, app::AppRoutes());

  http::Router c;
  c.Get("/state", [&](http::ResponseWriter& w, http::Request&) {
    auto snap = d.Tracker->GetSnapshot();
    std::lock_guard lk(dialog->mu);
    js::json v = {{"images", paths.OneClickUpload},
                  {"total", snap.total},
                  {"completed", snap.completed},
                  {"titles", dialog->dialogTitles}};
    writeJSON(w, 200, v.dump());
  });
  c.Post("/dialog", [&](http::ResponseWriter& w, http::Request& r) {
    auto v = js::Parse(readBody(r));
    if (!v || !v->contains("folder")) return http::Error(w, "bad json", 400);
    std::lock_guard lk(dialog->mu);
    dialog->folderAnswer = (*v)["folder"].get<std::string>();
    w.WriteHeader(204);
  });
  c.Post("/card", [](http::ResponseWriter& w, http::Request& r) {
    auto v = js::Parse(readBody(r));
    if (!v) return http::Error(w, "bad json", 400);
    const std::string dir = (*v)["dir"].get<std::string>();
    for (const auto& f : (*v)["files"]) {
      const std::string path = paths::Join(dir, f["rel"].get<std::string>());
      std::filesystem::create_directories(paths::Dir(path));
      if (f.value("kind", "jpeg") == "corrupt") {
        testimg::WriteFile(path, testimg::Bytes(3000, 'x'));
      } else {
        int wd = f.value("w", 640), ht = f.value("h", 480);
        testimg::WriteFile(path, testimg::JPEG(wd, ht, [](int x, int y, uint8_t p[4]) {
          p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 5), p[2] = uint8_t((x ^ y) * 3), p[3] = 255;
        }));
      }
    }
    w.WriteHeader(204);
  });
  http::Handler control = http::StripPrefix("/__control", c.AsHandler());
  http::Handler lan = [app, control](http::ResponseWriter& w, http::Request& r) {
    if (r.path.starts_with("/__control/")) return control(w, r);
    app(w, r);
  };

  const std::string secret = server::NewWindowSecret().value_or("intake-window-secret");
  auto srv = http::Server::Listen("127.0.0.1", 0, lan);
  auto win = http::Server::Listen("127.0.0.1", 0, server::WindowEntry(app, secret));
  if (!srv || !win) {
    std::fprintf(stderr, "listen failed\n");
    return 1;
  }
  (*srv)->Start();
  (*win)->Start();
  std::printf("window http://127.0.0.1:%u %s\n", unsigned((*win)->Port()), secret.c_str());
  std::printf("listening on http://127.0.0.1:%u\n", unsigned((*srv)->Port()));
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  (*win)->Shutdown(std::chrono::milliseconds(500));
  (*srv)->Shutdown(std::chrono::milliseconds(500));
  std::fflush(nullptr);
  std::quick_exit(0);
}
