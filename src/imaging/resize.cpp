#include "imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brl::imaging {

Size FitSize(int w, int h, int boxW, int boxH) {
  if (w <= boxW && h <= boxH) return {w, h};
  double r = static_cast<double>(w) / static_cast<double>(h);
  double boxR = static_cast<double>(boxW) / static_cast<double>(boxH);
  Size s;
  if (r > boxR) {
    s.width = boxW;
    s.height = static_cast<int>(static_cast<double>(boxW) / r);
  } else {
    s.height = boxH;
    s.width = static_cast<int>(static_cast<double>(boxH) * r);
  }
  // An extreme panorama would truncate to zero pixels, which no encoder takes.
  s.width = std::max(s.width, 1);
  s.height = std::max(s.height, 1);
  return s;
}

namespace {

constexpr int kShift = 14;
constexpr int32_t kOne = 1 << kShift;

// Above this reduction ratio a weight of 1/16384 is too coarse (the weights
// of one destination pixel would round to nothing) and a table of every
// pixel's taps would grow with the source: such axes are resampled in double
// precision with each pixel's weights made as they are needed.
constexpr double kFixedPointMaxRatio = 64;

// The triangle kernel 1 - |x| of destination index i, widened by the reduction
// ratio: the first source index, and the normalised weights from there on.
int kernelTaps(int i, int srcSize, int dstSize, std::vector<double>& ws) {
  double ratio = static_cast<double>(srcSize) / dstSize;
  double scale = std::max(ratio, 1.0);  // widen the kernel only when shrinking
  double radius = std::ceil(scale);     // support 1, scaled
  double center = (i + 0.5) * ratio - 0.5;
  int begin = std::max(0, static_cast<int>(std::ceil(center - radius)));
  int end = std::min(srcSize - 1, static_cast<int>(std::floor(center + radius)));
  ws.clear();
  double sum = 0;
  int first = -1;
  for (int s = begin; s <= end; ++s) {
    double x = std::abs((s - center) / scale);
    double wgt = x < 1.0 ? 1.0 - x : 0.0;
    if (wgt <= 0) {
      if (first >= 0) ws.push_back(0);  // keep taps contiguous
      continue;
    }
    if (first < 0) first = s;
    ws.push_back(wgt);
    sum += wgt;
  }
  while (!ws.empty() && ws.back() == 0) ws.pop_back();
  if (first < 0) {  // cannot happen with support >= 1, but stay defined
    ws.assign(1, 1.0);
    return std::clamp(static_cast<int>(std::lround(center)), 0, srcSize - 1);
  }
  for (double& w : ws) w /= sum;
  return first;
}

// For each destination index, the first source index and its normalised weights.
struct Taps {
  std::vector<int> start;
  std::vector<int> count;
  std::vector<int32_t> weights;  // count[i] entries per destination index, back to back, in 1/16384
  std::vector<size_t> offset;
};

Taps makeTaps(int srcSize, int dstSize) {
  Taps t;
  t.start.resize(dstSize);
  t.count.resize(dstSize);
  t.offset.resize(dstSize);
  std::vector<double> ws;
  for (int i = 0; i < dstSize; ++i) {
    t.start[i] = kernelTaps(i, srcSize, dstSize, ws);
    t.count[i] = static_cast<int>(ws.size());
    t.offset[i] = t.weights.size();
    // Fixed point, summing to exactly 1.0 so flat areas stay exactly flat.
    int32_t total = 0;
    size_t biggest = t.weights.size();
    for (double wgt : ws) {
      int32_t q = static_cast<int32_t>(std::lround(wgt * kOne));
      if (t.weights.size() == biggest || q > t.weights[biggest]) biggest = t.weights.size();
      t.weights.push_back(q);
      total += q;
    }
    t.weights[biggest] += kOne - total;
  }
  return t;
}

inline uint8_t roundByte(double v) {
  long r = std::lround(v);
  return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

void verticalPassWide(const Image& src, Image& dst) {
  const size_t rowLen = static_cast<size_t>(src.width) * src.channels;
  std::vector<double> acc(rowLen), ws;
  for (int y = 0; y < dst.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    int first = kernelTaps(y, src.height, dst.height, ws);
    for (size_t k = 0; k < ws.size(); ++k) {
      const uint8_t* s = src.row(first + static_cast<int>(k));
      for (size_t i = 0; i < rowLen; ++i) acc[i] += ws[k] * s[i];
    }
    uint8_t* d = dst.row(y);
    for (size_t i = 0; i < rowLen; ++i) d[i] = roundByte(acc[i]);
  }
}

void horizontalPassWide(const Image& src, Image& dst) {
  const int ch = src.channels;
  std::vector<double> ws;
  for (int x = 0; x < dst.width; ++x) {
    int first = kernelTaps(x, src.width, dst.width, ws);
    for (int y = 0; y < src.height; ++y) {
      const uint8_t* p = src.row(y) + static_cast<size_t>(first) * ch;
      double acc[4] = {};
      for (size_t k = 0; k < ws.size(); ++k, p += ch)
        for (int c = 0; c < ch; ++c) acc[c] += ws[k] * p[c];
      uint8_t* d = dst.row(y) + static_cast<size_t>(x) * ch;
      for (int c = 0; c < ch; ++c) d[c] = roundByte(acc[c]);
    }
  }
}

bool wideRatio(int srcSize, int dstSize) { return static_cast<double>(srcSize) / dstSize > kFixedPointMaxRatio; }

inline uint8_t clampByte(int32_t acc) {
  int32_t v = (acc + (kOne >> 1)) >> kShift;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

template <int CH>
void horizontalPass(const Image& src, Image& dst, const Taps& t) {
  const int dstW = dst.width;
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* s = src.row(y);
    uint8_t* d = dst.row(y);
    for (int x = 0; x < dstW; ++x) {
      const int32_t* w = &t.weights[t.offset[x]];
      const uint8_t* p = s + static_cast<size_t>(t.start[x]) * CH;
      int32_t acc[CH] = {};
      const int n = t.count[x];
      for (int k = 0; k < n; ++k, p += CH)
        for (int c = 0; c < CH; ++c) acc[c] += w[k] * p[c];
      for (int c = 0; c < CH; ++c) d[x * CH + c] = clampByte(acc[c]);
    }
  }
}

void verticalPass(const Image& src, Image& dst, const Taps& t) {
  const size_t rowLen = static_cast<size_t>(src.width) * src.channels;
  std::vector<int32_t> acc(rowLen);
  for (int y = 0; y < dst.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const int32_t* w = &t.weights[t.offset[y]];
    for (int k = 0; k < t.count[y]; ++k) {
      const uint8_t* s = src.row(t.start[y] + k);
      const int32_t wk = w[k];
      int32_t* a = acc.data();
      for (size_t i = 0; i < rowLen; ++i) a[i] += wk * static_cast<int32_t>(s[i]);
    }
    uint8_t* d = dst.row(y);
    for (size_t i = 0; i < rowLen; ++i) d[i] = clampByte(acc[i]);
  }
}

}  // namespace

Image ResizeLinear(const Image& src, int dstW, int dstH) {
  const int ch = src.channels;
  if (src.width == dstW && src.height == dstH) {
    Image out = Image::New(dstW, dstH, ch);
    for (int y = 0; y < dstH; ++y) std::memcpy(out.row(y), src.row(y), out.stride);
    return out;
  }
  // Vertical pass first (whole rows at a time, the cheap direction), into
  // src.width x dstH, then the horizontal pass over the fewer rows.
  Image mid = Image::New(src.width, dstH, ch);
  if (wideRatio(src.height, dstH)) verticalPassWide(src, mid);
  else verticalPass(src, mid, makeTaps(src.height, dstH));
  Image out = Image::New(dstW, dstH, ch);
  if (wideRatio(src.width, dstW)) {
    horizontalPassWide(mid, out);
    return out;
  }
  Taps t = makeTaps(src.width, dstW);
  switch (ch) {
    case 1: horizontalPass<1>(mid, out, t); break;
    case 3: horizontalPass<3>(mid, out, t); break;
    default: horizontalPass<4>(mid, out, t); break;
  }
  return out;
}

Image Fit(const Image& src, int boxW, int boxH) {
  Size s = FitSize(src.width, src.height, boxW, boxH);
  return ResizeLinear(src, s.width, s.height);
}

}  // namespace brl::imaging
