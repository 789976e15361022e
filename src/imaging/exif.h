#pragma once
// Edits the first directory (IFD0) of an EXIF block without moving any
// existing byte, so every offset in the block stays valid.
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"

namespace brl::imaging {

inline constexpr uint16_t kTagOrientation = 274;

class ExifEditor {
 public:
  // From an APP1 payload ("Exif\0\0" followed by the TIFF data).
  static Result<ExifEditor> FromPayload(std::span<const uint8_t> payload);

  // Sets every entry of the tag in IFD0 to one SHORT value in place; when the
  // tag is missing, IFD0 is rewritten at the end of the data with the tag
  // added in tag order and the header pointed at it.
  Status SetShort(uint16_t tag, uint16_t value);

  // The first SHORT value of the tag in IFD0, -1 when absent.
  int GetShort(uint16_t tag) const;

  // "Exif\0\0" followed by the (edited) TIFF data.
  std::vector<uint8_t> Payload() const;

 private:
  uint16_t u16(size_t off) const;
  uint32_t u32(size_t off) const;
  void put16(size_t off, uint16_t v);
  void put32(size_t off, uint32_t v);
  Result<size_t> ifd0() const;  // offset of IFD0 within the TIFF data

  std::vector<uint8_t> tiff_;
  bool little_ = true;
};

}  // namespace brl::imaging
