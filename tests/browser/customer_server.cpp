// The customer pages with the real gallery, cart and favourites routes over a
// seeded database and folder: an active event with order folders, tiers for
// 6x4 and A4, the whole-session offer at 25 "$", the collage "Trio" (3 for 15),
// the session "S1" (photos A, B and Z around the folder M) and "S2"; the
// header's folder search is on. A cart named "Disk Full" cannot be written:
// its adds fail as on a full disk. The session "S70" holds 70 photos; the
// folder "Later" is empty until the runner imports into it, "Waiting" stays empty. Control routes:
//   POST /__control/import-later   three photos arrive in "Later"
//   POST /__control/send-carts     staff send every open cart to the orders
#include <filesystem>
#include <fstream>
#include <string>

#include "browser/seeded_server.h"
#include "customer/routes.h"
#include "http/router.h"
#include "imaging/make_images.h"
#include "repo/registry.h"
#include "server/router.h"
#include "support/customer_shop.h"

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
  for (int i = 1; i <= 70; ++i)
    Write(paths.OneClickUpload + "/S70/" + std::to_string(1000 + i) + ".jpg", 400, 300, uint8_t(i * 3));
  fs::create_directories(paths.OneClickUpload + "/Later");
  fs::create_directories(paths.OneClickUpload + "/Waiting");

  BRL_TRY(testing::SeedCustomerShop(reg, "Browser", "Browser Gala", originals, orders));
  // The header's search box, whose size on a touch screen is checked.
  BRL_ASSIGN_OR_RETURN(auto ev, reg.Events->GetActive());
  if (!ev) return Fail("no active event");
  ev->Search = true;
  BRL_TRY(reg.Events->Update(*ev));
  auto full = database->Exec(
      "CREATE TRIGGER disk_full_cart BEFORE UPDATE ON order_data WHEN NEW.name = 'Disk Full' "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  if (!full) return Fail(full.error());
  return Ok();
}

}  // namespace

int main(int argc, char** argv) {
  auto s = testing::OpenSeededServer(argc, argv);
  if (!s) return 1;
  if (auto st = Seed(s->paths, s->database, s->dir); !st) return testing::SetupFailed("seed", st.error());

  server::RouteMounts mounts;
  // Every tablet of the tests comes from 127.0.0.1.
  customer::CustomerOptions limits;
  limits.OpenCartsPerAddress = 1000;
  auto shop = customer::SharedLimits(limits);
  mounts.open = [shop](http::Router& r, std::shared_ptr<const server::Templates> t, const server::Deps& deps) {
    r.Mount("/gallery", customer::GalleryRoutes(t, deps));
    r.Mount("/cart", customer::CartRoutes(t, deps, shop));
  };
  mounts.signedIn = [shop](http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& deps) {
    g.Mount("/favourites", customer::FavouritesRoutes(t, deps, shop));
  };
  http::Router control;
  const std::string later = s->paths.OneClickUpload + "/Later/";
  control.Post("/import-later", [later](http::ResponseWriter& w, http::Request&) {
    // Written under another name and renamed, as the import writes its copies.
    for (int i = 1; i <= 3; ++i) {
      std::string name = later + "L" + std::to_string(i) + ".jpg";
      Write(name + ".part", 400, 300, uint8_t(40 * i));
      fs::rename(name + ".part", name);
    }
    w.WriteHeader(204);
  });
  auto reg = repo::NewRegistry(s->database);
  control.Post("/send-carts", [reg](http::ResponseWriter& w, http::Request&) {
    auto open = reg.Orders->GetOpenCarts();
    if (!open) return http::Error(w, open.error().message(), 500);
    for (const auto& o : *open) (void)reg.Orders->SubmitCart(o.Number);
    w.WriteHeader(204);
  });
  return testing::ServeUntilStdinCloses(
      testing::WithControl(server::Router(server::NewTemplates(), s->files, s->Deps(), mounts), control.AsHandler()));
}
