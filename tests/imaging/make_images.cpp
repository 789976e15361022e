/*
 * Builds picture files in memory for tests, nearly all of them from a Pattern, a callback that
 * gives the colour of one pixel. The pattern is first sampled into a packed pixel buffer, which
 * then goes to an image library's encoder, whose output is copied into a Bytes vector. BMP files
 * and EXIF payloads are laid out by hand, byte by byte. Other helpers take a finished JPEG and
 * splice in or overwrite bytes, so they can be chained after an encoder. No state is kept between
 * calls.
 */
#include "imaging/make_images.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include "common/processors.h"

namespace brl::testimg {

Pattern Solid(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return [=](int, int, uint8_t px[4]) { px[0] = r, px[1] = g, px[2] = b, px[3] = a; };
}

// The six bytes are copied out first because the returned pattern can outlive the arrays behind
// the two pointers. Halves round down: with w = 5 the corner covers x = 0 and 1.
Pattern Quadrant(int w, int h, const uint8_t corner[3], const uint8_t rest[3]) {
  uint8_t c0 = corner[0], c1 = corner[1], c2 = corner[2], o0 = rest[0], o1 = rest[1], o2 = rest[2];
  return [=](int x, int y, uint8_t px[4]) {
    bool in = x < w / 2 && y < h / 2;
    px[0] = in ? c0 : o0, px[1] = in ? c1 : o1, px[2] = in ? c2 : o2, px[3] = 255;
  };
}

Bytes RGBPixels(int w, int h, const Pattern& p) {
  Bytes b(static_cast<size_t>(w) * h * 3);
  // A pattern writes four bytes, so it goes through a scratch pixel; writing straight into the
  // buffer would run past its end at the last pixel. Alpha is dropped, not blended.
  uint8_t px[4];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      p(x, y, px);
      std::memcpy(&b[(static_cast<size_t>(y) * w + x) * 3], px, 3);
    }
  return b;
}

