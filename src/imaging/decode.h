#pragma once
// Decoders. Every one checks the header's size against kMaxDecodePixels
// before it allocates the picture.
#include <cstdint>
#include <span>

#include "imaging/image.h"

namespace brl::imaging {

using Bytes = std::span<const uint8_t>;

// Scans a JPEG stream may have. Cameras and editors write one, or about ten
// for a progressive one (the encoders' own scripts), a few more at most. Each scan of a progressive stream costs a pass
// over the whole picture, so hundreds of them in a small file held a worker for seconds: at this many a file costs at
// most a few times an ordinary photo of its size.
inline constexpr int kMaxJpegScans = 64;

// The n of the n/8 scale for TurboJPEG: the smallest n in 1..7 for which both
// ceil(n*w/8) >= boxW and ceil(n*h/8) >= boxH; 8 (full size) when none does.
int ChooseJPEGScale(int w, int h, int boxW, int boxH);

// JPEG through TurboJPEG, scaled towards the box, fast integer DCT. Grey and
// three-component streams only; anything else (CMYK, YCCK) is an error so the
// generic decoder can take it. Data that ends early or is corrupt (libjpeg's
// warnings after which pixels are left undecoded) and a stream of more than
// kMaxJpegScans scans fail as Corrupt; a stream TurboJPEG warns of is decoded
// again by libjpeg at the same scale, which tells those from harmless warnings
// (extraneous bytes before a marker). The size limit applies to the scaled
// size, and for a stream of several scans also to the full size; the budget
// counts its coefficients of the whole picture beside the scaled pixels.
// With into, the pixels go into that buffer (the image is a view onto it).
Result<Image> DecodeJPEGScaled(Bytes data, int boxW, int boxH, ReusedBuffer* into = nullptr);

// The same decode for a three-component stream stored 4:2:0, into its planes
// as stored: luma at the scaled size and chroma at half of it either way
// (rounded up), in the three buffers, with no conversion to RGB. Any other
// stream, and any stream TurboJPEG warns of, fails: DecodeJPEGScaled then
// takes it.
struct Planes {
  Image y, cb, cr;
};
Result<Planes> DecodeJPEGScaledPlanes(Bytes data, int boxW, int boxH, ReusedBuffer& y, ReusedBuffer& cb,
                                      ReusedBuffer& cr);

enum class Format { Unknown, JPEG, PNG, GIF, BMP, TIFF, WebP };
Format DetectFormat(Bytes data);

// Picks the decoder by the data's signature; full size.
Result<Image> DecodeGeneric(Bytes data);

// Full-size decoders behind DecodeGeneric.
// Also CMYK / YCCK, converted to RGB; damaged data and too many scans fail as DecodeJPEGScaled's do.
Result<Image> DecodeJPEGFull(Bytes data);
Result<Image> DecodePNG(Bytes data);
Result<Image> DecodeGIF(Bytes data);  // the first frame
Result<Image> DecodeBMP(Bytes data);
Result<Image> DecodeTIFF(Bytes data);  // the first directory
Result<Image> DecodeWebP(Bytes data);

}  // namespace brl::imaging
