#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/files.h"
#include "common/paths.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/exif.h"
#include "imaging/jpeg_segments.h"
#include "imaging/make_images.h"
#include "imaging/orientation.h"
#include "imaging/outside_tools.h"
#include "imaging/pipeline.h"
#include "imaging/resize.h"
#include "support/jpeg_segments.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace brl::imaging {
namespace {

using brl::testing::ParseJpegSegments;

using testimg::Bytes;
namespace fs = std::filesystem;

const uint8_t kRed[3] = {230, 20, 20};
const uint8_t kBlue[3] = {20, 20, 230};

// A copy decoded by djpeg (libjpeg-turbo's program), a decoder we did not
// write; TurboJPEG through its API must agree on the size.
testimg::Decoded decodeCopy(const Bytes& jpeg) {
  testimg::Decoded d = testimg::DecodeWithDjpeg(jpeg);
  EXPECT_TRUE(d.ok) << "djpeg refused the copy";
  testimg::Decoded t = testimg::DecodeJPEGRGB(jpeg);
  EXPECT_EQ(t.w, d.w);
  EXPECT_EQ(t.h, d.h);
  return d;
}

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  std::string Put(const std::string& name, const Bytes& b) {
    std::string p = dir_ + "/" + name;
    testimg::WriteFile(p, b);
    return p;
  }
  // ProcessAndSaveImage; every copy it writes is read by the outside decoder
  // and fits its box (each test checks the exact size it expects).
  Status Process(const std::string& src, const std::string& dst) {
    auto st = ProcessAndSaveImage(src, dst);
    if (st) {
      testimg::Decoded d = testimg::DecodeWithDjpeg(dst);
      EXPECT_TRUE(d.ok) << "djpeg refused " << dst;
      EXPECT_TRUE((d.w <= 1200 && d.h <= 800) || (d.w <= 800 && d.h <= 1200)) << dst << ": " << d.w << "x" << d.h;
    }
    return st;
  }
  // The gallery copy of src as the worker saves it (ProcessAndSaveImage), read back.
  Result<Bytes> Copy(const std::string& src) {
    const std::string dst = dir_ + "/copies/" + std::to_string(++copies_) + "-" + paths::Base(src);
    BRL_TRY(ProcessAndSaveImage(src, dst));
    return testimg::ReadFile(dst);
  }
  brl::testing::TempDir tmp_{"pipeline"};
  std::string dir_;
  std::atomic<int> copies_{0};
};

// The source's top-left quarter is red; where it lands tells the transform.
bool redAt(const testimg::Decoded& d, int x, int y) {
  const uint8_t* p = &d.rgb[(static_cast<size_t>(y) * d.w + x) * 3];
  return p[0] > 150 && p[2] < 100;
}

Bytes exifOf(const Bytes& jpeg) {
  auto segs = ParseJpegSegments(jpeg);
  if (!segs || !segs->Exif()) return {};
  auto p = segs->Exif()->Payload();
  return Bytes(p.begin(), p.end());
}

TEST_F(Pipeline, CameraSizedJPEGsAreFittedAndTurnedUpright) {
  Bytes land = testimg::JPEG(6000, 4000, testimg::Quadrant(6000, 4000, kRed, kBlue));
  Bytes portrait = testimg::JPEG(4000, 6000, testimg::Quadrant(4000, 6000, kRed, kBlue));
  Bytes exif6 = testimg::ExifPayload({testimg::AsciiTag(271, "Maker Inc"), testimg::ShortTag(274, 6)});
  struct C {
    std::string name;
    Bytes data;
    int w, h;
    int redX, redY;  // a point that must be red afterwards
  };
  const C cases[] = {
      {"land.jpg", land, 1200, 800, 100, 100},
      {"portrait.JPG", portrait, 800, 1200, 100, 100},
      // Stored on its side: fitted into 800 x 1200 box while lying, then rotated clockwise,
      // so the red top-left quarter moves to the top right.
      {"side.jpeg", testimg::InsertAfterSOI(land, 0xE1, exif6), 800, 1200, 700, 100},
  };
  for (const auto& c : cases) {
    std::string src = Put(c.name, c.data);
    std::string dst = dir_ + "/out/" + c.name;
    BRL_ASSERT_OK(Process(src, dst)) << c.name;
    Bytes out = testimg::ReadFile(dst);
    auto d = decodeCopy(out);
    ASSERT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.w, c.w) << c.name;
    EXPECT_EQ(d.h, c.h) << c.name;
    EXPECT_TRUE(redAt(d, c.redX, c.redY)) << c.name;
    EXPECT_FALSE(redAt(d, d.w - 1 - c.redX, d.h - 1 - c.redY)) << c.name;
    if (c.name == "side.jpeg") {
      Bytes e = exifOf(out);
      ASSERT_FALSE(e.empty());
      auto ed = ExifEditor::FromPayload(e);
      BRL_ASSERT_OK(ed);
      EXPECT_EQ(ed->GetShort(kTagOrientation), 1);
      EXPECT_EQ(GetExifOrientation(out), 1);
      // The rest of the EXIF data came along.
      std::string text(e.begin(), e.end());
      EXPECT_NE(text.find("Maker Inc"), std::string::npos);
    }
  }
}

