#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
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

uint16_t be16(Bytes d, size_t at) { return static_cast<uint16_t>((d[at] << 8) | d[at + 1]); }

// What the decoders must know of a stream before they start: its first frame
// header and how many scans follow (counted up to one past the limit).
struct StreamInfo {
  bool progressive = false;
  int width = 0, height = 0;
  int components = 0;
  uint8_t h[4] = {}, v[4] = {};  // sampling factors of the first four components
  int scans = 0;
};

bool isFrameHeader(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Walks the markers from start to end, skipping each scan's entropy-coded data
// (where 0xFF is followed by 0x00 or a restart marker), so segments inside
// other segments (an EXIF thumbnail) are never counted. Damaged data ends the
// walk early: the decoder reports it.
StreamInfo readStreamInfo(Bytes d) {
  StreamInfo info;
  size_t pos = 2;
  bool haveFrame = false;
  while (pos + 1 < d.size()) {
    if (d[pos] != 0xFF) {  // extraneous bytes before a marker
      const void* ff = std::memchr(d.data() + pos, 0xFF, d.size() - pos);
      if (!ff) break;
      pos = static_cast<size_t>(static_cast<const uint8_t*>(ff) - d.data());
      continue;
    }
    uint8_t m = d[pos + 1];
    if (m == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (m == 0xD9) break;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // no length
      pos += 2;
      continue;
    }
    if (pos + 4 > d.size()) break;
    const size_t len = be16(d, pos + 2);
    if (len < 2 || pos + 2 + len > d.size()) break;
    const size_t payload = pos + 4;
    if (isFrameHeader(m) && !haveFrame && len >= 8) {
      haveFrame = true;
      info.progressive = (m & 0x03) == 0x02;
      info.height = be16(d, payload + 1);
      info.width = be16(d, payload + 3);
      info.components = d[payload + 5];
      for (int c = 0; c < std::min(info.components, 4); ++c) {
        size_t at = payload + 6 + 3 * static_cast<size_t>(c) + 1;
        if (at >= pos + 2 + len) break;
        info.h[c] = d[at] >> 4;
        info.v[c] = d[at] & 0x0F;
      }
    }
    pos += 2 + len;
    if (m != 0xDA) continue;
    if (++info.scans > kMaxJpegScans) break;
    // The scan's data runs to the first 0xFF that starts a marker.
    for (;;) {
      const void* ff = pos < d.size() ? std::memchr(d.data() + pos, 0xFF, d.size() - pos) : nullptr;
      if (!ff) return info;
      size_t q = static_cast<size_t>(static_cast<const uint8_t*>(ff) - d.data());
      if (q + 1 >= d.size()) return info;
      uint8_t b = d[q + 1];
      if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
        pos = q + 2;
        continue;
      }
      pos = q;
      break;
    }
  }
  return info;
}

std::unexpected<Error> tooManyScans() {
  return Fail(fmt::format("jpeg: more than {} scans", kMaxJpegScans), ErrKind::Corrupt);
}

// The coefficient buffers a stream of several scans keeps for the whole
// picture while it is read: a block of 64 two-byte coefficients per 8 x 8
// samples of each component, rounded up to whole MCUs.
uint64_t coefficientBytes(const StreamInfo& s) {
  if (s.width <= 0 || s.height <= 0 || s.components <= 0) return 0;
  int hmax = 1, vmax = 1;
  for (int c = 0; c < std::min(s.components, 4); ++c)
    hmax = std::max<int>(hmax, s.h[c]), vmax = std::max<int>(vmax, s.v[c]);
  uint64_t blocks = 0;
  for (int c = 0; c < s.components; ++c) {
    const uint64_t hc = c < 4 && s.h[c] ? s.h[c] : 1, vc = c < 4 && s.v[c] ? s.v[c] : 1;
    uint64_t wb = (static_cast<uint64_t>(s.width) * hc + 8 * hmax - 1) / (8 * hmax);
    uint64_t hb = (static_cast<uint64_t>(s.height) * vc + 8 * vmax - 1) / (8 * vmax);
    wb = (wb + hc - 1) / hc * hc;
    hb = (hb + vc - 1) / vc * vc;
    blocks += wb * hb;
  }
  return blocks * 64 * sizeof(JCOEF);
}

