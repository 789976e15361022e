// The version check against a loopback HTTPS fake of the version service,
// trusted through its own certificate, and the update marker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/version_check.h"
#include "common/files.h"
#include "logging/log.h"
#include "services/update_status.h"
#include "support/free_port.h"
#include "support/https_fake.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace brl::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeHTTPS;

// Asks a loopback version service for the latest release, at start-up and periodically, and turns
// the answer into an update status; the last test writes and consumes the marker that an update
// leaves. Each test scripts the fake's "/version" answer and passes Service(), which pairs its URL
// with the certificate to trust. The logger, the current status and the pending notice are shared
// by the whole process. The fixture therefore captures the log, starts from an empty status and
// puts all three back at the end.
class VersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // folders.
    dir = fs::temp_directory_path() / ("brl-version-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder behind under the same process id.
    fs::remove_all(dir);
    fake = std::make_unique<FakeHTTPS>(dir);
    ASSERT_TRUE(fake->ok());
    logs = std::make_shared<testing::LogCapture>();
    logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{logs}, true,
                                                         logging::Level::Debug));
    services::SetCurrentUpdateStatus(false, "", "", "");
  }
  void TearDown() override {
    // The fake is ended before the folder it was given is removed.
    fake.reset();
    logging::SetLogger(nullptr);
    services::SetCurrentUpdateStatus(false, "", "", "");
    (void)services::ConsumePendingUpdateNotice();
    fs::remove_all(dir);
  }
  VersionService Service(const std::string& path = "/version") const {
    return VersionService{fake->URL(path), fake->CAFile()};
  }

  fs::path dir;
  std::unique_ptr<FakeHTTPS> fake;
  std::shared_ptr<testing::LogCapture> logs;
};

TEST_F(VersionTest, AnswersOfTheService) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool available;
    std::string latest;  // of the start-up status
    std::string download;
    std::string installer;
  } cases[] = {
      {"same version", 200, R"({"latest_version":"2.1.1","windows_url":"https://127.0.0.1/a"})", false, "2.1.1",
       "https://127.0.0.1/a", ""},
      {"higher patch", 200,
       R"({"latest_version":"2.1.2","mac_url":"m","windows_url":"https://127.0.0.1/b","windows_installer_url":"https://127.0.0.1/i","other":1})",
       true, "2.1.2", "https://127.0.0.1/b", "https://127.0.0.1/i"},
      {"higher minor with v", 200, R"({"latest_version":"v2.2.0","windows_url":"https://127.0.0.1/c"})", true, "v2.2.0",
       "https://127.0.0.1/c", ""},
      {"empty", 200, R"({"latest_version":""})", false, "", "", ""},
      {"nulls read empty", 200, R"({"latest_version":"2.2.0","windows_url":null})", true, "2.2.0", "", ""},
  };
  // The rows hold for a program at 2.1.1: the same version is no update though its URL is kept,
  // and 2.1.2 and v2.2.0 are updates. The version is passed on as it was sent, with its "v".
  for (const auto& c : cases) {
    fake->Set("/version", c.status, c.body);
    auto st = CheckVersionAtStart(true, Service());
    EXPECT_EQ(st.Available, c.available) << c.name;
    EXPECT_EQ(st.LatestVersion, c.latest) << c.name;
    EXPECT_EQ(st.DownloadURL, c.download) << c.name;
    EXPECT_EQ(st.InstallerURL, c.installer) << c.name;
  }
  // An empty version is an answer without an update, not a failure, so it leaves no error in the
  // log.
  EXPECT_EQ(logs->Text().find("error fetching latest version"), std::string::npos);
}

