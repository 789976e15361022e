/*
 * Decodes a PNG held in memory into 8-bit RGB, or RGBA with premultiplied alpha. libpng pulls its
 * input through pngRead, and its errors end in pngError, which stores the message and jumps back
 * to the setjmp in DecodePNG. The size is checked before pixel memory is allocated, and the
 * transforms must be set before png_read_update_info, which makes the reported row size include
 * them.
 */
#include <csetjmp>
#include <cstring>
#include <memory>

#include <png.h>

#include "imaging/decode.h"

namespace brl::imaging {

namespace {

struct PngReader {
  Bytes data;
  size_t pos = 0;
  std::string error;
};

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  // pos never passes the size, so the subtraction cannot wrap. With 10 bytes, pos 8 and n 4, only
  // 2 are left and png_error jumps away before the copy.
  if (r->data.size() - r->pos < n) png_error(png, "unexpected end of data");
  std::memcpy(out, r->data.data() + r->pos, n);
  r->pos += n;
}

void pngError(png_structp png, png_const_charp msg) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  r->error = msg ? msg : "unknown error";
  // libpng requires that an error handler never returns.
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

struct PngGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

Result<Image> DecodePNG(Bytes data) {
  // These live on the heap because locals changed between setjmp and longjmp are indeterminate
  // afterwards; the pointers themselves stay the same.
  auto reader = std::make_unique<PngReader>();
  reader->data = data;
  auto out = std::make_unique<Image>();
  auto rows = std::make_unique<std::vector<png_bytep>>();

  PngGuard g;
  g.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader.get(), pngError, pngWarning);
  if (!g.png) return Fail("png: out of memory");
  g.info = png_create_info_struct(g.png);
  if (!g.info) return Fail("png: out of memory");
  if (setjmp(png_jmpbuf(g.png))) {
    return Fail("png: " + reader->error, ErrKind::Invalid);
  }
  png_set_read_fn(g.png, reader.get(), pngRead);
  // Our own size guard decides; lift libpng's default 1,000,000 pixel side limit.
  png_set_user_limits(g.png, 0x7fffffff, 0x7fffffff);
  png_read_info(g.png, g.info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, ctype = 0, interlace = 0;
  png_get_IHDR(g.png, g.info, &w, &h, &depth, &ctype, &interlace, nullptr, nullptr);
  BRL_TRY(CheckDecodeSize(w, h));
  if (depth == 16) png_set_strip_16(g.png);
  if (ctype == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(g.png);
  if (ctype == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(g.png);
  bool hasAlpha = (ctype & PNG_COLOR_MASK_ALPHA) != 0;
  // Transparency may also come from a tRNS chunk, so the colour type alone does not settle the
  // channel count.
  if (png_get_valid(g.png, g.info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(g.png);
    hasAlpha = true;
  }
  if (ctype == PNG_COLOR_TYPE_GRAY || ctype == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(g.png);
  png_set_interlace_handling(g.png);
  png_read_update_info(g.png, g.info);

  int ch = hasAlpha ? 4 : 3;
  // libpng writes whole rows into the image, so its row size must match exactly: 100 RGBA pixels
  // are 400 bytes.
  if (png_get_rowbytes(g.png, g.info) != static_cast<size_t>(w) * ch)
    return Fail("png: unexpected row layout", ErrKind::Invalid);
  *out = Image::New(static_cast<int>(w), static_cast<int>(h), ch);
  rows->resize(h);
  for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = out->row(static_cast<int>(y));
  png_read_image(g.png, rows->data());

  if (hasAlpha) {
    for (int y = 0; y < out->height; ++y) {
      uint8_t* p = out->row(y);
      for (int x = 0; x < out->width; ++x, p += 4) {
        unsigned a = p[3];
        if (a == 255) continue;
        // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
        p[0] = static_cast<uint8_t>((p[0] * a + 127) / 255);
        p[1] = static_cast<uint8_t>((p[1] * a + 127) / 255);
        p[2] = static_cast<uint8_t>((p[2] * a + 127) / 255);
      }
    }
  }
  return std::move(*out);
}

}  // namespace brl::imaging