TEST_F(Pipeline, SizesOfSmallPanoramaAndTruncatedSides) {
  auto pat = testimg::Solid(90, 140, 40);
  struct C {
    std::string name;
    Bytes data;
    int w, h;
  };
  const C cases[] = {
      {"small.jpg", testimg::JPEG(640, 480, pat), 640, 480},
      {"pano.png", testimg::PNG(4000, 1000, pat, false), 1200, 300},
      {"odd.png", testimg::PNG(1201, 800, pat, false), 1200, 799},
      {"png3000.png", testimg::PNG(3000, 2001, pat, false), 1199, 800},
      // The same picture as JPEG is fitted from its 1500 x 1001 scaled decode.
      {"jpg3000.jpg", testimg::JPEG(3000, 2001, pat), 1198, 800},
      {"square.gif", testimg::GIF(1000, 1000, pat), 800, 800},
      {"upright.bmp", testimg::BMP24(900, 1500, pat), 720, 1200},
      {"photo.tif", testimg::TIFF(1300, 900, pat), 1155, 800},
      {"photo.webp", testimg::WebPLossless(1300, 900, pat, false), 1155, 800},
  };
  for (const auto& c : cases) {
    auto out = Copy(Put(c.name, c.data));
    BRL_ASSERT_OK(out) << c.name;
    auto d = decodeCopy(*out);
    ASSERT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.w, c.w) << c.name;
    EXPECT_EQ(d.h, c.h) << c.name;
  }
}

// A TIFF's own orientation tag is not applied: only a JPEG's EXIF turns a
// picture, so the copy holds the pixels as stored (red corner top left).
TEST_F(Pipeline, TIFFComesOutAsStoredWhateverItsOrientationTag) {
  for (uint16_t o : {0, 1, 3, 6, 8}) {
    std::string name = "o" + std::to_string(o) + ".tif";
    std::string src = Put(name, testimg::TIFF(60, 40, testimg::Quadrant(60, 40, kRed, kBlue), o));
    std::string dst = dir_ + "/out/" + name;
    BRL_ASSERT_OK(Process(src, dst)) << name;
    auto d = decodeCopy(testimg::ReadFile(dst));
    ASSERT_TRUE(d.ok) << name;
    EXPECT_EQ(d.w, 60) << name;
    EXPECT_EQ(d.h, 40) << name;
    EXPECT_TRUE(redAt(d, 5, 5)) << name;
    EXPECT_FALSE(redAt(d, 54, 5)) << name;  // not mirrored
    EXPECT_FALSE(redAt(d, 5, 34)) << name;  // not upside down
    EXPECT_FALSE(redAt(d, 54, 34)) << name;
  }
}

TEST_F(Pipeline, MaxDimFitsIntoASquare) {
  std::string src = Put("big.jpg", testimg::JPEG(6000, 4000, testimg::Solid(1, 2, 3)));
  auto out = ResizeImageMaxDim(src, 2000);
  BRL_ASSERT_OK(out);
  auto d = decodeCopy(*out);
  EXPECT_EQ(d.w, 2000);
  EXPECT_EQ(d.h, 1333);
  std::string up = Put("up.png", testimg::PNG(300, 900, testimg::Solid(1, 2, 3), false));
  auto o2 = ResizeImageMaxDim(up, 600);
  BRL_ASSERT_OK(o2);
  auto d2 = decodeCopy(*o2);
  EXPECT_EQ(d2.w, 200);
  EXPECT_EQ(d2.h, 600);
}

// A gradient with fine stripes: any other scale or filter changes its bytes.
testimg::Pattern stripes() {
  return [](int x, int y, uint8_t px[4]) {
    px[0] = static_cast<uint8_t>(x * 7 + (y & 8) * 9), px[1] = static_cast<uint8_t>(y * 3 + (x % 5) * 11);
    px[2] = static_cast<uint8_t>((x ^ y) * 5), px[3] = 255;
  };
}

