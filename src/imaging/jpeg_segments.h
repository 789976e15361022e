#pragma once
// A byte-preserving JPEG segment parser and writer: the segments before the
// scan are kept as their exact bytes, the scan and everything after it as one
// block, so writing an unchanged file gives the same bytes back.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace brl::imaging {

struct JpegSegment {
  uint8_t marker = 0;
  std::vector<uint8_t> bytes;  // as in the file: fill bytes, 0xFF, marker, length, payload
  size_t payloadOffset = 0;    // where the payload starts inside bytes

  std::span<const uint8_t> Payload() const {
    return std::span<const uint8_t>(bytes).subspan(payloadOffset);
  }
  // An APP1 segment whose payload starts with "Exif\0\0".
  bool IsExif() const;
  // A new segment with the marker and payload (at most 65533 bytes).
  static Result<JpegSegment> Make(uint8_t marker, std::span<const uint8_t> payload);
};

struct JpegSegments {
  std::vector<JpegSegment> segments;  // after the start-of-image marker, up to the scan
  std::vector<uint8_t> rest;          // from the start-of-scan marker (or EOI) to the end

  JpegSegment* Exif();
  const JpegSegment* Exif() const;
  // Replaces the EXIF segment, or inserts it right after the start-of-image marker.
  Status SetExif(std::span<const uint8_t> exifPayload);
  std::vector<uint8_t> Write() const;
};

Result<JpegSegments> ParseJpegSegments(std::span<const uint8_t> data);

}  // namespace brl::imaging
