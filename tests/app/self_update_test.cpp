// Self-update end to end: a copy of the built program in a test folder,
// started headless with its own LOCALAPPDATA, is offered a release by the
// loopback HTTPS fake (its own bytes with more appended), replaces its file,
// starts the new one and ends; the new one serves the same LAN port and
// shows the update notice once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/files.h"
#include "config/paths.h"
#include "config/version.h"
#include "db/lifecycle.h"
#include "http/client.h"
#include "repo/settings_repo.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/https_fake.h"
#include "support/loopback_listener.h"
#include "support/program_folder.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using brl::http::testing::Fetch;
using brl::http::testing::Resp;

// The processes running the file at path, by their executable link.
std::vector<pid_t> ProcessesOf(const fs::path& path) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::error_code lec;
    auto link = fs::read_symlink(e.path() / "exe", lec);
    if (!lec && link == path) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

std::string SessionCookie(const Resp& r) {
  for (const auto& v : r.headers.Values("Set-Cookie"))
    if (v.starts_with("session=")) return v.substr(8, v.find(';') - 8);
  return "";
}

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // the relaunched program becomes our child when the old one ends
    base = fs::temp_directory_path() / ("brl-selfupdate-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "bin");
    exe = base / "bin" / "brindlow";
    fs::copy_file(BRINDLOW_BIN, exe);
    fs::permissions(exe, fs::perms(0750));
    port = brl::testing::FreePort();
    brl::testing::SaveLanPort(base, port, "admin-pw");
    if (HasFatalFailure()) return;
    brl::config::Paths p = brl::config::ComputePaths(base.string());
    logFile = fs::path(p.Logs) / "brindlow.log";

    fake = std::make_unique<brl::testing::FakeHTTPS>(base / "fake");
    ASSERT_TRUE(fake->ok());
    // The reachability probe's resolver: a loopback listener that never answers.
    auto listener = brl::testing::ListenOnLoopback(16);
    probe = listener.fd;
    ASSERT_GE(probe, 0);
    probePort = listener.port;
  }
  void TearDown() override {
    // Programs still running are stopped as staff would stop them (their exit
    // and leak check run), killed only if they hang.
    for (pid_t p : ProcessesOf(exe)) ::kill(p, SIGTERM);
    if (!brl::testing::WaitUntil([&] { return ProcessesOf(exe).empty(); }, std::chrono::seconds(30)))
      for (pid_t p : ProcessesOf(exe)) ::kill(p, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (fs::exists(errFile)) brl::testing::ExpectNoSanitizerReport(errFile);
    fake.reset();
    if (probe >= 0) ::close(probe);
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  // The program; its standard error (and that of the program it relaunches,
  // which inherits it) goes to errFile.
  pid_t Start() {
    std::vector<std::string> env = brl::testing::ProgramEnv(base);
    env.push_back("BRINDLOW_VERSION_URL=" + fake->URL("/version"));
    env.push_back("BRINDLOW_CA_FILE=" + fake->CAFile());
    env.push_back("BRINDLOW_PROBE_ADDR=127.0.0.1:" + std::to_string(probePort));
    errFile = (base / "program.err").string();
    return brl::testing::SpawnProgram(exe.string(), std::move(env), errFile);
  }
  bool WaitServing() {
    return brl::testing::WaitUntil(
        [&] {
          auto r = Fetch(static_cast<uint16_t>(port), "GET", "/login");
          return r && r->status == 200;
        },
        std::chrono::seconds(30));
  }
  // The exit status; a sanitizer's report in the programs' standard error fails the test.
  int WaitExit(pid_t pid) {
    int status = 0;
    if (!brl::testing::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30)))
      return -1;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    brl::testing::ExpectNoSanitizerReport(errFile, code);
    return code;
  }
  std::string SignIn() {
    auto r = Fetch(static_cast<uint16_t>(port), "POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                   "username=admin&password=admin-pw");
    return r && r->status == 302 ? SessionCookie(*r) : "";
  }

  // The version service offers 9.9.9, whose download is served.
  void OfferRelease(const std::string& served) {
    fake->Set("/version", 200, R"({"latest_version":"9.9.9","windows_url":")" + fake->URL("/brindlow") + R"("})");
    fake->Set("/brindlow", 200, served);
  }
  // Starts the program and signs in: the session, empty when either failed.
  std::string StartSignedIn(pid_t& pid) {
    pid = Start();
    if (pid <= 0 || !WaitServing()) return "";
    return SignIn();
  }

  fs::path base, exe, logFile;
  std::string errFile;
  int port = 0;
  int probe = -1;
  uint16_t probePort = 0;
  std::unique_ptr<brl::testing::FakeHTTPS> fake;
};

