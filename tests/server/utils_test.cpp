#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "logging/log.h"
#include "server/hx_trigger.h"
#include "server/imported_images.h"
#include "server/lan_address.h"
#include "server/reachability.h"
#include "server/small_path.h"
#include "services/update_status.h"
#include "support/log_capture.h"
#include "support/loopback_listener.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

namespace fs = std::filesystem;
using namespace brl;
using namespace brl::server;

TEST(SmallPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"C:\\Photos\\Event\\Cards", ".../Event/Cards"},
      {"D:\\Cards", ".../D:/Cards"},
      {"C:/Photos//Event/./x/../Cards\\", ".../Event/Cards"},
      {"Cards", "Cards"},
      {"/home/op/photos/cards", ".../photos/cards"},
      {"a/b", ".../a/b"},
      {"./Cards", "./Cards"},  // one part after cleaning: returned as given
  };
  for (const auto& c : cases) EXPECT_EQ(smallPath(c.in), c.want) << c.in;
}

TEST(HXTrigger, MergeRules) {
  // Notify alone: "message" before "success".
  std::string h = MergeHXTriggerValue("", "notify", NotifyValue(true, "Saved"));
  EXPECT_EQ(h, R"({"notify":{"message":"Saved","success":true}})");
  // Then another event.
  h = MergeHXTriggerValue(h, "orderUpdated", "");
  EXPECT_EQ(h, R"({"notify":{"message":"Saved","success":true},"orderUpdated":""})");
  // A second toast replaces the first.
  h = MergeHXTriggerValue(h, "notify", NotifyValue(false, "Oops"));
  EXPECT_EQ(h, R"({"notify":{"message":"Oops","success":false},"orderUpdated":""})");
  // A plain event name is dropped.
  EXPECT_EQ(MergeHXTriggerValue("cartUpdated", "notify", NotifyValue(true, "x")),
            R"({"notify":{"message":"x","success":true}})");
  // HTML-safe escapes inside texts.
  EXPECT_EQ(MergeHXTriggerValue("", "notify", NotifyValue(true, "<b>A & B</b>")),
            R"({"notify":{"message":"\u003cb\u003eA \u0026 B\u003c/b\u003e","success":true}})");
  // A detail that cannot be encoded leaves the header as it was.
  EXPECT_EQ(MergeHXTriggerValue(R"({"notify":{"message":"m","success":true}})", "bad", std::nan("")),
            R"({"notify":{"message":"m","success":true}})");
  // Earlier members are re-sorted at every level; numbers keep their shortest form.
  EXPECT_EQ(MergeHXTriggerValue(R"({"z":{"b":1.0,"a":2.5}})", "a", 3), R"({"a":3,"z":{"a":2.5,"b":1}})");
}

class ImportedImagesTest : public ::testing::Test {
 protected:
  void SetUp() override { root = rootTmp.path(); }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  }
  brl::testing::TempDir rootTmp{"del"};
  fs::path root;
};

