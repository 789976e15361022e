/*
 * Decodes a WebP held in memory: the header gives size and alpha, the size is checked, and libwebp
 * writes straight into the new image, which is then premultiplied if it has alpha.
 */
#include <webp/decode.h>

#include "imaging/decode.h"

namespace brl::imaging {

Result<Image> DecodeWebP(Bytes data) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(data.data(), data.size(), &f) != VP8_STATUS_OK)
    return Fail("webp: invalid header", ErrKind::Invalid);
  // Clamping keeps a negative side from becoming a huge unsigned number; zero is refused as having
  // no pixels.
  BRL_TRY(CheckDecodeSize(static_cast<uint64_t>(std::max(f.width, 0)), static_cast<uint64_t>(std::max(f.height, 0))));
  int ch = f.has_alpha ? 4 : 3;
  Image out = Image::New(f.width, f.height, ch);
  int stride = static_cast<int>(out.stride);
  size_t size = out.pix.size();
  uint8_t* ok = f.has_alpha ? WebPDecodeRGBAInto(data.data(), data.size(), out.data(), size, stride)
                            : WebPDecodeRGBInto(data.data(), data.size(), out.data(), size, stride);
  if (!ok) return Fail("webp: decode failed", ErrKind::Invalid);
  if (f.has_alpha) {
    for (int y = 0; y < out.height; ++y) {
      uint8_t* p = out.row(y);
      for (int x = 0; x < out.width; ++x, p += 4) {
        unsigned a = p[3];
        if (a == 255) continue;
        // Rounds to nearest: 255 at alpha 128 gives 32767 / 255 = 128.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + 127) / 255);
      }
    }
  }
  return out;
}

}  // namespace brl::imaging
