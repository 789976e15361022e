// The start-up sweep of a crash's temporary files over a real folder tree:
// it reads the folders' names without looking at each photo, and still
// removes every temporary file wherever it lies, and nothing else. With the
// record of temporary places it reads only the folders the program wrote
// into, and the whole tree when that record cannot be trusted.
#include "intake/leftovers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "common/files.h"
#include "common/temp_places.h"
#include "imaging/pipeline.h"
#include "services/fulfilment_copy.h"
#include "support/status_matchers.h"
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

// A gallery of 20 sessions of 50 photos, an orders location and an
// application folder whose record the first start made.
class RecordedLeftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int s = 0; s < 20; ++s)
      for (int p = 0; p < 50; ++p) Write(images + "/" + fmt::format("S{:02d}/IMG_{:04d}.jpg", s, p));
    fs::create_directories(state);
    fs::create_directories(orders + "/Ann 1");
    // The first start has no record: it walks every folder, then begins one.
    const auto n = intake::RemoveLeftoverTempFiles(images, nullptr, state);
    EXPECT_TRUE(n.walked);
    EXPECT_EQ(n.folders, 21);
    auto places = files::ReadTempPlaces(record);
    BRL_ASSERT_OK(places);
    EXPECT_TRUE(places->empty());
  }
  void TearDown() override { files::RecordTempPlacesIn(""); }

  TempDir tmp{"leftovers"};
  const std::string images = tmp / "images", state = tmp / "state", orders = tmp / "orders";
  const std::string record = state + "/" + std::string(files::kTempPlacesFile);
};

// A run writes a gallery copy and an order copy through the program's own
// writers, and a kill leaves a temporary file beside each; the next start
// reads those two folders only, removes both leftovers, and empties the
// record. A file of the same form in a folder the run never wrote into is not
// looked for: no folder but the two is read.
TEST_F(RecordedLeftovers, OnlyTheRecordedFoldersAreReadAndTheirLeftoversGo) {
  files::RecordTempPlacesIn(record);
  const std::vector<uint8_t> photo = {'j', 'p', 'g'};
  BRL_ASSERT_OK(imaging::WriteFileAtomic(images + "/S03/IMG_9000.jpg", photo));
  BRL_ASSERT_OK(imaging::WriteFileAtomic(images + "/S03/IMG_9001.jpg", photo));
  BRL_ASSERT_OK(services::copyFile(images + "/S03/IMG_0000.jpg", orders + "/Ann 1/IMG_0000.jpg"));
  auto places = files::ReadTempPlaces(record);
  BRL_ASSERT_OK(places);
  EXPECT_EQ(*places, (std::vector<std::string>{images + "/S03", orders + "/Ann 1"}));  // each folder once
  // What a kill between a write and its rename leaves, in the folders written into.
  const std::string gallery = files::GalleryTempPath(images + "/S03/IMG_9002.jpg");
  const std::string order = orders + "/Ann 1/" + files::CopyTempName("IMG_0001.jpg", 4242, 7);
  Write(gallery);
  Write(order);
  const std::string elsewhere = files::GalleryTempPath(images + "/S07/IMG_0001.jpg");
  Write(elsewhere);
  files::RecordTempPlacesIn("");  // the run ends

  auto n = intake::RemoveLeftoverTempFiles(images, nullptr, state);
  EXPECT_FALSE(n.walked);
  EXPECT_EQ(n.folders, 2);
  EXPECT_EQ(n.images, 1);
  EXPECT_EQ(n.orders, 1);
  EXPECT_FALSE(fs::exists(gallery));
  EXPECT_FALSE(fs::exists(order));
  EXPECT_TRUE(fs::exists(elsewhere));
  for (const std::string f : {"/S03/IMG_9000.jpg", "/S03/IMG_9001.jpg", "/S03/IMG_0049.jpg", "/S07/IMG_0001.jpg"})
    EXPECT_TRUE(fs::exists(images + f)) << f;
  EXPECT_TRUE(fs::exists(orders + "/Ann 1/IMG_0000.jpg"));

  // The record was emptied: a start after a run that wrote nothing reads no folder.
  places = files::ReadTempPlaces(record);
  BRL_ASSERT_OK(places);
  EXPECT_TRUE(places->empty());
  n = intake::RemoveLeftoverTempFiles(images, nullptr, state);
  EXPECT_FALSE(n.walked);
  EXPECT_EQ(n.folders, 0);
}

// Without a record to trust the start walks every folder once, finds a
// leftover in a folder no record names, and begins a fresh record.
TEST_F(RecordedLeftovers, WithoutASoundRecordEveryFolderIsWalkedOnce) {
  // Each spoils the record and leaves a leftover where it does not look.
  const struct {
    const char* name;
    std::function<std::string()> spoil;
  } cases[] = {
      {"missing",
       [&] {
         fs::remove(record);
         return files::GalleryTempPath(images + "/S05/IMG_0003.jpg");
       }},
      {"cut short by a failed append",
       [&] {
         std::ofstream(record, std::ios::binary) << images << "/S05";
         return files::GalleryTempPath(images + "/S06/IMG_0003.jpg");
       }},
      {"a recorded folder gone (moved with what it held)",
       [&] {
         fs::create_directories(images + "/Old");
         files::RecordTempPlacesIn(record);
         files::NoteTempPlace(images + "/S07");
         files::NoteTempPlace(images + "/Old");
         files::RecordTempPlacesIn("");
         Write(files::GalleryTempPath(images + "/Old/IMG_0003.jpg"));
         fs::rename(images + "/Old", images + "/S08/Moved");
         return files::GalleryTempPath(images + "/S08/Moved/IMG_0003.jpg");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string leftover = c.spoil();
    if (!fs::exists(leftover)) Write(leftover);
    auto n = intake::RemoveLeftoverTempFiles(images, nullptr, state);
    EXPECT_TRUE(n.walked);
    EXPECT_EQ(n.images, 1);
    EXPECT_GE(n.folders, 21);
    EXPECT_FALSE(fs::exists(leftover));
    auto places = files::ReadTempPlaces(record);
    BRL_ASSERT_OK(places);
    EXPECT_TRUE(places->empty());
    n = intake::RemoveLeftoverTempFiles(images, nullptr, state);
    EXPECT_FALSE(n.walked);
    EXPECT_EQ(n.folders, 0);
  }
}

// An append the file system refuses (here: past the process's file size
// limit) removes the record and is told once; the write goes on, nothing more
// is recorded, and the next start walks every folder.
TEST_F(RecordedLeftovers, AFailedAppendLeavesNoRecordSoTheNextStartWalksEverything) {
  std::vector<std::string> failures;
  files::RecordTempPlacesIn(record, [&](const Error& e) { failures.push_back(e.message()); });
  files::NoteTempPlace(images + "/S01");
  const auto size = fs::file_size(record);
  ASSERT_GT(size, 0u);
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit limit = old;
  limit.rlim_cur = size;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  files::NoteTempPlace(images + "/S02");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_FALSE(fs::exists(record));
  // The writers go on; the record is not made again this run.
  BRL_EXPECT_OK(imaging::WriteFileAtomic(images + "/S04/IMG_9000.jpg", std::vector<uint8_t>{'j'}));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(failures.size(), 1u);
  files::RecordTempPlacesIn("");

  const std::string leftover = files::GalleryTempPath(images + "/S02/IMG_9000.jpg");
  Write(leftover);
  auto n = intake::RemoveLeftoverTempFiles(images, nullptr, state);
  EXPECT_TRUE(n.walked);
  EXPECT_EQ(n.images, 1);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(record));
}

}  // namespace
}  // namespace brl::testing
