#include <zlib.h>

#include <gtest/gtest.h>

#include "imaging/decode.h"
#include "imaging/make_images.h"
#include "support/status_matchers.h"

namespace brl::imaging {
namespace {

using testimg::Bytes;

const uint8_t kRed[3] = {220, 30, 40};
const uint8_t kBlue[3] = {20, 40, 200};

void expectPixel(const Image& img, int x, int y, const uint8_t rgb[3], int tol, const std::string& what) {
  ASSERT_GE(img.channels, 3) << what;
  const uint8_t* p = img.row(y) + static_cast<size_t>(x) * img.channels;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], rgb[c], tol) << what << " channel " << c << " at " << x << "," << y;
}

struct FormatCase {
  std::string name;
  Format format;
  std::function<Bytes(int, int, const testimg::Pattern&)> make;
  int tolerance;
};

TEST(DecodeGeneric, EachFormatBySignature) {
  const int w = 40, h = 30;
  auto pat = testimg::Quadrant(w, h, kRed, kBlue);
  const FormatCase cases[] = {
      {"jpeg", Format::JPEG, [](int w, int h, const auto& p) { return testimg::JPEG(w, h, p); }, 12},
      {"png", Format::PNG, [](int w, int h, const auto& p) { return testimg::PNG(w, h, p, false); }, 0},
      {"gif", Format::GIF, [](int w, int h, const auto& p) { return testimg::GIF(w, h, p); }, 0},
      {"bmp24", Format::BMP, [](int w, int h, const auto& p) { return testimg::BMP24(w, h, p); }, 0},
      {"bmp8", Format::BMP, [](int w, int h, const auto& p) { return testimg::BMP8(w, h, p); }, 0},
      {"tiff", Format::TIFF, [](int w, int h, const auto& p) { return testimg::TIFF(w, h, p); }, 0},
      {"webp", Format::WebP, [](int w, int h, const auto& p) { return testimg::WebPLossless(w, h, p, false); }, 0},
  };
  for (const auto& c : cases) {
    Bytes data = c.make(w, h, pat);
    EXPECT_EQ(DetectFormat(data), c.format) << c.name;
    auto img = DecodeGeneric(data);
    BRL_ASSERT_OK(img) << c.name;
    EXPECT_EQ(img->width, w) << c.name;
    EXPECT_EQ(img->height, h) << c.name;
    expectPixel(*img, 2, 2, kRed, c.tolerance, c.name);  // top-left quarter
    expectPixel(*img, w - 3, h - 3, kBlue, c.tolerance, c.name);
    expectPixel(*img, w - 3, 2, kBlue, c.tolerance, c.name);  // rows are not upside down
  }
}

TEST(DecodeTIFF, PixelsAsStoredForEveryOrientationTag) {
  const int w = 40, h = 30;
  for (uint16_t o : {1, 2, 3, 4, 5, 6, 7, 8}) {
    auto img = DecodeTIFF(testimg::TIFF(w, h, testimg::Quadrant(w, h, kRed, kBlue), o));
    std::string what = "orientation " + std::to_string(o);
    BRL_ASSERT_OK(img) << what;
    EXPECT_EQ(img->width, w) << what;
    EXPECT_EQ(img->height, h) << what;
    expectPixel(*img, 2, 2, kRed, 0, what);
    expectPixel(*img, w - 3, 2, kBlue, 0, what);
    expectPixel(*img, 2, h - 3, kBlue, 0, what);
  }
}

TEST(DecodeGeneric, TransparencyBecomesPremultipliedZero) {
  auto pat = [](int x, int, uint8_t px[4]) { px[0] = 200, px[1] = 100, px[2] = 50, px[3] = x < 5 ? 0 : 255; };
  for (auto& [name, data] : std::vector<std::pair<std::string, Bytes>>{
           {"png", testimg::PNG(10, 4, pat, true)}, {"webp", testimg::WebPLossless(10, 4, pat, true)}}) {
    auto img = DecodeGeneric(data);
    BRL_ASSERT_OK(img) << name;
    ASSERT_EQ(img->channels, 4) << name;
    const uint8_t* p = img->row(1);
    EXPECT_EQ(p[0], 0) << name;
    EXPECT_EQ(p[3], 0) << name;
    EXPECT_EQ(p[8 * 4], 200) << name;
    EXPECT_EQ(p[8 * 4 + 3], 255) << name;
  }
  // A GIF's transparent index (here the first colour, red) reads as transparent.
  auto gif = DecodeGeneric(testimg::GIF(8, 8, testimg::Quadrant(8, 8, kRed, kBlue), true));
  BRL_ASSERT_OK(gif);
  ASSERT_EQ(gif->channels, 4);
  EXPECT_EQ(gif->row(0)[3], 0);
  EXPECT_EQ(gif->row(7)[7 * 4 + 3], 255);
}

TEST(DecodeGeneric, UnknownDataFails) {
  Bytes junk = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  auto img = DecodeGeneric(junk);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().message(), "image: unknown format");
}

