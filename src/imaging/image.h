#pragma once
// An 8-bit raster: grey, RGB or RGBA (colours premultiplied by alpha).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace brl::imaging {

// Decoded sizes above this fail instead of exhausting memory (no camera makes more).
inline constexpr uint64_t kMaxDecodePixels = 200'000'000;

// Memory a worker keeps from one picture to the next: it grows to the largest
// size asked of it and is never cleared, so after the first picture the bytes
// that are overwritten whole (a file read, a decode, a fitted copy) cost no
// fresh pages and no zero-fill. Not shared between threads. An allocation
// that throws leaves it whole (Take: empty; Grow: as it was), so the next
// picture starts afresh.
class ReusedBuffer {
 public:
  // At least n bytes; what they held is not kept.
  uint8_t* Take(size_t n);
  // At least n bytes, the first keep of them as they were.
  uint8_t* Grow(size_t n, size_t keep);
  size_t capacity() const { return size_; }
  // Frees the memory when it holds more than limit bytes, so one huge picture is not kept for good.
  void Trim(size_t limit);
  // The next n allocations of any buffer on this thread throw std::bad_alloc.
  static void FailAllocationsForTesting(int n);

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;   // 1 grey, 3 RGB, 4 RGBA premultiplied
  size_t stride = 0;  // bytes from one row to the next
  std::vector<uint8_t> pix;
  uint8_t* view = nullptr;  // set when the pixels belong to someone else

  static Image New(int w, int h, int channels);
  // A view onto pixels owned elsewhere (not copied, not freed).
  static Image View(uint8_t* data, int w, int h, int channels, size_t stride);
  // A view onto buf's memory, grown to w x h: the pixels are whatever it held, for a writer that sets every one.
  // Valid until buf is next taken.
  static Image Into(ReusedBuffer& buf, int w, int h, int channels);

  bool empty() const { return width <= 0 || height <= 0; }
  uint8_t* data() { return view ? view : pix.data(); }
  const uint8_t* data() const { return view ? view : pix.data(); }
  uint8_t* row(int y) { return data() + static_cast<size_t>(y) * stride; }
  const uint8_t* row(int y) const { return data() + static_cast<size_t>(y) * stride; }
};

// Fails when a decoder would have to hold w x h pixels beyond kMaxDecodePixels
// (or when a side is not positive). Call before allocating: within a
// DecodeReservation it also takes the picture's bytes, and alsoBytes (what
// the decoder holds beside it, a progressive JPEG's coefficients), from the
// decode budget, and fails when they are more than the whole budget.
Status CheckDecodeSize(uint64_t w, uint64_t h, uint64_t alsoBytes = 0);
// The pixel limit alone, for a picture the decoder never holds as pixels.
Status CheckDecodePixels(uint64_t w, uint64_t h);

}  // namespace brl::imaging
