/*
 * Checks how Orientation and other EXIF tags are read from and written to JPEG bytes in memory.
 * Test data starts as a small encoded JPEG or a built EXIF payload; payloads go in as APP1
 * segments right after the start marker, and some bytes are then damaged or cut off. Segment
 * splitting, EXIF replacement and tag editing are checked separately, and edited payloads go back
 * through the orientation reader. The fixed offsets rely on one layout: 6 bytes of Exif header,
 * then TIFF data whose own offsets count from payload byte 6.
 */
#include <gtest/gtest.h>

#include "imaging/exif.h"
#include "imaging/jpeg_segments.h"
#include "imaging/make_images.h"
#include "imaging/orientation.h"
#include "support/jpeg_segments.h"
#include "support/status_matchers.h"

namespace brl::imaging {
namespace {

using brl::testing::ParseJpegSegments;

using testimg::Bytes;
using testimg::ExifPayload;
using testimg::ShortTag;

Bytes smallJPEG() { return testimg::JPEG(16, 16, testimg::Solid(9, 99, 199)); }

TEST(GetExifOrientation, Table) {
  Bytes base = smallJPEG();
  // Each insertion lands directly after SOI, so with nested calls the outer payload comes first in
  // the file. The "later segment" and "xmp app1 first" rows depend on that order.
  auto withExif = [&](const Bytes& payload) { return testimg::InsertAfterSOI(base, 0xE1, payload); };
  Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'x', 'm', 'p', '/', 'x'};
  struct C {
    std::string name;
    Bytes data;
    int want;
  };
  // 1 is also the answer when no usable tag is found, so rows that must prove a successful read
  // expect a value from 2 to 8.
  std::vector<C> cases = {
      {"no jpeg", {'G', 'I', 'F', '8', '9', 'a'}, 1},
      {"empty", {}, 1},
      {"jpeg without exif", base, 1},
      {"little-endian 6", withExif(ExifPayload({ShortTag(274, 6)})), 6},
      {"big-endian 3", withExif(ExifPayload({ShortTag(274, 3, true)}, true)), 3},
      {"value 0 is absent", withExif(ExifPayload({ShortTag(274, 0)})), 1},
      {"value 9 is absent", withExif(ExifPayload({ShortTag(274, 9)})), 1},
      {"after other tags", withExif(ExifPayload({testimg::AsciiTag(271, "Maker Inc"), ShortTag(274, 8)})), 8},
      {"first valid entry wins", withExif(ExifPayload({ShortTag(274, 0), ShortTag(274, 5)})), 5},
      // The first EXIF segment has no Orientation: a later segment is searched.
      {"later segment",
       testimg::InsertAfterSOI(withExif(ExifPayload({ShortTag(274, 7)})), 0xE1, ExifPayload({ShortTag(271, 1)})), 7},
      {"xmp app1 first", testimg::InsertAfterSOI(withExif(ExifPayload({ShortTag(274, 2)})), 0xE1, xmp), 2},
  };
  // Fill bytes before a marker are skipped.
  Bytes filled = withExif(ExifPayload({ShortTag(274, 4)}));
  filled.insert(filled.begin() + 2, {0xFF, 0xFF});
  cases.push_back({"fill bytes", filled, 4});
  // A segment length running past the end stops with 1.
  Bytes cut = withExif(ExifPayload({ShortTag(274, 6)}));
  // 20 bytes leave SOI, the marker, the length and 14 payload bytes: the Exif and TIFF headers,
  // but nothing of the directory.
  cut.resize(20);
  cases.push_back({"truncated", cut, 1});
  // The directory's entries must lie within the TIFF data.
  Bytes shortIfd = ExifPayload({ShortTag(274, 6)});
  shortIfd[6 + 8] = 5;  // entry count 5, only one entry present
  // The cut falls at byte 28, right after the one real entry. The row expects 6: an entry that is
  // wholly present is still read although the count claims more.
  shortIfd.resize(6 + 8 + 2 + 12);
  cases.push_back({"entries past the end", withExif(shortIfd), 6});
  Bytes badMagic = ExifPayload({ShortTag(274, 6)});
  // The tag behind the header is still a valid 6, so a result of 1 shows that the directory was
  // not used.
  badMagic[6 + 2] = 43;
  cases.push_back({"bad tiff magic", withExif(badMagic), 1});

