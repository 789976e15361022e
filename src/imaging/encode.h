#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "imaging/image.h"

namespace brl::imaging {

inline constexpr int kScratchSide = 1200;
inline constexpr int kJPEGQuality = 85;

// An RGBA image and the operation that gives its pixels back.
struct ScratchRGBA {
  Image image;
  std::function<void()> release;
};

// Up to 1200 x 1200: a view onto a pooled 1200 x 1200 RGBA buffer (row length
// 4800 bytes); larger: a new image and a release that does nothing.
ScratchRGBA GetPooledRGBA(int width, int height);
// The buffers behind GetPooledRGBA: the App makes the process's pool and installs it.
class ScratchPool;
std::shared_ptr<ScratchPool> NewScratchPool();
void InstallScratchPool(std::shared_ptr<ScratchPool> pool);

// RGBA images are used as they are; others are copied into a pooled RGBA image.
ScratchRGBA ToRGBA(const Image& img);

// Colour JPEG at quality 85: baseline quantisation tables, standard (not
// optimised) Huffman tables, sequential, 4:2:0 chroma, fast integer DCT;
// alpha ignored, grey widened to RGB. When that fails, the given image goes
// to EncodeJPEGGeneric.
Result<std::vector<uint8_t>> EncodeJPEG(const Image& img);

// The fallback on its own (quality 85, 4:2:0, baseline, accurate DCT), fed
// the image as it is.
Result<std::vector<uint8_t>> EncodeJPEGGeneric(const Image& img);

// EncodeJPEG's settings from a picture's planes as a 4:2:0 JPEG stores them:
// y at the picture's size, cb and cr at half of it either way, rounded up
// (DecodeJPEGScaledPlanes' layout), with no colour conversion.
Result<std::vector<uint8_t>> EncodeJPEGPlanes(const Image& y, const Image& cb, const Image& cr);

}  // namespace brl::imaging