// The scale is that of the box the copy takes on the stored pixels, turned or
// not: 2400 x 1600 stored is decoded at 4/8 (1200 x 800) also when its
// Orientation shows it upright, where the box of the shown shape asked 6/8.
TEST_F(Pipeline, TheDecodeScaleFollowsTheStoredShapeWhateverTheOrientation) {
  const Bytes land = testimg::JPEG(2400, 1600, stripes()), tall = testimg::JPEG(1600, 2400, stripes());
  struct C {
    const char* name;
    const Bytes& stored;
    int orientation;
    int decodeW, decodeH;  // the scaled decode the copy is made from
    int w, h;              // the copy, upright
  };
  const C cases[] = {
      {"land-1.jpg", land, 1, 1200, 800, 1200, 800}, {"land-6.jpg", land, 6, 1200, 800, 800, 1200},
      {"land-8.jpg", land, 8, 1200, 800, 800, 1200}, {"land-5.jpg", land, 5, 1200, 800, 800, 1200},
      {"tall-1.jpg", tall, 1, 800, 1200, 800, 1200}, {"tall-6.jpg", tall, 6, 800, 1200, 1200, 800},
      {"land-3.jpg", land, 3, 1200, 800, 1200, 800},
  };
  for (const auto& c : cases) {
    const Bytes data =
        c.orientation == 1
            ? c.stored
            : testimg::InsertAfterSOI(c.stored, 0xE1, testimg::ExifPayload({testimg::ShortTag(274, c.orientation)}));
    auto out = Copy(Put(c.name, data));
    BRL_ASSERT_OK(out) << c.name;
    // The same steps by hand from the decode at that scale, plane by plane
    // as a 4:2:0 stream is taken.
    ReusedBuffer y, cb, cr;
    auto decoded = DecodeJPEGScaledPlanes(data, c.decodeW, c.decodeH, y, cb, cr);
    BRL_ASSERT_OK(decoded) << c.name;
    ASSERT_EQ(decoded->y.width, c.decodeW) << c.name;
    ASSERT_EQ(decoded->y.height, c.decodeH) << c.name;
    Image planes[3] = {Fit(decoded->y, c.decodeW, c.decodeH),
                       ResizeLinear(decoded->cb, (c.decodeW + 1) / 2, (c.decodeH + 1) / 2),
                       ResizeLinear(decoded->cr, (c.decodeW + 1) / 2, (c.decodeH + 1) / 2)};
    if (c.orientation != 1)
      for (Image& p : planes) p = ApplyOrientation(p, c.orientation);
    auto want = EncodeJPEGPlanes(planes[0], planes[1], planes[2]);
    BRL_ASSERT_OK(want);
    // Saved with the source's EXIF, Orientation set to 1, where it has one.
    if (auto withExif = TransferMetadata(data, *want)) *want = std::move(*withExif);
    EXPECT_TRUE(*out == *want) << c.name << ": not the copy of the " << c.decodeW << " x " << c.decodeH << " decode";
    auto d = decodeCopy(*out);
    EXPECT_EQ(d.w, c.w) << c.name;
    EXPECT_EQ(d.h, c.h) << c.name;
  }
}

// A worker keeps its buffers from photo to photo without clearing them: each
// copy is the one a fresh thread makes, whatever came before it, larger or
// smaller, turned or not, scaled or decoded whole.
TEST_F(Pipeline, AWorkersReusedBuffersCarryNothingFromOnePhotoToTheNext) {
  const Bytes turned = testimg::InsertAfterSOI(testimg::JPEG(1400, 1000, stripes()), 0xE1,
                                               testimg::ExifPayload({testimg::ShortTag(274, 6)}));
  const std::vector<std::string> sources = {
      Put("big.jpg", testimg::JPEG(3000, 2000, testimg::Quadrant(3000, 2000, kRed, kBlue))),
      Put("turned.jpg", turned),
      Put("small.jpg", testimg::JPEG(300, 200, stripes())),
      Put("generic.png", testimg::PNG(900, 700, stripes(), false)),
      Put("tall.jpg", testimg::JPEG(1000, 1500, stripes())),
      Put("big-again.jpg", testimg::JPEG(2600, 1800, stripes())),
  };
  auto alone = [](auto make) {
    Result<std::vector<uint8_t>> r = Fail("not run");
    std::thread([&] { r = make(); }).join();  // a thread of its own: buffers never used before
    return r;
  };
  // Twice over on this thread, gallery copies and the square export's in turn.
  for (int round = 0; round < 2; ++round)
    for (const auto& src : sources) {
      auto copy = Copy(src);
      auto fresh = alone([&] { return Copy(src); });
      BRL_ASSERT_OK(copy) << src;
      BRL_ASSERT_OK(fresh) << src;
      EXPECT_TRUE(*copy == *fresh) << src << " differs after the photos before it";
      auto square = ResizeImageMaxDim(src, 700);
      auto freshSquare = alone([&] { return ResizeImageMaxDim(src, 700); });
      BRL_ASSERT_OK(square) << src;
      BRL_ASSERT_OK(freshSquare) << src;
      EXPECT_TRUE(*square == *freshSquare) << src << " (square) differs after the photos before it";
    }
  // The saved copies too, with the EXIF carried from the reused read buffer.
  for (const auto& src : sources) {
    const std::string dst = dir_ + "/out/" + fs::path(src).filename().string();
    BRL_ASSERT_OK(Process(src, dst));
    auto fresh = alone([&]() -> Result<std::vector<uint8_t>> {
      BRL_TRY(ProcessAndSaveImage(src, dst + ".fresh"));
      return testimg::ReadFile(dst + ".fresh");
    });
    BRL_ASSERT_OK(fresh);
    EXPECT_TRUE(testimg::ReadFile(dst) == *fresh) << src;
  }
}

