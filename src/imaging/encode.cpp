#include "imaging/encode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <jpeglib.h>
// after jpeglib.h, whose types its macros use
#include <jerror.h>

#include "common/process_slot.h"
#include "imaging/jpeg_error.h"

namespace brl::imaging {

class ScratchPool {
 public:
  std::unique_ptr<uint8_t[]> Take() {
    {
      std::lock_guard lk(mu_);
      if (!free_.empty()) {
        auto b = std::move(free_.back());
        free_.pop_back();
        return b;
      }
    }
    // Never cleared: the copy into it overwrites every pixel of the part used.
    return std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(kScratchSide) * kScratchSide * 4]);
  }
  void Give(std::unique_ptr<uint8_t[]> b) {
    std::lock_guard lk(mu_);
    free_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;  // guards free_
  std::vector<std::unique_ptr<uint8_t[]>> free_;
};

namespace {

// Image workers may still encode while the process exits: the pools stay.
ProcessSlot<ScratchPool>& scratchPoolSlot() { return ProcessSlot<ScratchPool>::Forever(); }

}  // namespace

std::shared_ptr<ScratchPool> NewScratchPool() { return std::make_shared<ScratchPool>(); }

void InstallScratchPool(std::shared_ptr<ScratchPool> pool) { scratchPoolSlot().Install(std::move(pool)); }

ScratchRGBA GetPooledRGBA(int width, int height) {
  if (width > kScratchSide || height > kScratchSide) return {Image::New(width, height, 4), [] {}};
  ScratchPool* pool = &scratchPoolSlot().Get();  // the buffer goes back where it came from
  auto buf = pool->Take();
  uint8_t* raw = buf.get();
  auto holder = std::make_shared<std::unique_ptr<uint8_t[]>>(std::move(buf));
  return {Image::View(raw, width, height, 4, static_cast<size_t>(kScratchSide) * 4), [pool, holder] {
            if (*holder) pool->Give(std::move(*holder));
          }};
}

ScratchRGBA ToRGBA(const Image& img) {
  if (img.channels == 4)
    return {Image::View(const_cast<uint8_t*>(img.data()), img.width, img.height, 4, img.stride), [] {}};
  ScratchRGBA s = GetPooledRGBA(img.width, img.height);
  for (int y = 0; y < img.height; ++y) {
    const uint8_t* p = img.row(y);
    uint8_t* d = s.image.row(y);
    if (img.channels == 3) {
      for (int x = 0; x < img.width; ++x, p += 3, d += 4) d[0] = p[0], d[1] = p[1], d[2] = p[2], d[3] = 255;
    } else {
      for (int x = 0; x < img.width; ++x, ++p, d += 4) d[0] = d[1] = d[2] = *p, d[3] = 255;
    }
  }
  return s;
}