TEST_F(VersionTest, FailuresGiveTheirTextsAndAnUnknownStatus) {
  // A port with no listener, for the case where the connection is refused.
  const int closed = testing::FreePort();
  struct Case {
    std::string name;
    int status;
    std::string body;
    VersionService svc;
    std::string want;  // the whole error, or its beginning when it ends in ": "
  } cases[] = {
      {"status 500", 500, "boom", Service(), "cloud function returned non-200 status code: 500"},
      {"bad json", 200, "{not json", Service(), "failed to decode cloud function JSON response: "},
      {"not an object", 200, "[1,2]", Service(), "failed to decode cloud function JSON response: "},
      {"a number for text", 200, R"({"latest_version":3})", Service(),
       "failed to decode cloud function JSON response: "},
      {"refused", 200, "", VersionService{"https://127.0.0.1:" + std::to_string(closed) + "/v", fake->CAFile()},
       "failed to make request to cloud function: "},
      {"untrusted certificate", 200, "{}", VersionService{fake->URL("/version"), ""},
       "failed to make request to cloud function: "},
      {"plain http", 200, "{}", VersionService{"http://127.0.0.1:" + std::to_string(fake->port()) + "/version", ""},
       "failed to make request to cloud function: "},
  };
  for (const auto& c : cases) {
    // Set for every case, though the last three fail before they get an answer from the fake.
    fake->Set("/version", c.status, c.body);
    auto v = GetLatestVersionFromServer(c.svc);
    ASSERT_FALSE(v) << c.name;
    if (c.want.ends_with(": "))
      EXPECT_TRUE(v.error().message().starts_with(c.want)) << c.name << ": " << v.error().message();
    else EXPECT_EQ(v.error().message(), c.want) << c.name;
    // The same service is asked a second time through the start-up path, which turns the error
    // into the status "Unknown" instead of handing it on.
    auto st = CheckVersionAtStart(true, c.svc);
    EXPECT_FALSE(st.Available) << c.name;
    EXPECT_EQ(st.LatestVersion, "Unknown") << c.name;
    EXPECT_EQ(st.DownloadURL, "") << c.name;
  }
  EXPECT_NE(logs->Text().find(
                R"("msg":"error fetching latest version","err":"cloud function returned non-200 status code: 500")"),
            std::string::npos)
      << logs->Text();
  // The log has to carry libcurl's own reason for the refused connection, not just the general
  // words before it.
  EXPECT_NE(logs->Text().find("Couldn't connect to server"), std::string::npos) << logs->Text();
}

TEST_F(VersionTest, NotAskedWhenUnreachableOrUnset) {
  fake->Set("/version", 200, R"({"latest_version":"9.0.0"})");
  // The service would offer 9.0.0, so a status of "Unknown" shows that the false for reachability
  // was heeded.
  auto st = CheckVersionAtStart(false, Service());
  EXPECT_EQ(st.LatestVersion, "Unknown");
  EXPECT_FALSE(st.Available);
  // A service without a URL counts as unset, even when the network is reachable.
  st = CheckVersionAtStart(true, VersionService{});
  EXPECT_EQ(st.LatestVersion, "Unknown");
  EXPECT_EQ(fake->Hits("/version"), 0);
}

TEST_F(VersionTest, AServiceThatNeverAnswersLetsStartUpGoOnAfterFiveSeconds) {
  FakeHTTPS::Answer never;
  never.mode = FakeHTTPS::Mode::NeverAnswer;
  fake->Set("/version", never);
  auto start = std::chrono::steady_clock::now();
  auto st = CheckVersionAtStart(true, Service());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(st.LatestVersion, "Unknown");
  // One hit shows that the service was reached and the time went into waiting for its answer, and
  // that no second try followed.
  EXPECT_EQ(fake->Hits("/version"), 1);
  // The limit is five seconds; 100 ms are allowed for timer differences, and the upper bound is
  // wide so that a slow machine does not fail the test.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_NE(logs->Text().find("error fetching latest version"), std::string::npos);
}

