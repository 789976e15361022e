// The folder monitor on a card copy: 1000 camera-sized JPEGs with EXIF (a few
// generated 6000 x 4000 sources of about 7 MB, with sensor-like noise so they
// compress like photos, under 1000 names, hard-linked) copied with cp into the
// watched folder of the real monitor and pool, against the same 1000 files
// queued straight to the pool (the pipeline alone), in the same run. Each round
// swaps which of the two runs first, so neither gains from a warm cache alone.
// Build: cmake --build <dir> --target intake_bench
// Run: <dir>/bench/intake_bench [files] [sessions] [rounds=2]
// Or: <dir>/bench/intake_bench leftovers [files=55000]: the start-up sweep of
// leftover temporary files over a gallery of that many photos (hard links of
// one file, 100 a session) with a few leftovers among them; each run's time.
// Needs about 9 GB free in the temporary folder (checked first); removes its files at the end.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/temp_places.h"
#include "db/database.h"
#include "db/migrate.h"
#include "imaging/make_images.h"
#include "intake/leftovers.h"
#include "logging/log.h"
#include "repo/photographer_repo.h"
#include "services/image_pool.h"
#include "services/monitor_service.h"
#include "support/session_counts.h"
#include "support/temp_dir.h"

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

// A fixed noise of +-12 per pixel over a smooth scene: a 6000 x 4000 picture at quality 90 comes to about 7 MB.
int noise(int x, int y, int s) {
  uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 2246822519u ^ uint32_t(s) * 3266489917u;
  v ^= v >> 15;
  v *= 2246822519u;
  v ^= v >> 13;
  return int(v % 25) - 12;
}

uint8_t clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

struct Round {
  double alone = 0, copy = 0, monitored = 0;
  bool ok = false;
};

size_t countFiles(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".jpg") ++n;
  return n;
}

}  // namespace

// One start's sweep: the median and least of five runs, each after five
// leftovers were planted as a killed run leaves them (their folders recorded
// first); noRecord removes the record before each, as on the first start
// after an upgrade or after a failed append.
int SweepRuns(const std::string& images, const std::string& state, bool noRecord) {
  const std::string record = paths::Join(state, files::kTempPlacesFile);
  std::vector<double> ms;
  for (int run = 0; run < 5; ++run) {
    files::RecordTempPlacesIn(record);
    for (int k = 0; k < 5; ++k) {
      const std::string dir = fmt::format("{}/Session {:04d}", images, k * 7);
      files::NoteTempPlace(dir);
      testimg::WriteFile(fmt::format("{}/IMG_{:06d}.jpg.brindlow-temp", dir, k), {'t'});
    }
    files::RecordTempPlacesIn("");
    if (noRecord) fs::remove(record);
    const auto t0 = Clock::now();
    const auto n = intake::RemoveLeftoverTempFiles(images, nullptr, state);
    ms.push_back(secs(Clock::now() - t0) * 1000);
    std::printf("run %d: %.2f ms, %d removed, %d folders read%s\n", run + 1, ms.back(), n.images, n.folders,
                n.walked ? " (every folder)" : "");
    if (n.images != 5) return std::fprintf(stderr, "removed %d of 5\n", n.images), 1;
    if (n.walked != noRecord) return std::fprintf(stderr, "walked every folder: %d\n", n.walked), 1;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s: median %.2f ms, least %.2f ms\n", noRecord ? "without a record (every folder)" : "from the record",
              ms[2], ms[0]);
  return 0;
}

