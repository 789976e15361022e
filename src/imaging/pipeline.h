#pragma once
// The gallery pipeline: decode with downscaling, fit into 1200 x 800
// (800 x 1200 upright), turn upright, encode as JPEG, carry the EXIF data
// over, write through a temporary file (files::GalleryTempPath).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace brl::imaging {

inline constexpr int kBoxLong = 1200;
inline constexpr int kBoxShort = 800;
// Sources larger than this are refused when opened (no camera file comes near it).
inline constexpr int64_t kMaxSourceBytes = int64_t{512} << 20;

// Decode, fit into a square of the given size, orient, encode, following a
// link. Errors as ProcessAndSaveImage's ResizeImage step gives them.
Result<std::vector<uint8_t>> ResizeImageMaxDim(const std::string& src, int size);

// The EXIF segment of the source's bytes, Orientation set to 1, put into the
// JPEG bytes; an error when the source has no (readable) EXIF segment.
Result<std::vector<uint8_t>> TransferMetadata(std::span<const uint8_t> srcBytes, std::span<const uint8_t> jpeg);

// The whole pipeline for one photo, the image worker's: decode, fit into
// 1200 x 800 or 800 x 1200, orient, encode, carry a ".jpg" or ".jpeg"
// source's EXIF over (a copy without it when it has none), write dst through
// WriteFileAtomic. Resize errors: "open file failed: ..." (also for anything
// but a regular file, for a file over kMaxSourceBytes, and for a source that
// is a link, its last component, which is refused, not followed), "image
// decode failed: ..." (of the kind Corrupt when no decoder reads the data, or
// a JPEG's data is damaged), "encodeJPEG failed: ...". The source file's bytes
// count against the decode budget from before it is read to the end of the
// call, beside the decoded picture's. Any thread.
Status ProcessAndSaveImage(const std::string& src, const std::string& dst);

// Writes files::GalleryTempPath(dst) (0644, synced) and renames it over dst, so dst is either
// absent, the old file or the whole new one. Creates dst's folder (0755).
// Errors: "failed to create destination dir: ...", "failed to write temp file:
// ...", "failed to rename into place: ..." (no temporary file is left behind).
Status WriteFileAtomic(const std::string& dst, std::span<const uint8_t> bytes);

}  // namespace brl::imaging
