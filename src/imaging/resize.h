#pragma once
#include "imaging/image.h"

namespace brl::imaging {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The size of w x h fitted into the box: unchanged when it fits (never
// enlarged); otherwise the limiting side takes the box and the other is
// computed in double precision and truncated (at least 1 pixel).
Size FitSize(int w, int h, int boxW, int boxH);

// Convolution resampling with the triangle kernel 1 - |x| (support 1), whose
// support widens by the reduction ratio when shrinking, so every source pixel
// contributes. Works on any channel count. With into, the result is a view
// onto that buffer (every pixel is written).
Image ResizeLinear(const Image& src, int dstW, int dstH, ReusedBuffer* into = nullptr);

// FitSize, then ResizeLinear when the size changes; else a plain copy.
Image Fit(const Image& src, int boxW, int boxH, ReusedBuffer* into = nullptr);

}  // namespace brl::imaging
