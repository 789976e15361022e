// The gallery pipeline beside its floor, for bench/imaging-peers.sh.
//   imaging_peers gen DIR N            N textured 6000 x 4000 JPEGs with EXIF, every fourth with Orientation 6
//   imaging_peers ours DIR OUT THREADS ProcessAndSaveImage on every JPEG of DIR by THREADS threads
//   imaging_peers floor DIR OUT THREADS  TurboJPEG scaled decode and encode of the copy's pixels alone, each
//                                        thread reusing its buffers from photo to photo
//   imaging_peers reference DIR REF    for every JPEG of DIR, a reference copy in REF: the full decode (accurate
//                                      DCT) averaged over each copy pixel's area, then turned upright by its EXIF
//   imaging_peers check DIR OUT [REF]  every photo of DIR has its copy in OUT, of the copy's size, and nothing
//                                      else; with REF, each copy is as near its reference as the floor of PSNR
//                                      (PSNR_FLOOR, default 25 dB) and nearer to it than to the reference
//                                      turned half round or mirrored (a copy turned the wrong way)
// ours and floor print "<photos> <wall seconds>"; CPU time and peak memory come from the script's time(1).
#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/processors.h"
#include "imaging/decode.h"
#include "imaging/make_images.h"
#include "imaging/orientation.h"
#include "imaging/pipeline.h"
#include "imaging/resize.h"

using namespace brl;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> jpegsIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".jpg") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Camera-like content: gradients, shapes, fine stripes and sensor noise, so the
// entropy data weighs what a photo's does.
testimg::Pattern texture(int seed) {
  return [seed](int x, int y, uint8_t px[4]) {
    uint32_t n = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                 static_cast<uint32_t>(seed) * 83492791u;
    n ^= n >> 13;
    n *= 0x5bd1e995u;
    int noise = static_cast<int>((n >> 24) & 15) - 8;
    double u = x / 6000.0, v = y / 4000.0;
    double r = 120 + 70 * std::sin(19 * u + seed) * std::cos(13 * v) + 20 * std::sin(x / 3.0);
    double g = 70 + 120 * v + 25 * std::sin(x / 9.0 + y / 14.0);
    double b = 80 + 110 * u + 20 * std::sin(y / 4.0 + seed);
    double cx = u - 0.35, cy = v - 0.45;
    if (cx * cx + cy * cy < 0.03) r = 235, g = 215, b = 60;
    auto c = [&](double val) { return static_cast<uint8_t>(std::clamp(static_cast<int>(val) + noise, 0, 255)); };
    px[0] = c(r), px[1] = c(g), px[2] = c(b), px[3] = 255;
  };
}

int gen(const std::string& dir, int n) {
  fs::create_directories(dir);
  std::atomic<int> next{0};
  std::vector<std::thread> ths;
  for (unsigned t = 0; t < sys::AllowedProcessors(); ++t)
    ths.emplace_back([&] {
      for (int i; (i = next++) < n;) {
        std::vector<testimg::ExifTag> tags = {testimg::AsciiTag(271, "Bench Camera Co"),
                                              testimg::AsciiTag(272, "Model 24"),
                                              testimg::AsciiTag(306, "2026:09:05 14:30:12")};
        if (i % 4 == 3) tags.push_back(testimg::ShortTag(274, 6));
        else tags.push_back(testimg::ShortTag(274, 1));
        std::sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
        auto jpeg = testimg::JPEG(6000, 4000, texture(i), testimg::ExifPayload(tags));
        char name[64];
        std::snprintf(name, sizeof name, "/IMG_%04d.jpg", i);
        testimg::WriteFile(dir + name, jpeg);
      }
    });
  for (auto& t : ths) t.join();
  return 0;
}

// The copy's size for a w x h source of that orientation: fitted into the box, then upright.
imaging::Size copySize(int w, int h, int orientation) {
  const bool wide = w >= h;
  imaging::Size s = imaging::FitSize(w, h, wide ? imaging::kBoxLong : imaging::kBoxShort,
                                     wide ? imaging::kBoxShort : imaging::kBoxLong);
  if (orientation >= 5 && orientation <= 8) std::swap(s.width, s.height);
  return s;
}

// A floor thread's memory, kept from photo to photo and never cleared: the
// file's bytes, the decoded pixels, the turned copy and the encoder's output.
struct FloorBuffers {
  imaging::ReusedBuffer file, pix, upright;
  // TurboJPEG's own, room for the largest copy, so the encoder never grows it.
  unsigned long jpegRoom = tjBufSize(imaging::kBoxLong, imaging::kBoxLong, TJSAMP_420);
  unsigned char* jpeg = tjAlloc(static_cast<int>(jpegRoom));
  ~FloorBuffers() { tjFree(jpeg); }
};

