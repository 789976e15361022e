/*
 * Walks a JPEG's marker segments up to the scan and reports each as offsets into the caller's
 * bytes. The EXIF lookup and replacement both run on that walk and take the first matching
 * segment. Since the walk goes on after a match, a malformed segment further on still makes either
 * of them fail.
 */
#include "imaging/jpeg_segments.h"

#include <cstring>

namespace brl::imaging {

namespace {
constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kAPP1 = 0xE1, kTEM = 0x01;
// The two-byte length field counts itself: 65535 - 2.
constexpr size_t kMaxPayload = 65533;

// Markers without a length field; reading one after them would misplace every later segment.
bool standalone(uint8_t m) { return m == kTEM || (m >= 0xD0 && m <= 0xD7); }

std::ptrdiff_t at(size_t n) { return static_cast<std::ptrdiff_t>(n); }
}  // namespace

bool IsExifPayload(uint8_t marker, std::span<const uint8_t> p) {
  return marker == kAPP1 && p.size() >= 6 && std::memcmp(p.data(), "Exif\0\0", 6) == 0;
}

Result<size_t> WalkJpegSegments(std::span<const uint8_t> d, const std::function<void(const SegmentRef&)>& fn) {
  if (d.size() < 2 || d[0] != 0xFF || d[1] != kSOI)
    return Fail("jpeg: missing start-of-image marker", ErrKind::Invalid);
  size_t pos = 2;
  for (;;) {
    // Taken before the fill bytes, so cutting from start to end removes them too.
    size_t start = pos;
    if (pos >= d.size()) return Fail("jpeg: unexpected end of data before the scan", ErrKind::Invalid);
    if (d[pos] != 0xFF) return Fail("jpeg: expected a marker", ErrKind::Invalid);
    while (pos < d.size() && d[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= d.size()) return Fail("jpeg: unexpected end of data before the scan", ErrKind::Invalid);
    uint8_t marker = d[pos++];
    if (marker == kSOS || marker == kEOI) return start;
    // A standalone marker keeps this empty payload, with end equal to payload.
    SegmentRef seg{marker, start, pos, pos};
    if (!standalone(marker)) {
      if (d.size() - pos < 2) return Fail("jpeg: truncated segment length", ErrKind::Invalid);
      // Big-endian and counting its own two bytes: 00 10 is 16, so 14 payload bytes follow.
      size_t len = (static_cast<size_t>(d[pos]) << 8) | d[pos + 1];
      // Compared with the bytes left, so pos never passes the end of the data.
      if (len < 2 || d.size() - pos < len) return Fail("jpeg: segment length out of range", ErrKind::Invalid);
      seg.payload = pos + 2;
      pos += len;
      seg.end = pos;
    }
    fn(seg);
  }
}

Result<std::optional<std::span<const uint8_t>>> FindExifPayload(std::span<const uint8_t> d) {
  std::optional<std::span<const uint8_t>> found;
  BRL_TRY(WalkJpegSegments(d, [&](const SegmentRef& s) {
    auto payload = d.subspan(s.payload, s.end - s.payload);
    if (!found && IsExifPayload(s.marker, payload)) found = payload;
  }));
  return found;
}

Result<std::vector<uint8_t>> WithExif(std::span<const uint8_t> jpeg, std::span<const uint8_t> exifPayload) {
  if (exifPayload.size() > kMaxPayload) return Fail("jpeg: segment payload too large", ErrKind::Invalid);
  if (!IsExifPayload(kAPP1, exifPayload)) return Fail("jpeg: not an EXIF payload", ErrKind::Invalid);
  std::optional<SegmentRef> old;
  BRL_TRY(WalkJpegSegments(jpeg, [&](const SegmentRef& s) {
    if (!old && IsExifPayload(s.marker, jpeg.subspan(s.payload, s.end - s.payload))) old = s;
  }));
  // Replaced in place, or inserted ahead of everything (the encoder's JFIF segment too).
  size_t cutFrom = old ? old->start : 2, cutTo = old ? old->end : 2;
  // At most 65535 after the size check above, so it fits the two bytes written below.
  size_t len = exifPayload.size() + 2;
  std::vector<uint8_t> out;
  // The 4 is the marker and the length field: 1000 bytes without EXIF plus a 100-byte payload
  // reserve 1104.
  out.reserve(jpeg.size() - (cutTo - cutFrom) + 4 + exifPayload.size());
  out.insert(out.end(), jpeg.begin(), jpeg.begin() + at(cutFrom));
  out.insert(out.end(), {0xFF, kAPP1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF)});
  out.insert(out.end(), exifPayload.begin(), exifPayload.end());
  // Copies the scan and any later EXIF segment unchanged.
  out.insert(out.end(), jpeg.begin() + at(cutTo), jpeg.end());
  return out;
}

}  // namespace brl::imaging
