#include "imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool wideRatio(int srcSize, int dstSize) { return static_cast<double>(srcSize) / dstSize > kFixedPointMaxRatio; }

inline uint8_t clampByte(int32_t acc) {
  int32_t v = (acc + (kOne >> 1)) >> kShift;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Two neighbouring taps' weights in one word, the first in the low half: the
// operand of a multiply-add over interleaved pairs of 16-bit samples.
inline int32_t packPair(int32_t w0, int32_t w1) {
  return static_cast<int32_t>((static_cast<uint32_t>(w0) & 0xFFFFu) | (static_cast<uint32_t>(w1) << 16));
}

// Destination row y of the vertical pass, rounded to bytes, in double precision.
void verticalRowWide(const Image& src, int y, int dstH, std::vector<double>& acc, std::vector<double>& ws, uint8_t* d) {
  const size_t rowLen = static_cast<size_t>(src.width) * src.channels;
  acc.assign(rowLen, 0.0);
  int first = kernelTaps(y, src.height, dstH, ws);
  for (size_t k = 0; k < ws.size(); ++k) {
    const uint8_t* s = src.row(first + static_cast<int>(k));
    for (size_t i = 0; i < rowLen; ++i) acc[i] += ws[k] * s[i];
  }
  for (size_t i = 0; i < rowLen; ++i) d[i] = roundByte(acc[i]);
}

// Destination row y of the vertical pass in fixed point.
void verticalRow(const Image& src, const Taps& t, int y, uint8_t* d) {
  const size_t rowLen = static_cast<size_t>(src.width) * src.channels;
  const int32_t* w = &t.weights[t.offset[y]];
  const int n = t.count[y], first = t.start[y];
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: the rows taken in pairs, their bytes interleaved
  // as 16-bit samples, so one multiply-add weighs two rows; an odd last row is
  // paired with itself at weight 0. The sums are those of the scalar loop below.
  // Ratios up to kFixedPointMaxRatio give at most 2 * 64 + 1 taps.
  constexpr int kMaxTaps = 2 * static_cast<int>(kFixedPointMaxRatio) + 2;
  int32_t pairs[kMaxTaps / 2];
  const uint8_t* rows[kMaxTaps];
  const int np = n <= kMaxTaps ? (n + 1) / 2 : 0;  // else the scalar loop takes the whole row
  for (int p = 0; p < np; ++p) {
    bool odd = 2 * p + 1 == n;
    pairs[p] = packPair(w[2 * p], odd ? 0 : w[2 * p + 1]);
    rows[2 * p] = src.row(first + 2 * p);
    rows[2 * p + 1] = src.row(first + 2 * p + (odd ? 0 : 1));
  }
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(kOne >> 1);
  for (; np > 0 && i + 16 <= rowLen; i += 16) {
    __m128i a0 = half, a1 = half, a2 = half, a3 = half;
    for (int p = 0; p < np; ++p) {
      __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p] + i));
      __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p + 1] + i));
      __m128i wv = _mm_set1_epi32(pairs[p]);
      __m128i lo = _mm_unpacklo_epi8(r0, r1), hi = _mm_unpackhi_epi8(r0, r1);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wv));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wv));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wv));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wv));
    }
    a0 = _mm_srai_epi32(a0, kShift), a1 = _mm_srai_epi32(a1, kShift);
    a2 = _mm_srai_epi32(a2, kShift), a3 = _mm_srai_epi32(a3, kShift);
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), bytes);
  }
#endif
  for (; i < rowLen; ++i) {
    int32_t acc = 0;
    for (int k = 0; k < n; ++k) acc += w[k] * static_cast<int32_t>(src.row(first + k)[i]);
    d[i] = clampByte(acc);
  }
}

// The horizontal taps with their weights packed two by two (an odd count ends
// on a weight of 0 for the pixel after the last tap, which the row buffer's
// padding holds). quad: every pixel has at most four taps (a reduction of at
// most 1.5, as after the gallery's scaled decode), and fours holds each
// pixel's two pairs, each pair's word four times over, zero where it has none.
struct PairTaps {
  std::vector<int> start;
  std::vector<int> pairs;
  std::vector<size_t> offset;
  std::vector<int32_t> packed;
  bool quad = false;
  std::vector<int32_t> fours;  // 8 words a destination pixel
  std::vector<int32_t> duos;   // with quad, each pixel's two pairs, 2 words a pixel
};

