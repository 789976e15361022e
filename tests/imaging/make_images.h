#pragma once
// Real image files for the tests, made with the image libraries themselves.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brl::testimg {

using Bytes = std::vector<uint8_t>;
// RGBA (straight alpha) of pixel (x, y).
using Pattern = std::function<void(int x, int y, uint8_t rgba[4])>;

// A solid colour, or a colour with a different top-left quadrant.
Pattern Solid(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);
Pattern Quadrant(int w, int h, const uint8_t corner[3], const uint8_t rest[3]);  // top-left quarter

Bytes RGBPixels(int w, int h, const Pattern& p);
Bytes RGBAPixels(int w, int h, const Pattern& p);

// JPEG through TurboJPEG (4:2:0, quality 90), optionally with an APP1 EXIF
// payload inserted right after SOI.
Bytes JPEG(int w, int h, const Pattern& p, const Bytes& exifPayload = {});
// A JPEG like JPEG's of a scene with detail at every scale down to single
// pixels, less of it the finer it is (as in photos), and hard-edged shapes.
// It is drawn relative to the picture's width: a bigger picture is the same
// scene sampled finer.
Bytes DetailedJPEG(int w, int h);
Bytes ProgressiveJPEG(int w, int h, const Pattern& p);
// Progressive, 4:4:4 (the most coefficients a pixel can take).
Bytes ProgressiveJPEG444(int w, int h, const Pattern& p);
// A valid progressive JPEG (through libjpeg's encoder) of as many scans as
// its rules allow: each coefficient of each component in a band of its own,
// refined bit by bit; about 2,100 scans for a colour picture, or the first
// scans of that script when scans is given.
Bytes ManyScanJPEG(int w, int h, const Pattern& p, size_t scans = 0);
// The bytes with n bytes that are no marker inserted before the marker that
// follows the first segment after SOI (libjpeg warns of "extraneous bytes"
// and decodes every pixel).
Bytes WithExtraneousBytes(const Bytes& jpeg, size_t n);
// The bytes with n bytes of fixed noise written over the middle of the
// entropy-coded data; the noise holds at least one 0xFF that starts a marker.
Bytes WithNoiseInData(const Bytes& jpeg, size_t n);
Bytes GreyJPEG(int w, int h, uint8_t v);
// Four-component (CMYK, Adobe-inverted) JPEG of one ink mix (0 = no ink).
Bytes CMYKJPEG(int w, int h, uint8_t c, uint8_t m, uint8_t y, uint8_t k);
Bytes InsertAfterSOI(const Bytes& jpeg, uint8_t marker, const Bytes& payload);

Bytes PNG(int w, int h, const Pattern& p, bool alpha);
Bytes GIF(int w, int h, const Pattern& p, bool transparentFirstColour = false);
Bytes BMP24(int w, int h, const Pattern& p);
Bytes BMP8(int w, int h, const Pattern& p);  // palette of the colours used (at most 256)
// The pixels are stored row by row from the top as given; orientation 0 writes no tag.
Bytes TIFF(int w, int h, const Pattern& p, uint16_t orientation = 0);
Bytes WebPLossless(int w, int h, const Pattern& p, bool alpha);

struct ExifTag {
  uint16_t tag;
  uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG
  uint32_t count;
  Bytes value;  // raw value bytes in the file's byte order
};
// "Exif\0\0" + TIFF with one IFD0 of the tags (in the order given).
Bytes ExifPayload(const std::vector<ExifTag>& tags, bool bigEndian = false);
ExifTag ShortTag(uint16_t tag, uint16_t v, bool bigEndian = false);
ExifTag AsciiTag(uint16_t tag, const std::string& s);

void WriteFile(const std::string& path, const Bytes& b);
Bytes ReadFile(const std::string& path);

struct Decoded {
  int w = 0, h = 0, subsamp = -1;
  Bytes rgb;
  bool ok = false;
};
Decoded DecodeJPEGRGB(const Bytes& jpeg);

}  // namespace brl::testimg