// The file's bytes in the thread's buffer; empty when unreadable.
std::span<const uint8_t> readInto(const std::string& path, imaging::ReusedBuffer& buf) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  size_t used = 0;
  if (::fstat(fd, &st) == 0) {
    uint8_t* p = buf.Take(static_cast<size_t>(st.st_size));
    for (ssize_t n; used < static_cast<size_t>(st.st_size) &&
                    (n = ::read(fd, p + used, static_cast<size_t>(st.st_size) - used)) > 0;)
      used += static_cast<size_t>(n);
  }
  ::close(fd);
  return {buf.Take(0), used};
}

bool writeWhole(const std::string& path, const unsigned char* p, unsigned long n) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  unsigned long done = 0;
  for (ssize_t k; done < n && (k = ::write(fd, p + done, n - done)) > 0;) done += static_cast<unsigned long>(k);
  return ::close(fd) == 0 && done == n;
}

// TurboJPEG alone, as tight as it goes: the scaled decode for the copy's box
// as the stored pixels lie (2/8 for 6000 x 4000, turned or not) and the
// encode of the copy's pixels (a corner of the decoded picture at the copy's
// size, turned upright as every contender must), at the pipeline's settings,
// every buffer reused; no resampling and no EXIF.
bool floorOne(tjhandle dec, tjhandle enc, FloorBuffers& b, const std::string& src, const std::string& dst) {
  const auto data = readInto(src, b.file);
  if (data.empty()) return false;
  auto* bytes = const_cast<unsigned char*>(data.data());
  int w = 0, h = 0, sub = 0, cs = 0;
  if (tjDecompressHeader3(dec, bytes, data.size(), &w, &h, &sub, &cs) != 0) return false;
  const imaging::Size fit = copySize(w, h, 1);
  const int i = imaging::ChooseJPEGScale(w, h, fit.width, fit.height);
  const int sw = (w * i + 7) / 8, sh = (h * i + 7) / 8;
  imaging::Image pix = imaging::Image::Into(b.pix, sw, sh, 3);
  if (tjDecompress2(dec, bytes, data.size(), pix.data(), sw, 0, sh, TJPF_RGB, TJFLAG_FASTDCT) != 0) return false;
  const int orientation = imaging::GetExifOrientation(data);
  imaging::Image copy = imaging::Image::View(pix.data(), fit.width, fit.height, 3, pix.stride);
  if (orientation != 1) copy = imaging::ApplyOrientation(copy, orientation, &b.upright);
  unsigned long size = b.jpegRoom;
  if (tjCompress2(enc, copy.data(), copy.width, static_cast<int>(copy.stride), copy.height, TJPF_RGB, &b.jpeg, &size,
                  TJSAMP_420, 85, TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0)
    return false;
  return writeWhole(dst, b.jpeg, size);
}

int run(bool ours, const std::string& dir, const std::string& out, int threads) {
  auto files = jpegsIn(dir);
  fs::create_directories(out);
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> ths;
  for (int t = 0; t < threads; ++t)
    ths.emplace_back([&] {
      tjhandle dec = ours ? nullptr : tjInitDecompress();
      tjhandle enc = ours ? nullptr : tjInitCompress();
      FloorBuffers buffers;
      for (size_t i; (i = next++) < files.size();) {
        std::string dst = out + "/" + fs::path(files[i]).filename().string();
        bool ok = ours ? static_cast<bool>(imaging::ProcessAndSaveImage(files[i], dst))
                       : floorOne(dec, enc, buffers, files[i], dst);
        if (!ok) ++failed;
      }
      if (dec) tjDestroy(dec);
      if (enc) tjDestroy(enc);
    });
  for (auto& t : ths) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%zu %.3f\n", files.size(), secs);
  if (failed) std::fprintf(stderr, "%d photos failed\n", failed.load());
  return failed ? 1 : 0;
}

// An RGB picture of the check's own, turned and scaled by code of its own,
// so a fault in the pipeline's resampler or turns cannot hide in the reference.
struct Rgb {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 3]; }
  uint8_t* at(int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 3]; }
};