PairTaps pairTaps(const Taps& t) {
  PairTaps p;
  p.start = t.start;
  p.pairs.resize(t.start.size());
  p.offset.resize(t.start.size());
  for (size_t i = 0; i < t.start.size(); ++i) {
    const int32_t* w = &t.weights[t.offset[i]];
    const int n = t.count[i];
    p.offset[i] = p.packed.size();
    p.pairs[i] = (n + 1) / 2;
    for (int k = 0; k < n; k += 2) p.packed.push_back(packPair(w[k], k + 1 < n ? w[k + 1] : 0));
  }
  p.quad = std::all_of(t.count.begin(), t.count.end(), [](int n) { return n <= 4; });
  if (p.quad) {
    p.fours.assign(t.start.size() * 8, 0);
    p.duos.assign(t.start.size() * 2, 0);
    for (size_t i = 0; i < t.start.size(); ++i)
      for (int q = 0; q < p.pairs[i]; ++q) {
        const int32_t pair = p.packed[p.offset[i] + static_cast<size_t>(q)];
        std::fill_n(&p.fours[i * 8 + static_cast<size_t>(q) * 4], 4, pair);
        p.duos[i * 2 + static_cast<size_t>(q)] = pair;
      }
  }
  return p;
}

// Bytes the row buffer holds past the row's end for horizontalRow's reads.
constexpr size_t kRowPadding = 16;

#if defined(__SSE2__)
// The horizontal pass of a three- or four-channel row: one pixel per
// multiply-add, two neighbouring source pixels loaded four bytes each (a
// three-channel pixel brings its neighbour's first byte, which lands in a
// lane that is never stored), interleaved channel by channel.
template <int CH>
[[gnu::always_inline]] inline void horizontalColourRow(const uint8_t* s, const PairTaps& pt, int dstW, uint8_t* d) {
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(kOne >> 1);
  auto load4 = [](const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  };
  if (pt.quad) {
    // The four taps from one 16-byte load, the pairs made by shifting it a
    // pixel at a time; no loop over taps. The sums are the loop's below.
    for (int x = 0; x < dstW; ++x) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + static_cast<size_t>(pt.start[x]) * CH));
      const int32_t* w = &pt.fours[static_cast<size_t>(x) * 8];
      const __m128i ab = _mm_unpacklo_epi8(_mm_unpacklo_epi8(v, _mm_srli_si128(v, CH)), zero);
      const __m128i cd =
          _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_srli_si128(v, 2 * CH), _mm_srli_si128(v, 3 * CH)), zero);
      __m128i acc = _mm_add_epi32(half, _mm_madd_epi16(ab, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w))));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(cd, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4))));
      acc = _mm_srai_epi32(acc, kShift);
      int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(acc, acc), zero));
      std::memcpy(d + static_cast<size_t>(x) * CH, &px, CH == 4 || x + 1 < dstW ? 4 : 3);
    }
    return;
  }
  for (int x = 0; x < dstW; ++x) {
    const uint8_t* p = s + static_cast<size_t>(pt.start[x]) * CH;
    const int32_t* w = &pt.packed[pt.offset[x]];
    __m128i acc = half;
    for (int k = 0; k < pt.pairs[x]; ++k, p += 2 * CH) {
      __m128i ab = _mm_unpacklo_epi8(_mm_unpacklo_epi8(load4(p), load4(p + CH)), zero);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(ab, _mm_set1_epi32(w[k])));
    }
    acc = _mm_srai_epi32(acc, kShift);
    int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(acc, acc), zero));
    // Four bytes stored; for three channels the fourth is the next pixel's, written after.
    std::memcpy(d + static_cast<size_t>(x) * CH, &px, CH == 4 || x + 1 < dstW ? 4 : 3);
  }
}

// The first pixels of a one-channel row, four at a time, when each has four
// taps; gives how many it made.
[[gnu::always_inline]] inline int horizontalGreyQuads(const uint8_t* s, const PairTaps& pt, int dstW, uint8_t* d) {
  int x = 0;
  if (pt.quad) {
    // Four destination pixels at a time, each pixel's four taps four bytes
    // of one vector: two multiply-adds give each pixel two half sums.
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(kOne >> 1);
    auto load4 = [&](int i) {
      int32_t v;
      std::memcpy(&v, s + pt.start[i], 4);
      return v;
    };
    for (; x + 4 <= dstW; x += 4) {
      const __m128i v = _mm_setr_epi32(load4(x), load4(x + 1), load4(x + 2), load4(x + 3));
      const int32_t* w = &pt.duos[static_cast<size_t>(x) * 2];
      const __m128i wab = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
      const __m128i wcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4));
      const __m128i ab = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), wab);
      const __m128i cd = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), wcd);
      const __m128i lo = _mm_unpacklo_epi32(ab, cd), hi = _mm_unpackhi_epi32(ab, cd);
      const __m128i s1 = _mm_add_epi32(lo, _mm_srli_si128(lo, 8)), s2 = _mm_add_epi32(hi, _mm_srli_si128(hi, 8));
      __m128i acc = _mm_add_epi32(_mm_unpacklo_epi32(s1, s2), half);
      acc = _mm_srai_epi32(acc, kShift);
      int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(acc, acc), zero));
      std::memcpy(d + x, &px, 4);
    }
  }
  return x;
}
#endif

