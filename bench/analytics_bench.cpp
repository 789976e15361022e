// BuildAnalyticsData on a large event: processed orders (singles, collages,
// whole sessions, some of missing folders) and photos in sessions of 100
// (each a real small JPEG file, so the folders weigh what a gallery's do),
// 20 prefixes. Prints where each call's time went, the first call's among
// them (made before anything else reads the rows), beside SQLite's own scan
// of the same rows (the floor), and whether the goal was met: every call,
// the first included, under 0.2 s at 20,000 orders and 50,000 photos (other
// counts are printed, not judged). Run on demand:
//   cmake --build build --target analytics_bench && build/bench/analytics_bench [orders] [photos]
// (20,000 orders and 50,000 photos by default).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "common/processors.h"
#include "db/database.h"
#include "db/migrate.h"
#include "events/analytics.h"
#include "imaging/encode.h"
#include "repo/registry.h"

using namespace brl;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The process's CPU time (every thread) in seconds, and its page faults.
std::pair<double, long> Usage() {
  rusage u{};
  (void)getrusage(RUSAGE_SELF, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {sec(u.ru_utime) + sec(u.ru_stime), u.ru_minflt + u.ru_majflt};
}

std::string Prefix(int i) { return fmt::format("ph{:02d}", i % 20); }

}  // namespace

int main(int argc, char** argv) {
  const int orders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
  const int photos = argc > 2 ? std::max(100, std::atoi(argv[2])) : 50000;
  const int sessions = photos / 100;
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

  // A small gallery-like JPEG, every photo a file of its own with these bytes.
  imaging::Image pic = imaging::Image::New(240, 160, 3);
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      uint8_t* px = pic.row(y) + x * 3;
      px[0] = uint8_t(x * 3 + y), px[1] = uint8_t((x ^ y) * 5), px[2] = uint8_t(y * 2 + (x * y) % 17);
    }
  const auto jpeg = imaging::EncodeJPEG(pic);
  if (!jpeg) return std::fprintf(stderr, "encode: %s\n", jpeg.error().message().c_str()), 1;
  std::printf("making %d photos of %zu bytes in %d sessions...\n", sessions * 100, jpeg->size(), sessions);
  for (int s = 0; s < sessions; ++s) {
    const fs::path session = dir / "images" / fmt::format("Session {:03d}", s);
    fs::create_directories(session);
    for (int p = 0; p < 100; ++p) {
      std::ofstream out(session / fmt::format("{}_{:05d}.jpg", Prefix(s + p), s * 100 + p), std::ios::binary);
      out.write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
      if (!out) return std::fprintf(stderr, "could not write the photos\n"), 1;
    }
  }

  std::printf("writing 20 prefixes and %d orders...\n", orders);
  auto st = database->Tx([&](db::Conn& c) -> Status {
    auto ev = c.Exec("INSERT INTO events (id, event_name, is_active) VALUES (1, 'Bench', 1)");
    if (!ev) return Fail(ev.error());
    for (int i = 0; i < 20; ++i) {
      auto r = c.Exec("INSERT INTO photographer_prefixes (event_id, prefix, photographer_name) VALUES (1, ?, ?)",
                      {Prefix(i), fmt::format("Photographer {}", i)});
      if (!r) return Fail(r.error());
    }
    for (int o = 0; o < orders; ++o) {
      std::vector<models::OrderItem> items;
      const int s = o % sessions;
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

  constexpr int kGoalOrders = 20000, kGoalPhotos = 50000;
  constexpr double kGoal = 0.2;
  std::printf("goal: every call under %.1f s, the first included, at %d orders and %d photos\n", kGoal, kGoalOrders,
              kGoalPhotos);
  // The calls first, so that the first one reads the rows as the analytics
  // page's first visit does, with no scan before it.
  double best = 1e9, worst = 0, first = 0;
  for (int run = 1; run <= 3; ++run) {
    events::AnalyticsTimings t;
    const auto before = Usage();
    auto a = events::BuildAnalyticsData(*event, d, &t);
    const auto after = Usage();
    best = std::min(best, t.total);
    worst = std::max(worst, t.total);
    if (run == 1) first = t.total;
    std::printf(
        "run %d: BuildAnalyticsData %.3f s = folder walk %.3f + order read %.3f + tally %.3f + rest %.3f "
        "(%lld orders, %zu photographers); CPU %.3f s, %ld page faults\n",
        run, t.total, t.walk, t.orders, t.tally, t.rest, static_cast<long long>(a.Stats.OrderCount),
        a.PhotographerStats.size(), after.first - before.first, after.second - before.second);
    if (a.Stats.OrderCount != orders) {
      std::fprintf(stderr, "counted %lld orders of %d\n", static_cast<long long>(a.Stats.OrderCount), orders);
      return 1;
    }
  }

  // The floor: SQLite stepping the same rows and columns, every value read as text.
  double floor = 1e9;
  for (int run = 0; run < 3; ++run) {
    size_t bytes = 0;
    auto t0 = Clock::now();
    auto q = database->Query(
        "SELECT id, name, number, order_price, time_order_placed, time_order_completed, completed, order_paid, "
        "order_details, being_processed_by, order_notes, excluded_from_report, payment_method, event_id "
        "FROM order_data WHERE completed = ? ORDER BY time_order_placed DESC",
        {static_cast<int64_t>(models::StatusProcessed)}, [&](const db::Row& r) -> Status {
          for (int c = 0; c < r.Columns(); ++c) bytes += r.Text(c).size();
          return Ok();
        });
    if (!q) {
      std::fprintf(stderr, "scan: %s\n", q.error().message().c_str());
      return 1;
    }
    floor = std::min(floor, Seconds(t0));
    if (bytes == 0) return 1;
  }
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf(
      "floor: SQLite scan of the same rows %.3f s; first call %.3f s, best %.3f s = %.1f x the floor, %.1f us per "
      "order\n",
      floor, first, best, best / floor, best * 1e6 / orders);
  std::printf("load average %.2f %.2f %.2f on %u processors\n", load[0], load[1], load[2], sys::AllowedProcessors());
  if (orders == kGoalOrders && sessions * 100 == kGoalPhotos)
    std::printf("goal %s: slowest call %.3f s (the first %.3f s) for %d orders and %d photos (goal: under %.1f s)\n",
                worst < kGoal ? "met" : "NOT met", worst, first, orders, sessions * 100, kGoal);
  else
    std::printf("goal not judged: %d orders and %d photos here, the goal is at %d and %d (slowest call %.3f s)\n",
                orders, sessions * 100, kGoalOrders, kGoalPhotos, worst);
  database->Close();
  fs::remove_all(dir);
  return 0;
}
