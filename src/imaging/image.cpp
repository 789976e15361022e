#include "imaging/image.h"

#include <algorithm>
#include <cstring>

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

uint8_t* ReusedBuffer::Take(size_t n) {
  if (n > size_) {
    data_.reset();  // the old bytes go first: the peak is the new size, not both
    data_ = std::make_unique_for_overwrite<uint8_t[]>(n);
    size_ = n;
  }
  return data_.get();
}

uint8_t* ReusedBuffer::Grow(size_t n, size_t keep) {
  if (n > size_) {
    auto bigger = std::make_unique_for_overwrite<uint8_t[]>(n);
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
  return View(buf.Take(std::max<size_t>(stride * static_cast<size_t>(h), 1)), w, h, channels, stride);
}

Status CheckDecodeSize(uint64_t w, uint64_t h) {
  if (w == 0 || h == 0) return Fail("image has no pixels", ErrKind::Invalid);
  if (w > kMaxDecodePixels || h > kMaxDecodePixels || w * h > kMaxDecodePixels) {
    DecodeReservation::NoteRefused();
    return Fail(fmt::format("image too large: {}x{} exceeds {} megapixels", w, h, kMaxDecodePixels / 1'000'000),
                ErrKind::TooLarge);
  }
  return DecodeReservation::Need(w * h * kBudgetBytesPerPixel);
}

}  // namespace brl::imaging
