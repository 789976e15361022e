// The gallery copies read by programs we did not write: exiftool for the
// carried-over EXIF data, ImageMagick for the picture quality.
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "imaging/make_images.h"
#include "imaging/outside_tools.h"
#include "imaging/pipeline.h"
#include "support/status_matchers.h"

namespace brl::imaging {
namespace {

using testimg::Bytes;
using testimg::RunProgram;
namespace fs = std::filesystem;

// Tag name (group:name) to printed value, as exiftool reads the file.
std::map<std::string, std::string> ExifTags(const std::string& path) {
  // -j prints a JSON array with one object per file, and -G1 puts the group in each key, as in
  // IFD0:Make.
  auto r = RunProgram({"exiftool", "-j", "-G1", "-a", path});
  EXPECT_EQ(r.status, 0) << "exiftool failed on " << path;
  std::map<std::string, std::string> out;
  if (r.status != 0) return out;
  // With exceptions turned off, bad JSON gives a discarded value, which is not an array, so the
  // result is an empty map.
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  if (!j.is_array() || j.empty()) return out;
  // Values that are not strings are kept as their JSON text, so a width of 800 compares as "800".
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
  // Keeps the text after the colon and the space that follows it. Since this is a set, a warning
  // that occurs several times counts once.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Warning", 0) == 0) out.insert(line.substr(line.find(':') + 2));
  return out;
}

// Checks that the outside programs are installed before each test and gives the test its own
// directory. A missing program fails the test instead of skipping it, because the assertion in
// SetUp keeps the body from running.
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
    std::vector<std::string> tag = {"exiftool",
                                    "-q",
                                    "-overwrite_original",
                                    "-Make=Maker Inc",
                                    "-Model=Model 7",
                                    "-DateTimeOriginal=2026:09:05 14:30:12",
                                    "-GPSLatitude=51.5",
                                    "-GPSLatitudeRef=N",
                                    "-GPSLongitude=0.12",
                                    "-GPSLongitudeRef=W",
                                    "-GPSAltitude=35",
                                    "-GPSAltitudeRef=0"};
    // The # makes exiftool take the raw number instead of a printed name such as "Horizontal
    // (normal)". Orientation 0 stands for a source without the tag.
    if (orientation) tag.push_back("-Orientation#=" + std::to_string(orientation));
    tag.push_back(src);
    ASSERT_EQ(RunProgram(tag).status, 0) << name;
    BRL_ASSERT_OK(ProcessAndSaveImage(src, dst)) << name;

    auto in = ExifTags(src), out = ExifTags(dst);
    EXPECT_EQ(in.count("IFD0:Orientation"), orientation ? 1u : 0u) << name;
    // Expected in all three cases: the copy says upright even when its source had no tag.
    EXPECT_EQ(out["IFD0:Orientation"], "Horizontal (normal)") << name;
    for (const char* key : {"IFD0:Make", "IFD0:Model", "ExifIFD:DateTimeOriginal"}) {
      // Looking up a missing key yields an empty string, so without this check a tag absent from
      // both files would pass as equal.
      EXPECT_FALSE(in[key].empty()) << name << " " << key;
      EXPECT_EQ(out[key], in[key]) << name << " " << key;
    }
    // Counted so that the loop cannot pass by finding no GPS tags at all; six were written above.
    int gps = 0;
    for (const auto& [key, value] : in)
      if (key.rfind("GPS:", 0) == 0) {
        ++gps;
        EXPECT_EQ(out[key], value) << name << " " << key;
      }
    EXPECT_GE(gps, 6) << name;
    // The shorter side becomes 800 and the longer 800 * 1600 / 1200 = 1066.67, cut to 1066.
    // Orientation 6 means a quarter turn, so width and height swap.
    EXPECT_EQ(out["File:ImageWidth"], orientation == 6 ? "800" : "1066") << name;
    EXPECT_EQ(out["File:ImageHeight"], orientation == 6 ? "1066" : "800") << name;

    auto before = ValidationWarnings(src), after = ValidationWarnings(dst);
    // Warnings the source already had are accepted; only one that the copy adds fails the test.
    for (const auto& warning : after) EXPECT_TRUE(before.count(warning)) << name << ": new warning: " << warning;
  }
}

// Our copy of a camera-sized 6000 x 4000 photo beside ImageMagick's
// triangle-filter resize of its full-size decode.
TEST_F(OutsideReaders, QualityAgainstImageMagickIsAtLeast35dB) {
  std::string src = dir_ + "/photo.jpg", dst = dir_ + "/gallery/photo.jpg";
  // This scene has detail down to single pixels and hard edges, where differences between resize
  // filters show, unlike in a flat colour.
  testimg::WriteFile(src, testimg::DetailedJPEG(6000, 4000));
  BRL_ASSERT_OK(ProcessAndSaveImage(src, dst));
  auto q = testimg::AgainstImageMagickTriangle(src, dst);
  ASSERT_TRUE(q.ok) << q.problem;
  double psnr = q.psnr;
  RecordProperty("psnr_db", std::to_string(psnr));
  // With a peak of 255, 35 dB is a root mean square difference of about 4.5 levels.
  EXPECT_GE(psnr, 35.0) << "PSNR " << psnr << " dB";
  std::printf("PSNR against ImageMagick: %.2f dB\n", psnr);
}

}  // namespace
}  // namespace brl::imaging
