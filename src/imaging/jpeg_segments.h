#pragma once
// JPEG segments before the scan: a marker walker that copies nothing, and the
// EXIF lookup and replacement built on it.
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

}  // namespace brl::imaging
