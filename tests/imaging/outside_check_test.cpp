// The gallery copies read by programs we did not write: exiftool for the
// carried-over EXIF data, ImageMagick for the picture quality.
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "imaging/make_images.h"
#include "imaging/outside_tools.h"
#include "imaging/pipeline.h"

namespace brl::imaging {
namespace {

using testimg::Bytes;
using testimg::RunProgram;
namespace fs = std::filesystem;

// Tag name (group:name) to printed value, as exiftool reads the file.
std::map<std::string, std::string> ExifTags(const std::string& path) {
  auto r = RunProgram({"exiftool", "-j", "-G1", "-a", path});
  EXPECT_EQ(r.status, 0) << "exiftool failed on " << path;
  std::map<std::string, std::string> out;
  if (r.status != 0) return out;
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  if (!j.is_array() || j.empty()) return out;
  for (auto it = j[0].begin(); it != j[0].end(); ++it)
    out[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
  return out;
}

// The warnings of exiftool's validation, one per line.
std::set<std::string> ValidationWarnings(const std::string& path) {
  auto r = RunProgram({"exiftool", "-validate", "-warning", "-a", "-s", path});
  EXPECT_EQ(r.status, 0) << "exiftool -validate failed on " << path;
  std::set<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Warning", 0) == 0) out.insert(line.substr(line.find(':') + 2));
  return out;
}

// Value noise: smooth random values on a lattice, blended.
double Lattice(int ix, int iy, int octave, int channel) {
  uint32_t n = static_cast<uint32_t>(ix) * 73856093u ^ static_cast<uint32_t>(iy) * 19349663u ^
               static_cast<uint32_t>(octave * 3 + channel) * 83492791u;
  n ^= n >> 13;
  n *= 0x5bd1e995u;
  n ^= n >> 15;
  return (n & 0xFFFF) / 65535.0 - 0.5;
}
double Smooth(double x, double y, int octave, int channel) {
  int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  double fx = x - ix, fy = y - iy;
  fx = fx * fx * (3 - 2 * fx), fy = fy * fy * (3 - 2 * fy);
  double a = Lattice(ix, iy, octave, channel), b = Lattice(ix + 1, iy, octave, channel);
  double c = Lattice(ix, iy + 1, octave, channel), d = Lattice(ix + 1, iy + 1, octave, channel);
  return a + (b - a) * fx + (c - a) * fy + (a - b - c + d) * fx * fy;
}

// A scene with detail at every scale down to single pixels, less of it the
// finer it is (as in photos), and hard-edged shapes. It is drawn relative to
// the picture's size: a bigger picture is the same scene sampled finer.
void Detailed(int x, int y, uint8_t px[4], int w) {
  double u = 4.0 * x / w, v = 4.0 * y / w;
  double c[3] = {0, 0, 0};
  for (int ch = 0; ch < 3; ++ch) {
    double amp = 110, f = 1;
    for (int octave = 0; octave < 11; ++octave, amp *= 0.7, f *= 2) c[ch] += amp * Smooth(u * f, v * f, octave, ch);
  }
  double r = 128 + c[0], g = 120 + c[1], b = 110 + c[2];
  double cx = u / 4 - 0.3, cy = v / 4 - 0.25;
  if (cx * cx + cy * cy < 0.01) r = 240, g = 230, b = 40;           // a disc
  if (u > 2.4 && u < 3.4 && v > 1.4 && v < 2.2) r = 20, g = 30, b = 35;  // a dark box
  auto clamp = [](double c) { return static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, c)))); };
  px[0] = clamp(r), px[1] = clamp(g), px[2] = clamp(b), px[3] = 255;
}

class OutsideReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"exiftool", "convert", "djpeg"})
      ASSERT_EQ(RunProgram({"sh", "-c", std::string("command -v ") + tool}).status, 0)
          << tool << " is missing: scripts/install-deps installs it";
    dir_ = tmp_.path();
  }
  brl::testing::TempDir tmp_{"outside"};
  std::string dir_;
};

