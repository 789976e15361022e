// The names of the program's own temporary files: what the writers make is
// recognised, and nothing a photographer could name is.
#include "common/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brl;

TEST(OwnTempNames, WhatTheWritersMakeIsRecognisedAndNothingElse) {
  // The program's own forms now; the earlier releases' forms, recognised as
  // they were written for the one clean-up that removes them where the
  // program made the folder.
  struct Case {
    std::string name;
    bool gallery, copy, oldGallery, oldCopy;
  };
  const Case cases[] = {
      {"IMG_0001.jpg.brindlow-temp", true, false, false, false},
      {"a.JPEG.brindlow-temp", true, false, false, false},
      {"b.png.brindlow-temp", true, false, false, false},
      {"c.webp.brindlow-temp", true, false, false, false},
      {".IMG_0001.jpg.4242-0.brindlow-temp", false, true, false, false},
      {".Ann Smith.jpg.17-123.brindlow-temp", false, true, false, false},
      {".notes.txt.9-1.brindlow-temp", false, true, false, false},  // an order folder copy of any original
      {"IMG_0001.jpg", false, false, false, false},
      {"notes.brindlow-temp", false, false, false, false},
      {".jpg.brindlow-temp", false, false, false, false},
      {"IMG.jpg.brindlow-temp.jpg", false, false, false, false},
      {"IMG.jpg.BRINDLOW-TEMP", false, false, false, false},
      {".IMG.jpg.brindlow-temp", true, false, false, false},  // an upload may be named with a dot
      {".IMG.jpg.x-1.brindlow-temp", false, false, false, false},
      {".IMG.jpg.12-.brindlow-temp", false, false, false, false},
      {".IMG.jpg.12.brindlow-temp", false, false, false, false},
      {"IMG.jpg.12-3.brindlow-temp", false, false, false, false},
      {"..12-3.brindlow-temp", false, false, false, false},
      {"", false, false, false, false},
      // Earlier releases' forms, and what other programs name like them: never the program's own now.
      {"IMG_0001.jpg.tmp", false, false, true, false},
      {"a.JPEG.tmp", false, false, true, false},
      {".IMG.jpg.tmp", false, false, true, false},
      {".IMG_0001.jpg.4242-0.tmp", false, false, false, true},
      {".notes.1-2.tmp", false, false, false, true},
      {".Ann Smith.jpg.17-123.tmp", false, false, false, true},
      {"notes.tmp", false, false, false, false},
      {".jpg.tmp", false, false, false, false},
      {"IMG.jpg.TMP", false, false, false, false},
      {".IMG.jpg.x-1.tmp", false, false, false, false},
      {".IMG.jpg.12-.tmp", false, false, false, false},
      {".IMG.jpg.12.tmp", false, false, false, false},
      {"IMG.jpg.12-3.tmp", false, false, false, false},
      {"..12-3.tmp", false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files::IsGalleryTempName(c.name), c.gallery) << c.name;
    EXPECT_EQ(files::IsCopyTempName(c.name), c.copy) << c.name;
    EXPECT_EQ(files::IsOwnTempName(c.name), c.gallery || c.copy) << c.name;
    EXPECT_EQ(files::IsOldGalleryTempName(c.name), c.oldGallery) << c.name;
    EXPECT_EQ(files::IsOldCopyTempName(c.name), c.oldCopy) << c.name;
  }
  // What the names are made from is what is recognised.
  EXPECT_TRUE(files::IsCopyTempName(files::CopyTempName("IMG 7.jpg", ::getpid(), 18446744073709551615ull)));
  EXPECT_EQ(files::CopyTempName("a.jpg", 12, 3), ".a.jpg.12-3.brindlow-temp");
  EXPECT_EQ(files::GalleryTempPath("/srv/img/Day 1/a.jpg"), "/srv/img/Day 1/a.jpg.brindlow-temp");
  EXPECT_TRUE(files::IsGalleryTempName("a.jpg.brindlow-temp"));
}

TEST(FolderItself, OnlyAFolderAndNeverALinkToOne) {
  char tmpl[] = "/tmp/brl-folder-itself-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  const std::string dir = root + "/d", file = root + "/f", link = root + "/l", dangling = root + "/x";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink((root + "/none").c_str(), dangling.c_str()), 0);
  EXPECT_TRUE(files::IsFolderItself(dir));
  EXPECT_TRUE(files::IsFolderItself(root));
  EXPECT_FALSE(files::IsFolderItself(link));
  EXPECT_FALSE(files::IsFolderItself(file));
  EXPECT_FALSE(files::IsFolderItself(dangling));
  EXPECT_FALSE(files::IsFolderItself(root + "/missing"));
  for (const auto& p : {link, dangling, file}) ::unlink(p.c_str());
  ::rmdir(dir.c_str());
  ::rmdir(root.c_str());
}
