#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/decode.h"
#include "imaging/orientation.h"
#include "imaging/resize.h"

namespace brl::imaging {
namespace {

struct FitCase {
  int w, h, boxW, boxH, wantW, wantH;
};

TEST(FitSize, Table) {
  const FitCase cases[] = {
      {6000, 4000, 1200, 800, 1200, 800},  // landscape
      {4000, 6000, 800, 1200, 800, 1200},  // portrait in the upright box
      {4000, 6000, 1200, 800, 533, 800},   // portrait in the landscape box: height limits, 533.33 truncated
      {3000, 3000, 1200, 800, 800, 800},   // square
      {640, 480, 1200, 800, 640, 480},     // smaller: never enlarged
      {1200, 800, 1200, 800, 1200, 800},   // exactly the box
      {4000, 1000, 1200, 800, 1200, 300},  // panorama
      {1201, 800, 1200, 800, 1200, 799},   // 799.33 truncated
      {3000, 2001, 1200, 800, 1199, 800},  // 1199.4 truncated
      {1500, 1001, 1200, 800, 1198, 800},  // the 4/8 decode of 3000 x 2001
      {6000, 4000, 2000, 2000, 2000, 1333}, {100000, 10, 1200, 800, 1200, 1},  // would truncate to 0
  };
  for (const auto& c : cases) {
    Size s = FitSize(c.w, c.h, c.boxW, c.boxH);
    EXPECT_EQ(s, (Size{c.wantW, c.wantH})) << c.w << "x" << c.h << " into " << c.boxW << "x" << c.boxH;
  }
}

TEST(ChooseJPEGScale, Table) {
  struct C {
    int w, h, bw, bh, want;
  };
  const C cases[] = {
      {6000, 4000, 1200, 800, 2},                               // 1500 x 1000
      {4000, 6000, 800, 1200, 2}, {3000, 2001, 1200, 800, 4},   // 1500 x 1001
      {9600, 6400, 1200, 800, 1}, {1201, 801, 1200, 800, 8},    // 7/8 gives 1051: no scale covers, full size
      {640, 480, 1200, 800, 8},   {6000, 4000, 2000, 2000, 4},  // 3000 x 2000
      {2401, 1601, 1200, 800, 4},                               // ceil(4*2401/8) = 1201
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseJPEGScale(c.w, c.h, c.bw, c.bh), c.want) << c.w << "x" << c.h;
}

Image grey(int w, int h, std::vector<uint8_t> v) {
  Image img = Image::New(w, h, 1);
  img.pix = std::move(v);
  return img;
}

TEST(ApplyOrientation, EachTransformOnAsymmetricImage) {
  // 3 x 2:  1 2 3
  //         4 5 6
  Image src = grey(3, 2, {1, 2, 3, 4, 5, 6});
  struct C {
    int o, w, h;
    std::vector<uint8_t> want;
  };
  const C cases[] = {
      {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {0, 3, 2, {1, 2, 3, 4, 5, 6}},
      {9, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}},  // flip horizontally
      {3, 3, 2, {6, 5, 4, 3, 2, 1}},                                 // rotate 180
      {4, 3, 2, {4, 5, 6, 1, 2, 3}},                                 // flip vertically
      {5, 2, 3, {1, 4, 2, 5, 3, 6}},                                 // transpose
      {6, 2, 3, {4, 1, 5, 2, 6, 3}},                                 // rotate 90 clockwise
      {7, 2, 3, {6, 3, 5, 2, 4, 1}},                                 // transverse
      {8, 2, 3, {3, 6, 2, 5, 1, 4}},                                 // rotate 90 counter-clockwise
  };
  for (const auto& c : cases) {
    Image out = ApplyOrientation(src, c.o);
    EXPECT_EQ(out.width, c.w) << c.o;
    EXPECT_EQ(out.height, c.h) << c.o;
    EXPECT_EQ(out.pix, c.want) << "orientation " << c.o;
  }
}

TEST(ApplyOrientation, KeepsAllChannels) {
  Image src = Image::New(2, 1, 3);
  src.pix = {10, 20, 30, 40, 50, 60};
  Image out = ApplyOrientation(src, 6);
  ASSERT_EQ(out.width, 1);
  ASSERT_EQ(out.height, 2);
  EXPECT_EQ(out.pix, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));
}

TEST(ApplyOrientation, TurnsAndFlipsUndoOnEveryChannelCount) {
  // Sides that are not a multiple of the rows done together, every channel
  // count: each transform followed by its inverse gives the source back, and
  // four quarter turns make a whole one.
  const std::pair<int, int> inverses[] = {{2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 8}, {8, 6}, {7, 7}};
  uint32_t seed = 99;
  for (int ch : {1, 3, 4}) {
    Image src = Image::New(37, 19, ch);
    for (auto& b : src.pix) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(seed >> 24);
    }
    for (auto [o, back] : inverses) {
      Image there = ApplyOrientation(src, o);
      EXPECT_NE(there.pix, src.pix) << "orientation " << o << ", " << ch << " channels";
      Image again = ApplyOrientation(there, back);
      EXPECT_EQ(again.width, 37);
      EXPECT_EQ(again.pix, src.pix) << "orientation " << o << " then " << back << ", " << ch << " channels";
    }
    Image turned = src;
    for (int i = 0; i < 4; ++i) turned = ApplyOrientation(turned, 6);
    EXPECT_EQ(turned.pix, src.pix) << ch << " channels";
    EXPECT_EQ(ApplyOrientation(ApplyOrientation(src, 2), 4).pix, ApplyOrientation(src, 3).pix) << ch << " channels";
  }
}

