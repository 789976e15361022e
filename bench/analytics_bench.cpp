// BuildAnalyticsData on a large event: 20,000 processed orders (singles,
// collages, whole sessions, some of missing folders), 50,000 photos in 500
// sessions, 20 prefixes. Prints the time of the order read, of the folder
// walk and of the rest. Run on demand:
//   cmake --build build --target analytics_bench && build/bench/analytics_bench
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "db/database.h"
#include "db/migrate.h"
#include "events/analytics.h"
#include "repo/registry.h"

using namespace brl;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string Prefix(int i) { return fmt::format("ph{:02d}", i % 20); }

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("brl-analytics-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "images");
  auto database = db::Database::Open((dir / "app.db").string());
  db::MigrateOptions mo;
  mo.baseDir = dir.string();
  mo.adminPassword = "bench-password";
  if (auto st = db::RunMigrations(*database, mo); !st) {
    std::fprintf(stderr, "migrate: %s\n", st.error().message().c_str());
    return 1;
  }

  std::puts("making 50,000 photos in 500 sessions...");
  for (int s = 0; s < 500; ++s) {
    const fs::path session = dir / "images" / fmt::format("Session {:03d}", s);
    fs::create_directories(session);
    for (int p = 0; p < 100; ++p) std::ofstream(session / fmt::format("{}_{:05d}.jpg", Prefix(s + p), s * 100 + p));
  }

  std::puts("writing 20 prefixes and 20,000 orders...");
  auto st = database->Tx([&](db::Conn& c) -> Status {
    auto ev = c.Exec("INSERT INTO events (id, event_name, is_active) VALUES (1, 'Bench', 1)");
    if (!ev) return Fail(ev.error());
    for (int i = 0; i < 20; ++i) {
      auto r = c.Exec("INSERT INTO photographer_prefixes (event_id, prefix, photographer_name) VALUES (1, ?, ?)",
                      {Prefix(i), fmt::format("Photographer {}", i)});
      if (!r) return Fail(r.error());
    }
    for (int o = 0; o < 20000; ++o) {
      std::vector<models::OrderItem> items;
      const int s = o % 500;
      for (int k = 0; k < 3; ++k) {
        models::OrderItem it;
        const int p = (o * 7 + k) % 100;
        it.ImgName = fmt::format("{}_{:05d}.jpg", Prefix(s + p), s * 100 + p);
        it.Src = fmt::format("Session {:03d}/{}", s, it.ImgName);
        it.Size = k == 0 ? "8x6" : "6x4";
        it.Price = 5;
        if (o % 5 == 1 && k > 0) {  // a collage of two
          it.Collage = fmt::format("collage-3-{}", o);
          it.CollageID = 3;
          it.CollageName = "Duo";
        }
        if (o % 10 == 2 && k == 2) {  // a whole session; every fourth one's folder is gone
          it.Size = std::string(models::kBuyYourRound);
          it.Src = o % 40 == 2 ? "Missing Session" : fmt::format("Session {:03d}", s);
          it.Price = 30;
        }
        items.push_back(std::move(it));
      }
      auto details = models::EncodeOrderItems(items);
      if (!details) return Fail(details.error());
      auto r = c.Exec(
          "INSERT INTO order_data (event_id, name, number, order_price, time_order_placed, time_order_completed, "
          "completed, order_paid, payment_method, order_details) VALUES (1, 'Guest', ?, '15.00', CURRENT_TIMESTAMP, "
          "datetime('2026-03-07 08:00:00', ?), 1, 1, ?, ?)",
          {fmt::format("B-{}", o), fmt::format("+{} minutes", o % 900), o % 3 ? "cash" : "card", *details});
      if (!r) return Fail(r.error());
    }
    return Ok();
  });
  if (!st) {
    std::fprintf(stderr, "seed: %s\n", st.error().message().c_str());
    return 1;
  }

  server::Deps d;
  d.DB = database;
  auto paths = std::make_shared<config::Paths>();
  paths->OneClickUpload = (dir / "images").string();
  d.Paths = paths;
  d.Registry = std::make_shared<repo::Registry>(repo::NewRegistry(database));
  auto event = d.Registry->Events->GetByID(1);
  if (!event) return 1;

  for (int run = 1; run <= 3; ++run) {
    auto t0 = Clock::now();
    auto orders = d.Registry->Orders->GetProcessedOrders();
    const double read = Seconds(t0);
    t0 = Clock::now();
    events::ImagesIndex index(paths->OneClickUpload);
    const double walk = Seconds(t0);
    t0 = Clock::now();
    auto a = events::BuildAnalyticsData(*event, d);
    const double total = Seconds(t0);
    std::printf("run %d: BuildAnalyticsData %.3f s = order read %.3f s + folder walk %.3f s + rest %.3f s "
                "(%lld orders, %zu photos, %zu photographers)\n",
                run, total, read, walk, total - read - walk, static_cast<long long>(a.Stats.OrderCount),
                index.VisiblePhotos().size(), a.PhotographerStats.size());
  }
  std::puts("goal: under 0.5 s");
  database->Close();
  fs::remove_all(dir);
  return 0;
}