// Reads SOF, DQT and DHT of the encoder's output.
TEST_F(Pipeline, OutputIsBaseline420Quality85WithStandardHuffmanTables) {
  std::string src = Put("q.png", testimg::PNG(1500, 1000, testimg::Quadrant(1500, 1000, kRed, kBlue), false));
  // Settings the environment could give an encoder must not change the copies.
  const char* vars[] = {"TJ_OPTIMIZE", "TJ_PROGRESSIVE", "TJ_ARITHMETIC", "TJ_RESTART"};
  for (const char* v : vars) ::setenv(v, "1", 1);
  auto out = Copy(src);
  for (const char* v : vars) ::unsetenv(v);
  BRL_ASSERT_OK(out);
  auto segs = ParseJpegSegments(*out);
  BRL_ASSERT_OK(segs);
  bool sof0 = false, progressive = false;
  std::vector<std::vector<uint8_t>> dqt, dht;
  for (const auto& s : segs->segments) {
    auto p = s.Payload();
    if (s.marker == 0xC0) {
      sof0 = true;
      ASSERT_EQ(p[5], 3);
      EXPECT_EQ(p[6 + 1], 0x22);  // Y: 2x2
      EXPECT_EQ(p[9 + 1], 0x11);  // Cb: 1x1
      EXPECT_EQ(p[12 + 1], 0x11);
      EXPECT_EQ((p[3] << 8) | p[4], 1200);
      EXPECT_EQ((p[1] << 8) | p[2], 800);
    }
    if (s.marker == 0xC2 || s.marker == 0xC9 || s.marker == 0xCA) progressive = true;  // or arithmetic
    EXPECT_NE(s.marker, 0xDD);                                                         // no restart interval
    if (s.marker == 0xDB) dqt.emplace_back(p.begin(), p.end());
    if (s.marker == 0xC4) dht.emplace_back(p.begin(), p.end());
  }
  EXPECT_TRUE(sof0);
  EXPECT_FALSE(progressive);
  ASSERT_FALSE(dqt.empty());
  // Luminance table at quality 85 (scale 30%): 16->5, 11->3, 12->4 for the first zig-zag entries.
  const auto& q = dqt[0];
  EXPECT_EQ(q[0] & 0xF0, 0);  // 8-bit precision (baseline)
  EXPECT_EQ(q[1], 5);
  EXPECT_EQ(q[2], 3);
  EXPECT_EQ(q[3], 4);
  // Standard luminance DC table bit counts (an optimised table would differ).
  ASSERT_FALSE(dht.empty());
  const uint8_t stdDC[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  bool foundStd = false;
  for (const auto& t : dht)
    for (size_t i = 0; i + 17 <= t.size(); ++i)
      if (t[i] == 0x00 && std::equal(stdDC, stdDC + 16, t.begin() + static_cast<std::ptrdiff_t>(i) + 1))
        foundStd = true;
  EXPECT_TRUE(foundStd);
  EXPECT_EQ(testimg::DecodeJPEGRGB(*out).subsamp, 2);  // TJSAMP_420
  EXPECT_EQ(decodeCopy(*out).w, 1200);
}

TEST_F(Pipeline, PNGKeepsItsNameGetsNoExifAndTransparencyTurnsBlack) {
  auto pat = [](int x, int, uint8_t px[4]) { px[0] = 250, px[1] = 250, px[2] = 250, px[3] = x < 50 ? 0 : 255; };
  std::string src = Put("logo.png", testimg::PNG(100, 60, pat, true));
  std::string dst = dir_ + "/gallery/logo.png";
  BRL_ASSERT_OK(Process(src, dst));
  Bytes out = testimg::ReadFile(dst);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xD8);
  EXPECT_TRUE(exifOf(out).empty());
  auto d = decodeCopy(out);
  ASSERT_TRUE(d.ok);
  EXPECT_LT(d.rgb[(30 * 100 + 10) * 3], 20);   // transparent: black
  EXPECT_GT(d.rgb[(30 * 100 + 90) * 3], 230);  // opaque: white
}

TEST_F(Pipeline, JPGNameHoldingPNGDataIsDecodedGenericallyWithoutExif) {
  std::string src = Put("fake.jpg", testimg::PNG(50, 40, testimg::Solid(10, 200, 10), false));
  std::string dst = dir_ + "/fake.jpg.out";
  BRL_ASSERT_OK(Process(src, dst));
  Bytes out = testimg::ReadFile(dst);
  EXPECT_TRUE(exifOf(out).empty());
  EXPECT_FALSE(TransferMetadata(testimg::ReadFile(src), out));
  EXPECT_EQ(decodeCopy(out).w, 50);
}

TEST_F(Pipeline, CMYKJPEGGoesThroughTheGenericDecoder) {
  std::string src = Put("print.jpg", testimg::CMYKJPEG(1600, 1000, 0, 255, 255, 0));  // red
  auto out = Copy(src);
  BRL_ASSERT_OK(out);
  auto d = decodeCopy(*out);
  EXPECT_EQ(d.w, 1200);
  EXPECT_EQ(d.h, 750);
  EXPECT_TRUE(redAt(d, 600, 375));
}

