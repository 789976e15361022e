#include "imaging/image.h"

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

Status CheckDecodeSize(uint64_t w, uint64_t h) {
  if (w == 0 || h == 0) return Fail("image has no pixels", ErrKind::Invalid);
  if (w > kMaxDecodePixels || h > kMaxDecodePixels || w * h > kMaxDecodePixels)
    return Fail(fmt::format("image too large: {}x{} exceeds {} megapixels", w, h, kMaxDecodePixels / 1'000'000),
                ErrKind::TooLarge);
  return DecodeReservation::Need(w * h * kBudgetBytesPerPixel);
}

}  // namespace brl::imaging
