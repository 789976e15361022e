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

// For each destination index, the first source index and its normalised weights.
struct Taps {
  std::vector<int> start;
  std::vector<int> count;
  std::vector<float> weights;  // count[i] entries per destination index, back to back
  std::vector<size_t> offset;
};

Taps makeTaps(int srcSize, int dstSize) {
  Taps t;
  t.start.resize(dstSize);
  t.count.resize(dstSize);
  t.offset.resize(dstSize);
  double ratio = static_cast<double>(srcSize) / dstSize;
  double scale = std::max(ratio, 1.0);  // widen the kernel only when shrinking
  double radius = std::ceil(scale);     // support 1, scaled
  for (int i = 0; i < dstSize; ++i) {
    double center = (i + 0.5) * ratio - 0.5;
    int begin = std::max(0, static_cast<int>(std::ceil(center - radius)));
    int end = std::min(srcSize - 1, static_cast<int>(std::floor(center + radius)));
    t.offset[i] = t.weights.size();
    double sum = 0;
    int first = -1, n = 0;
    std::vector<double> ws;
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
      first = std::clamp(static_cast<int>(std::lround(center)), 0, srcSize - 1);
      ws = {1.0};
      sum = 1.0;
    }
    n = static_cast<int>(ws.size());
    t.start[i] = first;
    t.count[i] = n;
    for (double wgt : ws) t.weights.push_back(static_cast<float>(wgt / sum));
  }
  return t;
}

uint8_t clampByte(float v) {
  v += 0.5f;
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v);
}

}  // namespace

Image ResizeLinear(const Image& src, int dstW, int dstH) {
  const int ch = src.channels;
  if (src.width == dstW && src.height == dstH) {
    Image out = Image::New(dstW, dstH, ch);
    for (int y = 0; y < dstH; ++y) std::memcpy(out.row(y), src.row(y), out.stride);
    return out;
  }
  // Horizontal pass into an intermediate of dstW x src.height, then vertical.
  Image mid = Image::New(dstW, src.height, ch);
  {
    Taps t = makeTaps(src.width, dstW);
    for (int y = 0; y < src.height; ++y) {
      const uint8_t* s = src.row(y);
      uint8_t* d = mid.row(y);
      for (int x = 0; x < dstW; ++x) {
        const float* w = &t.weights[t.offset[x]];
        const uint8_t* p = s + static_cast<size_t>(t.start[x]) * ch;
        float acc[4] = {0, 0, 0, 0};
        for (int k = 0; k < t.count[x]; ++k, p += ch)
          for (int c = 0; c < ch; ++c) acc[c] += w[k] * p[c];
        for (int c = 0; c < ch; ++c) d[x * ch + c] = clampByte(acc[c]);
      }
    }
  }
  Image out = Image::New(dstW, dstH, ch);
  {
    Taps t = makeTaps(src.height, dstH);
    std::vector<float> acc(static_cast<size_t>(dstW) * ch);
    for (int y = 0; y < dstH; ++y) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      const float* w = &t.weights[t.offset[y]];
      for (int k = 0; k < t.count[y]; ++k) {
        const uint8_t* s = mid.row(t.start[y] + k);
        float wk = w[k];
        for (size_t i = 0; i < acc.size(); ++i) acc[i] += wk * s[i];
      }
      uint8_t* d = out.row(y);
      for (size_t i = 0; i < acc.size(); ++i) d[i] = clampByte(acc[i]);
    }
  }
  return out;
}

Image Fit(const Image& src, int boxW, int boxH) {
  Size s = FitSize(src.width, src.height, boxW, boxH);
  return ResizeLinear(src, s.width, s.height);
}

}  // namespace brl::imaging