  for (const auto& c : cases) EXPECT_EQ(GetExifOrientation(c.data), c.want) << c.name;
}

TEST(JpegSegments, WriteGivesTheSameBytesBack) {
  Bytes j = testimg::InsertAfterSOI(smallJPEG(), 0xE1, ExifPayload({ShortTag(274, 6)}));
  // The file now begins FF D8 FF FF E1. The parser has to remember the extra FF for Write, yet
  // must not take it for a marker, hence the check on segments[0].
  j.insert(j.begin() + 2, 0xFF);  // a fill byte survives too
  auto segs = ParseJpegSegments(j);
  BRL_ASSERT_OK(segs);
  EXPECT_EQ(segs->Write(), j);
  ASSERT_NE(segs->Exif(), nullptr);
  EXPECT_EQ(segs->segments[0].marker, 0xE1);
}

TEST(JpegSegments, Errors) {
  EXPECT_FALSE(ParseJpegSegments(Bytes{0x89, 'P', 'N', 'G'}));
  Bytes j = smallJPEG();
  // A segment length counts its own two bytes, so 2 is the smallest valid value.
  j[5] = 0x01;  // APP0 length 0x0001 < 2
  j[4] = 0x00;
  EXPECT_FALSE(ParseJpegSegments(j));
  Bytes cut = smallJPEG();
  cut.resize(10);
  EXPECT_FALSE(ParseJpegSegments(cut));
}

TEST(JpegSegments, WithExifInsertsAfterSOIOrReplaces) {
  Bytes plain = smallJPEG();
  Bytes e1 = ExifPayload({ShortTag(274, 1)});
  auto once = WithExif(plain, e1);
  BRL_ASSERT_OK(once);
  auto segs = ParseJpegSegments(*once);
  BRL_ASSERT_OK(segs);
  EXPECT_EQ(segs->segments[0].marker, 0xE1);
  EXPECT_EQ(segs->segments[1].marker, 0xE0);              // the encoder's JFIF after it
  EXPECT_EQ(segs->rest, ParseJpegSegments(plain)->rest);  // the scan untouched
  Bytes e2 = ExifPayload({ShortTag(274, 1), ShortTag(305, 2)});
  auto twice = WithExif(*once, e2);
  BRL_ASSERT_OK(twice);
  segs = ParseJpegSegments(*twice);
  int exifCount = 0;
  for (const auto& s : segs->segments) exifCount += s.IsExif();
  EXPECT_EQ(exifCount, 1);
  auto p = segs->Exif()->Payload();
  EXPECT_EQ(Bytes(p.begin(), p.end()), e2);
  // The growth over the plain file is one segment: 2 marker bytes, 2 length bytes and the new
  // payload. Nothing of e1 is left behind.
  EXPECT_EQ(twice->size(), plain.size() + 4 + e2.size());

  EXPECT_FALSE(WithExif(plain, Bytes{'J', 'F', 'I', 'F', 0}));
  Bytes tooBig = e1;
  // The 16-bit length field includes itself: 65534 + 2 = 65536, one more than it can hold. The
  // Exif header is still in front, so only the size is at fault.
  tooBig.resize(65534);
  EXPECT_FALSE(WithExif(plain, tooBig));
  EXPECT_FALSE(WithExif(Bytes{1, 2, 3}, e1));
}

TEST(JpegSegments, FindExifPayloadIsAViewOfTheFirstExifSegment) {
  Bytes e = ExifPayload({ShortTag(274, 6)});
  Bytes other = ExifPayload({ShortTag(274, 3)});
  // A non-EXIF APP1 (XMP) first, then the EXIF segment, then a second one.
  Bytes j = testimg::InsertAfterSOI(smallJPEG(), 0xE1, other);
  j = testimg::InsertAfterSOI(j, 0xE1, e);
  std::string xmp = "http://ns.adobe.com/xap/1.0/";
  Bytes xmpPayload(xmp.begin(), xmp.end());
  xmpPayload.push_back(0);
  j = testimg::InsertAfterSOI(j, 0xE1, xmpPayload);
  auto found = FindExifPayload(j);
  BRL_ASSERT_OK(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ(Bytes((*found)->begin(), (*found)->end()), e);
  // The result borrows from j and is usable only while j is alive and unchanged.
  EXPECT_GE((*found)->data(), j.data());  // points into the source
  EXPECT_LT((*found)->data(), j.data() + j.size());
  // A well-formed JPEG without EXIF is a success holding nothing; errors are kept for data that
  // cannot be parsed.
  auto none = FindExifPayload(smallJPEG());
  BRL_ASSERT_OK(none);
  EXPECT_FALSE(*none);
  Bytes cut = smallJPEG();
  cut.resize(10);
  EXPECT_FALSE(FindExifPayload(cut));
  EXPECT_FALSE(FindExifPayload(Bytes{0x89, 'P', 'N', 'G'}));
}

// Counts from the start of the payload, so callers add 6 to an offset taken from the TIFF data.
// All four bytes must lie within b.
uint32_t le32(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24); }

TEST(ExifEditor, OverwritesOrientationInPlace) {
  Bytes src = ExifPayload({testimg::AsciiTag(271, "Maker Inc"), ShortTag(274, 6), ShortTag(305, 7)});
  auto ed = ExifEditor::FromPayload(src);
  BRL_ASSERT_OK(ed);
  EXPECT_EQ(ed->GetShort(274), 6);
  BRL_ASSERT_OK(ed->SetShort(274, 1));
  Bytes out = ed->Payload();
  ASSERT_EQ(out.size(), src.size());  // nothing moved
  EXPECT_EQ(ed->GetShort(274), 1);
  EXPECT_EQ(ed->GetShort(305), 7);
  size_t diff = 0;
  // Going from 6 to 1 leaves the high byte of the short at zero, so exactly one byte may differ.
  for (size_t i = 0; i < src.size(); ++i) diff += src[i] != out[i];
  EXPECT_EQ(diff, 1u);  // only the value byte
}

TEST(ExifEditor, AddsMissingOrientationKeepingEveryOtherTag) {
  for (bool be : {false, true}) {
    Bytes src = ExifPayload({testimg::AsciiTag(271, "Maker Inc"), ShortTag(305, 7, be), ShortTag(40960, 3, be)}, be);
    auto ed = ExifEditor::FromPayload(src);
    BRL_ASSERT_OK(ed);
    EXPECT_EQ(ed->GetShort(274), -1);
    BRL_ASSERT_OK(ed->SetShort(274, 1));
    Bytes out = ed->Payload();
    // The original bytes are untouched apart from the directory offset in the header.
    for (size_t i = 0; i < src.size(); ++i) {
      // Skips payload bytes 10 to 13, the directory offset. It may change to point at a directory
      // with room for the new entry, while the old bytes stay put and offsets into them remain
      // valid.
      if (i < 6 + 4 || i >= 6 + 8) {
        EXPECT_EQ(out[i], src[i]) << "byte " << i << (be ? " be" : " le");
      }
    }
    EXPECT_EQ(ed->GetShort(274), 1);
    EXPECT_EQ(ed->GetShort(305), 7);
    EXPECT_EQ(ed->GetShort(40960), 3);
    // The reader finds it where a viewer would.
    Bytes j = testimg::InsertAfterSOI(smallJPEG(), 0xE1, out);
    EXPECT_EQ(GetExifOrientation(j), 1);
    Bytes j6 = testimg::InsertAfterSOI(smallJPEG(), 0xE1, out);
    auto ed2 = ExifEditor::FromPayload(out);
    // The tag exists now, so this edit overwrites it. Reading back 6 proves the entry is found,
    // which 1, the reader's default, could not.
    BRL_ASSERT_OK(ed2->SetShort(274, 6));
    j6 = testimg::InsertAfterSOI(smallJPEG(), 0xE1, ed2->Payload());
    EXPECT_EQ(GetExifOrientation(j6), 6);
    // The "Make" text still reads through its (unchanged) offset.
    if (!be) {
      uint32_t ifd = le32(out, 6 + 4);
      unsigned n = out[6 + ifd] | (out[6 + ifd + 1] << 8);
      EXPECT_EQ(n, 4u);
      // Entries are in tag order: 271, 274, 305, 40960.
      std::vector<unsigned> tags;
      for (unsigned i = 0; i < n; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries, each starting with its tag.
        size_t e = 6 + ifd + 2 + 12 * i;
        tags.push_back(out[e] | (out[e + 1] << 8));
      }
      EXPECT_EQ(tags, (std::vector<unsigned>{271, 274, 305, 40960}));
      size_t make = 6 + ifd + 2;
      // Tag 271 sorts first. Its text needs 10 bytes with the terminator, too many for the 4-byte
      // value field at entry byte 8, so that field holds an offset.
      uint32_t off = le32(out, make + 8);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[6 + off])), "Maker Inc");
    }
  }
}

TEST(ExifEditor, RejectsWhatIsNotExif) {
  // The header is right but "XX" is no TIFF byte order mark, so the numbers after it cannot be
  // read.
  EXPECT_FALSE(ExifEditor::FromPayload(Bytes{'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 42, 0, 8, 0, 0, 0}));
  EXPECT_FALSE(ExifEditor::FromPayload(Bytes{'J', 'F', 'I', 'F', 0}));
  Bytes far = ExifPayload({ShortTag(274, 6)});
  far[6 + 4] = 200;  // first directory beyond the data
  EXPECT_FALSE(ExifEditor::FromPayload(far));
}

}  // namespace
}  // namespace brl::imaging