TEST_F(Pipeline, ExifIsCarriedOverWithOrientationOne) {
  Bytes base = testimg::JPEG(300, 200, testimg::Solid(100, 100, 100));
  struct C {
    std::string name;
    Bytes exif;
  };
  const C cases[] = {
      {"with orientation 3", testimg::ExifPayload({testimg::AsciiTag(271, "Maker Inc"), testimg::ShortTag(274, 3)})},
      {"without orientation", testimg::ExifPayload({testimg::AsciiTag(271, "Maker Inc"), testimg::ShortTag(305, 2)})},
      {"big-endian orientation 8", testimg::ExifPayload({testimg::ShortTag(274, 8, true)}, true)},
  };
  for (const auto& c : cases) {
    std::string src = Put("e.jpg", testimg::InsertAfterSOI(base, 0xE1, c.exif));
    std::string dst = dir_ + "/e-out.jpg";
    BRL_ASSERT_OK(Process(src, dst)) << c.name;
    Bytes out = testimg::ReadFile(dst);
    auto segs = ParseJpegSegments(out);
    BRL_ASSERT_OK(segs) << c.name;
    // The EXIF segment sits right after SOI, ahead of the encoder's JFIF segment.
    ASSERT_GE(segs->segments.size(), 2u);
    EXPECT_TRUE(segs->segments[0].IsExif()) << c.name;
    EXPECT_EQ(segs->segments[1].marker, 0xE0) << c.name;
    auto ed = ExifEditor::FromPayload(segs->segments[0].Payload());
    BRL_ASSERT_OK(ed) << c.name;
    EXPECT_EQ(ed->GetShort(kTagOrientation), 1) << c.name;
    if (c.name != "big-endian orientation 8") {
      std::string text(out.begin(), out.end());
      EXPECT_NE(text.find("Maker Inc"), std::string::npos) << c.name;
    }
  }
}

TEST_F(Pipeline, SourceWithoutExifGivesCopyWithoutExif) {
  std::string src = Put("plain.jpg", testimg::JPEG(300, 200, testimg::Solid(1, 2, 3)));
  auto resized = Copy(src);
  BRL_ASSERT_OK(resized);
  auto t = TransferMetadata(testimg::ReadFile(src), *resized);
  EXPECT_FALSE(t);
  std::string dst = dir_ + "/plain-out.jpg";
  BRL_ASSERT_OK(Process(src, dst));
  EXPECT_TRUE(exifOf(testimg::ReadFile(dst)).empty());
}

TEST_F(Pipeline, DamagedInputs) {
  Bytes good = testimg::JPEG(800, 600, testimg::Solid(50, 60, 70));
  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  Bytes junk(5000, 0x42);
  Bytes headerOnly(good.begin(), good.begin() + 30);

  // A JPEG cut short is damaged: no grey copy stands in for it.
  auto t = Copy(Put("trunc.jpg", truncated));
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().Is(ErrKind::Corrupt)) << t.error().message();

  auto j = Copy(Put("junk.jpg", junk));
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().message(), "image decode failed: image: unknown format");
  EXPECT_TRUE(j.error().Is(ErrKind::Corrupt));  // what staff read as not a readable photo

  auto h = Copy(Put("header.jpg", headerOnly));
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message().rfind("image decode failed: ", 0), 0u) << h.error().message();
  EXPECT_TRUE(h.error().Is(ErrKind::Corrupt));

  auto missing = Copy(dir_ + "/nope.jpg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("open file failed: ", 0), 0u) << missing.error().message();
  EXPECT_FALSE(missing.error().Is(ErrKind::Corrupt));
  std::string dst = dir_ + "/never.jpg";
  EXPECT_FALSE(Process(dir_ + "/nope.jpg", dst));
  EXPECT_FALSE(fs::exists(dst));
  EXPECT_FALSE(fs::exists(files::GalleryTempPath(dst)));
}

