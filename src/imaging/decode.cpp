/*
 * Chooses a picture decoder by the leading bytes of the data alone: DetectFormat compares
 * signatures and DecodeGeneric switches on its answer.
 */
#include "imaging/decode.h"

#include <cstring>

namespace brl::imaging {

namespace {
// The length is passed in because TIFF's signatures hold a zero byte, where strlen would stop;
// testing the size first keeps memcmp inside short data.
bool hasPrefix(Bytes d, const char* sig, size_t n) { return d.size() >= n && std::memcmp(d.data(), sig, n) == 0; }
}  // namespace

Format DetectFormat(Bytes d) {
  if (hasPrefix(d, "\xFF\xD8", 2)) return Format::JPEG;
  if (hasPrefix(d, "\x89PNG\r\n\x1A\n", 8)) return Format::PNG;
  if (hasPrefix(d, "GIF87a", 6) || hasPrefix(d, "GIF89a", 6)) return Format::GIF;
  if (hasPrefix(d, "BM", 2)) return Format::BMP;
  if (hasPrefix(d, "II*\0", 4) || hasPrefix(d, "MM\0*", 4)) return Format::TIFF;
  // Bytes 4 to 7 are the RIFF size and differ per file; byte 15 tells the WebP variants apart.
  if (d.size() >= 16 && hasPrefix(d, "RIFF", 4) && std::memcmp(d.data() + 8, "WEBPVP8", 7) == 0) return Format::WebP;
  return Format::Unknown;
}

Result<Image> DecodeGeneric(Bytes data) {
  switch (DetectFormat(data)) {
    case Format::JPEG: return DecodeJPEGFull(data);
    case Format::PNG: return DecodePNG(data);
    case Format::GIF: return DecodeGIF(data);
    case Format::BMP: return DecodeBMP(data);
    case Format::TIFF: return DecodeTIFF(data);
    case Format::WebP: return DecodeWebP(data);
    case Format::Unknown: break;
  }
  return Fail("image: unknown format", ErrKind::Invalid);
}

}  // namespace brl::imaging
