// The customer pages with the real gallery, cart and favourites routes over a
// seeded database and folder: an active event with order folders, tiers for
// 6x4 and A4, the whole-session offer at 25 "$", the collage "Trio" (3 for 15),
// the session "S1" (photos A, B and Z around the folder M) and "S2".
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "assets/assets.h"
#include "config/paths.h"
#include "customer/routes.h"
#include "db/lifecycle.h"
#include "http/files.h"
#include "http/router.h"
#include "http/server.h"
#include "imaging/make_images.h"
#include "repo/registry.h"
#include "server/router.h"

using namespace brl;
namespace fs = std::filesystem;

namespace {

void Write(const std::string& path, int w, int h, uint8_t shade) {
  fs::create_directories(fs::path(path).parent_path());
  auto b = testimg::JPEG(w, h, testimg::Solid(shade, uint8_t(255 - shade), 120));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

Status Seed(const config::Paths& paths, const db::DB& database, const std::string& base) {
  auto reg = repo::NewRegistry(database);
  std::string originals = base + "/originals", orders = base + "/orders";
  fs::create_directories(orders);
  int shade = 10;
  for (const char* name : {"A.jpg", "B.jpg", "Z.jpg"}) {
    Write(paths.OneClickUpload + "/S1/" + name, 400, 300, uint8_t(shade));
    Write(originals + "/S1/" + name, 800, 600, uint8_t(shade + 100));
    shade += 30;
  }
  Write(paths.OneClickUpload + "/S1/M/inner.jpg", 300, 400, 200);
  Write(paths.OneClickUpload + "/S2/C.jpg", 400, 300, 220);

  models::PricingTable table;
  table.Name = "Browser";
  table.HasPricingData = true;
  auto tier = [](std::string n, int64_t from, int64_t to, double p) {
    models::Price t;
    t.Name = std::move(n);
    t.FromQuantity = from;
    t.ToQuantity = to;
    t.TotalPrice = p;
    return t;
  };
  table.PricingData = {tier("6x4", 1, 4, 5), tier("6x4", 5, 9, 4), tier("6x4", 10, 999, 3), tier("A4", 1, 99, 12)};
  if (auto st = reg.PricingTables->Create(table); !st) return st;
  int64_t tableID = 0;
  auto tables = reg.PricingTables->GetAll();
  if (!tables) return Fail(tables.error());
  for (const auto& t : *tables)
    if (t.Name == "Browser") tableID = t.ID;

  models::Event ev;
  ev.EventName = "Browser Gala";
  ev.ImagesLocation = originals;
  ev.OrdersLocation = orders;
  ev.OrderFolders = true;
  ev.IsActive = true;
  ev.PricingTableID = tableID;
  if (auto st = reg.Events->Create(ev); !st) return st;

  auto s = reg.Settings->Get();
  if (!s) return Fail(s.error());
  s->CurrencySymbol = "$";
  s->BuyRoundEnabled = true;
  s->BuyRoundPrice = 25;
  if (auto st = reg.Settings->Update(*s); !st) return st;

  models::Collage trio;
  trio.Name = "Trio";
  trio.Amount = 3;
  trio.Price = 15;
  return reg.Collages->Create(trio);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <temp dir>\n", argv[0]);
    return 2;
  }
  config::Paths paths = config::ComputePaths(argv[1]);
  for (const auto& dir : {paths.BaseDir, paths.Logs, paths.Backups, paths.OneClickUpload})
    fs::create_directories(dir);
  db::InitOptions opt;
  opt.migrate.adminPassword = "browser-admin";
  auto database = db::Init(paths, opt);
  if (!database) {
    std::fprintf(stderr, "database: %s\n", database.error().message().c_str());
    return 1;
  }
  if (auto st = Seed(paths, *database, argv[1]); !st) {
    std::fprintf(stderr, "seed: %s\n", st.error().message().c_str());
    return 1;
  }

  auto files = std::make_shared<http::MemFS>();
  for (const auto& f : assets::All()) files->Add(std::string(f.name), std::string(f.data));
  server::Deps d;
  d.DB = *database;
  d.Paths = std::make_shared<const config::Paths>(paths);
  server::RouteMounts mounts;
  mounts.open = [](http::Router& r, std::shared_ptr<const server::Templates> t, const server::Deps& deps) {
    r.Mount("/gallery", customer::GalleryRoutes(t, deps));
    r.Mount("/cart", customer::CartRoutes(t, deps));
  };
  mounts.signedIn = [](http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& deps) {
    g.Mount("/favourites", customer::FavouritesRoutes(t, deps));
  };
  http::Handler app = server::Router(server::NewTemplates(), files, d, mounts);
  auto srv = http::Server::Listen("127.0.0.1", 0, app);
  if (!srv) {
    std::fprintf(stderr, "listen: %s\n", srv.error().message().c_str());
    return 1;
  }
  (*srv)->Start();
  std::printf("listening on http://127.0.0.1:%u\n", unsigned((*srv)->Port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  (*srv)->Shutdown(std::chrono::milliseconds(500));
  std::fflush(nullptr);
  std::quick_exit(0);
}
