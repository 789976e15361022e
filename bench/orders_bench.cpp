// The back office's two heavy jobs, timed on generated files in a temp folder.
// Build: cmake --build <dir> --target orders_bench
//   orders_bench fulfilment [runs]  CreateOrderFolder of 20 originals of ~8 MB found among
//                                   20,000 files, beside find + cp of the same files
//   orders_bench zip [carts] [runs] BuildOpenCartsZip of <carts> (30) carts of 20 24-MP
//                                   photos at 1 worker and at its own count (one per allowed
//                                   core), <runs> (3) times each:
//                                   photos/s, the median's ratio, peak memory, load average;
//                                   every archive is read back (entries, names, each JPEG decodes)
//   orders_bench handlers [runs] [photos]  what "send to orders" and the tablet's "complete" do
//                                   with a cart of <photos> (30) originals of 4 MB: the claim
//                                   and the order folder, <runs> (30) times each: median, p99
#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/processors.h"
#include "config/paths.h"
#include "db/lifecycle.h"
#include "imaging/decode.h"
#include "imaging/make_images.h"
#include "orders/open_carts_zip.h"
#include "repo/event_repo.h"
#include "repo/order_repo.h"
#include "repo/registry.h"
#include "services/fulfilment.h"
#include "support/temp_dir.h"

using namespace brl;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