TEST(ResizeLinear, ShrinkAveragesEverySourcePixel) {
  // A 1-pixel-wide stripe pattern 0/255 shrunk 4:1 must come out near the mean,
  // which a 2-tap interpolation would miss (it would hit only the stripes it lands between).
  Image src = Image::New(400, 4, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 400; ++x) src.row(y)[x] = (x % 4 == 0) ? 255 : 0;
  Image out = ResizeLinear(src, 100, 4);
  ASSERT_EQ(out.width, 100);
  for (int x = 2; x < 98; ++x) EXPECT_NEAR(out.row(1)[x], 64, 12) << x;
}

TEST(ResizeLinear, ExtremeReductionsStillAverage) {
  // Stripes of one lit pixel in four, reduced along either axis by ratios on
  // both sides of where the weights need more than 1/16384 of precision.
  struct C {
    int srcLen, dstLen;
  };
  const C cases[] = {{6400, 100}, {6500, 100}, {200000, 2}, {1000000, 1}};
  for (const auto& c : cases) {
    for (bool across : {true, false}) {
      Image src = across ? Image::New(c.srcLen, 1, 1) : Image::New(1, c.srcLen, 1);
      for (int i = 0; i < c.srcLen; ++i) (across ? src.row(0)[i] : src.row(i)[0]) = (i % 4 == 0) ? 255 : 0;
      Image out = across ? ResizeLinear(src, c.dstLen, 1) : ResizeLinear(src, 1, c.dstLen);
      for (int i = 0; i < c.dstLen; ++i) {
        uint8_t v = across ? out.row(0)[i] : out.row(i)[0];
        EXPECT_NEAR(v, 64, 3) << c.srcLen << " to " << c.dstLen << (across ? " across" : " down") << " at " << i;
      }
    }
  }
  // A flat colour stays exactly flat on the double-precision path too.
  Image flat = Image::New(13000, 3, 4);
  for (size_t i = 0; i < flat.pix.size(); i += 4)
    flat.pix[i] = 90, flat.pix[i + 1] = 45, flat.pix[i + 2] = 7, flat.pix[i + 3] = 200;
  Image out = ResizeLinear(flat, 100, 1);
  for (size_t i = 0; i < out.pix.size(); i += 4) {
    ASSERT_EQ(out.pix[i], 90);
    ASSERT_EQ(out.pix[i + 1], 45);
    ASSERT_EQ(out.pix[i + 2], 7);
    ASSERT_EQ(out.pix[i + 3], 200);
  }
}

TEST(ResizeLinear, UniformStaysUniformAndPremultipliedStaysValid) {
  Image src = Image::New(37, 23, 4);
  for (size_t i = 0; i < src.pix.size(); i += 4)
    src.pix[i] = 100, src.pix[i + 1] = 50, src.pix[i + 2] = 0, src.pix[i + 3] = 128;
  Image out = ResizeLinear(src, 10, 7);
  for (size_t i = 0; i < out.pix.size(); i += 4) {
    EXPECT_EQ(out.pix[i], 100);
    EXPECT_EQ(out.pix[i + 1], 50);
    EXPECT_EQ(out.pix[i + 3], 128);
  }
}

// The triangle kernel worked out directly in double precision, one axis at a
// time without rounding between them: what the fixed-point passes approximate.
std::vector<double> referenceAxis(const std::vector<double>& in, int srcLen, int dstLen, int stride, int count) {
  double ratio = static_cast<double>(srcLen) / dstLen, scale = std::max(ratio, 1.0);
  std::vector<double> out(static_cast<size_t>(dstLen) * stride, 0.0);
  for (int i = 0; i < dstLen; ++i) {
    double center = (i + 0.5) * ratio - 0.5, sum = 0;
    std::vector<double> acc(count, 0.0);
    int lo = std::max(0, static_cast<int>(center - scale)),
        hi = std::min(srcLen - 1, static_cast<int>(center + scale) + 1);
    for (int s = lo; s <= hi; ++s) {
      double wgt = 1.0 - std::abs(s - center) / scale;
      if (wgt <= 0) continue;
      sum += wgt;
      for (int k = 0; k < count; ++k) acc[k] += wgt * in[static_cast<size_t>(s) * stride + k];
    }
    for (int k = 0; k < count; ++k) out[static_cast<size_t>(i) * stride + k] = acc[k] / sum;
  }
  return out;
}

