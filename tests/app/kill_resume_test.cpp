// The real program killed with SIGKILL while a card is being copied into its
// watched folder and the photos are being made into gallery copies: started
// again, with the monitor started again on the same folder, it makes every
// photo's gallery copy exactly once and leaves no temporary file anywhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "common/files.h"
#include "common/temp_places.h"
#include "config/paths.h"
#include "db/lifecycle.h"
#include "http/client.h"
#include "imaging/make_images.h"
#include "repo/event_repo.h"
#include "support/active_event.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/program_folder.h"
#include "support/program_test.h"
#include "support/session_counts.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using brl::testing::ReadWhole;
using namespace std::chrono_literals;
using brl::http::testing::Fetch;
using brl::http::testing::Resp;

constexpr int kPhotos = 200;

std::string PhotoName(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "IMG_%03d.jpg", i);
  return buf;
}

class KillResumeTest : public brl::testing::ProgramTest {
 protected:
  KillResumeTest() : ProgramTest("killresume") {}
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(card / "Session1");
    // Small real photos with some detail, so that making them takes a moment.
    photo = brl::testimg::JPEG(480, 360, [](int x, int y, uint8_t p[4]) {
      p[0] = static_cast<uint8_t>(x * 3 + y), p[1] = static_cast<uint8_t>((y * 5) ^ x),
      p[2] = static_cast<uint8_t>(x ^ y);
      p[3] = 255;
    });
  }
  void TearDown() override {
    // Stopped as staff would stop it (its exit and leak check run), killed only if it hangs.
    if (pid > 0) Stop();
  }

  brl::Result<Resp> Status(const std::string& session) {
    return Fetch(static_cast<uint16_t>(port), "GET", "/system-status", "Cookie: session=" + session + "\r\n");
  }
  void WritePhotos(int from, int to) {
    for (int i = from; i < to; ++i) brl::testimg::WriteFile((card / "Session1" / PhotoName(i)).string(), photo);
  }
  fs::path Gallery() const { return fs::path(paths.OneClickUpload) / "Session1"; }
  // Gallery copies with content, by name: inode and modification time.
  std::map<std::string, std::pair<ino_t, int64_t>> Copies() const {
    std::map<std::string, std::pair<ino_t, int64_t>> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Gallery(), ec)) {
      if (e.path().extension() != ".jpg") continue;  // a copy's temporary file is no copy
      struct stat st {};
      if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out[e.path().filename().string()] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return out;
  }
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(base))
      if (brl::files::IsOwnTempName(e.path().filename().string())) out.push_back(e.path().string());
    return out;
  }
  int64_t Counted() const {
    auto d = brl::db::Init(paths, {});
    if (!d) return -1;
    int64_t n = brl::testing::SessionCounts(*d, eventID)["Session1"];
    (*d)->Close();
    return n;
  }

  brl::testimg::Bytes photo;
};

TEST_F(KillResumeTest, PhotosLeftByAKillAreImportedOnceAndNoTempFileIsLeft) {
  std::string session = StartMonitoring();
  ASSERT_FALSE(session.empty());

  // The card copy begins; once the first copies exist, more photos arrive and
  // the program is killed while they are being made.
  WritePhotos(0, 40);
  ASSERT_TRUE(brl::testing::WaitUntil([&] { return Copies().size() >= 3; }, 60s));
  WritePhotos(40, 80);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  pid = -1;
  brl::testing::ExpectNoSanitizerReport(err);  // what it printed before the kill
  // The rest of the card goes on being copied while the program is down.
  WritePhotos(80, kPhotos);

  const auto before = Copies();
  ASSERT_LT(before.size(), static_cast<size_t>(kPhotos)) << "the kill came too late to leave photos waiting";
  // What a kill between a write and its rename leaves behind: in the gallery
  // folder the run was writing into, and in an order's folder, which a copy
  // records (as the program does) before its temporary file exists.
  brl::testimg::WriteFile(brl::files::GalleryTempPath((Gallery() / PhotoName(kPhotos - 1)).string()),
                          {'p', 'a', 'r', 't'});
  fs::create_directories(orders / "Ann 1");
  brl::files::RecordTempPlacesIn((fs::path(paths.BaseDir) / brl::files::kTempPlacesFile).string());
  brl::files::NoteTempPlace((orders / "Ann 1").string());
  brl::files::RecordTempPlacesIn("");
  brl::testimg::WriteFile((orders / "Ann 1" / brl::files::CopyTempName("IMG_000.jpg", 4242, 0)).string(), {'p'});
  const int64_t countedBefore = Counted();
  ASSERT_GE(countedBefore, 0);

  session = StartMonitoring();
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(brl::testing::WaitUntil([&] { return Copies().size() == static_cast<size_t>(kPhotos); }, 180s))
      << Copies().size() << " of " << kPhotos;
  // The resumed batch finishes in the status.
  ASSERT_TRUE(brl::testing::WaitUntil(
      [&] {
        auto r = Status(session);
        return r && r->status == 200 && r->body.find("\"batchActive\":false") != std::string::npos &&
               r->body.find("\"errorCount\":0") != std::string::npos &&
               (r->body.find("\"totalQueued\":0,") != std::string::npos ||
                r->body.find("\"progress\":100,") != std::string::npos);
      },
      60s))
      << Status(session)->body;
  Stop();

  // Every photo once: one copy each, nothing else in the gallery folder; the
  // copies made before the kill were not made again; every photo is counted
  // once.
  const auto after = Copies();
  std::set<std::string> names, want;
  for (const auto& [n, id] : after) names.insert(n);
  for (int i = 0; i < kPhotos; ++i) want.insert(PhotoName(i));
  EXPECT_EQ(names, want);
  std::vector<std::string> all;
  for (const auto& e : fs::directory_iterator(Gallery())) all.push_back(e.path().filename().string());
  EXPECT_EQ(all.size(), static_cast<size_t>(kPhotos));
  for (const auto& [n, id] : before) EXPECT_EQ(after.at(n), id) << n << " was made again";
  // The counts equal the copies: what the kill lost of the counts is made up at the start.
  EXPECT_LE(countedBefore, static_cast<int64_t>(before.size()));
  EXPECT_EQ(Counted(), static_cast<int64_t>(kPhotos));
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
  const std::string log = ReadWhole(Log());
  EXPECT_NE(log.find(R"("msg":"removed leftover temporary files","images_folder":)"), std::string::npos);
  EXPECT_NE(log.find(R"("order_folders":1)"), std::string::npos);
  // Only the folders written into were read, from the record the first start began.
  EXPECT_NE(log.find(R"("folders_read":2,"every_folder":false)"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("msg":"monitor queued photos without a gallery copy")"), std::string::npos);
}

}  // namespace
