// The gallery of a closing event set aside, put back, removed, and what a
// start finds of an interrupted close; the imports an event's close ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "services/image_pool.h"
#include "services/imported_images.h"
#include "support/log_capture.h"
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
  // Nor the folders above it: they are made too.
  const std::string deep = (fs::path(dir.path()) / "a" / "b" / "img").string();
  auto deepAside = MoveImagesAside(deep, 3);
  BRL_ASSERT_OK(deepAside);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(fs::is_empty(deep));
}

// A gallery that cannot be reached (a file where a folder above it should be,
// a folder that cannot be made there, not even by root): the set-aside fails,
// naming the path, and touches nothing.
TEST_F(ImportedImagesTest, AnUnreachableGalleryIsNotSetAside) {
  const std::string file = (fs::path(dir.path()) / "afile").string();
  Write(file);
  for (const std::string& gallery : {file + "/img", std::string("/proc/brl-no-such-folder/img")}) {
    auto aside = MoveImagesAside(gallery, 7);
    ASSERT_FALSE(aside) << gallery;
    EXPECT_NE(aside.error().message().find(fs::path(gallery).parent_path().string()), std::string::npos)
        << aside.error().message();
  }
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::file_size(file), 4u);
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

// The gallery a close empties: made again empty (0755 under the umask) beside
// what the folder above holds; everything it held goes, temporary files and
// deep folders too, and a link in it is removed, never followed.
TEST_F(ImportedImagesTest, SetAsideAndRemovedTheGalleryIsEmptyAndNoLinkIsFollowed) {
  fs::create_directories(images + "/Session A/deep");
  Write(images + "/Session A/p1.jpg");
  Write(images + "/Session A/p1.jpg.tmp");
  const std::string outside = (fs::path(dir.path()) / "outside").string();
  fs::create_directories(outside);
  Write(outside + "/keep.jpg");
  fs::create_directory_symlink(outside, images + "/link-out");
  auto aside = MoveImagesAside(images, 7);
  BRL_ASSERT_OK(aside);
  {
    AsideRemover r;
    r.Remove(*aside);
    r.Wait();
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(*aside)));
  EXPECT_TRUE(fs::is_directory(images));
  EXPECT_TRUE(fs::is_empty(images));
  EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "static" / "custom_images"));
  EXPECT_TRUE(fs::exists(outside + "/keep.jpg"));
  struct stat st {};
  ASSERT_EQ(::stat(images.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);
}

// Sets or clears the immutable flag (which holds even against root).
bool SetImmutable(const std::string& p, bool on) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// An entry the remover cannot remove (a read-only folder for a plain user, an
// immutable file for root): the rest goes, the entry and its aside folder stay
// for the next start, and the failure is logged with its path.
TEST_F(ImportedImagesTest, WhatTheRemoverCannotRemoveStaysAndIsLogged) {
  fs::create_directories(images + "/locked");
  Write(images + "/locked/held.jpg");
  auto aside = MoveImagesAside(images, 7);
  BRL_ASSERT_OK(aside);
  const std::string locked = *aside + "/locked";
  const bool rootUser = ::geteuid() == 0;
  if (rootUser) {
    if (!SetImmutable(locked + "/held.jpg", true)) GTEST_SKIP() << "no immutable flag on this file system";
  } else {
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  }
  auto sink = std::make_shared<brl::testing::LogCapture>();
  logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{sink}, true,
                                                       logging::Level::Debug));
  {
    AsideRemover r;
    r.Remove(*aside);
    r.Wait();
  }
  logging::SetLogger(nullptr);
  if (rootUser) {
    SetImmutable(locked + "/held.jpg", false);
  } else {
    fs::permissions(locked, fs::perms::owner_all);
  }
  EXPECT_TRUE(fs::exists(locked + "/held.jpg"));
  EXPECT_FALSE(fs::exists(*aside + "/Day1"));
  EXPECT_FALSE(fs::exists(*aside + "/top.jpg"));
  EXPECT_TRUE(fs::is_empty(images));
  bool logged = false;
  for (const auto& l : sink->Lines())
    logged |= l.find(R"("level":"ERROR")") != std::string::npos &&
              l.find(R"("msg":"failed to remove imported images directory","path":")" + locked + R"(","err":)") !=
                  std::string::npos;
  EXPECT_TRUE(logged) << sink->Text();
  // What is left of the set-aside folder is named once more, as the close's failure.
  bool closeLogged = false;
  for (const auto& l : sink->Lines())
    closeLogged |= l.find(R"("level":"ERROR")") != std::string::npos &&
                   l.find(R"("msg":"failed to delete imported images on event close","path":")" + *aside +
                          R"(","err":)") != std::string::npos;
  EXPECT_TRUE(closeLogged) << sink->Text();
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