Rgb decodeAccurate(tjhandle dec, const std::vector<uint8_t>& jpeg) {
  Rgb out;
  int sub = 0, cs = 0;
  if (tjDecompressHeader3(dec, jpeg.data(), jpeg.size(), &out.w, &out.h, &sub, &cs) != 0) return {};
  out.px.resize(static_cast<size_t>(out.w) * out.h * 3);
  if (tjDecompress2(dec, jpeg.data(), jpeg.size(), out.px.data(), out.w, 0, out.h, TJPF_RGB, 0) != 0) return {};
  return out;
}

// The average of the source over each target pixel's area, one axis at a time.
Rgb areaAverage(const Rgb& src, int w, int h) {
  auto pass = [](const Rgb& in, int outW, int outH, bool horizontal) {
    Rgb out{outW, outH, std::vector<uint8_t>(static_cast<size_t>(outW) * outH * 3)};
    const int n = horizontal ? in.w : in.h, m = horizontal ? outW : outH;
    const double scale = static_cast<double>(n) / m;
    for (int i = 0; i < m; ++i) {
      const double a = i * scale, b = (i + 1) * scale;
      for (int j = 0; j < (horizontal ? outH : outW); ++j) {
        double sum[3] = {0, 0, 0};
        for (int k = static_cast<int>(a); k < n && k < b; ++k) {
          const double wgt = std::min<double>(b, k + 1) - std::max<double>(a, k);
          const uint8_t* p = horizontal ? in.at(k, j) : in.at(j, k);
          for (int c = 0; c < 3; ++c) sum[c] += wgt * p[c];
        }
        uint8_t* o = horizontal ? out.at(i, j) : out.at(j, i);
        for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(std::clamp(sum[c] / scale + 0.5, 0.0, 255.0));
      }
    }
    return out;
  };
  return pass(pass(src, w, src.h, true), w, h, false);
}

Rgb turned(const Rgb& in, bool quarter, bool half, bool mirror) {
  Rgb out{quarter ? in.h : in.w, quarter ? in.w : in.h, std::vector<uint8_t>(in.px.size())};
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      int sx = x, sy = y;
      if (quarter) sx = y, sy = in.h - 1 - x;  // a quarter turn clockwise
      if (half) sx = in.w - 1 - sx, sy = in.h - 1 - sy;
      if (mirror) sx = in.w - 1 - sx;
      std::memcpy(out.at(x, y), in.at(sx, sy), 3);
    }
  return out;
}