// A database under paths with one active event over images and orders.
brl::Result<db::DB> openBenchEvent(const config::Paths& paths, const std::string& images, const std::string& orders) {
  fs::create_directories(paths.BaseDir);
  auto database = db::Init(paths, {});
  if (!database) return database;
  models::Event ev;
  ev.EventName = "Bench";
  ev.ImagesLocation = images;
  ev.OrdersLocation = orders;
  ev.OrderFolders = true;
  ev.IsActive = true;
  BRL_TRY(repo::EventRepo(*database).Create(ev));
  return database;
}

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double freeGB(const std::string& dir) {
  struct statvfs s {};
  if (statvfs(dir.c_str(), &s) != 0) return 0;
  return double(s.f_bavail) * double(s.f_frsize) / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string loadavg() {
  double l[3] = {};
  if (getloadavg(l, 3) != 3) return "?";
  char b[64];
  std::snprintf(b, sizeof b, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return b;
}

struct Copied {
  size_t files = 0, bytes = 0, wrong = 0;  // wrong: files whose bytes are not the original's
};

// The regular files in dir, their bytes, and how many differ from original.
Copied copiedFiles(const std::string& dir, const std::string& original) {
  Copied c;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    ++c.files;
    const testimg::Bytes got = testimg::ReadFile(e.path().string());
    c.bytes += got.size();
    if (got.size() != original.size() || std::memcmp(got.data(), original.data(), got.size()) != 0) ++c.wrong;
  }
  return c;
}

int fulfilment(int runs) {
  const testing::TempDir tmp("orders-bench-fulfilment");
  const std::string& dir = tmp.path();
  if (freeGB(dir) < 2) return std::fprintf(stderr, "less than 2 GB free in %s\n", dir.c_str()), 1;
  const std::string images = dir + "/originals", orders = dir + "/orders", baseline = dir + "/baseline";
  // 19,980 small files in 100 sessions, and 20 originals of 8 MB among them.
  std::mt19937 rng(7);
  std::string big(8 << 20, '\0');
  for (auto& ch : big) ch = char(rng());
  std::vector<std::string> picked;
  for (int s = 0, n = 0; s < 100; ++s) {
    const std::string session = images + "/S" + std::to_string(1000 + s);
    fs::create_directories(session);
    for (int i = 0; i < 200; ++i, ++n) {
      const std::string name = "IMG_" + std::to_string(10000 + n) + ".jpg";
      const bool original = (n % 1000) == 500;
      testimg::WriteFile(session + "/" + name,
                         original ? testimg::Bytes(big.begin(), big.end()) : testimg::Bytes(1024, uint8_t(n)));
      if (original) picked.push_back(name);
    }
  }
  config::Paths paths = config::ComputePaths(dir + "/app");
  auto database = openBenchEvent(paths, images, orders);
  if (!database) return std::fprintf(stderr, "set-up: %s\n", database.error().message().c_str()), 1;
  repo::OrderRepo o(*database);
  const std::string number = "Bench-1700000000000";
  if (!o.GetOrCreateCartOrder(number, "Bench")) return 1;
  // Gallery paths that are not the originals' own, so each is found by name.
  for (const auto& name : picked) {
    models::OrderItem it;
    it.Src = "Gallery/" + name;
    it.ImgName = name;
    it.Event = "Gallery";
    it.Size = "6x4";
    if (!o.AddToCart(number, it)) return 1;
  }
  if (!o.UpdateOrderStatus(models::StatusActive, number)) return 1;
  const repo::Registry reg = repo::NewRegistry(*database);
  const std::string folder = orders + "/" + services::orderFolderName("Bench", number);

  std::string findCmd = "find '" + images + "' -type f \\(";
  for (size_t i = 0; i < picked.size(); ++i) findCmd += (i ? " -o" : "") + std::string(" -name '") + picked[i] + "'";
  findCmd += " \\) -exec cp -t '" + baseline + "' {} +";

  std::vector<double> ours, theirs;
  for (int r = 0; r <= runs; ++r) {  // run 0 warms the page cache for both
    fs::remove_all(baseline);
    fs::create_directories(baseline);
    auto t0 = Clock::now();
    if (std::system(findCmd.c_str()) != 0) return std::fprintf(stderr, "find + cp failed\n"), 1;
    auto t1 = Clock::now();
    fs::remove_all(folder);
    auto t2 = Clock::now();
    services::CreateOrderFolder(number, reg, paths.OneClickUpload);
    auto t3 = Clock::now();
    // Both sides copied every original whole: the same count, and each file's bytes the original's.
    for (const std::string& to : {folder, baseline}) {
      auto [files, bytes, wrong] = copiedFiles(to, big);
      if (files != picked.size() || bytes != picked.size() * big.size() || wrong != 0)
        return std::fprintf(stderr, "run FAILED: %s holds %zu of %zu files, %zu of %zu bytes, %zu not the original\n",
                            to.c_str(), files, picked.size(), bytes, picked.size() * big.size(), wrong),
               1;
      if (r == 1)
        std::printf("  %s: %zu files, %zu bytes, each the original's\n", to == folder ? "order folder" : "find + cp",
                    files, bytes);
    }
    if (r == 0) continue;
    theirs.push_back(secs(t1 - t0));
    ours.push_back(secs(t3 - t2));
  }
  std::printf("cores: %u, load %s\n", sys::AllowedProcessors(), loadavg().c_str());
  std::printf("fulfilment: 20 originals of 8 MB among 20000 files, median of %d runs\n", runs);
  const double ratio = median(ours) / median(theirs);
  std::printf("  CreateOrderFolder  %.3f s\n  find + cp          %.3f s\n  ratio              %.2f (goal <= 1.5)\n",
              median(ours), median(theirs), ratio);
  std::printf("%s: the order folder in %.2f x the time of find + cp (goal <= 1.5), every file and byte copied\n",
              ratio <= 1.5 ? "goal met" : "goal NOT met", ratio);
  return 0;
}

std::vector<models::OrderData> zipCarts(const std::string& images, int carts) {
  std::vector<models::OrderData> out;
  for (int c = 0; c < carts; ++c) {
    models::OrderData o;
    o.Name = "Cart" + std::to_string(c);
    o.Number = o.Name + "-17000000" + std::to_string(10000 + c);
    for (int i = 0; i < 20; ++i) {
      models::OrderItem it;
      it.ImgName = "IMG_" + std::to_string(c * 20 + i) + ".jpg";
      it.Event = "S" + std::to_string(c % 3);
      it.Src = it.Event + "/" + it.ImgName;
      it.Size = "6x4";
      o.Items.push_back(it);
    }
    out.push_back(o);
  }
  (void)images;
  return out;
}

// The process's own peak resident size in kB. Not getrusage: a child started
// with posix_spawn carries the parent's peak from before its exec.
long peakKB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

double threadCPU() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One export in this process, written to zipPath; prints "<photos> <seconds> <bytes> <peak kB> <writer CPU s>",
// the writer being this thread (archive and deflate; the resizing runs on the workers).
int zipRun(const std::string& images, int carts, size_t workers, const std::string& zipPath) {
  models::Event ev;
  ev.ImagesLocation = images;
  const auto list = zipCarts(images, carts);
  size_t bytes = 0;
  FILE* f = std::fopen(zipPath.c_str(), "wb");
  if (!f) return std::fprintf(stderr, "cannot write %s\n", zipPath.c_str()), 1;
  auto t0 = Clock::now();
  const double cpu0 = threadCPU();
  Status st = orders::BuildOpenCartsZip(
      [&](std::string_view b) {
        bytes += b.size();
        return std::fwrite(b.data(), 1, b.size(), f) == b.size() ? Ok() : Fail(Error("short write"));
      },
      list, ev, 2000, workers);
  const double writer = threadCPU() - cpu0;
  auto t1 = Clock::now();
  if (std::fclose(f) != 0 && st) st = Fail(Error("short write"));
  if (!st) return std::fprintf(stderr, "zip: %s\n", st.error().message().c_str()), 1;
  std::printf("%d %.3f %zu %ld %.3f\n", carts * 20, secs(t1 - t0), bytes, peakKB(), writer);
  return 0;
}

// Reads the archive back: one entry per photo, "<name> <number>/<photo>" in cart order, and
// every entry a JPEG that decodes to the 2000 px bound of a 6000 x 4000 source. Prints each
// fault; returns their count.
int checkZip(const std::string& zipPath, int carts) {
  std::vector<std::string> want;
  for (const auto& c : zipCarts("", carts))
    for (const auto& it : c.Items) want.push_back(c.Name + " " + c.Number + "/" + it.ImgName);
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, zipPath.c_str(), 1 << 16) != ARCHIVE_OK) {
    std::fprintf(stderr, "check: cannot open %s: %s\n", zipPath.c_str(), archive_error_string(a));
    archive_read_free(a);
    return 1;
  }
  int faults = 0;
  size_t n = 0;
  archive_entry* e = nullptr;
  std::vector<uint8_t> data;
  int r = ARCHIVE_OK;
  while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    const std::string name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
    if (n >= want.size() || name != want[n])
      ++faults, std::fprintf(stderr, "check: entry %zu is \"%s\", expected \"%s\"\n", n, name.c_str(),
                             n < want.size() ? want[n].c_str() : "(none)");
    data.clear();
    const void* buf = nullptr;
    size_t len = 0;
    la_int64_t off = 0;
    int rb = ARCHIVE_OK;
    while ((rb = archive_read_data_block(a, &buf, &len, &off)) == ARCHIVE_OK)
      data.insert(data.end(), static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + len);
    if (rb != ARCHIVE_EOF) {
      ++faults, std::fprintf(stderr, "check: %s does not read: %s\n", name.c_str(), archive_error_string(a));
    } else if (auto img = imaging::DecodeJPEGFull(data); !img) {
      ++faults, std::fprintf(stderr, "check: %s does not decode: %s\n", name.c_str(), img.error().message().c_str());
    } else if (img->width != 2000 || img->height != 1333) {
      ++faults,
          std::fprintf(stderr, "check: %s is %d x %d, expected 2000 x 1333\n", name.c_str(), img->width, img->height);
    }
    ++n;
  }
  if (r != ARCHIVE_EOF) ++faults, std::fprintf(stderr, "check: archive ends badly: %s\n", archive_error_string(a));
  archive_read_free(a);
  if (n != want.size()) ++faults, std::fprintf(stderr, "check: %zu entries, expected %zu\n", n, want.size());
  return faults;
}