TEST_F(VersionTest, PeriodicCheckReplacesTheStatusOnlyOnSuccess) {
  services::SetCurrentUpdateStatus(false, "Unknown", "", "");
  // Atomic because the check's thread uses them too, and declared outside the block so that they
  // outlive that thread.
  std::atomic<bool> reachable{false};
  std::atomic<int> asked{0};
  fake->Set("/version", 200, R"({"latest_version":"2.2.0","windows_url":"https://127.0.0.1/new"})");
  {
    auto t = StartPeriodicVersionCheck(Service(), std::chrono::milliseconds(20), [&] {
      ++asked;
      return reachable.load();
    });
    // Unreachable: three rounds of the check, and the service is not asked.
    ASSERT_TRUE(testing::WaitUntil([&] { return asked >= 3; }, std::chrono::seconds(20)));
    // The callback counts a round before it returns false, so by the third count at least two
    // unreachable rounds have run to their end.
    EXPECT_EQ(fake->Hits("/version"), 0);
    EXPECT_EQ(services::CurrentUpdateStatus().LatestVersion, "Unknown");
    reachable = true;
    ASSERT_TRUE(testing::WaitUntil([] { return services::CurrentUpdateStatus().Available; }, std::chrono::seconds(20)));
    EXPECT_EQ(services::CurrentUpdateStatus().LatestVersion, "2.2.0");
    EXPECT_EQ(services::CurrentUpdateStatus().DownloadURL, "https://127.0.0.1/new");
    // A failing service keeps the earlier answer.
    fake->Set("/version", 500, "down");
    int before = fake->Hits("/version");
    // A hit is counted before the check has dealt with the answer. Rounds follow one another, so
    // waiting for three makes sure that failed answers were handled before the status is read.
    ASSERT_TRUE(testing::WaitUntil([&] { return fake->Hits("/version") >= before + 3; }, std::chrono::seconds(20)));
    auto st = services::CurrentUpdateStatus();
    EXPECT_TRUE(st.Available);
    EXPECT_EQ(st.LatestVersion, "2.2.0");
    EXPECT_EQ(st.DownloadURL, "https://127.0.0.1/new");
  }
  // The thread has stopped with its jthread.
  int after = fake->Hits("/version");
  // Nothing is meant to happen, so no state to wait for: five of its periods
  // for a thread that outlived its jthread to ask again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The jthread's destructor asks for a stop and joins, so the count taken after the block is
  // final.
  EXPECT_EQ(fake->Hits("/version"), after);
  // The failed rounds above leave no "error" in the log, unlike a failed check at start-up.
  EXPECT_EQ(logs->Text().find("error"), std::string::npos) << logs->Text();
}

TEST_F(VersionTest, UpdateMarker) {
  config::Paths paths = config::ComputePaths(dir.string());
  fs::create_directories(paths.BaseDir);
  const fs::path marker = fs::path(paths.BaseDir) / "update_marker.txt";
  BRL_ASSERT_OK(writeUpdateMarker(paths));
  EXPECT_EQ(*files::ReadFile(marker.string()), std::string(config::AppVersion));
  struct stat st;
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  const auto& log = config::Changelog();
  // The rows below index up to log[2], so a shorter changelog has to end the test here.
  ASSERT_GE(log.size(), 3u);
  struct Case {
    std::string name;
    // No value means that there is no marker file at all, as at a start that follows no update.
    std::optional<std::string> content;
    bool present;
    std::string from;
    size_t entries;
  } cases[] = {
      {"white space around", "  \t" + log[2].Version + " \r\n", true, log[2].Version, 2},
      {"the newest version", log[0].Version, true, log[0].Version, 0},
      {"newer than the newest", "99.0.0", true, "99.0.0", 0},
      {"none", std::nullopt, false, "", 0},
  };
  for (const auto& c : cases) {
    fs::remove(marker);
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before it is consumed.
    if (c.content) std::ofstream(marker) << *c.content;
    consumeUpdateMarker(paths);
    auto n = services::ConsumePendingUpdateNotice();
    EXPECT_EQ(n.Present, c.present) << c.name;
    EXPECT_EQ(n.FromVersion, c.from) << c.name;
    EXPECT_EQ(n.ToVersion, c.present ? std::string(config::AppVersion) : "") << c.name;
    ASSERT_EQ(n.Entries.size(), c.entries) << c.name;
    // The changelog runs from newest to oldest, and the notice lists what is newer than the
    // marker's version: from log[2] that is log[0] and log[1], from log[0] nothing.
    for (size_t i = 0; i < c.entries; ++i) EXPECT_EQ(n.Entries[i].Version, log[i].Version) << c.name;
    // A marker left in place would announce the same update again at the next start.
    EXPECT_FALSE(fs::exists(marker)) << c.name;
    // The notice is handed out once; a second call finds none.
    EXPECT_FALSE(services::ConsumePendingUpdateNotice().Present) << c.name;
  }
}

}  // namespace
}  // namespace brl::app