TEST(ResizeLinear, EveryChannelCountAndRowTailWithinOneOfTheExactFilter) {
  // Noise, odd widths (row lengths that are not a multiple of the sixteen
  // bytes worked at once), odd tap counts, enlargement and identity axes.
  struct C {
    int sw, sh, dw, dh, ch;
  };
  const C cases[] = {
      {1501, 1003, 1199, 801, 3}, {301, 203, 241, 161, 4}, {301, 203, 241, 161, 1}, {17, 5, 3, 2, 3},  {9, 1, 2, 1, 4},
      {10, 800, 3, 100, 4},       {20, 10, 33, 17, 3},     {64, 7, 64, 3, 3},       {7, 64, 3, 64, 3}, {2, 2, 1, 1, 3}};
  uint32_t seed = 12345;
  for (const auto& c : cases) {
    Image src = Image::New(c.sw, c.sh, c.ch);
    for (auto& b : src.pix) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(seed >> 24);
    }
    Image out = ResizeLinear(src, c.dw, c.dh);
    ASSERT_EQ(out.width, c.dw);
    ASSERT_EQ(out.height, c.dh);
    ASSERT_EQ(out.channels, c.ch);
    const int rowLen = c.sw * c.ch;
    std::vector<double> in(src.pix.begin(), src.pix.end());
    std::vector<double> down = referenceAxis(in, c.sh, c.dh, rowLen, rowLen);  // columns: stride of a row
    std::vector<double> ref(static_cast<size_t>(c.dw) * c.dh * c.ch);
    for (int y = 0; y < c.dh; ++y) {
      std::vector<double> row(down.begin() + static_cast<ptrdiff_t>(y) * rowLen,
                              down.begin() + static_cast<ptrdiff_t>(y + 1) * rowLen);
      std::vector<double> across = referenceAxis(row, c.sw, c.dw, c.ch, c.ch);
      std::copy(across.begin(), across.end(), ref.begin() + static_cast<ptrdiff_t>(y) * c.dw * c.ch);
    }
    int worst = 0;
    for (int y = 0; y < c.dh; ++y)
      for (int i = 0; i < c.dw * c.ch; ++i) {
        double want = ref[static_cast<size_t>(y) * c.dw * c.ch + i];
        worst = std::max(worst, static_cast<int>(std::ceil(std::abs(out.row(y)[i] - want) - 0.5)));
      }
    EXPECT_LE(worst, 1) << c.sw << "x" << c.sh << "x" << c.ch << " to " << c.dw << "x" << c.dh;
  }
}

TEST(Fit, FittingImageIsCopiedUnscaled) {
  Image src = grey(3, 2, {1, 2, 3, 4, 5, 6});
  Image out = Fit(src, 1200, 800);
  EXPECT_EQ(out.width, 3);
  EXPECT_EQ(out.pix, src.pix);
}

TEST(ReusedBuffer, GrowsOnlyWhenAskedForMoreKeepsWhatGrowKeepsAndLetsGoPastTheLimit) {
  ReusedBuffer b;
  uint8_t* p = b.Take(100);
  std::fill(p, p + 100, 7);
  EXPECT_EQ(b.Take(60), p);  // less than it holds: the same memory
  EXPECT_EQ(b.capacity(), 100u);
  uint8_t* q = b.Grow(250, 100);
  EXPECT_EQ(b.capacity(), 250u);
  EXPECT_TRUE(std::all_of(q, q + 100, [](uint8_t v) { return v == 7; }));
  b.Trim(250);
  EXPECT_EQ(b.capacity(), 250u);
  b.Trim(249);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_NE(b.Take(10), nullptr);
}

// What a reused buffer held before never shows through: every pixel of a
// turn, a resample or a plain copy into it is written.
TEST(ReusedBuffer, TransformsIntoAUsedBufferGiveWhatFreshMemoryGives) {
  Image src = Image::New(37, 23, 3);
  for (size_t i = 0; i < src.pix.size(); ++i) src.pix[i] = static_cast<uint8_t>(i * 7 + i / 5);
  auto pixels = [](const Image& img) {
    std::vector<uint8_t> out;
    for (int y = 0; y < img.height; ++y) out.insert(out.end(), img.row(y), img.row(y) + img.width * img.channels);
    return out;
  };
  ReusedBuffer used;
  auto soil = [&] { std::fill_n(used.Take(4096), 4096, uint8_t{0xEE}); };
  for (int o = 1; o <= 8; ++o) {
    soil();
    Image into = ApplyOrientation(src, o, &used);
    Image fresh = ApplyOrientation(src, o);
    EXPECT_EQ(into.width, fresh.width) << o;
    EXPECT_EQ(pixels(into), pixels(fresh)) << "orientation " << o;
  }
  for (auto [w, h] : {std::pair{11, 7}, std::pair{37, 23}, std::pair{36, 5}, std::pair{1, 1}}) {
    soil();
    Image into = ResizeLinear(src, w, h, &used);
    EXPECT_EQ(pixels(into), pixels(ResizeLinear(src, w, h))) << w << " x " << h;
  }
  soil();
  EXPECT_EQ(pixels(Fit(src, 1200, 800, &used)), pixels(src));
}

}  // namespace
}  // namespace brl::imaging