struct ZipFigures {
  int photos = 0;
  double seconds = 0;
  size_t bytes = 0;
  long peakKB = 0;
  double writerCPU = 0;
};

// One export in a child of its own, so its peak memory is the export's alone.
std::optional<ZipFigures> zipChild(const char* self, const std::string& images, int carts, unsigned workers,
                                   const std::string& out, const std::string& zipPath) {
  std::vector<std::string> args = {self, "zip-run", images, std::to_string(carts), std::to_string(workers), zipPath};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  ZipFigures z;
  FILE* f = std::fopen(out.c_str(), "r");
  if (!f) return std::nullopt;
  const int got = std::fscanf(f, "%d %lf %zu %ld %lf", &z.photos, &z.seconds, &z.bytes, &z.peakKB, &z.writerCPU);
  std::fclose(f);
  if (got != 5) return std::nullopt;
  return z;
}

int zip(const char* self, int carts, int runs) {
  const testing::TempDir tmp("orders-bench-zip");
  const std::string& dir = tmp.path();
  if (freeGB(dir) < 1) return std::fprintf(stderr, "less than 1 GB free in %s\n", dir.c_str()), 1;
  const std::string images = dir + "/originals";
  // Four 6000 x 4000 sources, hard-linked under every name: a few MB on disk.
  auto pattern = [](int x, int y, uint8_t px[4]) {
    px[0] = uint8_t((x * 7 + y * 3) ^ (x >> 3));
    px[1] = uint8_t((y * 5) ^ (x * 11 >> 2));
    px[2] = uint8_t((x + y) * 13 >> 4);
    px[3] = 255;
  };
  std::vector<std::string> sources;
  for (int k = 0; k < 4; ++k) {
    sources.push_back(dir + "/source" + std::to_string(k) + ".jpg");
    testimg::WriteFile(sources.back(),
                       testimg::JPEG(6000, 4000, [&](int x, int y, uint8_t px[4]) { pattern(x + 97 * k, y, px); }));
  }
  for (const auto& c : zipCarts(images, carts))
    for (const auto& it : c.Items) {
      fs::create_directories(images + "/" + it.Event);
      fs::create_hard_link(sources[std::hash<std::string>{}(it.ImgName) % sources.size()], images + "/" + it.Src);
    }
  const unsigned cores = sys::AllowedProcessors();
  std::printf("cores: %u\nzip: %d carts of 20 photos of 6000x4000 (%ju bytes each), entries at 2000 px, %d run(s)\n",
              cores, carts, uintmax_t(fs::file_size(sources[0])), runs);
  double single = 0, many = 0;
  long peakMany = 0;
  // The second count is the export's own (0: one worker per processor it may use), which is cores.
  for (unsigned asked : {1u, 0u}) {
    const unsigned workers = asked == 0 ? cores : asked;
    std::vector<double> rates;
    long peak = 0;
    for (int r = 0; r < runs; ++r) {
      const std::string before = loadavg();
      auto z = zipChild(self, images, carts, asked, dir + "/run.txt", dir + "/run.zip");
      if (!z) return std::fprintf(stderr, "run failed\n"), 1;
      if (int faults = checkZip(dir + "/run.zip", carts); faults != 0)
        return std::fprintf(stderr, "run FAILED: the archive read back with %d fault(s)\n", faults), 1;
      std::printf("  read back: %d entries, every name and JPEG as expected\n", carts * 20);
      rates.push_back(z->photos / z->seconds);
      peak = std::max(peak, z->peakKB);
      std::printf(
          "  %2u worker(s) run %d: %d photos in %.2f s = %.2f photos/s, zip %.1f MB, peak %.1f MB, "
          "writer CPU %.1f s, load %s -> %s\n",
          workers, r + 1, z->photos, z->seconds, rates.back(), z->bytes / 1e6, z->peakKB / 1024.0, z->writerCPU,
          before.c_str(), loadavg().c_str());
      std::fflush(stdout);
    }
    const double rate = median(rates);
    if (asked == 1) single = rate;
    else many = rate, peakMany = peak;
    std::printf("  %2u worker(s): median %.2f photos/s (%.2fx single), peak %.1f MB (goal < %.0f MB)\n", workers, rate,
                rate / single, peak / 1024.0, 60.0 + 40.0 * workers);
  }
  // Half of each added core's worth: 4 x on 8 cores, 1 x on 2.
  const double goal = std::max(1.0, cores / 2.0), goalMB = 60.0 + 40.0 * cores;
  std::printf(
      "%s: %u workers at %.2f x the single-worker rate (goal >= %.1f x on %u cores, 4 x on 8), peak %.1f MB "
      "(goal < %.0f MB)\n",
      many / single >= goal && peakMany / 1024.0 < goalMB ? "goal met" : "goal NOT met", cores, many / single, goal,
      cores, peakMany / 1024.0, goalMB);
  return 0;
}