// A JPEG whose data ends early or is corrupt fails as damaged (what staff
// read as not a readable photo, the decoder's words beside it), through the
// fast decoder, the full one and the whole pipeline, and leaves no copy; a
// warning after which every pixel is decoded still makes one.
TEST_F(Pipeline, DamagedJPEGsFailThroughBothDecodersAndLeaveNoCopy) {
  const Bytes whole = testimg::DetailedJPEG(1600, 1200);
  const Bytes progressive = testimg::ProgressiveJPEG(1600, 1200, stripes());
  auto cut = [](const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 3)); };
  struct Case {
    std::string name;
    Bytes bytes;
    const char* detail;  // in the failure's text; nullptr: a copy is made
  };
  const Case cases[] = {
      {"whole", whole, nullptr},
      {"extraneous bytes before a marker", testimg::WithExtraneousBytes(whole, 7), nullptr},
      {"cut at a third", cut(whole), "Premature end of JPEG file"},
      {"progressive, cut at a third", cut(progressive), "Premature end of JPEG file"},
      {"noise inside the data", testimg::WithNoiseInData(whole, 600), "Corrupt JPEG data"},
      {"0-byte file", Bytes{}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string src = Put(fmt::format("case{}.jpg", ++n), c.bytes);
    const std::string dst = dir_ + "/out/" + paths::Base(src);
    Status st = Process(src, dst);
    auto fast = DecodeJPEGScaled(c.bytes, 1200, 800);
    auto full = DecodeJPEGFull(c.bytes);
    if (!c.detail) {
      BRL_EXPECT_OK(st) << c.name;
      BRL_EXPECT_OK(fast) << c.name;
      BRL_EXPECT_OK(full) << c.name;
      EXPECT_TRUE(fs::exists(dst)) << c.name;
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().Is(ErrKind::Corrupt)) << c.name << ": " << st.error().message();
    EXPECT_TRUE(st.error().message().starts_with("image decode failed: ")) << st.error().message();
    EXPECT_NE(st.error().message().find(c.detail), std::string::npos) << c.name << ": " << st.error().message();
    EXPECT_FALSE(fs::exists(dst)) << c.name;
    EXPECT_FALSE(fs::exists(files::GalleryTempPath(dst))) << c.name;
    ASSERT_FALSE(fast) << c.name;
    ASSERT_FALSE(full) << c.name;
    if (!c.bytes.empty()) {
      EXPECT_TRUE(fast.error().Is(ErrKind::Corrupt)) << c.name << ": " << fast.error().message();
      EXPECT_TRUE(full.error().Is(ErrKind::Corrupt)) << c.name << ": " << full.error().message();
      EXPECT_NE(fast.error().message().find(c.detail), std::string::npos) << fast.error().message();
      EXPECT_NE(full.error().message().find(c.detail), std::string::npos) << full.error().message();
    }
  }
  // Nothing else was written beside the one good copy and the one with extraneous bytes.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/out"), fs::directory_iterator()), 2);
}

// A progressive JPEG of thousands of scans (each a pass over the whole
// picture) is refused before it is decoded: it fails within a small part of
// the time one ordinary photo of its size takes, through either decoder.
TEST_F(Pipeline, AJPEGOfThousandsOfScansFailsWithinARatioOfOnePhotosTime) {
  const Bytes many = testimg::ManyScanJPEG(2400, 1600, stripes());
  const std::string attack = Put("scans.jpg", many);
  const std::string normal = Put("normal.jpg", testimg::DetailedJPEG(2400, 1600));
  using Clock = std::chrono::steady_clock;
  auto timed = [](auto f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  };
  BRL_ASSERT_OK(ProcessAndSaveImage(normal, dir_ + "/out/warm.jpg"));
  auto photo = timed([&] { BRL_EXPECT_OK(ProcessAndSaveImage(normal, dir_ + "/out/normal.jpg")); });
  Status st = Fail("not run");
  auto refused = timed([&] { st = ProcessAndSaveImage(attack, dir_ + "/out/scans.jpg"); });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrKind::Corrupt)) << st.error().message();
  EXPECT_NE(st.error().message().find(fmt::format("more than {} scans", kMaxJpegScans)), std::string::npos)
      << st.error().message();
  EXPECT_FALSE(fs::exists(dir_ + "/out/scans.jpg"));
  const auto bound = std::max(photo * 2, brl::testing::WaitFloor(std::chrono::milliseconds(100)));
  EXPECT_LE(refused, bound) << "one photo took " << photo.count() << " ms";
  for (auto r : {DecodeJPEGScaled(many, 1200, 800), DecodeJPEGFull(many)}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrKind::Corrupt)) << r.error().message();
  }
  // An ordinary progressive photo (about ten scans) is no such stream.
  BRL_EXPECT_OK(
      ProcessAndSaveImage(Put("ten.jpg", testimg::ProgressiveJPEG(2400, 1600, stripes())), dir_ + "/out/ten.jpg"));
}

// The processor time the calling thread spends in f.
template <class F>
std::chrono::microseconds ThreadCpuTime(F&& f) {
  auto now = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  const auto t0 = now();
  f();
  return std::chrono::duration_cast<std::chrono::microseconds>(now() - t0);
}