TEST_F(SelfUpdateTest, ReplacesItselfAndTheNewProgramServesTheSamePort) {
  const std::string served = *brl::files::ReadFile(exe.string()) + std::string(4096, 'x') + "the new release";
  OfferRelease(served);
  pid_t old = -1;
  std::string cookie = StartSignedIn(old);
  ASSERT_FALSE(cookie.empty());
  // The update request gets no answer: the process ends inside it.
  auto r = Fetch(static_cast<uint16_t>(port), "POST", "/update-app", "Cookie: session=" + cookie + "\r\n");
  EXPECT_FALSE(r && r->status != 0) << (r ? r->headers.Get("HX-Trigger") : "");
  EXPECT_EQ(WaitExit(old), 0);

  EXPECT_TRUE(*brl::files::ReadFile(exe.string()) == served);
  struct stat st;
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(fake->Hits("/brindlow"), 1);

  std::vector<pid_t> relaunched;
  ASSERT_TRUE(
      brl::testing::WaitUntil([&] { return !(relaunched = ProcessesOf(exe)).empty(); }, std::chrono::seconds(20)));
  ASSERT_EQ(relaunched.size(), 1u);
  pid_t fresh = relaunched.front();
  EXPECT_NE(fresh, old);
  ASSERT_TRUE(WaitServing());
  const std::string log = *brl::files::ReadFile(logFile.string());
  const std::string bound = R"("msg":"bound external listener to preferred port","port":)" + std::to_string(port);
  size_t first = log.find(bound);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(bound, first + 1), std::string::npos) << "the new program bound another port:\n" << log;
  EXPECT_EQ(log.find("fallback port"), std::string::npos) << log;

  // The first administration page shows the notice, the next does not.
  cookie = SignIn();
  ASSERT_FALSE(cookie.empty());
  auto page = Fetch(static_cast<uint16_t>(port), "GET", "/whatsnew", "Cookie: session=" + cookie + "\r\n");
  BRL_ASSERT_OK(page);
  EXPECT_NE(page->body.find("Update Successful"), std::string::npos);
  EXPECT_NE(page->body.find("Brindlow has been updated to version " + std::string(brl::config::AppVersion) + "."),
            std::string::npos);
  auto again = Fetch(static_cast<uint16_t>(port), "GET", "/whatsnew", "Cookie: session=" + cookie + "\r\n");
  BRL_ASSERT_OK(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body.find("Update Successful"), std::string::npos);
  EXPECT_FALSE(fs::exists(base / "brindlow" / "brindlow" / "update_marker.txt"));

  ASSERT_EQ(::kill(fresh, SIGTERM), 0);
  EXPECT_EQ(WaitExit(fresh), 0);
}

// A release whose head passes as an executable for this machine but whose
// program headers lie past the end of the file: the kernel refuses to start
// it, and the old program goes on serving its LAN port.
TEST_F(SelfUpdateTest, ANewProgramThatCannotStartLeavesTheOldOneServing) {
  const std::string served = brl::files::ReadFile(exe.string())->substr(0, 64) + std::string(64, '\0');
  OfferRelease(served);
  pid_t old = -1;
  std::string cookie = StartSignedIn(old);
  ASSERT_FALSE(cookie.empty());
  auto r = Fetch(static_cast<uint16_t>(port), "POST", "/update-app", "Cookie: session=" + cookie + "\r\n");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->headers.Get("HX-Trigger").find("failed to restart application"), std::string::npos)
      << r->headers.Get("HX-Trigger");
  EXPECT_EQ(fake->Hits("/brindlow"), 1);

  // Still this program, still on its port.
  auto again = Fetch(static_cast<uint16_t>(port), "GET", "/login");
  BRL_ASSERT_OK(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(::waitpid(old, nullptr, WNOHANG), 0);
  ASSERT_EQ(::kill(old, SIGTERM), 0);
  EXPECT_EQ(WaitExit(old), 0);
}

}  // namespace
