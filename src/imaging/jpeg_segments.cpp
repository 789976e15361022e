#include "imaging/jpeg_segments.h"

#include <cstring>

namespace brl::imaging {

namespace {
constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kAPP1 = 0xE1, kTEM = 0x01;
constexpr size_t kMaxPayload = 65533;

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
    size_t start = pos;
    if (pos >= d.size()) return Fail("jpeg: unexpected end of data before the scan", ErrKind::Invalid);
    if (d[pos] != 0xFF) return Fail("jpeg: expected a marker", ErrKind::Invalid);
    while (pos < d.size() && d[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= d.size()) return Fail("jpeg: unexpected end of data before the scan", ErrKind::Invalid);
    uint8_t marker = d[pos++];
    if (marker == kSOS || marker == kEOI) return start;
    SegmentRef seg{marker, start, pos, pos};
    if (!standalone(marker)) {
      if (d.size() - pos < 2) return Fail("jpeg: truncated segment length", ErrKind::Invalid);
      size_t len = (static_cast<size_t>(d[pos]) << 8) | d[pos + 1];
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
  size_t len = exifPayload.size() + 2;
  std::vector<uint8_t> out;
  out.reserve(jpeg.size() - (cutTo - cutFrom) + 4 + exifPayload.size());
  out.insert(out.end(), jpeg.begin(), jpeg.begin() + at(cutFrom));
  out.insert(out.end(), {0xFF, kAPP1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF)});
  out.insert(out.end(), exifPayload.begin(), exifPayload.end());
  out.insert(out.end(), jpeg.begin() + at(cutTo), jpeg.end());
  return out;
}

Result<JpegSegments> ParseJpegSegmentsForTesting(std::span<const uint8_t> d) {
  JpegSegments out;
  BRL_ASSIGN_OR_RETURN(auto scan, WalkJpegSegments(d, [&](const SegmentRef& s) {
                         JpegSegment seg;
                         seg.marker = s.marker;
                         seg.payloadOffset = s.payload - s.start;
                         seg.bytes.assign(d.begin() + at(s.start), d.begin() + at(s.end));
                         out.segments.push_back(std::move(seg));
                       }));
  out.rest.assign(d.begin() + at(scan), d.end());
  return out;
}

const JpegSegment* JpegSegments::ExifForTesting() const {
  for (auto& s : segments)
    if (s.IsExif()) return &s;
  return nullptr;
}

std::vector<uint8_t> JpegSegments::Write() const {
  size_t n = 2 + rest.size();
  for (const auto& s : segments) n += s.bytes.size();
  std::vector<uint8_t> out;
  out.reserve(n);
  out.push_back(0xFF);
  out.push_back(kSOI);
  for (const auto& s : segments) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

}  // namespace brl::imaging