Bytes RGBAPixels(int w, int h, const Pattern& p) {
  Bytes b(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p(x, y, &b[(static_cast<size_t>(y) * w + x) * 4]);
  return b;
}

// Pixels must be tightly packed: the pitch of 0 tells TurboJPEG that rows follow each other
// without padding. A null buf makes the library allocate the output, which therefore has to go
// back through tjFree after the copy.
static Bytes tjEncode(const uint8_t* pix, int w, int h, int pf, int subsamp, int flags = 0) {
  tjhandle t = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  if (tjCompress2(t, pix, w, 0, h, pf, &buf, &size, subsamp, 90, flags) != 0)
    throw std::runtime_error(tjGetErrorStr2(t));
  Bytes out(buf, buf + size);
  tjFree(buf);
  tjDestroy(t);
  return out;
}

Bytes InsertAfterSOI(const Bytes& jpeg, uint8_t marker, const Bytes& payload) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  // The length field counts its own two bytes but not the marker: a payload of 300 bytes gives
  // 302, written as 0x01 0x2E. Only 16 bits are stored, so the payload may be at most 65533 bytes.
  size_t len = payload.size() + 2;
  out.insert(out.end(), {0xFF, marker, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

Bytes JPEG(int w, int h, const Pattern& p, const Bytes& exif) {
  Bytes pix = RGBPixels(w, h, p);
  Bytes j = tjEncode(pix.data(), w, h, TJPF_RGB, TJSAMP_420);
  return exif.empty() ? j : InsertAfterSOI(j, 0xE1, exif);
}

// Value noise: smooth random values on a lattice, blended.
static double lattice(int ix, int iy, int octave, int channel) {
  // Hashes the lattice point, so the same point gives the same value in every row and thread.
  // Unsigned arithmetic makes the overflow well defined. octave * 3 + channel is a different
  // number for each pair (octave 2, channel 1 gives 7), which keeps the channels from sharing one
  // noise. The result lies between -0.5 and 0.5.
  uint32_t n = static_cast<uint32_t>(ix) * 73856093u ^ static_cast<uint32_t>(iy) * 19349663u ^
               static_cast<uint32_t>(octave * 3 + channel) * 83492791u;
  n ^= n >> 13;
  n *= 0x5bd1e995u;
  n ^= n >> 15;
  return (n & 0xFFFF) / 65535.0 - 0.5;
}

// One row of the scene. Along a row each octave's noise stays in one lattice
// cell for many pixels, so the cell's four values are looked up once per
// cell, and a pixel's place in its cell serves all three channels.
static void detailedRow(int y, int w, std::vector<double>& acc, std::vector<double>& u, uint8_t* rgb) {
  // The octaves add into acc, so it has to start at zero even when the buffer comes from the
  // previous row; u is merely resized because the next loop overwrites all of it.
  acc.assign(static_cast<size_t>(w) * 3, 0.0);
  u.resize(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) u[x] = 4.0 * x / w;
  // Both axes are divided by the width, which keeps the cells square. In a 6000 x 4000 picture u
  // runs from 0 to almost 4 and v to almost 2.67.
  const double v = 4.0 * y / w;
  double amp = 110, f = 1;
  // Each octave halves the cell and takes 0.7 of the amplitude: the last has f = 1024, or 4096
  // cells across the width, and an amplitude of about 3.1.
  for (int octave = 0; octave < 11; ++octave, amp *= 0.7, f *= 2) {
    double vy = v * f;
    int iy = static_cast<int>(std::floor(vy));
    double fy = vy - iy;
    // Eases the fraction so that its slope is zero at both cell edges and neighbouring cells join
    // without a crease: 0.25 becomes 0.156.
    fy = fy * fy * (3 - 2 * fy);
    // A value no real cell index takes, so the first pixel of each octave always loads its
    // corners.
    int cell = INT32_MIN;
    double a[3] = {}, b[3] = {}, c[3] = {}, d[3] = {};
    for (int x = 0; x < w; ++x) {
      double ux = u[x] * f;
      int ix = static_cast<int>(std::floor(ux));
      if (ix != cell) {
        cell = ix;
        for (int ch = 0; ch < 3; ++ch) {
          a[ch] = lattice(ix, iy, octave, ch), b[ch] = lattice(ix + 1, iy, octave, ch);
          c[ch] = lattice(ix, iy + 1, octave, ch), d[ch] = lattice(ix + 1, iy + 1, octave, ch);
        }
      }
      double fx = ux - ix;
      fx = fx * fx * (3 - 2 * fx);
      // Bilinear blend of the four corners: fx = fy = 0 leaves a, and fx = fy = 1 cancels down to
      // d.
      for (int ch = 0; ch < 3; ++ch)
        acc[static_cast<size_t>(x) * 3 + ch] +=
            amp * (a[ch] + (b[ch] - a[ch]) * fx + (c[ch] - a[ch]) * fy + (a[ch] - b[ch] - c[ch] + d[ch]) * fx * fy);
    }
  }
  // Limits the value before the cast, since the noise can leave the byte range: 260 becomes 255
  // instead of wrapping to 4.
  auto clamp = [](double c) { return static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, c)))); };
  for (int x = 0; x < w; ++x) {
    double r = 128 + acc[x * 3], g = 120 + acc[x * 3 + 1], b = 110 + acc[x * 3 + 2];
    // Dividing by 4 gives fractions of the width. At 6000 pixels wide the disc is centred on
    // (1800, 1500) with a radius of 600, and the box below spans x from 3600 to 5100 and y from
    // 2100 to 3300.
    double cx = u[x] / 4 - 0.3, cy = v / 4 - 0.25;
    if (cx * cx + cy * cy < 0.01) r = 240, g = 230, b = 40;                      // a disc
    if (u[x] > 2.4 && u[x] < 3.4 && v > 1.4 && v < 2.2) r = 20, g = 30, b = 35;  // a dark box
    rgb[x * 3] = clamp(r), rgb[x * 3 + 1] = clamp(g), rgb[x * 3 + 2] = clamp(b);
  }
}