TEST(DecodeJPEGScaled, ScalesToCoverTheBox) {
  Bytes j = testimg::JPEG(2400, 1600, testimg::Solid(10, 200, 30));
  auto img = DecodeJPEGScaled(j, 1200, 800);
  BRL_ASSERT_OK(img);
  EXPECT_EQ(img->width, 1200);  // 4/8
  EXPECT_EQ(img->height, 800);
  auto grey = DecodeJPEGScaled(testimg::GreyJPEG(64, 48, 90), 1200, 800);
  BRL_ASSERT_OK(grey);
  EXPECT_EQ(grey->channels, 1);
  EXPECT_NEAR(grey->row(10)[10], 90, 2);
}

TEST(DecodeJPEG, CMYKRefusedByTurboThenDecodedGenerically) {
  // 100% yellow ink, no black: red and green full, blue none.
  Bytes cmyk = testimg::CMYKJPEG(32, 32, 0, 0, 255, 0);
  auto fast = DecodeJPEGScaled(cmyk, 1200, 800);
  EXPECT_FALSE(fast);
  auto img = DecodeGeneric(cmyk);
  BRL_ASSERT_OK(img);
  ASSERT_EQ(img->channels, 3);
  const uint8_t yellow[3] = {255, 255, 0};
  expectPixel(*img, 16, 16, yellow, 8, "cmyk");
}

// libjpeg only warns of data cut short and fills the rest grey: a damaged
// photo, not a picture.
TEST(DecodeJPEG, TruncatedStreamIsDamaged) {
  Bytes j = testimg::JPEG(256, 256, testimg::Solid(120, 130, 140));
  j.resize(j.size() * 2 / 3);  // entropy data cut short, no end-of-image marker
  auto fast = DecodeJPEGScaled(j, 1200, 800);
  ASSERT_FALSE(fast);
  EXPECT_TRUE(fast.error().Is(ErrKind::Corrupt)) << fast.error().message();
  EXPECT_EQ(fast.error().message(), "jpeg: Premature end of JPEG file");
  auto generic = DecodeJPEGFull(j);
  ASSERT_FALSE(generic);
  EXPECT_TRUE(generic.error().Is(ErrKind::Corrupt)) << generic.error().message();
  EXPECT_EQ(generic.error().message(), "jpeg: Premature end of JPEG file");
}

TEST(DecodeJPEG, DamagedHeaderIsFatal) {
  Bytes j = testimg::JPEG(64, 64, testimg::Solid(1, 2, 3));
  Bytes broken(j.begin(), j.begin() + 40);  // cut inside the header tables
  EXPECT_FALSE(DecodeJPEGScaled(broken, 1200, 800));
  EXPECT_FALSE(DecodeJPEGFull(broken));
  Bytes notJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x12, 0x34, 0x56};
  EXPECT_FALSE(DecodeJPEGScaled(notJpeg, 1200, 800));
  EXPECT_FALSE(DecodeGeneric(notJpeg));
}

TEST(DecodeGeneric, TruncatedFilesOfOtherFormatsFail) {
  auto pat = testimg::Quadrant(64, 64, kRed, kBlue);
  for (auto& [name, data] :
       std::vector<std::pair<std::string, Bytes>>{{"png", testimg::PNG(64, 64, pat, false)},
                                                  {"gif", testimg::GIF(64, 64, pat)},
                                                  {"bmp", testimg::BMP24(64, 64, pat)},
                                                  {"tiff", testimg::TIFF(64, 64, pat)},
                                                  {"webp", testimg::WebPLossless(64, 64, pat, false)}}) {
    Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2));
    EXPECT_FALSE(DecodeGeneric(cut)) << name;
  }
}

// Headers that claim a huge picture fail before any pixel memory is taken.
void setBE32(Bytes& b, size_t at, uint32_t v) {
  b[at] = v >> 24, b[at + 1] = v >> 16, b[at + 2] = v >> 8, b[at + 3] = static_cast<uint8_t>(v);
}

Bytes withSOFSize(Bytes j, uint16_t w, uint16_t h) {
  for (size_t i = 2; i + 9 < j.size(); ++i) {
    if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2)) {
      j[i + 5] = h >> 8, j[i + 6] = h & 0xFF, j[i + 7] = w >> 8, j[i + 8] = w & 0xFF;
      return j;
    }
  }
  ADD_FAILURE() << "no SOF";
  return j;
}