// Sources tagged by exiftool as a camera would (Make, Model, the EXIF
// directory's DateTimeOriginal, a GPS block), with Orientation 1, 6 or none.
TEST_F(OutsideReaders, ExiftoolReadsTheCarriedOverExif) {
  const int w = 1600, h = 1200;
  const uint8_t corner[3] = {230, 20, 20}, rest[3] = {20, 20, 230};
  auto pat = testimg::Quadrant(w, h, corner, rest);
  for (int orientation : {1, 6, 0}) {
    std::string name = "IMG_o" + std::to_string(orientation) + ".jpg";
    std::string src = dir_ + "/" + name, dst = dir_ + "/gallery/" + name;
    testimg::WriteFile(src, testimg::JPEG(w, h, pat));
    std::vector<std::string> tag = {"exiftool", "-q", "-overwrite_original", "-Make=Maker Inc", "-Model=Model 7",
                                    "-DateTimeOriginal=2026:09:05 14:30:12", "-GPSLatitude=51.5",
                                    "-GPSLatitudeRef=N", "-GPSLongitude=0.12", "-GPSLongitudeRef=W",
                                    "-GPSAltitude=35", "-GPSAltitudeRef=0"};
    if (orientation) tag.push_back("-Orientation#=" + std::to_string(orientation));
    tag.push_back(src);
    ASSERT_EQ(RunProgram(tag).status, 0) << name;
    ASSERT_TRUE(ProcessAndSaveImage(src, dst)) << name;

    auto in = ExifTags(src), out = ExifTags(dst);
    EXPECT_EQ(in.count("IFD0:Orientation"), orientation ? 1u : 0u) << name;
    EXPECT_EQ(out["IFD0:Orientation"], "Horizontal (normal)") << name;
    for (const char* key : {"IFD0:Make", "IFD0:Model", "ExifIFD:DateTimeOriginal"}) {
      EXPECT_FALSE(in[key].empty()) << name << " " << key;
      EXPECT_EQ(out[key], in[key]) << name << " " << key;
    }
    int gps = 0;
    for (const auto& [key, value] : in)
      if (key.rfind("GPS:", 0) == 0) {
        ++gps;
        EXPECT_EQ(out[key], value) << name << " " << key;
      }
    EXPECT_GE(gps, 6) << name;
    EXPECT_EQ(out["File:ImageWidth"], orientation == 6 ? "800" : "1066") << name;
    EXPECT_EQ(out["File:ImageHeight"], orientation == 6 ? "1066" : "800") << name;

    auto before = ValidationWarnings(src), after = ValidationWarnings(dst);
    for (const auto& warning : after) EXPECT_TRUE(before.count(warning)) << name << ": new warning: " << warning;
  }
}

// Our copy beside ImageMagick's triangle-filter resize of the full-size
// decode. 3000 x 2000 takes the same path as a camera's 6000 x 4000 (a scaled
// decode, then the linear filter by the same ratio) in a quarter of the time.
TEST_F(OutsideReaders, QualityAgainstImageMagickIsAtLeast35dB) {
  const int w = 3000, h = 2000;
  auto pat = [&](int x, int y, uint8_t px[4]) { Detailed(x, y, px, w); };
  std::string src = dir_ + "/photo.jpg", dst = dir_ + "/gallery/photo.jpg";
  testimg::WriteFile(src, testimg::JPEG(w, h, pat));
  ASSERT_TRUE(ProcessAndSaveImage(src, dst));
  auto ours = testimg::DecodeWithDjpeg(dst);
  ASSERT_TRUE(ours.ok);
  auto ref = RunProgram({"convert", src, "-filter", "Triangle", "-resize", "1200x800", "-depth", "8", "ppm:-"});
  ASSERT_EQ(ref.status, 0);
  auto theirs = testimg::ReadPNM(ref.out);
  ASSERT_TRUE(theirs.ok);
  ASSERT_EQ(ours.w, theirs.w);
  ASSERT_EQ(ours.h, theirs.h);
  double psnr = testimg::PSNR(ours, theirs);
  RecordProperty("psnr_db", std::to_string(psnr));
  EXPECT_GE(psnr, 35.0) << "PSNR " << psnr << " dB";
  std::printf("PSNR against ImageMagick: %.2f dB\n", psnr);
}

}  // namespace
}  // namespace brl::imaging
