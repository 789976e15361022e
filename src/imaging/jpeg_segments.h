#pragma once
// JPEG segments before the scan. A marker walker that copies nothing, the
// EXIF lookup and replacement built on it, and a byte-preserving parser: the
// segments before the scan kept as their exact bytes, the scan and everything
// after it as one block, so writing an unchanged file gives the same bytes back.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace brl::imaging {

// Where one segment lies in the data: from its first 0xFF (fill bytes
// included) to just past its payload.
struct SegmentRef {
  uint8_t marker = 0;
  size_t start = 0;
  size_t payload = 0;
  size_t end = 0;
};

// Calls fn for each segment after the start-of-image marker, up to the scan.
// Gives the offset where the start-of-scan (or end-of-image) marker begins;
// an error when the data is no JPEG stream or ends before the scan.
Result<size_t> WalkJpegSegments(std::span<const uint8_t> data, const std::function<void(const SegmentRef&)>& fn);

// An APP1 payload that starts with "Exif\0\0".
bool IsExifPayload(uint8_t marker, std::span<const uint8_t> payload);

// The payload of the first EXIF segment, as a view into data (nothing is
// copied, the scan is never read); none when the stream has no EXIF segment.
Result<std::optional<std::span<const uint8_t>>> FindExifPayload(std::span<const uint8_t> data);

// The JPEG with its EXIF segment replaced by one holding exifPayload, or with
// that segment inserted right after the start-of-image marker when it has
// none; written in one pass into one buffer.
Result<std::vector<uint8_t>> WithExif(std::span<const uint8_t> jpeg, std::span<const uint8_t> exifPayload);

struct JpegSegment {
  uint8_t marker = 0;
  std::vector<uint8_t> bytes;  // as in the file: fill bytes, 0xFF, marker, length, payload
  size_t payloadOffset = 0;    // where the payload starts inside bytes

  std::span<const uint8_t> Payload() const { return std::span<const uint8_t>(bytes).subspan(payloadOffset); }
  // An APP1 segment whose payload starts with "Exif\0\0".
  bool IsExif() const { return IsExifPayload(marker, Payload()); }
};

struct JpegSegments {
  std::vector<JpegSegment> segments;  // after the start-of-image marker, up to the scan
  std::vector<uint8_t> rest;          // from the start-of-scan marker (or EOI) to the end

  const JpegSegment* ExifForTesting() const;
  std::vector<uint8_t> Write() const;
};

Result<JpegSegments> ParseJpegSegmentsForTesting(std::span<const uint8_t> data);

}  // namespace brl::imaging