TEST_F(ImportedImagesTest, EmptiesAndRecreates) {
  fs::path img = root / "static" / "img";
  fs::create_directories(img / "Session A" / "deep");
  std::ofstream(img / "Session A" / "p1.jpg") << "x";
  std::ofstream(img / "Session A" / "p1.jpg.tmp") << "x";
  std::ofstream(img / "top.jpg") << "x";
  fs::create_symlink(root, img / "link-out");  // a link is removed, not followed
  BRL_ASSERT_OK(DeleteImportedImagesForTesting(img.string()));
  EXPECT_TRUE(fs::is_directory(img));
  EXPECT_TRUE(fs::is_empty(img));
  EXPECT_TRUE(fs::exists(root / "static"));
  struct stat st {};
  ASSERT_EQ(::stat(img.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);
}

TEST_F(ImportedImagesTest, MissingFolderIsCreated) {
  fs::path img = root / "a" / "b" / "img";
  BRL_ASSERT_OK(DeleteImportedImagesForTesting(img.string()));
  EXPECT_TRUE(fs::is_directory(img));
}

TEST_F(ImportedImagesTest, EmptyTextTouchesNothing) { EXPECT_TRUE(DeleteImportedImagesForTesting("")); }

namespace {
// Sets or clears the immutable flag (which holds even against root).
bool SetImmutable(const fs::path& p, bool on) {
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
}  // namespace

TEST_F(ImportedImagesTest, PartialFailureRemovesTheRestAndReports) {
  fs::path img = root / "img";
  fs::create_directories(img / "locked");
  fs::create_directories(img / "free");
  std::ofstream(img / "locked" / "held.jpg") << "x";
  std::ofstream(img / "free" / "a.jpg") << "x";
  // An entry that cannot be removed: a read-only folder for a plain user, an
  // immutable file for root.
  const bool root_user = ::geteuid() == 0;
  if (root_user) {
    if (!SetImmutable(img / "locked" / "held.jpg", true)) GTEST_SKIP() << "no immutable flag on this file system";
  } else {
    fs::permissions(img / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  }
  auto st = DeleteImportedImagesForTesting(img.string());
  if (root_user) {
    SetImmutable(img / "locked" / "held.jpg", false);
  } else {
    fs::permissions(img / "locked", fs::perms::owner_all);
  }
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("removing imported images directory: ")) << st.error().message();
  EXPECT_NE(st.error().cause(), nullptr);
  EXPECT_FALSE(fs::exists(img / "free"));
  EXPECT_TRUE(fs::exists(img / "locked" / "held.jpg"));
  EXPECT_TRUE(fs::is_directory(img));  // what was left stays; not made again
}

TEST_F(ImportedImagesTest, UnreachableFolderReportsRemovalError) {
  std::ofstream(root / "afile") << "x";
  auto st = DeleteImportedImagesForTesting((root / "afile" / "img").string());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("removing imported images directory: ")) << st.error().message();
  EXPECT_TRUE(fs::is_regular_file(root / "afile"));
}

TEST(Probe, OpensAndClosesWithoutSending) {
  const auto listener = brl::testing::ListenOnLoopback(4);
  const int fd = listener.fd;
  ASSERT_GE(fd, 0);
  const int port = listener.port;
  std::string received = "unset";
  std::thread peer([&] {
    int c = ::accept(fd, nullptr, nullptr);
    char buf[16];
    ssize_t n = ::recv(c, buf, sizeof buf, 0);  // the probe closes at once: 0 bytes
    received = n == 0 ? "" : "bytes";
    ::close(c);
  });
  EXPECT_TRUE(CheckInternetConnectionTo("127.0.0.1:" + std::to_string(port), std::chrono::seconds(2)));
  peer.join();
  EXPECT_EQ(received, "");
  ::close(fd);
  // A closed port fails at once; no resolver configured means no probe.
  EXPECT_FALSE(CheckInternetConnectionTo("127.0.0.1:" + std::to_string(port), std::chrono::seconds(2)));
  EXPECT_FALSE(CheckInternetConnectionTo("not-an-address", std::chrono::seconds(2)));
  EXPECT_FALSE(CheckInternetConnection(""));
}

TEST(LocalIP, IsADottedIPv4AddressThatIsNotLinkLocal) {
  std::string ip = GetLocalIP();
  in_addr a{};
  ASSERT_EQ(::inet_pton(AF_INET, ip.c_str(), &a), 1) << ip;
  EXPECT_FALSE(ip.starts_with("169.254.")) << ip;
  if (ip.starts_with("127.")) {
    EXPECT_EQ(ip, "127.0.0.1");
  }
}

TEST(UpdateStatus, WholeCopiesAndOneShotNotice) {
  services::SetCurrentUpdateStatus(true, "2.2.0", "https://x/dl", "https://x/inst");
  auto s = services::CurrentUpdateStatus();
  EXPECT_TRUE(s.Available);
  EXPECT_EQ(s.LatestVersion, "2.2.0");
  EXPECT_EQ(s.DownloadURL, "https://x/dl");
  EXPECT_EQ(s.InstallerURL, "https://x/inst");
  services::SetCurrentUpdateStatus(false, "Unknown", "", "");
  EXPECT_EQ(services::CurrentUpdateStatus().LatestVersion, "Unknown");

  EXPECT_FALSE(services::ConsumePendingUpdateNotice().Present);
  services::SetPendingUpdateNotice("2.0.6", "2.1.1", {{"2.1.1", "5th Sep 2026", {"A"}}});
  auto n = services::ConsumePendingUpdateNotice();
  EXPECT_TRUE(n.Present);
  EXPECT_EQ(n.FromVersion, "2.0.6");
  ASSERT_EQ(n.Entries.size(), 1u);
  EXPECT_EQ(n.Entries[0].Changes[0], "A");
  auto again = services::ConsumePendingUpdateNotice();
  EXPECT_FALSE(again.Present);
  EXPECT_TRUE(again.Entries.empty());
  EXPECT_EQ(again.FromVersion, "");
}

namespace {}  // namespace

TEST_F(ImportedImagesTest, LogsTheClearingAndARecreateFailure) {
  auto sink = std::make_shared<brl::testing::LogCapture>();
  logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{sink}, true,
                                                       logging::Level::Debug));
  fs::path img = root / "img";
  BRL_ASSERT_OK(DeleteImportedImagesForTesting(img.string()));
  EXPECT_NE(sink->Text().find(R"("level":"INFO")"), std::string::npos);
  EXPECT_NE(sink->Text().find(R"("msg":"deleting imported images","path":")" + img.string() + "\""), std::string::npos)
      << sink->Text();
  BRL_ASSERT_OK(DeleteImportedImagesForTesting(""));
  EXPECT_NE(sink->Text().find(R"("msg":"deleting imported images","path":"")"), std::string::npos);

  // Nothing to remove, but the folder cannot be made there (not even by root).
  const std::string proc = "/proc/brl-no-such-folder/img";
  auto st = DeleteImportedImagesForTesting(proc);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("recreating imported images directory: ")) << st.error().message();
  EXPECT_NE(st.error().cause(), nullptr);
  EXPECT_NE(sink->Text().find(R"("level":"ERROR")"), std::string::npos);
  EXPECT_NE(
      sink->Text().find(R"("msg":"failed to recreate imported images directory","path":")" + proc + "\",\"err\":"),
      std::string::npos)
      << sink->Text();
  logging::SetLogger(nullptr);
}
