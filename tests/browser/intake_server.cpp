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
#include <filesystem>
#include <string>

#include "app/routes.h"
#include "app/window_host.h"
#include "browser/control_io.h"
#include "browser/seeded_server.h"
#include "common/json.h"
#include "common/paths.h"
#include "http/router.h"
#include "imaging/make_images.h"
#include "repo/event_repo.h"
#include "server/broadcast.h"
#include "server/router.h"
#include "server/window.h"
#include "services/import_tracker.h"
#include "support/scripted_host.h"
#include "templates/layout.h"

using namespace brl;

using testing::readBody;
using testing::writeJSON;

int main(int argc, char** argv) {
  auto s = testing::OpenSeededServer(argc, argv);
  if (!s) return 1;
  const config::Paths& paths = s->paths;
  models::Event ev;
  ev.EventName = "Riverside Dance Championship";
  ev.IsActive = true;
  for (auto st : {testing::AddUser(s->database, "ada", "Ada Lovelace", "admin", "ada-password"),
                  repo::EventRepo(s->database).Create(ev)}) {
    if (!st) return testing::SetupFailed("setup", st.error());
  }
  tpl::SetPageSources(
      tpl::PageSources{.CurrentUpdateStatus = {}, .ConsumePendingUpdateNotice = {}, .AppVersion = "2.1.1"});

  auto dialog = std::make_shared<app::ScriptedHost::Context>();
  server::Deps d = s->Deps();
  d.Tracker = std::make_shared<services::ImportTracker>(server::BroadcastSystemStatus);
  d.WindowCtx = std::make_shared<server::WindowCtxSlot>();
  d.WindowCtx->Store(dialog);
  http::Handler app = server::Router(server::NewTemplates(), s->files, d, app::AppRoutes());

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
  testing::ServeOptions opt;
  opt.windowSecret = server::NewWindowSecret().value_or("intake-window-secret");
  opt.window = server::WindowEntry(app, opt.windowSecret);
  return testing::ServeUntilStdinCloses(testing::WithControl(app, c.AsHandler()), opt);
}
