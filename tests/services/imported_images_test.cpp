// The gallery of a closing event set aside, put back, removed, and what a
// start finds of an interrupted close; the imports an event's close ends.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "services/image_pool.h"
#include "services/imported_images.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace brl::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ImportedImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    images = (fs::path(dir.path()) / "static" / "img").string();
    fs::create_directories(fs::path(images) / "Day1");
    fs::create_directories(fs::path(dir.path()) / "static" / "custom_images");
    Write(images + "/Day1/a.jpg");
    Write(images + "/Day1/b.jpg");
    Write(images + "/top.jpg");
  }
  static void Write(const std::string& p) { std::ofstream(p) << "jpeg"; }
  std::vector<std::string> Static() const { return brl::testing::Names((fs::path(dir.path()) / "static").string()); }

  brl::testing::TempDir dir{"asideimg"};
  std::string images;
};

TEST_F(ImportedImagesTest, NamesCarryTheMarkerAndTheEvent) {
  const std::string aside = AsideFolder(images, 42);
  EXPECT_EQ(fs::path(aside).parent_path(), fs::path(images).parent_path());
  EXPECT_EQ(AsideEventOf(images, fs::path(aside).filename().string()), 42);
  for (const char* other : {"img", "custom_images", ".img.closed-event-", ".img.closed-event-4x", "img.closed-event-4",
                            ".other.closed-event-4", "Day1"})
    EXPECT_FALSE(AsideEventOf(images, other)) << other;
}

TEST_F(ImportedImagesTest, MovedAsideLeavesAnEmptyGalleryAndGoesBackWhole) {
  auto aside = MoveImagesAside(images, 7);
  BRL_ASSERT_OK(aside);
  EXPECT_TRUE(fs::is_directory(images));
  EXPECT_TRUE(fs::is_empty(images));
  EXPECT_TRUE(fs::exists(*aside + "/Day1/a.jpg"));
  // Written meanwhile into the fresh folder: joins the gallery that goes back.
  Write(images + "/late.jpg");
  BRL_ASSERT_OK(MoveImagesBack(images, *aside));
  EXPECT_FALSE(fs::exists(*aside));
  for (const char* f : {"/Day1/a.jpg", "/Day1/b.jpg", "/top.jpg", "/late.jpg"})
    EXPECT_TRUE(fs::exists(images + f)) << f;
}

TEST_F(ImportedImagesTest, AMissingGalleryIsSetAsideAsAnEmptyOne) {
  fs::remove_all(images);
  auto aside = MoveImagesAside(images, 3);
  BRL_ASSERT_OK(aside);
  EXPECT_TRUE(fs::is_directory(images));
  EXPECT_TRUE(fs::is_directory(*aside));
}

TEST_F(ImportedImagesTest, TheRemoverEmptiesAsideFoldersAndAStopLeavesTheRest) {
  auto aside = MoveImagesAside(images, 7);
  BRL_ASSERT_OK(aside);
  {
    AsideRemover r;
    r.Remove(*aside);
    r.Wait();
  }
  EXPECT_FALSE(fs::exists(*aside));
  EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "static" / "custom_images"));

  // Stopped after its first entry: the folder stays for the next start.
  fs::create_directories(images + "/Day2");
  Write(images + "/Day2/c.jpg");
  Write(images + "/d.jpg");
  aside = MoveImagesAside(images, 8);
  BRL_ASSERT_OK(aside);
  AsideRemover r;
  std::atomic<bool> hooked{false}, stopping{false};
  const pid_t self = brl::testing::ThreadId();
  r.SetHook([&] {
    hooked = true;
    // Held until the stop below is asked for: this thread's Stop asleep in its join.
    EXPECT_TRUE(brl::testing::WaitUntil([&] { return stopping && brl::testing::ThreadSleeps(self); }, 10s));
  });
  r.Remove(*aside);
  ASSERT_TRUE(brl::testing::WaitUntil([&] { return hooked.load(); }, 5s));
  stopping = true;
  r.Stop();
  EXPECT_TRUE(fs::exists(*aside));
  EXPECT_EQ(brl::testing::Names(*aside).size(), 1u);
}