Bytes DetailedJPEG(int w, int h) {
  // Rows shared out among the processors: a camera-sized scene takes seconds.
  Bytes pix(static_cast<size_t>(w) * h * 3);
  // The next row to draw. Each thread claims a row by incrementing it and writes just that row's
  // slice of pix, so no lock is needed and the picture is the same for any number of threads.
  std::atomic<int> next{0};
  std::vector<std::thread> ths;
  for (unsigned t = 0; t < sys::AllowedProcessors(); ++t)
    ths.emplace_back([&] {
      // Scratch buffers belong to one thread and are reused for all the rows it claims.
      std::vector<double> acc, u;
      for (int y; (y = next++) < h;) detailedRow(y, w, acc, u, &pix[static_cast<size_t>(y) * w * 3]);
    });
  // The threads hold references to pix and next, so all must have ended before the pixels are
  // encoded.
  for (auto& t : ths) t.join();
  return tjEncode(pix.data(), w, h, TJPF_RGB, TJSAMP_420);
}

Bytes ProgressiveJPEG(int w, int h, const Pattern& p) {
  Bytes pix = RGBPixels(w, h, p);
  return tjEncode(pix.data(), w, h, TJPF_RGB, TJSAMP_420, TJFLAG_PROGRESSIVE);
}

Bytes ProgressiveJPEG444(int w, int h, const Pattern& p) {
  Bytes pix = RGBPixels(w, h, p);
  return tjEncode(pix.data(), w, h, TJPF_RGB, TJSAMP_444, TJFLAG_PROGRESSIVE);
}

Bytes ManyScanJPEG(int w, int h, const Pattern& p, size_t wanted) {
  Bytes pix = RGBPixels(w, h, p);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);  // a test's own picture: an error here ends the test binary
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  // The script: DC of all components in one scan, then its refinements; each
  // AC coefficient k of each component alone, first at Al = 10, then each
  // lower bit (10 is the most the 8-bit encoder allows).
  constexpr int kAl = 10;
  std::vector<jpeg_scan_info> scans;
  // A scan of one component uses comp; a scan of several takes components 0, 1, 2 in order and
  // ignores comp.
  auto add = [&](int comps, int ss, int se, int ah, int al, int comp) {
    jpeg_scan_info s{};
    s.comps_in_scan = comps;
    for (int i = 0; i < comps; ++i) s.component_index[i] = comps == 1 ? comp : i;
    s.Ss = ss, s.Se = se, s.Ah = ah, s.Al = al;
    scans.push_back(s);
  };
  add(3, 0, 0, 0, kAl, 0);
  // Each refinement sends one more bit, and its Ah must equal the Al of the scan before: 10 then
  // 9, 9 then 8, down to 0.
  for (int al = kAl - 1; al >= 0; --al) add(3, 0, 0, al + 1, al, 0);
  // Progressive JPEG allows AC scans of a single component only. The full script has 11 DC scans
  // and 3 * 63 * 11 = 2079 AC scans, 2090 in all.
  for (int comp = 0; comp < 3; ++comp)
    for (int k = 1; k < 64; ++k) {
      add(1, k, k, 0, kAl, comp);
      for (int al = kAl - 1; al >= 0; --al) add(1, k, k, al + 1, al, comp);
    }
  // With wanted = 5, the first DC scan and four refinements remain and no AC scan. Zero, or a
  // number beyond the script's length, keeps everything.
  if (wanted > 0 && wanted < scans.size()) scans.resize(wanted);  // a script's start is a whole script
  // The compressor keeps a pointer into the vector, so scans must stay alive and unchanged until
  // compression has finished.
  c.scan_info = scans.data();
  c.num_scans = static_cast<int>(scans.size());
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = pix.data() + static_cast<size_t>(c.next_scanline) * w * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // out and size are final only after jpeg_finish_compress. The memory destination allocates with
  // malloc and leaves the buffer to the caller, hence the plain free.
  Bytes b(out, out + size);
  std::free(out);
  return b;
}

Bytes WithExtraneousBytes(const Bytes& jpeg, size_t n) {
  // The segment length counts from its own first byte, at offset 4, so adding 4 lands on the next
  // marker: a length of 16 gives offset 20. The segment after SOI must be one that carries a
  // length.
  size_t at = 4 + ((static_cast<size_t>(jpeg[4]) << 8) | jpeg[5]);  // past SOI and the first segment
  Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), n, 0x42);
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
  return out;
}

