// Times the gallery pipeline on a generated 6000 x 4000 camera-sized JPEG.
// Build: cmake --build <dir> --target imaging_bench; run: <dir>/tests/imaging/imaging_bench [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/make_images.h"
#include "imaging/orientation.h"
#include "imaging/pipeline.h"
#include "imaging/resize.h"
#include "support/temp_dir.h"

using namespace brl;
using Clock = std::chrono::steady_clock;

// Converting to a floating-point duration keeps fractions of a millisecond, so a span of 1500
// microseconds gives 1.5 rather than 1.
static double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  // Some texture, so the entropy data is closer to a photo than a flat colour.
  auto pattern = [](int x, int y, uint8_t px[4]) {
    // The cast keeps the low 8 bits, so values wrap instead of clamping: x = 100, y = 10 gives 730
    // ^ 12 = 726, stored as 214.
    px[0] = static_cast<uint8_t>((x * 7 + y * 3) ^ (x >> 3));
    px[1] = static_cast<uint8_t>((y * 5) ^ (x * 11 >> 2));
    px[2] = static_cast<uint8_t>((x + y) * 13 >> 4);
    px[3] = 255;
  };
  // Tag 274 is the Exif orientation; 6 asks for a quarter turn clockwise on display. The
  // ApplyOrientation call in the loop hard-codes the same 6, so change both together.
  auto exif = testimg::ExifPayload({testimg::AsciiTag(271, "Bench Camera"), testimg::ShortTag(274, 6)});
  testimg::Bytes src = testimg::JPEG(6000, 4000, pattern, exif);
  const brl::testing::TempDir tmp("bench");
  const std::string& dir = tmp.path();
  std::string in = dir + "/IMG_0001.jpg", out = dir + "/gallery/IMG_0001.jpg";
  testimg::WriteFile(in, src);
  std::printf("source: 6000x4000, %zu bytes, %d runs\n", src.size(), runs);

  // Totals in milliseconds over all runs; they become per-photo averages only when printed.
  double read = 0, decode = 0, fit = 0, orient = 0, encode = 0, exifT = 0, write = 0, whole = 0;
  for (int i = 0; i < runs; ++i) {
    auto r0 = Clock::now();
    // The steps below work on src in memory, but ProcessAndSaveImage starts from a path. Timing a
    // read of the same file here puts that cost into the sum of steps as well.
    if (testimg::ReadFile(in).size() != src.size()) return std::fprintf(stderr, "read: short\n"), 1;
    read += ms(Clock::now() - r0);
    auto t0 = Clock::now();
    auto img = imaging::DecodeJPEGScaled(src, 800, 1200);
    auto t1 = Clock::now();
    if (!img) return std::fprintf(stderr, "decode: %s\n", img.error().what()), 1;
    imaging::Image f = imaging::Fit(*img, 1200, 800);
    auto t2 = Clock::now();
    imaging::Image o = imaging::ApplyOrientation(f, 6);
    auto t3 = Clock::now();
    auto jpeg = imaging::EncodeJPEG(o);
    auto t4 = Clock::now();
    auto withExif = imaging::TransferMetadata(src, *jpeg);
    auto t5 = Clock::now();
    (void)imaging::WriteFileAtomic(out, *withExif);
    auto t6 = Clock::now();
    // Neighbouring steps share a clock reading, so the time between t0 and t6 is split among them
    // with no gaps.
    decode += ms(t1 - t0), fit += ms(t2 - t1), orient += ms(t3 - t2), encode += ms(t4 - t3);
    exifT += ms(t5 - t4), write += ms(t6 - t5);

    // Timing the pipeline in the same pass as the separate steps, on the same input and output
    // paths, exposes both to similar machine conditions.
    auto w0 = Clock::now();
    if (auto ok = imaging::ProcessAndSaveImage(in, out); !ok)
      return std::fprintf(stderr, "pipeline: %s\n", ok.error().what()), 1;
    whole += ms(Clock::now() - w0);
  }
  std::printf("per photo (ms): read %.1f  decode %.1f  fit %.1f  orient %.1f  encode %.1f  exif %.2f  write %.1f\n",
              read / runs, decode / runs, fit / runs, orient / runs, encode / runs, exifT / runs, write / runs);
  std::printf("ProcessAndSaveImage: %.1f ms per photo\n", whole / runs);
  // The whole pipeline, its buffers kept from photo to photo, costs no more
  // than its steps called one by one on fresh memory.
  const double steps = read + decode + fit + orient + encode + exifT + write;
  // Both sides are totals over the same runs, so no division is needed: with steps at 2000 ms,
  // whole may reach 2100 ms.
  const bool met = whole <= 1.05 * steps;
  std::printf("goal: ProcessAndSaveImage within 1.05 times the sum of its steps timed apart\n");
  std::printf("%s: %.2f times (%.1f ms against %.1f ms)\n", met ? "goal met" : "goal NOT met", whole / steps,
              whole / runs, steps / runs);
  std::filesystem::remove_all(dir);
  // A missed goal exits with 1, as a failed step does, so a calling script can detect it.
  return met ? 0 : 1;
}
