// A small reader for uncompressed Windows bitmaps: 1, 4 and 8 bits with a
// palette, 16 and 32 bits (plain or with bit-field masks) and 24 bits.
#include <bit>

#include "imaging/decode.h"

namespace brl::imaging {

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

struct Field {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  static Field Of(uint32_t m) {
    Field f;
    f.mask = m;
    if (m) {
      f.shift = std::countr_zero(m);
      f.max = m >> f.shift;
    }
    return f;
  }
  uint8_t Get(uint32_t px) const {
    if (!mask) return 0;
    uint32_t v = (px & mask) >> shift;
    return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
  }
};

std::unexpected<Error> bad(const char* what) { return Fail(std::string("bmp: ") + what, ErrKind::Invalid); }

}  // namespace

Result<Image> DecodeBMP(Bytes d) {
  if (d.size() < 26 || d[0] != 'B' || d[1] != 'M') return bad("not a bitmap");
  uint32_t pixOff = le32(&d[10]);
  uint32_t hdr = le32(&d[14]);
  int64_t w = 0, h = 0;
  int bpp = 0;
  uint32_t comp = 0, clrUsed = 0;
  bool core = hdr == 12;
  if (core) {
    w = le16(&d[18]);
    h = static_cast<int16_t>(le16(&d[20]));
    bpp = le16(&d[24]);
  } else {
    if (hdr < 40 || d.size() < 14 + static_cast<size_t>(40)) return bad("unsupported header");
    w = static_cast<int32_t>(le32(&d[18]));
    h = static_cast<int32_t>(le32(&d[22]));
    bpp = le16(&d[28]);
    comp = le32(&d[30]);
    clrUsed = le32(&d[46]);
  }
  bool topDown = h < 0;
  if (topDown) h = -h;
  if (w <= 0 || h <= 0) return bad("invalid size");
  BRL_TRY(CheckDecodeSize(static_cast<uint64_t>(w), static_cast<uint64_t>(h)));

  constexpr uint32_t kRGB = 0, kBitfields = 3, kAlphaBitfields = 6;
  Field fr, fg, fb, fa;
  bool masks = false;
  if (comp == kBitfields || comp == kAlphaBitfields) {
    if (bpp != 16 && bpp != 32) return bad("bit fields need 16 or 32 bits");
    size_t mOff = 14 + 40;  // masks sit in the header from V2 on, else right after it
    size_t need = mOff + (comp == kAlphaBitfields || hdr >= 56 ? 16 : 12);
    if (d.size() < need) return bad("truncated header");
    fr = Field::Of(le32(&d[mOff]));
    fg = Field::Of(le32(&d[mOff + 4]));
    fb = Field::Of(le32(&d[mOff + 8]));
    if (comp == kAlphaBitfields || hdr >= 56) fa = Field::Of(le32(&d[mOff + 12]));
    masks = true;
  } else if (comp != kRGB) {
    return bad("unsupported compression");
  } else if (bpp == 16) {
    fr = Field::Of(0x7C00), fg = Field::Of(0x03E0), fb = Field::Of(0x001F);
    masks = true;
  }

  std::vector<uint8_t> pal;  // RGB triples
  if (bpp == 1 || bpp == 4 || bpp == 8) {
    size_t n = clrUsed ? clrUsed : (1u << bpp);
    if (n > 256) return bad("palette too large");
    size_t entry = core ? 3 : 4;
    size_t palOff = 14 + static_cast<size_t>(hdr);
    if (d.size() < palOff + n * entry) return bad("truncated palette");
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = &d[palOff + i * entry];
      pal.insert(pal.end(), {p[2], p[1], p[0]});
    }
  } else if (bpp != 16 && bpp != 24 && bpp != 32) {
    return bad("unsupported bit depth");
  }

  size_t rowBytes = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  if (pixOff > d.size() || (d.size() - pixOff) / rowBytes < static_cast<size_t>(h)) return bad("truncated pixel data");

  bool alpha = fa.mask != 0;
  int ch = alpha ? 4 : 3;
  Image out = Image::New(static_cast<int>(w), static_cast<int>(h), ch);
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* s = &d[pixOff + rowBytes * static_cast<size_t>(topDown ? y : h - 1 - y)];
    uint8_t* o = out.row(static_cast<int>(y));
    for (int64_t x = 0; x < w; ++x, o += ch) {
      if (!pal.empty()) {
        unsigned i = 0;
        if (bpp == 8) i = s[x];
        else if (bpp == 4) i = (s[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
        else i = (s[x / 8] >> (7 - x % 8)) & 1;
        if (i * 3 >= pal.size()) return bad("invalid palette index");
        o[0] = pal[i * 3], o[1] = pal[i * 3 + 1], o[2] = pal[i * 3 + 2];
      } else if (masks) {
        uint32_t px = bpp == 16 ? le16(s + x * 2) : le32(s + x * 4);
        o[0] = fr.Get(px), o[1] = fg.Get(px), o[2] = fb.Get(px);
        if (alpha) {
          unsigned a = fa.Get(px);
          o[3] = static_cast<uint8_t>(a);
          for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>((o[c] * a + 127) / 255);
        }
      } else {
        const uint8_t* p = s + x * (bpp / 8);  // BGR(X); the fourth byte of plain 32-bit is unused
        o[0] = p[2], o[1] = p[1], o[2] = p[0];
      }
    }
  }
  return out;
}

}  // namespace brl::imaging