Bytes WithNoiseInData(const Bytes& jpeg, size_t n) {
  Bytes out = jpeg;
  // Centres the noise: for 1000 bytes and n = 100 it covers offsets 450 to 549. n must not exceed
  // the file's size, and needs to be at least 3 for the marker below to fall inside the noise.
  size_t at = out.size() / 2 - n / 2;
  uint32_t x = 2463534242u;  // xorshift: the same noise every run
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    out[at + i] = static_cast<uint8_t>(x >> 24);
  }
  // A marker the decoder meets before its data ends, whatever the noise held.
  out[at + n / 2] = 0xFF;
  out[at + n / 2 + 1] = 0xC9;
  return out;
}

Bytes GreyJPEG(int w, int h, uint8_t v) {
  Bytes pix(static_cast<size_t>(w) * h, v);
  return tjEncode(pix.data(), w, h, TJPF_GRAY, TJSAMP_GRAY);
}

Bytes CMYKJPEG(int w, int h, uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  Bytes pix(static_cast<size_t>(w) * h * 4);
  // TurboJPEG's CMYK buffers hold inverted values (255 = no ink), as Adobe writes them.
  for (size_t i = 0; i < pix.size(); i += 4)
    pix[i] = 255 - c, pix[i + 1] = 255 - m, pix[i + 2] = 255 - y, pix[i + 3] = 255 - k;
  return tjEncode(pix.data(), w, h, TJPF_CMYK, TJSAMP_420);
}

// libpng hands over output in pieces; the io pointer is the vector that PNG passed to
// png_set_write_fn.
static void pngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Nothing is buffered, but the function must exist: given a null pointer, libpng falls back on its
// own flush, which takes the io pointer for a FILE*.
static void pngFlush(png_structp) {}

Bytes PNG(int w, int h, const Pattern& p, bool alpha) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so this has to be in place before the calls that
  // write.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A low level saves time and changes only the file's size, as PNG is lossless.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  Bytes pix = alpha ? RGBAPixels(w, h, p) : RGBPixels(w, h, p);
  size_t stride = static_cast<size_t>(w) * (alpha ? 4 : 3);
  for (int y = 0; y < h; ++y) png_write_row(png, &pix[y * stride]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

static int gifWrite(GifFileType* g, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(g->UserData);
  out->insert(out->end(), data, data + n);
  // giflib takes a count other than n as a failed write.
  return n;
}

Bytes GIF(int w, int h, const Pattern& p, bool transparentFirst) {
  // Palette of the colours used, in first-seen order.
  std::map<uint32_t, int> index;
  std::vector<GifColorType> colours;
  Bytes idx(static_cast<size_t>(w) * h);
  uint8_t px[4];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      p(x, y, px);
      uint32_t key = (px[0] << 16) | (px[1] << 8) | px[2];
      // emplace leaves an existing entry alone, so a repeated colour gets its old index: red,
      // blue, red gives 0, 1, 0. Indices are stored as bytes, so a pattern may use at most 256
      // colours; alpha plays no part.
      auto [it, added] = index.emplace(key, static_cast<int>(colours.size()));
      if (added) colours.push_back({px[0], px[1], px[2]});
      idx[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(it->second);
    }
  while (colours.size() < 2 || (colours.size() & (colours.size() - 1))) colours.push_back({0, 0, 0});
  Bytes out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, gifWrite, &err);
  // giflib accepts only colour counts that are a power of two, which the black padding above
  // ensures: 1 colour becomes 2, and 3 become 4.
  ColorMapObject* cmap = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, w, h, 8, 0, cmap);
  if (transparentFirst) {
    GraphicsControlBlock gcb{};
    // Index 0 is the first colour seen, that of the top-left pixel; every pixel of that colour
    // becomes transparent.
    gcb.TransparentColor = 0;
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    // A graphics control block applies to the image that follows, so it must be written before the
    // image descriptor.
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
  }
  EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
  for (int y = 0; y < h; ++y) EGifPutLine(g, &idx[static_cast<size_t>(y) * w], w);
  // Closing writes the trailer and releases g, so out is complete only from here on. The colour
  // map is still ours to free.
  EGifCloseFile(g, &err);
  GifFreeMapObject(cmap);
  return out;
}