TEST(DecodeGuard, HugeClaimedSizesFail) {
  auto pat = testimg::Solid(1, 2, 3);
  // JPEG: 60000 x 60000 is 3600 MP at full size; scaled to 1/8 it is 56 MP, so the
  // guard is tested with a box that needs the full size.
  Bytes hugeJpeg = withSOFSize(testimg::JPEG(16, 16, pat), 60000, 60000);
  auto scaled = DecodeJPEGScaled(hugeJpeg, 60000, 60000);
  ASSERT_FALSE(scaled);
  EXPECT_NE(scaled.error().message().find("exceeds 200 megapixels"), std::string::npos) << scaled.error().message();
  auto full = DecodeJPEGFull(hugeJpeg);
  ASSERT_FALSE(full);
  EXPECT_NE(full.error().message().find("exceeds 200 megapixels"), std::string::npos) << full.error().message();

  // PNG: IHDR patched to 100000 x 100000 with its CRC recomputed.
  Bytes png = testimg::PNG(8, 8, pat, false);
  setBE32(png, 16, 100000);
  setBE32(png, 20, 100000);
  uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + 12, 17));
  setBE32(png, 29, crc);
  auto p = DecodeGeneric(png);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("exceeds 200 megapixels"), std::string::npos) << p.error().message();
  // 17000 x 17000 (289 MP): a few hundred KB of file, and more than any camera makes.
  setBE32(png, 16, 17000);
  setBE32(png, 20, 17000);
  setBE32(png, 29, static_cast<uint32_t>(crc32(0, png.data() + 12, 17)));
  auto bomb = DecodeGeneric(png);
  ASSERT_FALSE(bomb);
  EXPECT_NE(bomb.error().message().find("image too large: 17000x17000 exceeds 200 megapixels"), std::string::npos)
      << bomb.error().message();
  EXPECT_TRUE(bomb.error().Is(ErrKind::TooLarge));

  // GIF: logical screen 65535 x 65535.
  Bytes gif = testimg::GIF(8, 8, pat);
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;
  auto g = DecodeGeneric(gif);
  ASSERT_FALSE(g);
  EXPECT_NE(g.error().message().find("exceeds 200 megapixels"), std::string::npos) << g.error().message();

  // BMP: 20000 x 20000 (400 MP).
  Bytes bmp = testimg::BMP24(8, 8, pat);
  bmp[18] = 0x20, bmp[19] = 0x4E, bmp[20] = bmp[21] = 0;
  bmp[22] = 0x20, bmp[23] = 0x4E, bmp[24] = bmp[25] = 0;
  auto b = DecodeGeneric(bmp);
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().message().find("exceeds 200 megapixels"), std::string::npos) << b.error().message();
}

TEST(DecodeGuard, ScaledJPEGIsMeasuredAtItsDecodedSizeUnlessProgressive) {
  auto pat = testimg::Solid(1, 2, 3);
  // 20000 x 16000 is 320 MP at full size and 5 MP at the 1/8 scale the box needs.
  Bytes baseline = withSOFSize(testimg::JPEG(16, 16, pat), 20000, 16000);
  auto b = DecodeJPEGScaled(baseline, 1200, 800);
  // Within the limit at its scale: it fails for its data, which ends early, not for its size.
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().Is(ErrKind::Corrupt)) << b.error().message();
  EXPECT_EQ(b.error().message().find("exceeds"), std::string::npos) << b.error().message();
  // A progressive stream is read through coefficients of the whole picture.
  Bytes progressive = withSOFSize(testimg::ProgressiveJPEG(16, 16, pat), 20000, 16000);
  auto p = DecodeJPEGScaled(progressive, 1200, 800);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("exceeds 200 megapixels"), std::string::npos) << p.error().message();
  // Within the limit, a progressive picture decodes at its scale as any other.
  auto small = DecodeJPEGScaled(testimg::ProgressiveJPEG(2400, 1600, testimg::Solid(10, 200, 30)), 1200, 800);
  BRL_ASSERT_OK(small);
  EXPECT_EQ(small->width, 1200);
  EXPECT_NEAR(small->row(100)[100 * 3 + 1], 200, 4);
}

TEST(DecodeGuard, HugeTIFFFails) {
  // A directory claiming 30000 x 30000 (900 MP) with a tiny strip.
  Bytes t = testimg::TIFF(8, 8, testimg::Solid(1, 2, 3));
  // Patch the width and length entries in place (little-endian file from libtiff).
  ASSERT_EQ(t[0], 'I');
  uint32_t ifd = t[4] | (t[5] << 8) | (t[6] << 16) | (t[7] << 24);
  unsigned n = t[ifd] | (t[ifd + 1] << 8);
  for (unsigned i = 0; i < n; ++i) {
    size_t e = ifd + 2 + 12 * i;
    unsigned tag = t[e] | (t[e + 1] << 8), type = t[e + 2] | (t[e + 3] << 8);
    if (tag == 256 || tag == 257) {
      uint32_t v = 30000;
      if (type == 3) t[e + 8] = v & 0xFF, t[e + 9] = v >> 8;
      else t[e + 8] = v & 0xFF, t[e + 9] = (v >> 8) & 0xFF, t[e + 10] = 0, t[e + 11] = 0;
    }
  }
  auto img = DecodeGeneric(t);
  ASSERT_FALSE(img);
  EXPECT_NE(img.error().message().find("exceeds 200 megapixels"), std::string::npos) << img.error().message();
}

}  // namespace
}  // namespace brl::imaging