uint64_t coefficientBytes(const jpeg_decompress_struct& c) {
  if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&c))) return 0;
  uint64_t blocks = 0;
  for (int i = 0; i < c.num_components; ++i) {
    const jpeg_component_info& k = c.comp_info[i];
    const uint64_t hs = std::max(k.h_samp_factor, 1), vs = std::max(k.v_samp_factor, 1);
    blocks += (k.width_in_blocks + hs - 1) / hs * hs * ((k.height_in_blocks + vs - 1) / vs * vs);
  }
  return blocks * 64 * sizeof(JCOEF);
}

struct DecompressGuard {
  jpeg_decompress_struct* c;
  ~DecompressGuard() { jpeg_destroy_decompress(c); }
};

uint8_t mul255(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

// libjpeg at scale n/8 (8: full size, where CMYK and YCCK are converted to
// RGB too), into a reused buffer when given. Damaged data and too many scans
// fail as Corrupt, with the library's words.
Result<Image> decodeLibjpeg(Bytes data, int scale, bool fastDct, ReusedBuffer* into) {
  jpeg_decompress_struct cinfo{};
  JpegErr err{};
  JpegScanLimit scanLimit{};
  cinfo.err = UseJpegErr(err, true);
  // Everything touched after setjmp lives behind these pointers, which never change.
  auto out = std::make_unique<Image>();
  auto rowbuf = std::make_unique<std::vector<uint8_t>>();
  auto failMsg = std::make_unique<std::string>();
  auto failKind = std::make_unique<ErrKind>(ErrKind::Invalid);

  jpeg_create_decompress(&cinfo);
  DecompressGuard guard{&cinfo};
  if (setjmp(err.jump)) {
    if (!failMsg->empty()) return Fail(*failMsg, *failKind);
    return Fail(std::string("jpeg: ") + err.msg, err.damaged ? ErrKind::Corrupt : ErrKind::Invalid);
  }

  UseJpegScanLimit(cinfo, scanLimit, err);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  bool cmyk = scale == 8 && (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK);
  bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  cinfo.scale_num = static_cast<unsigned>(scale);
  cinfo.scale_denom = 8;
  if (fastDct) cinfo.dct_method = JDCT_IFAST;
  jpeg_calc_output_dimensions(&cinfo);
  const uint64_t coefficients = coefficientBytes(cinfo);
  Status ok = coefficients > 0 ? CheckDecodePixels(cinfo.image_width, cinfo.image_height) : Ok();
  if (ok) ok = CheckDecodeSize(cinfo.output_width, cinfo.output_height, coefficients);
  if (!ok) {
    *failMsg = ok.error().message();
    return Fail(*failMsg, *failKind);
  }
  // Adobe applications store CMYK inverted (0 = full ink).
  bool inverted = cmyk && cinfo.saw_Adobe_marker;
  jpeg_start_decompress(&cinfo);

  int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
  const int channels = grey ? 1 : 3;
  *out = into ? Image::Into(*into, w, h, channels) : Image::New(w, h, channels);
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
  // No jpeg_finish_decompress: bytes after the last row (trailing junk, a
  // missing end marker) do not make a whole picture damaged.
  return std::move(*out);
}

// A stream of too many scans is refused before TurboJPEG reads it.
Result<StreamInfo> openStream(Bytes data, TjHandle& th) {
  const StreamInfo info = readStreamInfo(data);
  if (info.scans > kMaxJpegScans) return tooManyScans();
  th.h = tjInitDecompress();
  if (!th.h) return Fail(tjMessage(nullptr));
  return info;
}

// The size at n/8 of a w x h picture, refused when its decode would hold too
// much: a stream of several scans (progressive ones) holds the whole
// picture's coefficients while it is read, beside the scaled pixels.
Status scaledSize(const StreamInfo& info, int w, int h, int n, int& sw, int& sh) {
  tjscalingfactor sf{n, 8};
  sw = TJSCALED(w, sf);
  sh = TJSCALED(h, sf);
  const bool severalScans = info.progressive || info.scans > 1;
  if (severalScans) BRL_TRY(CheckDecodePixels(static_cast<uint64_t>(w), static_cast<uint64_t>(h)));
  return CheckDecodeSize(static_cast<uint64_t>(sw), static_cast<uint64_t>(sh),
                         severalScans ? coefficientBytes(info) : 0);
}

}  // namespace

