#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>
#include <turbojpeg.h>

#include "imaging/decode.h"
#include "imaging/jpeg_error.h"

namespace brl::imaging {

int ChooseJPEGScale(int w, int h, int boxW, int boxH) {
  for (int n = 1; n <= 7; ++n) {
    int64_t sw = (static_cast<int64_t>(n) * w + 7) / 8;
    int64_t sh = (static_cast<int64_t>(n) * h + 7) / 8;
    if (sw >= boxW && sh >= boxH) return n;
  }
  return 8;
}

namespace {

struct TjHandle {
  tjhandle h = nullptr;
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};

std::string tjMessage(tjhandle h) {
  const char* m = tjGetErrorStr2(h);
  return std::string("turbojpeg: ") + (m ? m : "unknown error");
}

// Whether the first frame header is a progressive one (SOF2, SOF6, SOF10,
// SOF14). Such a stream is decoded through coefficient buffers of the full
// picture whatever the output scale.
bool isProgressive(Bytes d) {
  size_t pos = 2;
  while (pos + 4 <= d.size()) {
    if (d[pos] != 0xFF) return false;
    uint8_t m = d[pos + 1];
    if (m == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (m == 0xDA || m == 0xD9) return false;
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return (m & 0x03) == 0x02;
    pos += 2 + ((static_cast<size_t>(d[pos + 2]) << 8) | d[pos + 3]);
  }
  return false;
}

}  // namespace

Result<Image> DecodeJPEGScaled(Bytes data, int boxW, int boxH, ReusedBuffer* into) {
  TjHandle th;
  th.h = tjInitDecompress();
  if (!th.h) return Fail(tjMessage(nullptr));
  int w = 0, h = 0, subsamp = 0, cs = 0;
  auto* src = const_cast<unsigned char*>(data.data());
  auto size = static_cast<unsigned long>(data.size());
  if (tjDecompressHeader3(th.h, src, size, &w, &h, &subsamp, &cs) != 0 &&
      (tjGetErrorCode(th.h) != TJERR_WARNING || w <= 0 || h <= 0))
    return Fail(tjMessage(th.h), ErrKind::Invalid);
  if (cs != TJCS_GRAY && cs != TJCS_RGB && cs != TJCS_YCbCr)
    return Fail("turbojpeg: unsupported color space (not grey or three-component)", ErrKind::Invalid);

  int n = ChooseJPEGScale(w, h, boxW, boxH);
  tjscalingfactor sf{n, 8};
  int sw = TJSCALED(w, sf);
  int sh = TJSCALED(h, sf);
  BRL_TRY(CheckDecodeSize(static_cast<uint64_t>(sw), static_cast<uint64_t>(sh)));
  // A progressive stream holds the whole picture's coefficients while it is
  // read, so its full size is what memory must take.
  if (n != 8 && isProgressive(data)) BRL_TRY(CheckDecodeSize(static_cast<uint64_t>(w), static_cast<uint64_t>(h)));

  int pf = cs == TJCS_GRAY ? TJPF_GRAY : TJPF_RGB;
  // The decoder writes every pixel, so a reused buffer needs no clearing.
  Image img = into ? Image::Into(*into, sw, sh, tjPixelSize[pf]) : Image::New(sw, sh, tjPixelSize[pf]);
  // Fast integer DCT; fancy upsampling and block smoothing stay on (no flags for them).
  if (tjDecompress2(th.h, src, size, img.data(), sw, static_cast<int>(img.stride), sh, pf, TJFLAG_FASTDCT) != 0 &&
      tjGetErrorCode(th.h) != TJERR_WARNING)
    return Fail(tjMessage(th.h), ErrKind::Invalid);
  return img;
}

namespace {

struct DecompressGuard {
  jpeg_decompress_struct* c;
  ~DecompressGuard() { jpeg_destroy_decompress(c); }
};

uint8_t mul255(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

}  // namespace

Result<Image> DecodeJPEGFull(Bytes data) {
  jpeg_decompress_struct cinfo{};
  JpegErr err{};
  cinfo.err = UseJpegErr(err);
  // Everything touched after setjmp lives behind these pointers, which never change.
  auto out = std::make_unique<Image>();
  auto rowbuf = std::make_unique<std::vector<uint8_t>>();
  auto failMsg = std::make_unique<std::string>();

  jpeg_create_decompress(&cinfo);
  DecompressGuard guard{&cinfo};
  if (setjmp(err.jump)) return Fail(std::string("jpeg: ") + err.msg, ErrKind::Invalid);

  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (auto ok = CheckDecodeSize(cinfo.image_width, cinfo.image_height); !ok) {
    *failMsg = ok.error().message();
    return Fail(*failMsg, ErrKind::Invalid);
  }
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  // Adobe applications store CMYK inverted (0 = full ink).
  bool inverted = cmyk && cinfo.saw_Adobe_marker;
  jpeg_start_decompress(&cinfo);

  int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
  *out = Image::New(w, h, grey ? 1 : 3);
  if (cmyk) rowbuf->resize(static_cast<size_t>(w) * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    int y = static_cast<int>(cinfo.output_scanline);
    JSAMPROW row = cmyk ? rowbuf->data() : out->row(y);
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    if (cmyk) {
      uint8_t* d = out->row(y);
      const uint8_t* s = rowbuf->data();
      for (int x = 0; x < w; ++x, s += 4, d += 3) {
        unsigned c = s[0], m = s[1], yy = s[2], k = s[3];
        if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
        d[0] = mul255(c, k);
        d[1] = mul255(m, k);
        d[2] = mul255(yy, k);
      }
    }
  }
  // No jpeg_finish_decompress: trailing damage after the last row must not fail a readable picture.
  return std::move(*out);
}

}  // namespace brl::imaging
