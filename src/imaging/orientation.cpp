#include "imaging/orientation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace brl::imaging {

namespace {

// A forward-only reader over the bytes, like a stream: every read may fail.
struct Reader {
  std::span<const uint8_t> d;
  size_t pos = 0;
  bool Byte(uint8_t& b) {
    if (pos >= d.size()) return false;
    b = d[pos++];
    return true;
  }
  bool Skip(size_t n) {
    if (d.size() - pos < n) return false;
    pos += n;
    return true;
  }
};

struct Tiff {
  const uint8_t* p;
  size_t n;
  bool little;
  uint16_t U16(size_t off) const {
    return little ? static_cast<uint16_t>(p[off] | (p[off + 1] << 8))
                  : static_cast<uint16_t>((p[off] << 8) | p[off + 1]);
  }
  uint32_t U32(size_t off) const {
    uint32_t a = p[off], b = p[off + 1], c = p[off + 2], e = p[off + 3];
    return little ? (a | (b << 8) | (c << 16) | (e << 24)) : ((a << 24) | (b << 16) | (c << 8) | e);
  }
};

// 0 when the segment yields nothing.
int orientationFromExif(const uint8_t* payload, size_t len) {
  if (len < 14 || std::memcmp(payload, "Exif\0\0", 6) != 0) return 0;
  const uint8_t* t = payload + 6;
  size_t tlen = len - 6;
  bool little;
  if (t[0] == 'I' && t[1] == 'I') little = true;
  else if (t[0] == 'M' && t[1] == 'M') little = false;
  else return 0;
  Tiff tf{t, tlen, little};
  if (tf.U16(2) != 42) return 0;
  uint64_t ifd = tf.U32(4);
  if (ifd < 8 || ifd + 2 > tlen) return 0;
  unsigned count = tf.U16(ifd);
  for (unsigned i = 0; i < count; ++i) {
    uint64_t e = ifd + 2 + 12ull * i;
    if (e + 12 > tlen) break;
    if (tf.U16(e) != 274) continue;
    unsigned v = tf.U16(e + 8);
    if (v >= 1 && v <= 8) return static_cast<int>(v);
  }
  return 0;
}

}  // namespace

int GetExifOrientation(std::span<const uint8_t> data) {
  Reader r{data};
  uint8_t a, b;
  if (!r.Byte(a) || !r.Byte(b) || a != 0xFF || b != 0xD8) return 1;
  for (;;) {
    uint8_t ff, marker;
    if (!r.Byte(ff) || ff != 0xFF || !r.Byte(marker)) return 1;
    while (marker == 0xFF)
      if (!r.Byte(marker)) return 1;
    if (marker == 0xD9 || marker == 0xDA) return 1;
    uint8_t hi, lo;
    if (!r.Byte(hi) || !r.Byte(lo)) return 1;
    size_t length = (static_cast<size_t>(hi) << 8) | lo;
    if (length < 2) return 1;
    size_t payload = length - 2;
    if (marker == 0xE1 && payload >= 14) {
      if (data.size() - r.pos < payload) return 1;
      int o = orientationFromExif(data.data() + r.pos, payload);
      r.pos += payload;
      if (o) return o;
      continue;
    }
    if (!r.Skip(payload)) return 1;
  }
}

namespace {

// Copies out's pixels from src, where destination (x, y) takes the source
// pixel at base + x * stepX + y * stepY (byte offsets). Eight destination rows
// are filled together, so a turn reads each source row in runs of eight pixels
// rather than one pixel per row touched.
template <int CH>
void remap(const Image& src, Image& out, ptrdiff_t base, ptrdiff_t stepX, ptrdiff_t stepY) {
  constexpr int kBand = 8;
  const uint8_t* s0 = src.data() + base;
  for (int y0 = 0; y0 < out.height; y0 += kBand) {
    const int y1 = std::min(out.height, y0 + kBand);
    for (int x = 0; x < out.width; ++x) {
      const uint8_t* s = s0 + x * stepX + y0 * stepY;
      for (int y = y0; y < y1; ++y, s += stepY) {
        uint8_t* d = out.row(y) + static_cast<size_t>(x) * CH;
        for (int c = 0; c < CH; ++c) d[c] = s[c];
      }
    }
  }
}

}  // namespace

Image ApplyOrientation(const Image& src, int o, ReusedBuffer* into) {
  const int w = src.width, h = src.height, ch = src.channels;
  bool swap = o >= 5 && o <= 8;
  const int ow = swap ? h : w, oh = swap ? w : h;
  Image out = into ? Image::Into(*into, ow, oh, ch) : Image::New(ow, oh, ch);
  // Destination pixel (x, y) takes source pixel (sx, sy):
  const ptrdiff_t px = ch, row = static_cast<ptrdiff_t>(src.stride);
  const ptrdiff_t right = static_cast<ptrdiff_t>(w - 1) * px, bottom = static_cast<ptrdiff_t>(h - 1) * row;
  ptrdiff_t base = 0, stepX = px, stepY = row;
  switch (o) {
    case 2: base = right, stepX = -px, stepY = row; break;            // flip horizontally: (w-1-x, y)
    case 3: base = bottom + right, stepX = -px, stepY = -row; break;  // rotate 180: (w-1-x, h-1-y)
    case 4: base = bottom, stepX = px, stepY = -row; break;           // flip vertically: (x, h-1-y)
    case 5: base = 0, stepX = row, stepY = px; break;                 // transpose: (y, x)
    case 6: base = bottom, stepX = -row, stepY = px; break;           // rotate 90 clockwise: (y, h-1-x)
    case 7: base = bottom + right, stepX = -row, stepY = -px; break;  // transverse: (w-1-y, h-1-x)
    case 8: base = right, stepX = row, stepY = -px; break;            // rotate 90 counter-clockwise: (w-1-y, x)
    default: break;                                                   // as stored: (x, y)
  }
  switch (ch) {
    case 1: remap<1>(src, out, base, stepX, stepY); break;
    case 3: remap<3>(src, out, base, stepX, stepY); break;
    default: remap<4>(src, out, base, stepX, stepY); break;
  }
  return out;
}

}  // namespace brl::imaging