Result<Image> DecodeJPEGScaled(Bytes data, int boxW, int boxH, ReusedBuffer* into) {
  TjHandle th;
  BRL_ASSIGN_OR_RETURN(const StreamInfo info, openStream(data, th));
  int w = 0, h = 0, subsamp = 0, cs = 0;
  auto* src = const_cast<unsigned char*>(data.data());
  auto size = static_cast<unsigned long>(data.size());
  if (tjDecompressHeader3(th.h, src, size, &w, &h, &subsamp, &cs) != 0 &&
      (tjGetErrorCode(th.h) != TJERR_WARNING || w <= 0 || h <= 0))
    return Fail(tjMessage(th.h), ErrKind::Invalid);
  if (cs != TJCS_GRAY && cs != TJCS_RGB && cs != TJCS_YCbCr)
    return Fail("turbojpeg: unsupported color space (not grey or three-component)", ErrKind::Invalid);

  const int n = ChooseJPEGScale(w, h, boxW, boxH);
  int sw = 0, sh = 0;
  BRL_TRY(scaledSize(info, w, h, n, sw, sh));

  int pf = cs == TJCS_GRAY ? TJPF_GRAY : TJPF_RGB;
  // The decoder writes every pixel, so a reused buffer needs no clearing.
  Image img = into ? Image::Into(*into, sw, sh, tjPixelSize[pf]) : Image::New(sw, sh, tjPixelSize[pf]);
  // Fast integer DCT; fancy upsampling and block smoothing stay on (no flags
  // for them). It stops at the first warning: TurboJPEG does not say which.
  if (tjDecompress2(th.h, src, size, img.data(), sw, static_cast<int>(img.stride), sh, pf,
                    TJFLAG_FASTDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    if (tjGetErrorCode(th.h) != TJERR_WARNING) return Fail(tjMessage(th.h), ErrKind::Invalid);
    // libjpeg tells a damaged stream from a harmless warning (extraneous
    // bytes before a marker), decoding the same scale the same way.
    return decodeLibjpeg(data, n, true, into);
  }
  return img;
}

Result<Planes> DecodeJPEGScaledPlanes(Bytes data, int boxW, int boxH, ReusedBuffer& y, ReusedBuffer& cb,
                                      ReusedBuffer& cr) {
  TjHandle th;
  BRL_ASSIGN_OR_RETURN(const StreamInfo info, openStream(data, th));
  int w = 0, h = 0, subsamp = 0, cs = 0;
  auto* src = const_cast<unsigned char*>(data.data());
  auto size = static_cast<unsigned long>(data.size());
  if (tjDecompressHeader3(th.h, src, size, &w, &h, &subsamp, &cs) != 0) return Fail(tjMessage(th.h), ErrKind::Invalid);
  if (cs != TJCS_YCbCr || subsamp != TJSAMP_420) return Fail("turbojpeg: not a 4:2:0 YCbCr stream", ErrKind::Invalid);
  const int n = ChooseJPEGScale(w, h, boxW, boxH);
  int sw = 0, sh = 0;
  // Counted as the RGB decode would be, which holds more.
  BRL_TRY(scaledSize(info, w, h, n, sw, sh));
  // TurboJPEG writes whole blocks' rows past a plane's last row (a picture
  // of 1001 rows gets 1008): each plane is given room for them.
  auto plane = [](ReusedBuffer& buf, int pw, int ph) {
    const size_t stride = (static_cast<size_t>(pw) + 15) / 16 * 16;
    return Image::View(buf.Take(stride * ((static_cast<size_t>(ph) + 15) / 16 * 16)), pw, ph, 1, stride);
  };
  Planes p;
  p.y = plane(y, sw, sh);
  p.cb = plane(cb, tjPlaneWidth(1, sw, TJSAMP_420), tjPlaneHeight(1, sh, TJSAMP_420));
  p.cr = plane(cr, p.cb.width, p.cb.height);
  unsigned char* planes[3] = {p.y.data(), p.cb.data(), p.cr.data()};
  int strides[3] = {static_cast<int>(p.y.stride), static_cast<int>(p.cb.stride), static_cast<int>(p.cr.stride)};
  if (tjDecompressToYUVPlanes(th.h, src, size, planes, sw, strides, sh,
                              TJFLAG_FASTDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
    return Fail(tjMessage(th.h), ErrKind::Invalid);
  return p;
}

Result<Image> DecodeJPEGFull(Bytes data) {
  if (readStreamInfo(data).scans > kMaxJpegScans) return tooManyScans();
  return decodeLibjpeg(data, 8, false, nullptr);
}

}  // namespace brl::imaging
