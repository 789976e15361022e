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
  std::atomic<bool> hooked{false};
  r.SetHook([&] {
    hooked = true;
    std::this_thread::sleep_for(300ms);  // the stop below is asked for meanwhile
  });
  r.Remove(*aside);
  ASSERT_TRUE(brl::testing::WaitUntil([&] { return hooked.load(); }, 5s));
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
      images, [](int64_t id) { return id == 5; }, r);
  r.Wait();
  EXPECT_TRUE(fs::exists(images + "/Day1/a.jpg"));
  EXPECT_FALSE(fs::exists(*open));
  EXPECT_FALSE(fs::exists(AsideFolder(images, 4)));
  EXPECT_EQ(Static(), (std::vector<std::string>{"custom_images", "img"}));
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
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(processed, 1);
}

}  // namespace
}  // namespace brl::services
