// The folder monitor on a card copy: 1000 camera-sized JPEGs with EXIF (a few
// generated sources under 1000 names, hard-linked) copied with cp into the
// watched folder of the real monitor and pool, against the same 1000 files
// queued straight to the pool (the pipeline alone), in the same run.
// Build: cmake --build <dir> --target intake_bench; run: <dir>/bench/intake_bench [files] [sessions]
// Needs about 2.5 GB free in the temporary folder (checked first); removes its files at the end.
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "db/database.h"
#include "db/migrate.h"
#include "imaging/make_images.h"
#include "support/temp_dir.h"
#include "logging/log.h"
#include "repo/photographer_repo.h"
#include "services/image_pool.h"
#include "services/monitor_service.h"
#include "support/session_counts.h"

using namespace brl;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool waitFor(const std::function<bool()>& f, std::chrono::seconds limit) {
  auto end = Clock::now() + limit;
  while (!f()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

size_t countFiles(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".jpg") ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int sessions = argc > 2 ? std::atoi(argv[2]) : 4;
  constexpr int kSources = 4;
  logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{}, true,
                                                       logging::Level::Error));

  // Sources first: their size decides the room the copy needs.
  auto exif = testimg::ExifPayload({testimg::AsciiTag(271, "Bench Camera"), testimg::ShortTag(274, 1)});
  std::vector<testimg::Bytes> sources;
  for (int s = 0; s < kSources; ++s) {
    sources.push_back(testimg::JPEG(6000, 4000, [s](int x, int y, uint8_t px[4]) {
      px[0] = static_cast<uint8_t>((x / 16 + s * 40) ^ (y / 24));
      px[1] = static_cast<uint8_t>((y * 3 / 32) + s * 17);
      px[2] = static_cast<uint8_t>(((x + y) / 20) ^ (s * 29));
      px[3] = 255;
    }, exif));
  }
  size_t avg = 0;
  for (const auto& b : sources) avg += b.size() / kSources;
  const std::string base = fs::temp_directory_path().string();
  struct statvfs vfs {};
  if (::statvfs(base.c_str(), &vfs) != 0) return std::fprintf(stderr, "statvfs %s failed\n", base.c_str()), 1;
  const double freeBytes = double(vfs.f_bavail) * vfs.f_frsize;
  // The watched copies, the gallery copies of both runs, and a margin.
  const double need = double(files) * (double(avg) + 2 * 400e3) + 1e9;
  std::printf("sources: %d x 6000x4000 JPEG with EXIF, about %.1f MB each; %d files in %d sessions\n", kSources,
              avg / 1e6, files, sessions);
  if (freeBytes < need) {
    std::fprintf(stderr, "not enough free space in %s: %.1f GB free, %.1f GB needed\n", base.c_str(), freeBytes / 1e9,
                 need / 1e9);
    return 2;
  }

  const brl::testing::TempDir tmp("intake-bench");
  const std::string& root = tmp.path();
  const std::string staging = root + "/card", watch = root + "/watched", gallery = root + "/gallery",
                    direct = root + "/direct";
  for (const auto& d : {staging, watch, gallery, direct}) fs::create_directories(d);
  for (int s = 0; s < kSources; ++s) testimg::WriteFile(root + "/src" + std::to_string(s) + ".jpg", sources[s]);
  sources.clear();
  // 1000 names in the card's session folders, hard links to the few sources.
  std::vector<std::string> rels;
  for (int i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Session %d/IMG_%04d.jpg", i % sessions + 1, i + 1);
    fs::create_directories(fs::path(staging + "/" + name).parent_path());
    fs::create_hard_link(root + "/src" + std::to_string(i % kSources) + ".jpg", staging + "/" + name);
    rels.push_back(name);
  }

  auto database = db::Database::Open(root + "/app.db");
  db::MigrateOptions mo;
  mo.baseDir = root;
  mo.adminPassword = "bench-admin-password";
  if (!db::RunMigrations(*database, mo)) return std::fprintf(stderr, "migrations failed\n"), 1;
  auto repo = std::make_shared<repo::ImportEventRepo>(database);

  services::ImageProcessorWorkerPool pool(services::DefaultWorkerCount());
  pool.Start();
  std::printf("workers: %d\n", pool.NumWorkers());

  // The pipeline alone: the same files queued straight to the pool.
  double alone = 0;
  {
    auto tracker = std::make_shared<services::ImportTracker>();
    tracker->StartNewJob(files);
    auto t0 = Clock::now();
    for (const auto& rel : rels) {
      services::ImageProcessJob job;
      job.SrcPath = staging + "/" + rel;
      job.DstPath = direct + "/" + rel;
      job.Tracker = tracker;
      pool.Enqueue(std::move(job));
    }
    if (!waitFor([&] { return tracker->GetSnapshot().completed == files; }, std::chrono::minutes(20)))
      return std::fprintf(stderr, "the pipeline alone did not finish\n"), 1;
    alone = secs(Clock::now() - t0);
  }

  // The card copy into the watched folder.
  auto tracker = std::make_shared<services::ImportTracker>();
  services::MonitorService::Options opt;
  opt.pool = &pool;
  services::MonitorService monitor(tracker, opt);
  if (auto ok = monitor.Start(watch, gallery, 1, repo); !ok)
    return std::fprintf(stderr, "monitor: %s\n", ok.error().what()), 1;
  const std::string cp = "cp -r '" + staging + "/.' '" + watch + "/'";
  auto t0 = Clock::now();
  if (std::system(cp.c_str()) != 0) return std::fprintf(stderr, "cp failed\n"), 1;
  const double copy = secs(Clock::now() - t0);
  bool done = waitFor(
      [&] {
        auto s = tracker->GetSnapshot();
        return s.total == files && s.completed == files;
      },
      std::chrono::minutes(20));
  const double monitored = secs(Clock::now() - t0);
  monitor.Stop();
  auto snap = tracker->GetSnapshot();
  const size_t copies = countFiles(gallery);
  waitFor([&] { return testing::SessionCounts(database, 1).size() == size_t(sessions); }, std::chrono::seconds(10));
  auto counts = testing::SessionCounts(database, 1);

  std::printf("copy with cp:          %.2f s\n", copy);
  std::printf("first copy to last gallery copy (monitor): %.2f s\n", monitored);
  std::printf("pipeline alone:        %.2f s\n", alone);
  std::printf("gallery copies: %zu of %d; job completed %lld, total %lld\n", copies, files,
              static_cast<long long>(snap.completed), static_cast<long long>(snap.total));
  for (const auto& [s, n] : counts) std::printf("  session %-12s %lld\n", s.c_str(), static_cast<long long>(n));
  const double goal = 1.1 * alone + 1.0;
  const bool ok = done && copies == size_t(files) && snap.total == files && snap.completed == files;
  std::printf("goal: monitor within 1.1 x pipeline + 1 s = %.2f s: %s (%.2f s)\n", goal,
              ok && monitored <= goal ? "met" : "NOT met", monitored);

  database->Close();
  fs::remove_all(root);
  return ok ? 0 : 1;
}