static void put16(Bytes& b, uint16_t v) { b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
static void put32(Bytes& b, uint32_t v) {
  b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 24)});
}

static Bytes bmp(int w, int h, int bpp, const Bytes& palette, const std::function<void(Bytes&, int y)>& row) {
  // BMP rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 15 bytes and take 16.
  size_t rowBytes = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  // Pixel data starts after the 14-byte file header, the 40-byte info header and the palette.
  uint32_t off = 14 + 40 + static_cast<uint32_t>(palette.size());
  Bytes b;
  b.insert(b.end(), {'B', 'M'});
  put32(b, off + static_cast<uint32_t>(rowBytes * h));
  put32(b, 0);
  put32(b, off);
  put32(b, 40);
  put32(b, static_cast<uint32_t>(w));
  put32(b, static_cast<uint32_t>(h));  // bottom-up
  put16(b, 1);
  put16(b, static_cast<uint16_t>(bpp));
  put32(b, 0);
  put32(b, static_cast<uint32_t>(rowBytes * h));
  put32(b, 2835);
  put32(b, 2835);
  put32(b, bpp <= 8 ? static_cast<uint32_t>(palette.size() / 4) : 0);
  put32(b, 0);
  b.insert(b.end(), palette.begin(), palette.end());
  // A positive height means the bottom row is stored first, so rows are asked for in reverse while
  // the callback still counts y from the top.
  for (int y = h - 1; y >= 0; --y) {
    Bytes r;
    row(r, y);
    r.resize(rowBytes, 0);
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

Bytes BMP24(int w, int h, const Pattern& p) {
  return bmp(w, h, 24, {}, [&](Bytes& r, int y) {
    uint8_t px[4];
    for (int x = 0; x < w; ++x) {
      p(x, y, px);
      r.insert(r.end(), {px[2], px[1], px[0]});
    }
  });
}

Bytes BMP8(int w, int h, const Pattern& p) {
  std::map<uint32_t, int> index;
  Bytes pal;
  uint8_t px[4];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      p(x, y, px);
      uint32_t key = (px[0] << 16) | (px[1] << 8) | px[2];
      // The index is computed before the insertion, so the first colour gets 0 and the numbering
      // matches the order of the palette's four-byte entries, blue first.
      if (index.emplace(key, static_cast<int>(index.size())).second) pal.insert(pal.end(), {px[2], px[1], px[0], 0});
    }
  // Samples the pattern a second time, so it must return the same colours as before; one missing
  // from the map would silently get index 0.
  return bmp(w, h, 8, pal, [&](Bytes& r, int y) {
    uint8_t q[4];
    for (int x = 0; x < w; ++x) {
      p(x, y, q);
      r.push_back(static_cast<uint8_t>(index[(q[0] << 16) | (q[1] << 8) | q[2]]));
    }
  });
}

Bytes TIFF(int w, int h, const Pattern& p, uint16_t orientation) {
  const brl::testing::TempDir pathTmp("tiffmake");
  std::string path = pathTmp.path() + "/x.tif";
  ::TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Puts the whole picture in one strip.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  if (orientation != 0) TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  Bytes pix = RGBPixels(w, h, p);
  for (int y = 0; y < h; ++y) TIFFWriteScanline(t, &pix[static_cast<size_t>(y) * w * 3], y, 0);
  // Closing writes the directory that describes the pixels, so it has to come before the file is
  // read back.
  TIFFClose(t);
  return ReadFile(path);
}

Bytes WebPLossless(int w, int h, const Pattern& p, bool alpha) {
  uint8_t* out = nullptr;
  size_t n = 0;
  if (alpha) {
    Bytes pix = RGBAPixels(w, h, p);
    // With the library's default settings, the colour under fully transparent pixels may change;
    // visible pixels are kept exactly.
    n = WebPEncodeLosslessRGBA(pix.data(), w, h, w * 4, &out);
  } else {
    Bytes pix = RGBPixels(w, h, p);
    n = WebPEncodeLosslessRGB(pix.data(), w, h, w * 3, &out);
  }
  // On failure the encoder returns 0, and the caller gets an empty vector, not an exception.
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

static void e16(Bytes& b, uint16_t v, bool be) {
  if (be) b.insert(b.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  else put16(b, v);
}
static void e32(Bytes& b, uint32_t v, bool be) {
  if (be)
    b.insert(b.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                       static_cast<uint8_t>(v)});
  else put32(b, v);
}

// The value is encoded here, so be must match the flag later given to ExifPayload: 6 is stored as
// 00 06 or 06 00.
ExifTag ShortTag(uint16_t tag, uint16_t v, bool be) {
  Bytes val;
  e16(val, v, be);
  return {tag, 3, 1, val};
}

ExifTag AsciiTag(uint16_t tag, const std::string& s) {
  Bytes val(s.begin(), s.end());
  // The terminating zero is part of the value and of its count: "abc" has a count of 4.
  val.push_back(0);
  return {tag, 2, static_cast<uint32_t>(val.size()), val};
}

Bytes ExifPayload(const std::vector<ExifTag>& tags, bool be) {
  Bytes t;
  if (be) t.insert(t.end(), {'M', 'M'});
  else t.insert(t.end(), {'I', 'I'});
  e16(t, 42, be);
  e32(t, 8, be);
  e16(t, static_cast<uint16_t>(tags.size()), be);
  // Offsets count from the byte-order mark, which is why the Exif prefix is put in front only at
  // the end. Values start after the header (8), the entry count (2), 12 bytes per entry and the
  // next-directory link (4): offset 38 for two tags.
  uint32_t dataOff = 8 + 2 + 12 * static_cast<uint32_t>(tags.size()) + 4;
  Bytes extra;
  for (const auto& tg : tags) {
    e16(t, tg.tag, be);
    e16(t, tg.type, be);
    e32(t, tg.count, be);
    // Values of up to four bytes sit in the entry itself, padded with zeros; a longer one goes to
    // extra and the entry holds its offset.
    if (tg.value.size() <= 4) {
      Bytes v = tg.value;
      v.resize(4, 0);
      t.insert(t.end(), v.begin(), v.end());
    } else {
      e32(t, dataOff + static_cast<uint32_t>(extra.size()), be);
      extra.insert(extra.end(), tg.value.begin(), tg.value.end());
      // Keeps each value at an even offset: one of 5 bytes takes 6.
      if (extra.size() % 2) extra.push_back(0);
    }
  }
  e32(t, 0, be);  // no next directory
  t.insert(t.end(), extra.begin(), extra.end());
  Bytes out = {'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!f) throw std::runtime_error("write " + path);
}

Bytes ReadFile(const std::string& path) {
  // In one read where the size is known: byte by byte through a stream
  // iterator costs as much as a tenth of a photo's decode.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::streamoff size = f ? static_cast<std::streamoff>(f.tellg()) : -1;
  // Reached when the file cannot be opened or has no known size. The stream is then read to its
  // end, so a missing file gives empty bytes, not an error.
  if (size < 0) {
    f.clear();
    f.seekg(0);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  Bytes b(static_cast<size_t>(size));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(b.data()), size);
  // Drops the tail if fewer bytes arrived than the size promised.
  b.resize(static_cast<size_t>(f.gcount()));
  return b;
}

Decoded DecodeJPEGRGB(const Bytes& jpeg) {
  Decoded d;
  tjhandle t = tjInitDecompress();
  int cs = 0;
  // The header gives the dimensions needed to size the buffer. If it cannot be read, rgb stays
  // empty; if only the pixels fail, rgb is sized but ok is false, so callers must check ok first.
  if (tjDecompressHeader3(t, jpeg.data(), jpeg.size(), &d.w, &d.h, &d.subsamp, &cs) == 0) {
    d.rgb.resize(static_cast<size_t>(d.w) * d.h * 3);
    d.ok = tjDecompress2(t, jpeg.data(), jpeg.size(), d.rgb.data(), d.w, 0, d.h, TJPF_RGB, 0) == 0;
  }
  tjDestroy(t);
  return d;
}

}  // namespace brl::testimg
