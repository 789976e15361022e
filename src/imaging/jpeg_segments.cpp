#include "imaging/jpeg_segments.h"

#include <cstring>

namespace brl::imaging {

namespace {
constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kAPP1 = 0xE1, kTEM = 0x01;

bool standalone(uint8_t m) { return m == kTEM || (m >= 0xD0 && m <= 0xD7); }
}  // namespace

bool JpegSegment::IsExif() const {
  auto p = Payload();
  return marker == kAPP1 && p.size() >= 6 && std::memcmp(p.data(), "Exif\0\0", 6) == 0;
}

Result<JpegSegment> JpegSegment::Make(uint8_t marker, std::span<const uint8_t> payload) {
  if (payload.size() > 65533) return Fail("jpeg: segment payload too large", ErrKind::Invalid);
  JpegSegment s;
  s.marker = marker;
  size_t len = payload.size() + 2;
  s.bytes = {0xFF, marker, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF)};
  s.payloadOffset = 4;
  s.bytes.insert(s.bytes.end(), payload.begin(), payload.end());
  return s;
}

Result<JpegSegments> ParseJpegSegments(std::span<const uint8_t> d) {
  if (d.size() < 2 || d[0] != 0xFF || d[1] != kSOI) return Fail("jpeg: missing start-of-image marker", ErrKind::Invalid);
  JpegSegments out;
  size_t pos = 2;
  for (;;) {
    size_t start = pos;
    if (pos >= d.size()) return Fail("jpeg: unexpected end of data before the scan", ErrKind::Invalid);
    if (d[pos] != 0xFF) return Fail("jpeg: expected a marker", ErrKind::Invalid);
    while (pos < d.size() && d[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= d.size()) return Fail("jpeg: unexpected end of data before the scan", ErrKind::Invalid);
    uint8_t marker = d[pos++];
    if (marker == kSOS || marker == kEOI) {
      out.rest.assign(d.begin() + static_cast<std::ptrdiff_t>(start), d.end());
      return out;
    }
    JpegSegment seg;
    seg.marker = marker;
    if (!standalone(marker)) {
      if (d.size() - pos < 2) return Fail("jpeg: truncated segment length", ErrKind::Invalid);
      size_t len = (static_cast<size_t>(d[pos]) << 8) | d[pos + 1];
      if (len < 2 || d.size() - pos < len) return Fail("jpeg: segment length out of range", ErrKind::Invalid);
      seg.payloadOffset = pos + 2 - start;
      pos += len;
    } else {
      seg.payloadOffset = pos - start;
    }
    seg.bytes.assign(d.begin() + static_cast<std::ptrdiff_t>(start), d.begin() + static_cast<std::ptrdiff_t>(pos));
    out.segments.push_back(std::move(seg));
  }
}

JpegSegment* JpegSegments::Exif() {
  for (auto& s : segments)
    if (s.IsExif()) return &s;
  return nullptr;
}
const JpegSegment* JpegSegments::Exif() const {
  for (auto& s : segments)
    if (s.IsExif()) return &s;
  return nullptr;
}

Status JpegSegments::SetExif(std::span<const uint8_t> exifPayload) {
  auto seg = JpegSegment::Make(kAPP1, exifPayload);
  if (!seg) return Fail(seg.error());
  if (!seg->IsExif()) return Fail("jpeg: not an EXIF payload", ErrKind::Invalid);
  if (JpegSegment* e = Exif()) *e = std::move(*seg);
  else segments.insert(segments.begin(), std::move(*seg));
  return Ok();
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