double psnr(const Rgb& a, const Rgb& b) {
  if (a.w != b.w || a.h != b.h) return 0;
  double se = 0;
  for (size_t i = 0; i < a.px.size(); ++i) {
    const double d = static_cast<double>(a.px[i]) - b.px[i];
    se += d * d;
  }
  const double mse = se / static_cast<double>(a.px.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

bool writeRgb(const std::string& path, const Rgb& img) {
  std::string head = std::to_string(img.w) + " " + std::to_string(img.h) + "\n";
  std::vector<uint8_t> all(head.begin(), head.end());
  all.insert(all.end(), img.px.begin(), img.px.end());
  return writeWhole(path, all.data(), all.size());
}

Rgb readRgb(const std::string& path) {
  if (!fs::exists(path)) return {};
  auto all = testimg::ReadFile(path);
  auto nl = std::find(all.begin(), all.end(), '\n');
  Rgb img;
  if (nl == all.end() || std::sscanf(std::string(all.begin(), nl).c_str(), "%d %d", &img.w, &img.h) != 2) return {};
  img.px.assign(nl + 1, all.end());
  if (img.px.size() != static_cast<size_t>(img.w) * img.h * 3) return {};
  return img;
}

int reference(const std::string& dir, const std::string& ref) {
  fs::create_directories(ref);
  const auto sources = jpegsIn(dir);
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> ths;
  for (unsigned t = 0; t < sys::AllowedProcessors(); ++t)
    ths.emplace_back([&] {
      tjhandle dec = tjInitDecompress();
      for (size_t i; (i = next++) < sources.size();) {
        auto data = testimg::ReadFile(sources[i]);
        Rgb full = decodeAccurate(dec, data);
        if (full.w == 0) {
          ++failed;
          continue;
        }
        const imaging::Size fit = copySize(full.w, full.h, 1);
        Rgb copy = areaAverage(full, fit.width, fit.height);
        // The corpus holds Orientation 1 and 6 only.
        const int orientation = imaging::GetExifOrientation(data);
        if (orientation == 6) copy = turned(copy, true, false, false);
        else if (orientation != 1) ++failed;
        if (!writeRgb(ref + "/" + fs::path(sources[i]).stem().string() + ".rgb", copy)) ++failed;
      }
      tjDestroy(dec);
    });
  for (auto& t : ths) t.join();
  if (failed) std::fprintf(stderr, "reference: %d photos failed\n", failed.load());
  return failed ? 1 : 0;
}

// Every photo of dir has a copy of the same name in out, of its copy's size; out holds nothing else.
// Prints each fault and a summary line; 0 when there are none.
// With ref, each copy is also compared with its reference.
int check(const std::string& dir, const std::string& out, const std::string& ref) {
  const auto sources = jpegsIn(dir);
  tjhandle dec = tjInitDecompress();
  int faults = 0;
  const char* floorEnv = std::getenv("PSNR_FLOOR");
  // Right copies of the corpus come within about 30 dB (its sensor noise
  // bounds them); a crop or a copy turned the wrong way is near 15.
  const double floorDb = floorEnv ? std::atof(floorEnv) : 25.0;
  double least = 99;
  for (const auto& src : sources) {
    const std::string name = fs::path(src).filename().string();
    auto data = testimg::ReadFile(src);
    int w = 0, h = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(dec, data.data(), data.size(), &w, &h, &sub, &cs) != 0) {
      ++faults, std::fprintf(stderr, "check: source %s unreadable\n", name.c_str());
      continue;
    }
    const imaging::Size want = copySize(w, h, imaging::GetExifOrientation(data));
    const std::string dst = out + "/" + name;
    if (!fs::exists(dst)) {
      ++faults, std::fprintf(stderr, "check: no copy of %s\n", name.c_str());
      continue;
    }
    auto copy = testimg::ReadFile(dst);
    if (tjDecompressHeader3(dec, copy.data(), copy.size(), &w, &h, &sub, &cs) != 0) {
      ++faults, std::fprintf(stderr, "check: the copy of %s is no JPEG\n", name.c_str());
    } else if (w != want.width || h != want.height) {
      ++faults, std::fprintf(stderr, "check: the copy of %s is %d x %d, expected %d x %d\n", name.c_str(), w, h,
                             want.width, want.height);
    } else if (!ref.empty()) {
      const Rgb reference = readRgb(ref + "/" + fs::path(src).stem().string() + ".rgb");
      const Rgb got = decodeAccurate(dec, copy);
      if (reference.w == 0 || got.w == 0) {
        ++faults, std::fprintf(stderr, "check: no reference or no pixels for %s\n", name.c_str());
        continue;
      }
      const double db = psnr(got, reference);
      least = std::min(least, db);
      // The same picture the wrong way round: turned half round, or mirrored either way.
      double wrong = 0;
      for (auto [half, mirror] : {std::pair{true, false}, {false, true}, {true, true}})
        wrong = std::max(wrong, psnr(got, turned(reference, false, half, mirror)));
      if (wrong >= db)
        ++faults,
            std::fprintf(stderr, "check: the copy of %s is turned the wrong way (%.1f dB upright, %.1f dB turned)\n",
                         name.c_str(), db, wrong);
      else if (db < floorDb)
        ++faults,
            std::fprintf(stderr, "check: the copy of %s is %.1f dB from the reference, below the floor of %.1f dB\n",
                         name.c_str(), db, floorDb);
    }
  }
  tjDestroy(dec);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(out)) files += e.is_regular_file() ? 1 : 0;
  if (files != sources.size())
    ++faults, std::fprintf(stderr, "check: %zu files in %s, expected %zu\n", files, out.c_str(), sources.size());
  if (ref.empty()) std::printf("%zu copies checked (count and size), %d fault(s)\n", sources.size(), faults);
  else
    std::printf("%zu copies checked, least PSNR %.1f dB (floor %.1f dB), %d fault(s)\n", sources.size(), least, floorDb,
                faults);
  return faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "gen" && argc == 4) return gen(argv[2], std::atoi(argv[3]));
  if (cmd == "reference" && argc == 4) return reference(argv[2], argv[3]);
  if (cmd == "check" && (argc == 4 || argc == 5)) return check(argv[2], argv[3], argc == 5 ? argv[4] : "");
  if ((cmd == "ours" || cmd == "floor") && argc == 5) return run(cmd == "ours", argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr,
               "usage: imaging_peers gen DIR N | ours DIR OUT THREADS | floor DIR OUT THREADS | reference DIR REF | "
               "check DIR OUT [REF]\n");
  return 2;
}
