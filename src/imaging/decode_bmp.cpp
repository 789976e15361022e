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

// One channel of a bit-field pixel: shift is the position of the mask's lowest set bit, max the
// largest value left after shifting.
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
  // Scales the channel to 0..255, rounding to nearest. With mask 0x7C00 shift is 10 and max 31, so
  // a value of 16 gives (16 * 255 + 15) / 31 = 132. The product is taken in 64 bits because a wide
  // mask would overflow 32.
  uint8_t Get(uint32_t px) const {
    // A channel without a mask has max 0, which must not reach the division.
    if (!mask) return 0;
    uint32_t v = (px & mask) >> shift;
    return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
  }
};

std::unexpected<Error> bad(const char* what) { return Fail(std::string("bmp: ") + what, ErrKind::Invalid); }

// What the file header and the info header say.
struct Header {
  uint32_t pixOff = 0, hdr = 0, comp = 0, clrUsed = 0;
  int64_t w = 0, h = 0;
  int bpp = 0;
  bool core = false, topDown = false;
};

// How a pixel's bits give its channels: bit-field masks (alpha when fa has
// one) or, with none, palette indices or plain BGR(X) bytes.
struct Masks {
  Field fr, fg, fb, fa;
  bool masks = false;
};

Result<Header> ReadHeader(Bytes d) {
  // 26 bytes are the 14 of the file header and the 12 of the smallest info header.
  if (d.size() < 26 || d[0] != 'B' || d[1] != 'M') return bad("not a bitmap");
  Header x;
  x.pixOff = le32(&d[10]);
  x.hdr = le32(&d[14]);
  x.core = x.hdr == 12;
  if (x.core) {
    x.w = le16(&d[18]);
    x.h = static_cast<int16_t>(le16(&d[20]));
    x.bpp = le16(&d[24]);
  } else {
    // The fields read below end at byte 50, within the 54 tested here, even when the header claims
    // to be longer.
    if (x.hdr < 40 || d.size() < 14 + static_cast<size_t>(40)) return bad("unsupported header");
    x.w = static_cast<int32_t>(le32(&d[18]));
    x.h = static_cast<int32_t>(le32(&d[22]));
    x.bpp = le16(&d[28]);
    x.comp = le32(&d[30]);
    x.clrUsed = le32(&d[46]);
  }
  x.topDown = x.h < 0;
  // The height is held in 64 bits, so even the lowest 32-bit value can be negated.
  if (x.topDown) x.h = -x.h;
  if (x.w <= 0 || x.h <= 0) return bad("invalid size");
  BRL_TRY(CheckDecodeSize(static_cast<uint64_t>(x.w), static_cast<uint64_t>(x.h)));
  return x;
}

Result<Masks> ReadMasks(Bytes d, const Header& x) {
  constexpr uint32_t kRGB = 0, kBitfields = 3, kAlphaBitfields = 6;
  Masks m;
  if (x.comp == kBitfields || x.comp == kAlphaBitfields) {
    if (x.bpp != 16 && x.bpp != 32) return bad("bit fields need 16 or 32 bits");
    size_t mOff = 14 + 40;  // masks sit in the header from V2 on, else right after it
    // An alpha mask makes it four masks, 70 bytes in all, against 66 for three.
    size_t need = mOff + (x.comp == kAlphaBitfields || x.hdr >= 56 ? 16 : 12);
    if (d.size() < need) return bad("truncated header");
    m.fr = Field::Of(le32(&d[mOff]));
    m.fg = Field::Of(le32(&d[mOff + 4]));
    m.fb = Field::Of(le32(&d[mOff + 8]));
    if (x.comp == kAlphaBitfields || x.hdr >= 56) m.fa = Field::Of(le32(&d[mOff + 12]));
    m.masks = true;
  } else if (x.comp != kRGB) {
    return bad("unsupported compression");
  } else if (x.bpp == 16) {
    // 16 bits without masks means five bits per channel with the top bit unused.
    m.fr = Field::Of(0x7C00), m.fg = Field::Of(0x03E0), m.fb = Field::Of(0x001F);
    m.masks = true;
  }
  return m;
}

// The palette as RGB triples; empty for the depths that have none.
Result<std::vector<uint8_t>> ReadPalette(Bytes d, const Header& x) {
  std::vector<uint8_t> pal;
  if (x.bpp == 1 || x.bpp == 4 || x.bpp == 8) {
    // A count of zero stands for the full table, 16 entries at 4 bits. A smaller count is
    // accepted, so pixels may point past the palette and DecodeRows has to check them.
    size_t n = x.clrUsed ? x.clrUsed : (1u << x.bpp);
    if (n > 256) return bad("palette too large");
    size_t entry = x.core ? 3 : 4;
    size_t palOff = 14 + static_cast<size_t>(x.hdr);
    if (d.size() < palOff + n * entry) return bad("truncated palette");
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = &d[palOff + i * entry];
      // Entries are stored blue first; the fourth byte, where there is one, is skipped.
      pal.insert(pal.end(), {p[2], p[1], p[0]});
    }
  } else if (x.bpp != 16 && x.bpp != 24 && x.bpp != 32) {
    return bad("unsupported bit depth");
  }
  return pal;
}

// The loop reads locals only, which the pixel stores cannot alias: as fast
// as it was inline.
Result<Image> DecodeRows(Bytes d, const Header& x, const Masks& m, std::span<const uint8_t> pal) {
  const int64_t w = x.w, h = x.h;
  const int bpp = x.bpp;
  const uint32_t pixOff = x.pixOff;
  const bool topDown = x.topDown, masks = m.masks;
  const Field fr = m.fr, fg = m.fg, fb = m.fb, fa = m.fa;
  // Rows are padded to whole 4-byte units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // units, so 12 bytes.
  size_t rowBytes = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  // Dividing the remaining bytes by the row size avoids a product that could overflow. The divisor
  // is not zero, since ReadHeader refuses an empty width and ReadPalette any depth it does not
  // know.
  if (pixOff > d.size() || (d.size() - pixOff) / rowBytes < static_cast<size_t>(h)) return bad("truncated pixel data");

  bool alpha = fa.mask != 0;
  int ch = alpha ? 4 : 3;
  Image out = Image::New(static_cast<int>(w), static_cast<int>(h), ch);
  for (int64_t y = 0; y < h; ++y) {
    // Rows are stored from the bottom up unless the height was negative.
    const uint8_t* s = &d[pixOff + rowBytes * static_cast<size_t>(topDown ? y : h - 1 - y)];
    uint8_t* o = out.row(static_cast<int>(y));
    for (int64_t x = 0; x < w; ++x, o += ch) {
      if (!pal.empty()) {
        // The leftmost pixel sits in the highest bits: at 4 bits pixel 5 is the low half of byte
        // 2, at 1 bit pixel 10 is bit 5 of byte 1.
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
          // Colours are stored premultiplied by alpha: 200 at alpha 128 becomes (25600 + 127) /
          // 255 = 100.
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

}  // namespace

// ReadPalette must run before DecodeRows even for depths without a palette, because it is what
// rejects unsupported depths.
Result<Image> DecodeBMP(Bytes d) {
  BRL_ASSIGN_OR_RETURN(const Header x, ReadHeader(d));
  BRL_ASSIGN_OR_RETURN(const Masks m, ReadMasks(d, x));
  BRL_ASSIGN_OR_RETURN(const std::vector<uint8_t> pal, ReadPalette(d, x));
  return DecodeRows(d, x, m, pal);
}

}  // namespace brl::imaging