int Leftovers(int files) {
  testing::TempDir tmp("leftover-bench");
  const std::string images = tmp / "images", seed = tmp / "seed.jpg", state = tmp / "state";
  testimg::WriteFile(seed, {'x'});
  for (int i = 0; i < files; ++i) {
    const std::string dir = fmt::format("{}/Session {:04d}", images, i / 100);
    if (i % 100 == 0) fs::create_directories(dir);
    fs::create_hard_link(seed, fmt::format("{}/IMG_{:06d}.jpg", dir, i));
  }
  // An installation whose earlier releases' forms already went, with a record begun.
  fs::create_directories(state);
  testimg::WriteFile(state + "/old-temp-names-removed", {});
  (void)intake::RemoveLeftoverTempFiles(images, nullptr, state);
  std::printf("sweep of a gallery of %d photos in %d sessions, 5 leftovers in 5 sessions each run\n", files,
              (files + 99) / 100);
  if (int rc = SweepRuns(images, state, false)) return rc;
  if (int rc = SweepRuns(images, state, true)) return rc;
  double load[3] = {0, 0, 0};
  (void)getloadavg(load, 3);
  std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "leftovers") return Leftovers(argc > 2 ? std::atoi(argv[2]) : 55000);
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int sessions = argc > 2 ? std::atoi(argv[2]) : 4;
  const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 2);
  constexpr int kSources = 4;
  logging::SetLogger(
      std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{}, true, logging::Level::Error));

  // Sources first: their size decides the room the copy needs.
  auto exif = testimg::ExifPayload({testimg::AsciiTag(271, "Bench Camera"), testimg::ShortTag(274, 1)});
  std::vector<testimg::Bytes> sources;
  for (int s = 0; s < kSources; ++s) {
    sources.push_back(testimg::JPEG(
        6000, 4000,
        [s](int x, int y, uint8_t px[4]) {
          const int n = noise(x, y, s);
          px[0] = clamp8(((x / 16 + s * 40) ^ (y / 24)) % 256 + n);
          px[1] = clamp8(((y * 3 / 32) + s * 17) % 256 + n);
          px[2] = clamp8((((x + y) / 20) ^ (s * 29)) % 256 + n);
          px[3] = 255;
        },
        exif));
  }
  size_t avg = 0;
  for (const auto& b : sources) avg += b.size() / kSources;
  const std::string base = fs::temp_directory_path().string();
  struct statvfs vfs {};
  if (::statvfs(base.c_str(), &vfs) != 0) return std::fprintf(stderr, "statvfs %s failed\n", base.c_str()), 1;
  const double freeBytes = double(vfs.f_bavail) * vfs.f_frsize;
  // One round's watched copies and the gallery copies of both runs (removed after each round), and a margin.
  const double need = double(files) * (double(avg) + 2 * 1e6) + 1e9;
  std::printf("sources: %d x 6000x4000 JPEG with EXIF, about %.1f MB each; %d files in %d sessions, %d round(s)\n",
              kSources, avg / 1e6, files, sessions, rounds);
  if (freeBytes < need) {
    std::fprintf(stderr, "not enough free space in %s: %.1f GB free, %.1f GB needed\n", base.c_str(), freeBytes / 1e9,
                 need / 1e9);
    return 2;
  }

  const brl::testing::TempDir tmp("intake-bench");
  const std::string& root = tmp.path();
  const std::string staging = root + "/card";
  fs::create_directories(staging);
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

  services::ImageProcessorWorkerPool pool(services::DefaultWorkerCount());
  pool.Start();
  std::printf("workers: %d\n", pool.NumWorkers());

  // The pipeline alone: the same files queued straight to the pool.
  auto runAlone = [&](const std::string& direct, Round& r) {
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
      return std::fprintf(stderr, "the pipeline alone did not finish\n"), false;
    r.alone = secs(Clock::now() - t0);
    if (const size_t n = countFiles(direct); n != size_t(files))
      return std::fprintf(stderr, "the pipeline alone made %zu gallery copies of %d\n", n, files), false;
    return true;
  };

  // The card copy into the watched folder, with a database of its own.
  auto runMonitor = [&](const std::string& dir, Round& r) {
    const std::string watch = dir + "/watched", gallery = dir + "/gallery";
    for (const auto& d : {watch, gallery}) fs::create_directories(d);
    auto database = db::Database::Open(dir + "/app.db");
    db::MigrateOptions mo;
    mo.baseDir = dir;
    mo.adminPassword = "bench-admin-password";
    if (!db::RunMigrations(*database, mo)) return std::fprintf(stderr, "migrations failed\n"), false;
    auto repo = std::make_shared<repo::ImportEventRepo>(database);
    auto tracker = std::make_shared<services::ImportTracker>();
    services::MonitorService::Options opt;
    opt.pool = &pool;
    services::MonitorService monitor(tracker, opt);
    if (auto ok = monitor.Start(watch, gallery, 1, repo); !ok)
      return std::fprintf(stderr, "monitor: %s\n", ok.error().what()), false;
    const std::string cp = "cp -r '" + staging + "/.' '" + watch + "/'";
    auto t0 = Clock::now();
    if (std::system(cp.c_str()) != 0) return std::fprintf(stderr, "cp failed\n"), false;
    r.copy = secs(Clock::now() - t0);
    bool done = waitFor(
        [&] {
          auto s = tracker->GetSnapshot();
          return s.total == files && s.completed == files;
        },
        std::chrono::minutes(20));
    r.monitored = secs(Clock::now() - t0);
    monitor.Stop();
    auto snap = tracker->GetSnapshot();
    const size_t copies = countFiles(gallery);
    waitFor([&] { return testing::SessionCounts(database, 1).size() == size_t(sessions); }, std::chrono::seconds(10));
    auto counts = testing::SessionCounts(database, 1);
    std::printf("  gallery copies: %zu of %d; job completed %lld, total %lld\n", copies, files,
                static_cast<long long>(snap.completed), static_cast<long long>(snap.total));
    for (const auto& [s, n] : counts) std::printf("    session %-12s %lld\n", s.c_str(), static_cast<long long>(n));
    database->Close();
    return done && copies == size_t(files) && snap.total == files && snap.completed == files;
  };

  std::vector<Round> done;
  bool ok = true;
  for (int i = 0; i < rounds && ok; ++i) {
    const std::string dir = root + "/round" + std::to_string(i);
    fs::create_directories(dir + "/direct");
    Round r;
    const bool aloneFirst = i % 2 == 0;
    std::printf("round %d: %s first\n", i + 1, aloneFirst ? "pipeline alone" : "monitor");
    ok = aloneFirst ? runAlone(dir + "/direct", r) && runMonitor(dir, r)
                    : runMonitor(dir, r) && runAlone(dir + "/direct", r);
    std::printf("  copy with cp: %.2f s; first copy to last gallery copy (monitor): %.2f s; pipeline alone: %.2f s\n",
                r.copy, r.monitored, r.alone);
    fs::remove_all(dir);
    if (ok) done.push_back(r);
  }
  double alone = 0, monitored = 0;
  for (const auto& r : done) alone += r.alone / done.size(), monitored += r.monitored / done.size();
  const double goal = 1.1 * alone + 1.0;
  std::printf("mean of %zu round(s): monitor %.2f s, pipeline alone (the floor) %.2f s\n", done.size(), monitored,
              alone);
  if (!ok) std::printf("run FAILED: a round did not make every gallery copy\n");
  std::printf("goal: monitor within 1.1 x pipeline + 1 s = %.2f s: %s (%.2f s)\n", goal,
              ok && monitored <= goal ? "goal met" : "goal NOT met", monitored);

  fs::remove_all(root);
  return ok ? 0 : 1;
}