// A small progressive file of hundreds of scans (each a pass over the whole
// picture, next to no data in any) costs a few ordinary photos' processor
// time at most: past the limit it is refused before it is decoded, and one
// at the limit is decoded within that. The ordinary photo is a progressive
// one of the same size (about ten scans, as editors write them; a baseline
// one costs a quarter of that), measured on this thread just before.
TEST_F(Pipeline, AJPEGOfHundredsOfScansCostsAFewPhotosProcessorTimeAtMost) {
  const std::string normal = Put("normal.jpg", testimg::ProgressiveJPEG(2400, 1600, stripes()));
  BRL_ASSERT_OK(ProcessAndSaveImage(normal, dir_ + "/out/warm.jpg"));
  std::chrono::microseconds photo = std::chrono::hours(1);
  for (int i = 0; i < 3; ++i)
    photo =
        std::min(photo, ThreadCpuTime([&] { BRL_EXPECT_OK(ProcessAndSaveImage(normal, dir_ + "/out/normal.jpg")); }));
  const auto bound = std::max<std::chrono::microseconds>(3 * photo, std::chrono::milliseconds(30));
  struct Case {
    size_t scans;
    bool decoded;
  };
  for (const Case c :
       {Case{499, false}, Case{static_cast<size_t>(kMaxJpegScans), true}, Case{kMaxJpegScans + 1u, false}}) {
    const Bytes bytes = testimg::ManyScanJPEG(2400, 1600, stripes(), c.scans);
    const std::string name = fmt::format("scans{}.jpg", c.scans);
    const std::string src = Put(name, bytes);
    Status st = Fail("not run");
    const auto took = ThreadCpuTime([&] { st = ProcessAndSaveImage(src, dir_ + "/out/" + name); });
    EXPECT_LE(took, bound) << c.scans << " scans (" << bytes.size() << " bytes); one photo took " << photo.count()
                           << " us of processor time";
    if (c.decoded) {
      BRL_EXPECT_OK(st) << c.scans;
      continue;
    }
    ASSERT_FALSE(st) << c.scans;
    EXPECT_TRUE(st.error().Is(ErrKind::Corrupt)) << st.error().message();
    EXPECT_NE(st.error().message().find(fmt::format("more than {} scans", kMaxJpegScans)), std::string::npos)
        << st.error().message();
    EXPECT_FALSE(fs::exists(dir_ + "/out/" + name));
  }
}

// A failed allocation of a worker's buffer fails that photo only: the next
// photo on the same worker is made as on a fresh one.
TEST_F(Pipeline, AFailedBufferAllocationFailsThatPhotoOnly) {
  const std::string small = Put("small.jpg", testimg::JPEG(600, 400, stripes()));
  const std::string large = Put("large.jpg", testimg::DetailedJPEG(3000, 2000));
  std::vector<std::string> results;
  std::thread([&] {  // a worker of its own, its buffers grown by the first photo
    auto say = [&](const Status& st) { results.push_back(st ? "ok" : st.error().message()); };
    say(ProcessAndSaveImage(small, dir_ + "/out/1.jpg"));
    ReusedBuffer::FailAllocationsForTesting(1);  // the larger file's read buffer
    say(ProcessAndSaveImage(large, dir_ + "/out/2.jpg"));
    ReusedBuffer::FailAllocationsForTesting(0);
    say(ProcessAndSaveImage(small, dir_ + "/out/3.jpg"));
    say(ProcessAndSaveImage(large, dir_ + "/out/4.jpg"));
  })
      .join();
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0], "ok");
  EXPECT_EQ(results[1], "image decode failed: out of memory");
  EXPECT_EQ(results[2], "ok");
  EXPECT_EQ(results[3], "ok");
  EXPECT_FALSE(fs::exists(dir_ + "/out/2.jpg"));
  EXPECT_TRUE(fs::exists(dir_ + "/out/4.jpg"));
}

// Anything but a regular file within the size limit is refused when opened,
// at once: a FIFO is never waited on, a device never read without end.
TEST_F(Pipeline, NonRegularAndOversizedSourcesFailToOpen) {
  std::string fifo = dir_ + "/pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string folder = dir_ + "/x.jpg";
  fs::create_directory(folder);
  std::string big = dir_ + "/big.jpg";
  testimg::WriteFile(big, testimg::JPEG(64, 48, testimg::Solid(1, 2, 3)));
  fs::resize_file(big, static_cast<uintmax_t>(kMaxSourceBytes) + 1);  // sparse
  struct C {
    std::string path, reason;
  };
  const C cases[] = {
      {fifo, "not a regular file"},
      {folder, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {big, "larger than the limit of 536870912 bytes"},
  };
  for (const auto& c : cases) {
    auto r = Copy(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message().rfind("open file failed: open " + c.path + ": ", 0), 0u) << r.error().message();
    EXPECT_NE(r.error().message().find(c.reason), std::string::npos) << r.error().message();
    std::string dst = dir_ + "/out/" + paths::Base(c.path);
    EXPECT_FALSE(Process(c.path, dst)) << c.path;
    EXPECT_FALSE(fs::exists(dst)) << c.path;
  }
}

// The worker's copy reads the file it is handed, never a link in its place;
// a folder on the way may be one (a watched folder reached through a link),
// and the open-carts export's resize still follows links to originals.
TEST_F(Pipeline, TheWorkersCopyRefusesASourceThatIsALink) {
  const std::string photo = dir_ + "/photo.jpg", link = dir_ + "/link.jpg";
  testimg::WriteFile(photo, testimg::JPEG(64, 48, testimg::Solid(1, 2, 3)));
  fs::create_symlink(photo, link);
  auto st = ProcessAndSaveImage(link, dir_ + "/out/link.jpg");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open file failed: open " + link + ": the file is a link, which is not followed");
  EXPECT_FALSE(fs::exists(dir_ + "/out/link.jpg"));

  fs::create_directory_symlink(dir_, dir_ + "/through");
  BRL_EXPECT_OK(ProcessAndSaveImage(dir_ + "/through/photo.jpg", dir_ + "/out/photo.jpg"));
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/out/photo.jpg"));
  BRL_EXPECT_OK(ResizeImageMaxDim(link, 32));
}

TEST_F(Pipeline, HugeHeaderFailsAsDecodeFailure) {
  // A GIF claiming a 65535 x 65535 screen.
  Bytes gif = testimg::GIF(8, 8, testimg::Solid(1, 2, 3));
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;
  auto r = Copy(Put("huge.gif", gif));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("image decode failed: image too large", 0), 0u) << r.error().message();
  EXPECT_FALSE(r.error().Is(ErrKind::Corrupt));  // a picture too large, not damaged data
}