TEST_F(ImportedImagesTest, AStartPutsBackAnActiveEventsFolderAndRemovesAClosedOnes) {
  auto open = MoveImagesAside(images, 5);  // a close that never committed
  BRL_ASSERT_OK(open);
  fs::create_directories(AsideFolder(images, 4) + "/Old");  // a committed close, removal cut short
  Write(AsideFolder(images, 4) + "/Old/x.jpg");
  AsideRemover r;
  RecoverAsideFolders(
      images, [](int64_t id) -> Result<bool> { return id == 5; }, r);
  r.Wait();
  EXPECT_TRUE(fs::exists(images + "/Day1/a.jpg"));
  EXPECT_FALSE(fs::exists(*open));
  EXPECT_FALSE(fs::exists(AsideFolder(images, 4)));
  EXPECT_EQ(Static(), (std::vector<std::string>{"custom_images", "img"}));
}

std::string ReadText(const std::string& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Written into the fresh gallery between the set-aside and the put back: every
// file joins the gallery, one whose name the gallery holds under a name of its own.
TEST_F(ImportedImagesTest, PuttingBackMergesFileByFileAndAClashKeepsBoth) {
  auto aside = MoveImagesAside(images, 7);
  BRL_ASSERT_OK(aside);
  fs::create_directories(images + "/Day1");
  fs::create_directories(images + "/Day2");
  std::ofstream(images + "/Day1/a.jpg") << "newer a";
  std::ofstream(images + "/Day2/n.jpg") << "new";
  std::ofstream(images + "/top.jpg") << "newer top";
  BRL_ASSERT_OK(MoveImagesBack(images, *aside));
  EXPECT_FALSE(fs::exists(*aside));
  EXPECT_EQ(brl::testing::Names(images + "/Day1"), (std::vector<std::string>{"a (2).jpg", "a.jpg", "b.jpg"}));
  EXPECT_EQ(ReadText(images + "/Day1/a.jpg"), "jpeg");
  EXPECT_EQ(ReadText(images + "/Day1/a (2).jpg"), "newer a");
  EXPECT_EQ(ReadText(images + "/Day2/n.jpg"), "new");
  EXPECT_EQ(ReadText(images + "/top.jpg"), "jpeg");
  EXPECT_EQ(ReadText(images + "/top (2).jpg"), "newer top");
}

// A clash no free name can settle (the name is as long as names go): the
// call fails and says which, and both folders keep what they hold.
TEST_F(ImportedImagesTest, APutBackThatCannotMoveAnEntryFailsAndRemovesNothing) {
  const std::string longName = std::string(251, 'x') + ".jpg";  // 255 bytes
  Write(images + "/" + longName);
  auto aside = MoveImagesAside(images, 7);
  BRL_ASSERT_OK(aside);
  std::ofstream(images + "/" + longName) << "newer";
  std::ofstream(images + "/late.jpg") << "late";
  auto back = MoveImagesBack(images, *aside);
  ASSERT_FALSE(back);
  EXPECT_NE(back.error().message().find("could not be moved back"), std::string::npos) << back.error().message();
  EXPECT_NE(back.error().message().find(longName), std::string::npos) << back.error().message();
  EXPECT_EQ(ReadText(images + "/" + longName), "newer");
  EXPECT_EQ(ReadText(*aside + "/" + longName), "jpeg");
  EXPECT_EQ(ReadText(*aside + "/late.jpg"), "late");
  EXPECT_TRUE(fs::exists(*aside + "/Day1/a.jpg"));
}

// An operator's gallery on a larger disk: the link stays, what it leads to
// is set aside beside it, and goes back or goes with the link set aside.
class LinkedGalleryTest : public ImportedImagesTest {
 protected:
  void SetUp() override {
    ImportedImagesTest::SetUp();
    disk = (fs::path(dir.path()) / "disk" / "photos").string();
    fs::create_directories(fs::path(disk).parent_path());
    fs::rename(images, disk);
    fs::create_directory_symlink(disk, images);
  }
  void ExpectLinkedWithPhotos() {
    EXPECT_TRUE(fs::is_symlink(images));
    EXPECT_EQ(fs::read_symlink(images), disk);
    for (const char* f : {"/Day1/a.jpg", "/Day1/b.jpg", "/top.jpg"}) EXPECT_TRUE(fs::exists(disk + f)) << f;
  }
  std::string disk;
};

TEST_F(LinkedGalleryTest, AGalleryLinkStaysALinkAndItsPhotosGoBack) {
  auto aside = MoveImagesAside(images, 7);
  BRL_ASSERT_OK(aside);
  EXPECT_TRUE(fs::is_symlink(images));
  EXPECT_EQ(fs::read_symlink(images), disk);
  EXPECT_TRUE(fs::is_directory(disk));
  EXPECT_TRUE(fs::is_empty(disk));
  EXPECT_TRUE(fs::exists(*aside + "/Day1/a.jpg"));
  Write(images + "/late.jpg");
  BRL_ASSERT_OK(MoveImagesBack(images, *aside));
  EXPECT_FALSE(fs::exists(fs::symlink_status(*aside)));
  ExpectLinkedWithPhotos();
  EXPECT_TRUE(fs::exists(disk + "/late.jpg"));
  EXPECT_EQ(brl::testing::Names((fs::path(dir.path()) / "disk").string()), (std::vector<std::string>{"photos"}));
}

TEST_F(LinkedGalleryTest, AStartHandlesAnAsideLinkLikeAFolder) {
  // A close that never committed: the photos go back behind the link.
  auto open = MoveImagesAside(images, 5);
  BRL_ASSERT_OK(open);
  AsideRemover r;
  RecoverAsideFolders(
      images, [](int64_t id) -> Result<bool> { return id == 5; }, r);
  ExpectLinkedWithPhotos();
  EXPECT_FALSE(fs::exists(fs::symlink_status(*open)));

  // One that committed: the photos it led to go, the gallery's link stays.
  auto closed = MoveImagesAside(images, 4);
  BRL_ASSERT_OK(closed);
  RecoverAsideFolders(
      images, [](int64_t) -> Result<bool> { return false; }, r);
  r.Wait();
  EXPECT_FALSE(fs::exists(fs::symlink_status(*closed)));
  EXPECT_TRUE(fs::is_symlink(images));
  EXPECT_TRUE(fs::is_empty(disk));
  EXPECT_EQ(brl::testing::Names((fs::path(dir.path()) / "disk").string()), (std::vector<std::string>{"photos"}));
}

// The form an earlier release left: the gallery's link itself renamed aside
// and a plain folder made in its place. Put back, the gallery is the link again.
TEST_F(LinkedGalleryTest, ALinkSetAsideWholeGoesBackAsTheGallery) {
  const std::string aside = AsideFolder(images, 5);
  fs::rename(images, aside);
  fs::create_directories(images);
  Write(images + "/late.jpg");
  AsideRemover r;
  RecoverAsideFolders(
      images, [](int64_t) -> Result<bool> { return true; }, r);
  ExpectLinkedWithPhotos();
  EXPECT_TRUE(fs::exists(disk + "/late.jpg"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
}

// Whether the close of an event whose row cannot be read committed is not
// known: its photos stay where they are, for a start that can read it.
TEST_F(ImportedImagesTest, AnEventWhoseRowCannotBeReadKeepsItsGallery) {
  auto aside = MoveImagesAside(images, 5);
  BRL_ASSERT_OK(aside);
  AsideRemover r;
  RecoverAsideFolders(
      images, [](int64_t) -> Result<bool> { return Fail("sql: converting \"x\" to int64: invalid syntax"); }, r);
  r.Wait();
  EXPECT_TRUE(fs::exists(*aside + "/Day1/a.jpg"));
  EXPECT_TRUE(fs::exists(*aside + "/top.jpg"));
  EXPECT_TRUE(fs::is_empty(images));
}

TEST(EndedEventTest, AnEndedEventsPhotosAreRefusedUntilReopened) {
  std::atomic<int> processed{0};
  ImageProcessorWorkerPool::Options opt;
  opt.process = [&](const std::string&, const std::string&) {
    ++processed;
    return Ok();
  };
  ImageProcessorWorkerPool pool(2, opt);
  pool.Start();
  bool ran = false;
  EXPECT_TRUE(pool.Admit(9, [&] { ran = true; }));
  EXPECT_TRUE(ran);
  pool.EndEvent(9);
  ran = false;
  EXPECT_FALSE(pool.Admit(9, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(pool.Admit(10, [] {}));
  ImageProcessJob job;
  job.EventID = 9;
  pool.Enqueue(job);  // counted as failed, never processed
  job.EventID = 10;
  pool.Enqueue(job);
  ASSERT_TRUE(brl::testing::WaitUntil([&] { return processed == 1; }, 5s));
  pool.ReopenEvent(9);
  EXPECT_TRUE(pool.Admit(9, [] {}));
  // Nothing of event 9 queued or running: its refused photo stays unmade.
  EXPECT_EQ(pool.QueueLengthForTesting(), 0u);
  pool.DrainEvent(9);
  EXPECT_EQ(processed, 1);
}

}  // namespace
}  // namespace brl::services