namespace {

// A destination that grows a vector, so nothing is left to free by hand when
// the encoder bails out half way.
struct VectorDest {
  jpeg_destination_mgr pub;
  std::vector<uint8_t> out;
};

// Resizes without letting an exception cross the library's C frames: an
// allocation failure becomes the library's own out-of-memory error.
void destResize(j_compress_ptr c, VectorDest* d, size_t n) {
  bool ok = true;
  try {
    d->out.resize(n);
  } catch (...) {
    ok = false;
  }
  if (!ok) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
}

void destInit(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  destResize(c, d, 64 * 1024);
  d->pub.next_output_byte = d->out.data();
  d->pub.free_in_buffer = d->out.size();
}

boolean destGrow(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  size_t used = d->out.size();  // the whole buffer is full when this is called
  destResize(c, d, used * 2);
  d->pub.next_output_byte = d->out.data() + used;
  d->pub.free_in_buffer = d->out.size() - used;
  return TRUE;
}

void destTerm(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  d->out.resize(d->out.size() - d->pub.free_in_buffer);
}

// One compression's state, each part behind a pointer that never changes, so
// it is still defined after the library's longjmp to the caller.
struct Compressor {
  std::unique_ptr<VectorDest> dest = std::make_unique<VectorDest>();
  std::unique_ptr<jpeg_compress_struct> c = std::make_unique<jpeg_compress_struct>();
  std::unique_ptr<JpegErr> err = std::make_unique<JpegErr>();
  Compressor() {
    c->err = UseJpegErr(*err);
    jpeg_create_compress(c.get());
  }
  ~Compressor() { jpeg_destroy_compress(c.get()); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

// Called after the caller's setjmp: the library's errors here jump back to it.
void setUp(jpeg_compress_struct& c, VectorDest& dest, int w, int h, int components, J_COLOR_SPACE space,
           J_DCT_METHOD dct) {
  dest.pub.init_destination = destInit;
  dest.pub.empty_output_buffer = destGrow;
  dest.pub.term_destination = destTerm;
  c.dest = &dest.pub;
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, kJPEGQuality, TRUE);
  c.optimize_coding = FALSE;  // the standard Huffman tables
  c.arith_code = FALSE;
  c.restart_interval = 0;
  c.dct_method = dct;
}

// The library's own API, every setting explicit: TurboJPEG's compressor also
// reads TJ_OPTIMIZE, TJ_PROGRESSIVE, TJ_ARITHMETIC and TJ_RESTART from the
// environment, which could turn the gallery copies optimised or progressive.
Result<std::vector<uint8_t>> encodeLibjpeg(const Image& img, J_DCT_METHOD dct) {
  if (img.empty()) return Fail("encode: empty image", ErrKind::Invalid);
  Compressor z;
  if (setjmp(z.err->jump)) return Fail(std::string("jpeg: ") + z.err->msg);
  setUp(*z.c, *z.dest, img.width, img.height,
        img.channels == 1   ? 1
        : img.channels == 3 ? 3
                            : 4,
        img.channels == 1   ? JCS_GRAYSCALE
        : img.channels == 3 ? JCS_RGB
                            : JCS_EXT_RGBX,
        dct);
  if (img.channels != 1) {  // 4:2:0
    z.c->comp_info[0].h_samp_factor = 2;
    z.c->comp_info[0].v_samp_factor = 2;
    z.c->comp_info[1].h_samp_factor = z.c->comp_info[1].v_samp_factor = 1;
    z.c->comp_info[2].h_samp_factor = z.c->comp_info[2].v_samp_factor = 1;
  }
  jpeg_start_compress(z.c.get(), TRUE);
  while (z.c->next_scanline < z.c->image_height) {
    JSAMPROW row = const_cast<uint8_t*>(img.row(static_cast<int>(z.c->next_scanline)));
    jpeg_write_scanlines(z.c.get(), &row, 1);
  }
  jpeg_finish_compress(z.c.get());
  return std::move(z.dest->out);
}

}  // namespace

Result<std::vector<uint8_t>> EncodeJPEG(const Image& img) {
  if (img.empty()) return Fail("encode: empty image", ErrKind::Invalid);
  // Quality 85 with baseline tables, standard Huffman tables, sequential,
  // 4:2:0, fast integer DCT; the alpha byte of each pixel is skipped. RGB and
  // RGBA rows go to the library as they are (it converts either the same
  // way); grey is widened first, so the copy is still a colour JPEG.
  if (img.channels != 1) {
    if (auto out = encodeLibjpeg(img, JDCT_IFAST)) return out;
    return EncodeJPEGGeneric(img);
  }
  ScratchRGBA rgba = ToRGBA(img);
  struct Release {
    ScratchRGBA& s;
    ~Release() { s.release(); }
  } release{rgba};
  if (auto out = encodeLibjpeg(rgba.image, JDCT_IFAST)) return out;
  return EncodeJPEGGeneric(img);
}

Result<std::vector<uint8_t>> EncodeJPEGGeneric(const Image& img) { return encodeLibjpeg(img, JDCT_ISLOW); }

Result<std::vector<uint8_t>> EncodeJPEGPlanes(const Image& y, const Image& cb, const Image& cr) {
  if (y.empty() || y.channels != 1 || cb.channels != 1 || cr.channels != 1 || cb.width != (y.width + 1) / 2 ||
      cb.height != (y.height + 1) / 2 || cr.width != cb.width || cr.height != cb.height)
    return Fail("encode: planes of the wrong sizes", ErrKind::Invalid);
  // The library reads whole blocks: rows as wide as the blocks (luma to 16,
  // chroma to 8 samples) and 16 luma rows a call. A row narrower than that is
  // copied out with its last sample repeated; the rows below the picture are
  // its last row again.
  const int yw = (y.width + 15) / 16 * 16, cw = (cb.width + 7) / 8 * 8;
  Compressor z;
  auto padded = std::make_unique<std::vector<uint8_t>>();
  if (setjmp(z.err->jump)) return Fail(std::string("jpeg: ") + z.err->msg);
  setUp(*z.c, *z.dest, y.width, y.height, 3, JCS_YCbCr, JDCT_IFAST);
  z.c->raw_data_in = TRUE;
  z.c->comp_info[0].h_samp_factor = z.c->comp_info[0].v_samp_factor = 2;
  z.c->comp_info[1].h_samp_factor = z.c->comp_info[1].v_samp_factor = 1;
  z.c->comp_info[2].h_samp_factor = z.c->comp_info[2].v_samp_factor = 1;
  const bool pad = yw != y.width || cw != cb.width;
  if (pad) padded->resize(static_cast<size_t>(16) * yw + static_cast<size_t>(16) * cw);
  jpeg_start_compress(z.c.get(), TRUE);
  JSAMPROW rows[3][16];
  JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
  const Image* from[3] = {&y, &cb, &cr};
  for (int top = 0; top < y.height; top += 16) {
    uint8_t* spare = padded->data();
    for (int c = 0; c < 3; ++c) {
      const Image& p = *from[c];
      const int n = c == 0 ? 16 : 8, first = c == 0 ? top : top / 2, width = c == 0 ? yw : cw;
      for (int k = 0; k < n; ++k) {
        const uint8_t* r = p.row(std::min(first + k, p.height - 1));
        if (width != p.width) {
          std::memcpy(spare, r, static_cast<size_t>(p.width));
          std::memset(spare + p.width, r[p.width - 1], static_cast<size_t>(width - p.width));
          r = spare;
          spare += width;
        }
        rows[c][k] = const_cast<uint8_t*>(r);
      }
    }
    jpeg_write_raw_data(z.c.get(), planes, 16);
  }
  jpeg_finish_compress(z.c.get());
  return std::move(z.dest->out);
}

}  // namespace brl::imaging
