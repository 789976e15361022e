/*
 * Reads and changes SHORT tags in an EXIF block kept as one byte vector. FromPayload strips the
 * prefix, settles the byte order that the integer helpers follow, and checks the header, so later
 * calls can count on its 8 bytes. GetShort and SetShort find the directory through ifd0, and
 * Payload puts the prefix back.
 */
#include "imaging/exif.h"

#include <algorithm>
#include <cstring>

namespace brl::imaging {

namespace {
constexpr uint16_t kTypeShort = 3;
// A segment's 16-bit length counts its own two bytes, leaving 65533, and the EXIF prefix takes six
// more.
constexpr size_t kMaxTiff = 65533 - 6;  // what one APP1 segment can carry
}  // namespace

// The integer helpers check no bounds; callers must make sure the bytes exist.
uint16_t ExifEditor::u16(size_t o) const {
  return little_ ? static_cast<uint16_t>(tiff_[o] | (tiff_[o + 1] << 8))
                 : static_cast<uint16_t>((tiff_[o] << 8) | tiff_[o + 1]);
}
uint32_t ExifEditor::u32(size_t o) const {
  uint32_t a = tiff_[o], b = tiff_[o + 1], c = tiff_[o + 2], d = tiff_[o + 3];
  return little_ ? (a | (b << 8) | (c << 16) | (d << 24)) : ((a << 24) | (b << 16) | (c << 8) | d);
}
void ExifEditor::put16(size_t o, uint16_t v) {
  if (little_) tiff_[o] = v & 0xFF, tiff_[o + 1] = v >> 8;
  else tiff_[o] = v >> 8, tiff_[o + 1] = v & 0xFF;
}
void ExifEditor::put32(size_t o, uint32_t v) {
  // Byte i counts from the low end, so big-endian mirrors the position: 1 is stored as 00 00 00
  // 01.
  for (int i = 0; i < 4; ++i) tiff_[o + (little_ ? i : 3 - i)] = static_cast<uint8_t>(v >> (8 * i));
}

Result<ExifEditor> ExifEditor::FromPayload(std::span<const uint8_t> p) {
  if (p.size() < 6 || std::memcmp(p.data(), "Exif\0\0", 6) != 0) return Fail("exif: no EXIF header", ErrKind::Invalid);
  ExifEditor e;
  e.tiff_.assign(p.begin() + 6, p.end());
  if (e.tiff_.size() < 8) return Fail("exif: TIFF header too short", ErrKind::Invalid);
  if (e.tiff_[0] == 'I' && e.tiff_[1] == 'I') e.little_ = true;
  else if (e.tiff_[0] == 'M' && e.tiff_[1] == 'M') e.little_ = false;
  else return Fail("exif: invalid byte order", ErrKind::Invalid);
  if (e.u16(2) != 42) return Fail("exif: invalid TIFF header", ErrKind::Invalid);
  BRL_TRY(e.ifd0());
  return e;
}

Result<size_t> ExifEditor::ifd0() const {
  uint64_t off = u32(4);
  // The first 8 bytes are the header, and the 2 added cover the entry count. In 64 bits the sum
  // cannot wrap.
  if (off < 8 || off + 2 > tiff_.size()) return Fail("exif: first directory out of range", ErrKind::Invalid);
  return static_cast<size_t>(off);
}

int ExifEditor::GetShort(uint16_t tag) const {
  auto ifd = ifd0();
  if (!ifd) return -1;
  unsigned n = u16(*ifd);
  for (unsigned i = 0; i < n; ++i) {
    // A 2-byte count precedes 12-byte entries: tag, type, count, value at offsets 0, 2, 4, 8. In a
    // directory at 8, entry 1 starts at 22.
    size_t e = *ifd + 2 + 12 * static_cast<size_t>(i);
    if (e + 12 > tiff_.size()) break;
    if (u16(e) == tag) return u16(e + 8);
  }
  return -1;
}

Status ExifEditor::SetShort(uint16_t tag, uint16_t value) {
  BRL_ASSIGN_OR_RETURN(auto ifd, ifd0());
  unsigned n = u16(ifd);
  bool found = false;
  size_t inside = 0;  // entries that lie within the data
  for (unsigned i = 0; i < n; ++i) {
    size_t e = ifd + 2 + 12 * static_cast<size_t>(i);
    if (e + 12 > tiff_.size()) break;
    ++inside;
    if (u16(e) != tag) continue;
    put16(e + 2, kTypeShort);
    put32(e + 4, 1);
    // A SHORT fills the first two bytes of the four-byte value field in either byte order; the
    // other two are cleared.
    put16(e + 8, value);
    put16(e + 10, 0);
    found = true;
  }
  if (found) return Ok();
  // Copying a directory that is cut short would read past the data.
  if (inside < n) return Fail("exif: first directory runs past the data", ErrKind::Invalid);
  // The count has 16 bits, so one more entry would wrap it to 0.
  if (n >= 0xFFFF) return Fail("exif: first directory is full", ErrKind::Invalid);

  // Copy IFD0 with the new entry to the end; the old copy stays unreferenced.
  size_t nextOff = ifd + 2 + 12 * static_cast<size_t>(n);
  uint32_t next = nextOff + 4 <= tiff_.size() ? u32(nextOff) : 0;
  std::vector<std::vector<uint8_t>> entries;
  for (unsigned i = 0; i < n; ++i) {
    size_t e = ifd + 2 + 12 * static_cast<size_t>(i);
    entries.emplace_back(tiff_.begin() + static_cast<std::ptrdiff_t>(e),
                         tiff_.begin() + static_cast<std::ptrdiff_t>(e + 12));
  }
  size_t at = tiff_.size() + (tiff_.size() % 2);  // directories start on a word boundary
  // Count, n + 1 entries and the link to the next directory: 3 entries in 100 bytes of data give
  // 100 + 2 + 48 + 4 = 154. The limit is tested before the resize, so a refusal changes nothing.
  size_t newSize = at + 2 + 12 * (static_cast<size_t>(n) + 1) + 4;
  if (newSize > kMaxTiff) return Fail("exif: no room for another tag", ErrKind::Invalid);
  tiff_.resize(newSize, 0);
  put16(at, static_cast<uint16_t>(n + 1));
  size_t pos = at + 2;
  bool placed = false;
  auto entryTag = [&](const std::vector<uint8_t>& en) {
    return little_ ? static_cast<uint16_t>(en[0] | (en[1] << 8)) : static_cast<uint16_t>((en[0] << 8) | en[1]);
  };
  auto writeNew = [&] {
    put16(pos, tag);
    put16(pos + 2, kTypeShort);
    put32(pos + 4, 1);
    put16(pos + 8, value);
    put16(pos + 10, 0);
    pos += 12;
    placed = true;
  };
  for (const auto& en : entries) {
    // The new entry goes before the first higher tag: 274 lands between 271 and 282. If no tag is
    // higher, it is added after the loop.
    if (!placed && entryTag(en) > tag) writeNew();
    std::memcpy(&tiff_[pos], en.data(), 12);
    pos += 12;
  }
  if (!placed) writeNew();
  put32(pos, next);
  put32(4, static_cast<uint32_t>(at));
  return Ok();
}

std::vector<uint8_t> ExifEditor::Payload() const {
  std::vector<uint8_t> out(6 + tiff_.size());
  std::memcpy(out.data(), "Exif\0\0", 6);
  if (!tiff_.empty()) std::memcpy(out.data() + 6, tiff_.data(), tiff_.size());
  return out;
}

}  // namespace brl::imaging
