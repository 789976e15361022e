#pragma once
// A JPEG's segments before the scan, kept as their exact bytes, and the scan
// with everything after it as one block: what the tests read a copy by. Built
// on the program's marker walker, so writing the parts back gives the same
// bytes only when the walker misses none.
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/jpeg_segments.h"

namespace brl::testing {

struct JpegSegment {
  uint8_t marker = 0;
  std::vector<uint8_t> bytes;  // as in the file: fill bytes, 0xFF, marker, length, payload
  size_t payloadOffset = 0;    // where the payload starts inside bytes

  std::span<const uint8_t> Payload() const { return std::span<const uint8_t>(bytes).subspan(payloadOffset); }
  // An APP1 segment whose payload starts with "Exif\0\0".
  bool IsExif() const { return imaging::IsExifPayload(marker, Payload()); }
};

struct JpegSegments {
  std::vector<JpegSegment> segments;  // after the start-of-image marker, up to the scan
  std::vector<uint8_t> rest;          // from the start-of-scan marker (or EOI) to the end

  // The first EXIF segment; null when there is none.
  const JpegSegment* Exif() const {
    for (const auto& s : segments)
      if (s.IsExif()) return &s;
    return nullptr;
  }
  std::vector<uint8_t> Write() const {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    for (const auto& s : segments) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }
};

// The walker's error when the data is no JPEG stream or ends before the scan.
inline Result<JpegSegments> ParseJpegSegments(std::span<const uint8_t> d) {
  JpegSegments out;
  auto from = [&](size_t n) { return d.begin() + static_cast<std::ptrdiff_t>(n); };
  BRL_ASSIGN_OR_RETURN(
      auto scan, imaging::WalkJpegSegments(d, [&](const imaging::SegmentRef& s) {
        out.segments.push_back({s.marker, std::vector<uint8_t>(from(s.start), from(s.end)), s.payload - s.start});
      }));
  out.rest.assign(from(scan), d.end());
  return out;
}

}  // namespace brl::testing
