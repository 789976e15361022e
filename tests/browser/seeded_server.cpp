/*
 * Prepares a folder, a database and the static files for a test server, then runs its listeners
 * for as long as standard input stays open. OpenSeededServer comes first, because AddUser and Deps
 * need the database it opens. The caller seeds that database, builds its handler, may wrap it in
 * WithControl, and calls ServeUntilStdinCloses last, as a successful run ends the process there.
 */
#include "browser/seeded_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "assets/assets.h"
#include "common/process_end.h"
#include "db/lifecycle.h"
#include "db/password.h"
#include "http/router.h"
#include "http/server.h"
#include "repo/registry.h"
#include "repo/user_repo.h"

namespace brl::testing {

// Each call makes a new registry and a new copy of the paths, so a server can fill in its own Deps
// without changing another's.
server::Deps SeededServer::Deps() const {
  server::Deps d;
  d.DB = database;
  d.Registry = std::make_shared<repo::Registry>(repo::NewRegistry(database));
  d.Paths = std::make_shared<const config::Paths>(paths);
  return d;
}

Result<SeededServer> OpenSeededServer(int argc, char** argv, const std::vector<std::string>& extraDirs) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <temp dir>\n", argv[0]);
    return Fail(Error("usage"));
  }
  SeededServer s;
  s.dir = argv[1];
  s.paths = config::ComputePaths(s.dir);
  std::vector<std::string> dirs = {s.paths.BaseDir, s.paths.Logs, s.paths.Backups, s.paths.OneClickUpload};
  dirs.insert(dirs.end(), extraDirs.begin(), extraDirs.end());
  for (const auto& d : dirs) std::filesystem::create_directories(d);
  db::InitOptions opt;
  opt.migrate.adminPassword = "browser-admin";
  auto database = db::Init(s.paths, opt);
  if (!database) {
    SetupFailed("database", database.error());
    return Fail(database.error());
  }
  s.database = *database;
  s.files = std::make_shared<http::MemFS>();
  for (const auto& f : assets::All()) s.files->Add(std::string(f.name), std::string(f.data));
  return s;
}

Status AddUser(const db::DB& d, std::string username, std::string name, std::string role, std::string_view password) {
  auto hash = db::HashPassword(password);
  if (!hash) return Fail(hash.error());
  models::User u;
  u.Username = std::move(username);
  u.Name = std::move(name);
  u.Role = std::move(role);
  u.PasswordHash = *hash;
  return repo::UserRepo(d).Create(u);
}

int SetupFailed(std::string_view what, const Error& e) {
  // A string_view need not end in a zero byte, so its length is passed as the precision.
  std::fprintf(stderr, "%.*s: %s\n", int(what.size()), what.data(), e.message().c_str());
  return 1;
}

http::Handler WithControl(http::Handler app, http::Handler control) {
  http::Handler stripped = http::StripPrefix("/__control", std::move(control));
  return [app = std::move(app), stripped](http::ResponseWriter& w, http::Request& r) {
    // The slash at the end matters: "/__control/state" reaches control as "/state", while a bare
    // "/__control" goes to app.
    if (r.path.starts_with("/__control/")) return stripped(w, r);
    app(w, r);
  };
}

int ServeUntilStdinCloses(http::Handler lan, const ServeOptions& opt) {
  auto srv = http::Server::Listen("127.0.0.1", 0, std::move(lan));
  if (!srv) return SetupFailed("listen", srv.error());
  std::unique_ptr<http::Server> win;
  if (opt.window) {
    auto w = http::Server::Listen("127.0.0.1", 0, opt.window);
    if (!w) return SetupFailed("listen", w.error());
    win = std::move(*w);
  }
  (*srv)->Start();
  if (win) {
    win->Start();
    // Port 0 let the system choose, so the runner learns the ports from these lines. The window
    // line comes first: once "listening on" is read, both are known.
    std::printf("window http://127.0.0.1:%u %s\n", unsigned(win->Port()), opt.windowSecret.c_str());
  }
  std::printf("listening on http://127.0.0.1:%u\n", unsigned((*srv)->Port()));
  std::fflush(stdout);

  std::string line;
  // Input lines are read and dropped; only the end of input counts.
  while (std::getline(std::cin, line)) {
  }
  if (opt.onStdinClosed) opt.onStdinClosed();
  if (win) win->Shutdown(std::chrono::milliseconds(500));
  (*srv)->Shutdown(std::chrono::milliseconds(500));
  QuickExit(0);
}

}  // namespace brl::testing
