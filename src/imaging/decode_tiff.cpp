/*
 * Decodes a TIFF held in memory into premultiplied RGBA. libtiff sees a TiffMem as a read-only
 * file through the callbacks, and its errors are collected in the same object, so no global
 * handler is involved. DecodeTIFF checks the size, then whether libtiff can convert the format,
 * and only then allocates the pixels.
 */
#include <bit>
#include <cstdarg>
#include <cstring>

#include <tiffio.h>

#include "imaging/decode.h"

namespace brl::imaging {

namespace {

struct TiffMem {
  Bytes data;
  toff_t pos = 0;
  std::string error;
};

tmsize_t tiffRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  // A seek may leave pos beyond the end; testing that first keeps the subtraction below from
  // wrapping. At pos 90 of 100, a request for 20 bytes yields 10.
  if (n <= 0 || m->pos >= m->data.size()) return 0;
  size_t take = std::min(static_cast<size_t>(n), static_cast<size_t>(m->data.size() - m->pos));
  std::memcpy(buf, m->data.data() + m->pos, take);
  m->pos += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->data.size() : 0;
  // Offsets are unsigned, so a step back arrives as a huge number and wraps to the right place:
  // pos 10 plus 2^64 - 4 is 6.
  m->pos = base + off;
  return m->pos;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffMem*>(h)->data.size(); }
// Zero means no mapping, so libtiff falls back to tiffRead.
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<TiffMem*>(user);
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  // The first message is kept and later ones do not replace it. The nonzero return stops libtiff
  // from calling its global handler as well.
  if (m->error.empty()) m->error = buf;
  return 1;
}
int tiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }  // silent

struct TiffGuard {
  TIFF* tif = nullptr;
  TIFFOpenOptions* opts = nullptr;
  ~TiffGuard() {
    if (tif) TIFFClose(tif);
    if (opts) TIFFOpenOptionsFree(opts);
  }
};

}  // namespace

Result<Image> DecodeTIFF(Bytes data) {
  static_assert(std::endian::native == std::endian::little, "RGBA raster layout assumes little-endian");
  // Declared before the guard, so it is still alive when the guard's TIFFClose runs with a pointer
  // to it.
  TiffMem mem{data, 0, {}};
  TiffGuard g;
  g.opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(g.opts, tiffError, &mem);
  TIFFOpenOptionsSetWarningHandlerExtR(g.opts, tiffWarning, &mem);
  g.tif = TIFFClientOpenExt("memory", "rm", &mem, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                            tiffUnmap, g.opts);
  auto fail = [&](const char* what) {
    return Fail(std::string("tiff: ") + (mem.error.empty() ? what : mem.error), ErrKind::Invalid);
  };
  if (!g.tif) return fail("cannot open");
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(g.tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(g.tif, TIFFTAG_IMAGELENGTH, &h))
    return fail("missing image size");
  BRL_TRY(CheckDecodeSize(w, h));
  char emsg[1024] = "";
  if (!TIFFRGBAImageOK(g.tif, emsg)) return Fail(std::string("tiff: ") + emsg, ErrKind::Invalid);
  // Pixels as stored: asked for the file's own orientation, libtiff flips
  // nothing. Only a JPEG's EXIF orientation turns a picture upright.
  uint16_t stored = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(g.tif, TIFFTAG_ORIENTATION, &stored);
  // libtiff gives R, G, B, A bytes per pixel in memory order, alpha premultiplied.
  Image out = Image::New(static_cast<int>(w), static_cast<int>(h), 4);
  // The last argument makes libtiff stop at the first read error, so a damaged file fails instead
  // of giving a partly filled picture. The raster has no row padding, which matches the layout
  // from Image::New.
  if (!TIFFReadRGBAImageOriented(g.tif, w, h, reinterpret_cast<uint32_t*>(out.data()), stored, 1))
    return fail("cannot read image");
  return out;
}

}  // namespace brl::imaging
