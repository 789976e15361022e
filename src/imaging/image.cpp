/*
 * Makes images that own their pixels or only view them, manages a buffer that can be reused
 * between images, and checks sizes before decoding. Into joins the first two: its image points
 * into a ReusedBuffer and must not be used once that buffer reallocates or is trimmed.
 */
#include "imaging/image.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/decode_budget.h"

namespace brl::imaging {

Image Image::New(int w, int h, int channels) {
  Image img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  img.stride = static_cast<size_t>(w) * channels;
  img.pix.assign(img.stride * static_cast<size_t>(h), 0);
  return img;
}

Image Image::View(uint8_t* data, int w, int h, int channels, size_t stride) {
  Image img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  img.stride = stride;
  img.view = data;
  return img;
}

namespace {
// Per thread, so forced failures hit only the thread that asked for them.
thread_local int failAllocations = 0;

std::unique_ptr<uint8_t[]> allocate(size_t n) {
  if (failAllocations > 0) {
    --failAllocations;
    throw std::bad_alloc();
  }
  return std::make_unique_for_overwrite<uint8_t[]>(n);
}
}  // namespace

void ReusedBuffer::FailAllocationsForTesting(int n) { failAllocations = n; }

uint8_t* ReusedBuffer::Take(size_t n) {
  if (n > size_) {
    // The old bytes go first, so the peak is the new size, not both; the size
    // goes with them, so a throw below leaves an empty buffer, not a size without memory.
    data_.reset();
    size_ = 0;
    data_ = allocate(n);
    size_ = n;
  }
  return data_.get();
}

uint8_t* ReusedBuffer::Grow(size_t n, size_t keep) {
  if (n > size_) {
    // Allocating before the old block is released keeps the contents intact if this throws, at the
    // cost of holding both for a moment.
    auto bigger = allocate(n);
    // The copy is capped at the old size: keep 100 with 60 bytes held copies 60.
    if (keep > 0) std::memcpy(bigger.get(), data_.get(), std::min(keep, size_));
    data_ = std::move(bigger);
    size_ = n;
  }
  return data_.get();
}

void ReusedBuffer::Trim(size_t limit) {
  if (size_ <= limit) return;
  data_.reset();
  size_ = 0;
}

Image Image::Into(ReusedBuffer& buf, int w, int h, int channels) {
  const size_t stride = static_cast<size_t>(w) * channels;
  // At least one byte is requested, so even an empty image on a fresh buffer gets a non-null
  // pointer.
  return View(buf.Take(std::max<size_t>(stride * static_cast<size_t>(h), 1)), w, h, channels, stride);
}

Status CheckDecodePixels(uint64_t w, uint64_t h) {
  if (w == 0 || h == 0) return Fail("image has no pixels", ErrKind::Invalid);
  // Each side is tested alone first, because 2^32 by 2^32 would wrap to 0 in 64 bits and pass the
  // product test.
  if (w > kMaxDecodePixels || h > kMaxDecodePixels || w * h > kMaxDecodePixels) {
    DecodeReservation::NoteRefused();
    return Fail(fmt::format("image too large: {}x{} exceeds {} megapixels", w, h, kMaxDecodePixels / 1'000'000),
                ErrKind::TooLarge);
  }
  return Ok();
}

Status CheckDecodeSize(uint64_t w, uint64_t h, uint64_t alsoBytes) {
  // The pixel check comes first, so the budget product below works on bounded sides.
  BRL_TRY(CheckDecodePixels(w, h));
  return DecodeReservation::Need(w * h * kBudgetBytesPerPixel + alsoBytes);
}

}  // namespace brl::imaging
