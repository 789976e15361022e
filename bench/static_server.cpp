// The program's own route table over a temporary app folder, for static-files.sh: its "/static/*"
// (the embedded files) and "/imports/view/*" (an imported photo), and the signed-in "/status-stream".
// Usage: brl_static_bench <folder> <port>
// Makes <folder>/app (the app data) and <folder>/files, a copy of every file it serves at the same
// path, for a peer server; prints "listening ...", "paths: <three paths>" and "cookie: <session>".

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/routes.h"
#include "assets/assets.h"
#include "common/processors.h"
#include "config/paths.h"
#include "db/lifecycle.h"
#include "http/client.h"
#include "http/server.h"
#include "imaging/make_images.h"
#include "logging/log.h"
#include "repo/registry.h"
#include "server/router.h"

using namespace brl;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAdminPassword = "bench-admin";

void writeFile(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The embedded file with that extension whose size is nearest to bytes.
std::string nearest(std::string_view ext, size_t bytes) {
  const assets::File* best = nullptr;
  for (const auto& f : assets::All()) {
    if (!f.name.ends_with(ext)) continue;
    auto off = [&](const assets::File& g) {
      return g.data.size() > bytes ? g.data.size() - bytes : bytes - g.data.size();
    };
    if (!best || off(f) < off(*best)) best = &f;
  }
  return best ? "/static/" + std::string(best->name) : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <folder> <port>\n", argv[0]);
    return 2;
  }
  // Every thread inherits the blocked signals; main waits for them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  logging::SetLogger(
      std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{}, true, logging::Level::Error));

  const fs::path base = argv[1];
  const config::Paths paths = config::ComputePaths((base / "app").string());
  for (const auto& d : {paths.BaseDir, paths.Logs, paths.Backups, paths.OneClickUpload}) fs::create_directories(d);
  db::InitOptions opt;
  opt.migrate.adminPassword = std::string(kAdminPassword);
  auto database = db::Init(paths, opt);
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().message().c_str()), 1;

  // An imported photo of a gallery copy's size, and the peer's copy of everything served.
  const auto photo = testimg::JPEG(1200, 800, [](int x, int y, uint8_t px[4]) {
    px[0] = uint8_t(x * 7 ^ y), px[1] = uint8_t(y * 3 + (x >> 4)), px[2] = uint8_t((x + y) >> 2), px[3] = 255;
  });
  const std::string_view photoBytes(reinterpret_cast<const char*>(photo.data()), photo.size());
  writeFile(fs::path(paths.OneClickUpload) / "S" / "photo.jpg", photoBytes);
  writeFile(base / "files/imports/view/S/photo.jpg", photoBytes);
  for (const auto& f : assets::All()) writeFile(base / "files/static" / std::string(f.name), f.data);

  auto staticFiles = app::StaticFiles();
  if (!staticFiles) return std::fprintf(stderr, "static files: %s\n", staticFiles.error().message().c_str()), 1;
  server::Deps d;
  d.DB = *database;
  d.Registry = std::make_shared<repo::Registry>(repo::NewRegistry(*database));
  d.Paths = std::make_shared<const config::Paths>(paths);
  // One event loop per usable processor (taskset counts); BRL_IO overrides.
  http::ServerOptions opts;
  opts.io_threads = static_cast<int>(sys::AllowedProcessors());
  if (const char* v = std::getenv("BRL_IO")) opts.io_threads = std::atoi(v);
  opts.max_conns_per_address = opts.max_handlers_per_address = 0;  // the load generator is one address
  auto srv = http::Server::Listen("127.0.0.1", static_cast<uint16_t>(std::atoi(argv[2])),
                                  server::Router(server::NewTemplates(), *staticFiles, d, app::AppRoutes()), opts);
  if (!srv) return std::fprintf(stderr, "%s\n", srv.error().message().c_str()), 1;
  (*srv)->Start();
  std::printf("listening on %s, %d event loops\n", (*srv)->Address().c_str(), opts.io_threads);
  // A style sheet, a script and a photo, of the sizes a page asks for.
  std::printf("paths: %s %s /imports/view/S/photo.jpg\n", nearest(".css", 11 << 10).c_str(),
              nearest(".js", 32 << 10).c_str());
  // The event streams are for signed-in staff.
  auto login =
      http::testing::Fetch((*srv)->Port(), "POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                           "username=admin&password=" + std::string(kAdminPassword));
  std::string cookie;
  if (login)
    for (const auto& v : login->headers.Values("Set-Cookie"))
      if (v.starts_with("session=")) cookie = v.substr(8, v.find(';') - 8);
  if (cookie.empty()) return std::fprintf(stderr, "could not sign in\n"), 1;
  std::printf("cookie: %s\n", cookie.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  (*srv)->Shutdown(std::chrono::seconds(2));
  std::_Exit(0);
}
