// The start-up sweep of a crash's temporary files over a real folder tree:
// it reads the folders' names without looking at each photo, and still
// removes every temporary file wherever it lies, and nothing else.
#include "intake/leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "common/files.h"
#include "support/temp_dir.h"

namespace brl::testing {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << "x";
}

// Every entry below root, relative, links as links.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

TEST(LeftoverSweep, RemovesEveryTemporaryFileAtAnyDepthAndNothingElse) {
  TempDir tmp("leftovers");
  const std::string images = tmp / "images", outside = tmp / "outside";
  // Sessions of photos, one with a crash's temporary copy beside them.
  for (int s = 0; s < 20; ++s)
    for (int p = 0; p < 50; ++p) Write(images + "/" + fmt::format("S{:02d}/IMG_{:04d}.jpg", s, p));
  const std::vector<std::string> temps = {
      files::GalleryTempPath(images + "/S03/IMG_0007.jpg"),
      files::GalleryTempPath(images + "/top.png"),                         // directly in the gallery
      files::GalleryTempPath(images + "/Deep/er/still/a.jpeg"),            // folders below folders
      files::GalleryTempPath(images + "/.hidden/b.JPG"),                   // a hidden folder is swept too
      files::GalleryTempPath(images + "/folder.jpg.brindlow-temp/c.jpg"),  // inside a folder named like one
  };
  for (const auto& t : temps) Write(t);
  Write(outside + "/d.jpg.brindlow-temp");
  fs::create_directories(images + "/folder.jpg.brindlow-temp");
  fs::create_directory_symlink(outside, images + "/linked");                              // not followed
  fs::create_symlink(images + "/S00/IMG_0000.jpg", images + "/S00/e.jpg.brindlow-temp");  // a link stays
  Write(images + "/S01/notes.brindlow-temp");  // not a photo's name: not the program's
  Write(images + "/S01/f.jpg.tmp");            // an earlier release's form: only once, with a note

  std::set<std::string> want = Tree(images);
  for (const auto& t : temps) want.erase(fs::relative(t, images).string());

  auto n = intake::RemoveLeftoverTempFiles(images, nullptr);
  EXPECT_EQ(n.images, static_cast<int>(temps.size()));
  EXPECT_EQ(n.orders, 0);
  EXPECT_EQ(Tree(images), want);
  EXPECT_TRUE(fs::exists(outside + "/d.jpg.brindlow-temp"));
  EXPECT_TRUE(fs::is_symlink(images + "/S00/e.jpg.brindlow-temp"));
  EXPECT_TRUE(fs::exists(images + "/S00/IMG_0000.jpg"));

  // Through a linked gallery folder the same files go.
  Write(files::GalleryTempPath(images + "/S05/IMG_0001.jpg"));
  fs::create_directory_symlink(images, tmp / "gallery-link");
  n = intake::RemoveLeftoverTempFiles(tmp / "gallery-link", nullptr);
  EXPECT_EQ(n.images, 1);
  EXPECT_EQ(Tree(images), want);

  // A missing gallery has nothing to remove.
  EXPECT_EQ(intake::RemoveLeftoverTempFiles(tmp / "none", nullptr).images, 0);
}

}  // namespace
}  // namespace brl::testing
