// The back office's browser-test server: the program's real router and route
// table over a real database in a temporary folder, seeded with an active
// event and its pricing table, real photos (originals and the imported copies
// served as "/additional_static/*"), active orders and open carts.
//
//   brindlow_orders_server <temp dir>
//
// Prints "listening on http://127.0.0.1:<port>" and serves until standard input closes.
//
// Steered from the tests (loopback only):
//   POST /__control/order  {"number": n, "name": s}: a new active order of one 6x4 line
//   GET  /__control/order?number=n  {"completed": n, "paid": n, "method": s, "price": s}
#include <filesystem>
#include <string>

#include "app/routes.h"
#include "browser/control_io.h"
#include "browser/seeded_server.h"
#include "common/json.h"
#include "common/paths.h"
#include "http/router.h"
#include "imaging/make_images.h"
#include "repo/event_repo.h"
#include "repo/order_repo.h"
#include "repo/pricing_repo.h"
#include "server/router.h"
#include "support/active_event.h"
#include "support/order_line.h"
#include "templates/layout.h"

using namespace brl;

using testing::readBody;
using testing::writeJSON;

namespace {

models::Price Tier(std::string name, int64_t from, double price) {
  models::Price p;
  p.Name = std::move(name);
  p.FromQuantity = from;
  p.TotalPrice = price;
  return p;
}

using testing::OrderLine;

// A row holding the lines; open carts stay carts, the rest become active.
Status Order(const db::DB& d, const std::string& number, const std::string& name,
             const std::vector<models::OrderItem>& lines, bool cart, const std::string& price = "0.00",
             int64_t paid = 0, const std::string& method = "") {
  repo::OrderRepo o(d);
  if (auto c = o.GetOrCreateCartOrder(number, name); !c) return Fail(c.error());
  for (const auto& l : lines)
    if (auto st = o.AddToCart(number, l); !st) return st;
  auto full = o.GetOrder(number);
  if (!full) return Fail(full.error());
  if (auto st = o.UpdateOrder(number, price, full->Items, 0); !st) return st;
  if (paid)
    if (auto st = o.MarkAsPaid(number, paid, method); !st) return st;
  if (!cart) return o.UpdateOrderStatus(models::StatusActive, number);
  return Ok();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc == 2 ? argv[1] : "";
  const std::string originals = paths::Join(dir, "originals");
  const std::string folders = paths::Join(dir, "order-folders");
  auto s = testing::OpenSeededServer(argc, argv, {originals, folders});
  if (!s) return 1;
  const db::DB& database = s->database;
  auto fail = [](const Error& e) { return testing::SetupFailed("setup", e); };

  // The same photos as originals and as the imported copies the pages show.
  for (int i = 0; i < 6; ++i) {
    const std::string rel = "S1/p" + std::to_string(i) + ".jpg";
    const auto jpeg = testimg::JPEG(320, 240, testimg::Solid(uint8_t(40 * i), 120, uint8_t(200 - 30 * i)));
    for (const auto& root : {originals, s->paths.OneClickUpload}) {
      std::filesystem::create_directories(paths::Join(root, "S1"));
      testimg::WriteFile(paths::Join(root, rel), jpeg);
    }
  }

  if (auto st = testing::AddUser(database, "sam", "Sam Counter", "user", "sam-password"); !st) return fail(st.error());
  if (auto st = testing::AddUser(database, "lee", "Lee Desk", "user", "lee-password"); !st) return fail(st.error());

  models::PricingTable table;
  table.Name = "Main";
  table.HasPricingData = true;
  table.PricingData = {Tier("6x4", 1, 5), Tier("6x4", 5, 4), Tier("A4", 1, 12)};
  if (auto st = repo::PricingTableRepo(database).Create(table); !st) return fail(st.error());
  auto tables = repo::PricingTableRepo(database).GetAll();
  if (!tables || tables->empty()) return fail(Error("no pricing table"));
  models::Event ev = testing::ActiveEvent("Gala", originals, folders);
  ev.PricingTableID = tables->back().ID;
  ev.EventOpenDate = timefmt::Time::Now();
  if (auto st = repo::EventRepo(database).Create(ev); !st) return fail(st.error());

  for (auto st : {
           Order(database, "Ann-1700000000001", "Ann", {OrderLine("S1/p0.jpg"), OrderLine("S1/p1.jpg")}, false,
                 "10.00"),
           Order(database, "Bea-1700000000002", "Bea", {OrderLine("S1/p2.jpg")}, false, "5.00", 1, "card"),
           Order(database, "Cal-1700000000003", "Cal", {OrderLine("S1/p3.jpg")}, false, "5.00", 1, "cash"),
           Order(database, "Dee-1700000000004", "Dee", {OrderLine("S1/p4.jpg")}, false, "5.00", 1, ""),
           Order(database, "Zoë-1700000000010", "Zoë", {OrderLine("S1/p0.jpg"), OrderLine("S1/p5.jpg", "A4")}, true),
           Order(database, "Yan-1700000000011", "Yan", {OrderLine("S1/p1.jpg")}, true),
       }) {
    if (!st) return fail(st.error());
  }
  tpl::SetPageSources(
      tpl::PageSources{.CurrentUpdateStatus = {}, .ConsumePendingUpdateNotice = {}, .AppVersion = "2.1.1"});

  http::Handler app = server::Router(server::NewTemplates(), s->files, s->Deps(), app::AppRoutes());

  http::Router c;
  c.Post("/order", [&](http::ResponseWriter& w, http::Request& r) {
    auto v = js::Parse(readBody(r));
    if (!v || !v->contains("number")) return http::Error(w, "bad json", 400);
    auto st = Order(database, (*v)["number"].get<std::string>(), v->value("name", "New"), {OrderLine("S1/p2.jpg")},
                    false, "5.00");
    if (!st) return http::Error(w, st.error().message(), 500);
    w.WriteHeader(204);
  });
  c.Get("/order", [&](http::ResponseWriter& w, http::Request& r) {
    auto o = repo::OrderRepo(database).GetOrder(r.QueryValue("number"));
    if (!o) return http::Error(w, o.error().message(), 404);
    js::json v = {
        {"completed", o->Completed}, {"paid", o->OrderPaid}, {"method", o->PaymentMethod}, {"price", o->OrderPrice}};
    writeJSON(w, 200, v.dump());
  });
  // Who holds an order's processing lock, and how many lines it has.
  c.Get("/lock", [&](http::ResponseWriter& w, http::Request& r) {
    auto o = repo::OrderRepo(database).GetOrder(r.QueryValue("number"));
    if (!o) return http::Error(w, o.error().message(), 404);
    js::json v = {{"holder", o->BeingProcessedBy}, {"items", o->Items.size()}};
    writeJSON(w, 200, v.dump());
  });
  return testing::ServeUntilStdinCloses(testing::WithControl(app, c.AsHandler()));
}
