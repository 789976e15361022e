#pragma once
#include <span>

#include "imaging/image.h"

namespace brl::imaging {

// The EXIF Orientation (1..8) of a JPEG stream: the first valid Orientation
// tag of the first directory of any EXIF segment before the scan; 1 when the
// data is not a JPEG stream or none is found.
int GetExifOrientation(std::span<const uint8_t> data);

// The transform that turns a picture with that orientation upright; 1 and
// unknown values give an unchanged copy. With into, the result is a view onto
// that buffer (every pixel is written), which must not hold src.
Image ApplyOrientation(const Image& src, int orientation, ReusedBuffer* into = nullptr);

}  // namespace brl::imaging