// What "send to orders" (staff) and the tablet's "complete" do with a cart of
// `photos` lines: claim the cart (SubmitCart) and write its order folder
// (CreateOrderFolder), each run a new cart of the same originals of 4 MB.
int handlers(int runs, int photos) {
  const testing::TempDir tmp("orders-bench-handlers");
  const std::string& dir = tmp.path();
  if (freeGB(dir) < 2) return std::fprintf(stderr, "less than 2 GB free in %s\n", dir.c_str()), 1;
  const std::string images = dir + "/originals", orders = dir + "/orders";
  fs::create_directories(images + "/S1");
  std::mt19937 rng(11);
  std::string big(4 << 20, '\0');
  for (auto& ch : big) ch = char(rng());
  for (int i = 0; i < photos; ++i) {
    big[0] = char(i);  // each photo its own bytes
    testimg::WriteFile(images + "/S1/IMG_" + std::to_string(1000 + i) + ".jpg", testimg::Bytes(big.begin(), big.end()));
  }
  config::Paths paths = config::ComputePaths(dir + "/app");
  auto database = openBenchEvent(paths, images, orders);
  if (!database) return std::fprintf(stderr, "set-up: %s\n", database.error().message().c_str()), 1;
  repo::OrderRepo o(*database);
  const repo::Registry reg = repo::NewRegistry(*database);
  auto p = [](std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
  };
  std::printf("cores: %u, load %s\n", sys::AllowedProcessors(), loadavg().c_str());
  std::printf("%d photos of 4 MB a cart, %d runs each (after one warm-up)\n", photos, runs);
  int n = 0;
  for (const char* what : {"send to orders", "complete"}) {
    std::vector<double> ms;
    for (int r = 0; r <= runs; ++r, ++n) {
      const std::string number = "Bench-" + std::to_string(1700000000000 + n);
      if (!o.GetOrCreateCartOrder(number, "Bench")) return 1;
      for (int i = 0; i < photos; ++i) {
        models::OrderItem it;
        it.ImgName = "IMG_" + std::to_string(1000 + i) + ".jpg";
        it.Src = "S1/" + it.ImgName;
        it.Event = "S1";
        it.Size = "6x4";
        if (!o.AddToCart(number, it)) return 1;
      }
      auto t0 = Clock::now();
      {
        std::shared_lock folders(services::OrderFoldersLock());
        auto claimed = o.SubmitCart(number);
        if (!claimed || !*claimed) return std::fprintf(stderr, "cart %s not claimed\n", number.c_str()), 1;
        if (int failed = services::CreateOrderFolder(number, reg, paths.OneClickUpload); failed != 0)
          return std::fprintf(stderr, "%d photos not copied\n", failed), 1;
      }
      auto t1 = Clock::now();
      const std::string folder = orders + "/" + services::orderFolderName("Bench", number);
      auto [files, bytes, wrong] = copiedFiles(folder, "");
      if (files != size_t(photos) || bytes != size_t(photos) * big.size())
        return std::fprintf(stderr, "run FAILED: %zu of %d files\n", files, photos), 1;
      fs::remove_all(folder);
      if (r > 0) ms.push_back(secs(t1 - t0) * 1000);
    }
    std::printf("  %-15s median %7.1f ms   p99 %7.1f ms   max %7.1f ms\n", what, p(ms, 0.5), p(ms, 0.99),
                *std::max_element(ms.begin(), ms.end()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fulfilment") return fulfilment(argc > 2 ? std::atoi(argv[2]) : 3);
  if (mode == "zip") return zip(argv[0], argc > 2 ? std::atoi(argv[2]) : 30, argc > 3 ? std::atoi(argv[3]) : 3);
  if (mode == "handlers") return handlers(argc > 2 ? std::atoi(argv[2]) : 30, argc > 3 ? std::atoi(argv[3]) : 30);
  if (mode == "zip-run" && argc == 6) return zipRun(argv[2], std::atoi(argv[3]), size_t(std::atoi(argv[4])), argv[5]);
  std::fprintf(stderr, "usage: %s fulfilment [runs] | zip [carts] [runs] | handlers [runs] [photos]\n", argv[0]);
  return 2;
}