TEST_F(Pipeline, EncoderFailureIsReportedThroughTheFallback) {
  // Wider than any JPEG may be: TurboJPEG refuses, then the fallback does.
  std::string src = Put("strip.png", testimg::PNG(70000, 1, testimg::Solid(5, 5, 5), false));
  auto r = ResizeImageMaxDim(src, 70000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "encodeJPEG failed: jpeg: Maximum supported image dimension is 65500 pixels");
  Image wide = Image::New(70000, 2, 3);
  auto g = EncodeJPEGGeneric(wide);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(), "jpeg: Maximum supported image dimension is 65500 pixels");
  // The fallback on its own encodes what it is given, alpha and grey included.
  for (int ch : {1, 3, 4}) {
    Image img = Image::New(1500, 900, ch);
    auto out = EncodeJPEGGeneric(img);
    BRL_ASSERT_OK(out) << ch;
    auto d = decodeCopy(*out);
    EXPECT_EQ(d.w, 1500) << ch;
    EXPECT_EQ(d.h, 900) << ch;
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A picture within the size limit that this machine cannot hold fails as a
// decode failure instead of ending the process.
TEST_F(Pipeline, DecodeOutOfMemoryIsADecodeFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A PNG header claiming 14000 x 14000 (196 megapixels, within the limit: 588 MB of pixels).
  Bytes png = testimg::PNG(8, 8, testimg::Solid(1, 2, 3), false);
  auto be32 = [&](size_t at, uint32_t v) {
    png[at] = v >> 24, png[at + 1] = (v >> 16) & 0xFF, png[at + 2] = (v >> 8) & 0xFF, png[at + 3] = v & 0xFF;
  };
  be32(16, 14000);
  be32(20, 14000);
  be32(29, static_cast<uint32_t>(crc32(0, png.data() + 12, 17)));
  std::string src = Put("big.png", png);
  EXPECT_EXIT(
      {
        // Room for what runs now, not for the picture.
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
          if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
          std::fclose(f);
        }
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (300u << 20);
        if (pages <= 0 || ::setrlimit(RLIMIT_AS, &lim) != 0) std::exit(3);
        auto r = Copy(src);
        bool ok = !r && r.error().message() == "image decode failed: out of memory";
        fs::remove_all(dir_);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(Pipeline, WriteGoesThroughTmpAndRename) {
  std::string dst = dir_ + "/a/b/c/photo.jpg";
  Bytes one(1000, 1), two(2000, 2);
  BRL_ASSERT_OK(WriteFileAtomic(dst, one));
  EXPECT_EQ(testimg::ReadFile(dst), one);
  EXPECT_FALSE(fs::exists(files::GalleryTempPath(dst)));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0755 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());

  // A stale temporary file of an earlier crash is overwritten, never shown under the real name.
  testimg::WriteFile(files::GalleryTempPath(dst), Bytes(10, 9));
  BRL_ASSERT_OK(WriteFileAtomic(dst, two));
  EXPECT_EQ(testimg::ReadFile(dst), two);
  EXPECT_FALSE(fs::exists(files::GalleryTempPath(dst)));

  // The temporary name is the only place bytes are written: when it cannot be
  // created, the destination stays as it was.
  std::string blocked = dir_ + "/blocked.jpg";
  fs::create_directories(files::GalleryTempPath(blocked));
  auto w = WriteFileAtomic(blocked, one);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message().rfind("failed to write temp file: ", 0), 0u) << w.error().message();
  EXPECT_FALSE(fs::exists(blocked));

  // A failed rename (onto a folder) removes the temporary file.
  std::string dirDst = dir_ + "/isdir.jpg";
  fs::create_directories(dirDst + "/x");
  auto r = WriteFileAtomic(dirDst, one);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("failed to rename into place: ", 0), 0u) << r.error().message();
  EXPECT_FALSE(fs::exists(files::GalleryTempPath(dirDst)));

  // A file where a folder is needed.
  testimg::WriteFile(dir_ + "/file", one);
  auto m = WriteFileAtomic(dir_ + "/file/sub/x.jpg", one);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message().rfind("failed to create destination dir: ", 0), 0u) << m.error().message();
}

}  // namespace
}  // namespace brl::imaging