// Destination row of the horizontal pass from one source row s (read up to
// sixteen bytes past its end, which the row buffer's padding holds).
template <int CH>
void horizontalRow(const uint8_t* s, const Taps& t, const PairTaps& pt, int dstW, uint8_t* d) {
#if defined(__SSE2__)
  if constexpr (CH >= 3) {
    horizontalColourRow<CH>(s, pt, dstW, d);
    return;
  }
#endif
  int x = 0;
#if defined(__SSE2__)
  if constexpr (CH == 1) x = horizontalGreyQuads(s, pt, dstW, d);
#endif
  (void)pt;
  for (; x < dstW; ++x) {
    const int32_t* w = &t.weights[t.offset[x]];
    const uint8_t* p = s + static_cast<size_t>(t.start[x]) * CH;
    int32_t acc[CH] = {};
    const int n = t.count[x];
    for (int k = 0; k < n; ++k, p += CH)
      for (int c = 0; c < CH; ++c) acc[c] += w[k] * p[c];
    for (int c = 0; c < CH; ++c) d[x * CH + c] = clampByte(acc[c]);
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

// Streams the destination row by row: each row of the vertical pass goes
// into one small buffer that the horizontal pass reads while it is still in
// cache, so no intermediate picture is made.
template <int CH>
void resizeRows(const Image& src, Image& dst, bool wideVertical) {
  Taps vt = wideVertical ? Taps{} : makeTaps(src.height, dst.height);
  Taps ht = makeTaps(src.width, dst.width);
  PairTaps pt = pairTaps(ht);
  const size_t rowLen = static_cast<size_t>(src.width) * CH;
  std::vector<uint8_t> row(rowLen + kRowPadding, 0);  // the padding read by horizontalRow
  std::vector<double> acc, ws;
  for (int y = 0; y < dst.height; ++y) {
    if (wideVertical) verticalRowWide(src, y, dst.height, acc, ws, row.data());
    else verticalRow(src, vt, y, row.data());
    horizontalRow<CH>(row.data(), ht, pt, dst.width, dst.row(y));
  }
}

}  // namespace

Image ResizeLinear(const Image& src, int dstW, int dstH, ReusedBuffer* into) {
  const int ch = src.channels;
  auto fresh = [&] { return into ? Image::Into(*into, dstW, dstH, ch) : Image::New(dstW, dstH, ch); };
  if (src.width == dstW && src.height == dstH) {
    Image out = fresh();
    for (int y = 0; y < dstH; ++y) std::memcpy(out.row(y), src.row(y), out.stride);
    return out;
  }
  // Vertical pass first (whole rows at a time, the cheap direction), then the
  // horizontal pass over the fewer rows.
  Image out = fresh();
  const bool wideVertical = wideRatio(src.height, dstH);
  if (wideRatio(src.width, dstW)) {
    // Weights made per pixel as they are needed: the horizontal pass walks
    // column by column over a whole intermediate picture of src.width x dstH.
    Image mid = Image::New(src.width, dstH, ch);
    std::vector<double> acc, ws;
    Taps vt = wideVertical ? Taps{} : makeTaps(src.height, dstH);
    for (int y = 0; y < dstH; ++y) {
      if (wideVertical) verticalRowWide(src, y, dstH, acc, ws, mid.row(y));
      else verticalRow(src, vt, y, mid.row(y));
    }
    horizontalPassWide(mid, out);
    return out;
  }
  switch (ch) {
    case 1: resizeRows<1>(src, out, wideVertical); break;
    case 3: resizeRows<3>(src, out, wideVertical); break;
    default: resizeRows<4>(src, out, wideVertical); break;
  }
  return out;
}

Image Fit(const Image& src, int boxW, int boxH, ReusedBuffer* into) {
  Size s = FitSize(src.width, src.height, boxW, boxH);
  return ResizeLinear(src, s.width, s.height, into);
}

}  // namespace brl::imaging
