// The names of the program's own temporary files: what the writers make is
// recognised, and nothing a photographer could name is.
#include "common/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace brl;

TEST(OwnTempNames, WhatTheWritersMakeIsRecognisedAndNothingElse) {
  struct Case {
    std::string name;
    bool gallery, copy;
  };
  const Case cases[] = {
      {"IMG_0001.jpg.brindlow-temp", true, false},
      {"a.JPEG.brindlow-temp", true, false},
      {"b.png.brindlow-temp", true, false},
      {"c.webp.brindlow-temp", true, false},
      {".IMG_0001.jpg.4242-0.brindlow-temp", false, true},
      {".Ann Smith.jpg.17-123.brindlow-temp", false, true},
      {".notes.txt.9-1.brindlow-temp", false, true},  // an order folder copy of any original
      {"IMG_0001.jpg", false, false},
      {"notes.brindlow-temp", false, false},
      {".jpg.brindlow-temp", false, false},
      {"IMG.jpg.brindlow-temp.jpg", false, false},
      {"IMG.jpg.BRINDLOW-TEMP", false, false},
      {".IMG.jpg.brindlow-temp", true, false},  // an upload may be named with a dot
      {".IMG.jpg.x-1.brindlow-temp", false, false},
      {".IMG.jpg.12-.brindlow-temp", false, false},
      {".IMG.jpg.12.brindlow-temp", false, false},
      {"IMG.jpg.12-3.brindlow-temp", false, false},
      {"..12-3.brindlow-temp", false, false},
      {"", false, false},
      // What other programs name, and the earlier releases' forms: never the program's own now.
      {"IMG_0001.jpg.tmp", false, false},
      {".IMG_0001.jpg.4242-0.tmp", false, false},
      {".notes.1-2.tmp", false, false},
      {"notes.tmp", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files::IsGalleryTempName(c.name), c.gallery) << c.name;
    EXPECT_EQ(files::IsCopyTempName(c.name), c.copy) << c.name;
    EXPECT_EQ(files::IsOwnTempName(c.name), c.gallery || c.copy) << c.name;
  }
  // What the names are made from is what is recognised.
  EXPECT_TRUE(files::IsCopyTempName(files::CopyTempName("IMG 7.jpg", ::getpid(), 18446744073709551615ull)));
  EXPECT_EQ(files::CopyTempName("a.jpg", 12, 3), ".a.jpg.12-3.brindlow-temp");
  EXPECT_EQ(files::GalleryTempPath("/srv/img/Day 1/a.jpg"), "/srv/img/Day 1/a.jpg.brindlow-temp");
  EXPECT_TRUE(files::IsGalleryTempName("a.jpg.brindlow-temp"));
}

// The earlier releases' forms, recognised as they were written, for the one
// clean-up that removes them where the program made the folder.
TEST(OwnTempNames, TheEarlierFormsAreRecognisedAsTheyWere) {
  struct Case {
    std::string name;
    bool gallery, copy;
  };
  const Case cases[] = {
      {"IMG_0001.jpg.tmp", true, false},
      {"a.JPEG.tmp", true, false},
      {"b.png.tmp", true, false},
      {"c.webp.tmp", true, false},
      {".IMG_0001.jpg.4242-0.tmp", false, true},
      {".Ann Smith.jpg.17-123.tmp", false, true},
      {".notes.txt.9-1.tmp", false, true},
      {"IMG_0001.jpg", false, false},
      {"notes.tmp", false, false},
      {".jpg.tmp", false, false},
      {"IMG.jpg.tmp.jpg", false, false},
      {"IMG.jpg.TMP", false, false},
      {".IMG.jpg.tmp", true, false},
      {".IMG.jpg.x-1.tmp", false, false},
      {".IMG.jpg.12-.tmp", false, false},
      {".IMG.jpg.12.tmp", false, false},
      {"IMG.jpg.12-3.tmp", false, false},
      {"..12-3.tmp", false, false},
      {"", false, false},
      {"IMG_0001.jpg.brindlow-temp", false, false},
      {".IMG_0001.jpg.4242-0.brindlow-temp", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files::IsOldGalleryTempName(c.name), c.gallery) << c.name;
    EXPECT_EQ(files::IsOldCopyTempName(c.name), c.copy) << c.name;
  }
}
