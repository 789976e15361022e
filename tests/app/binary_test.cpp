// The real program: started with a temporary LOCALAPPDATA and a port saved in its settings,
// it serves, then shuts down cleanly on SIGTERM with the WAL checkpointed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "config/paths.h"
#include "db/lifecycle.h"
#include "http/client.h"
#include "repo/settings_repo.h"
#include "support/free_port.h"

namespace {

namespace fs = std::filesystem;
using brl::http::testing::Fetch;

using brl::testing::FreePort;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class BinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("brl-bin-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    port = FreePort();
    // The port as the settings page saves it; the program reads it at start.
    brl::config::Paths p = brl::config::ComputePaths(base.string());
    for (const auto& dir : {p.BaseDir, p.Logs, p.Backups}) fs::create_directories(dir);
    brl::db::InitOptions opt;
    opt.migrate.adminPassword = "admin-pw";
    auto d = brl::db::Init(p, opt);
    ASSERT_TRUE(d) << d.error().message();
    brl::repo::SettingsRepo settings(*d);
    auto s = settings.Get();
    ASSERT_TRUE(s);
    s->ServerPort = port;
    ASSERT_TRUE(settings.Update(*s));
    (*d)->Close();
  }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  void Start(int sig = 0) {
    (void)sig;
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string local = "LOCALAPPDATA=" + base.string();
      std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
      const char* envp[] = {local.c_str(), "BRINDLOW_HEADLESS=1", "BRINDLOW_ADMIN_PASSWORD=admin-pw",
                            path.c_str(), nullptr};
      const char* argv[] = {BRINDLOW_BIN, nullptr};
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::execve(BRINDLOW_BIN, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
      ::_exit(127);
    }
  }
  bool WaitServing() {
    for (int i = 0; i < 200; ++i) {
      if (auto r = Fetch(static_cast<uint16_t>(port), "GET", "/login")) return r->status == 200;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int WaitExit() {
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  fs::path base;
  int port = 0;
  pid_t pid = -1;
};

TEST_F(BinaryTest, ServesAndShutsDownCleanlyOnSigterm) {
  Start();
  ASSERT_TRUE(WaitServing());
  fs::path dir = base / "brindlow" / "brindlow";
  EXPECT_TRUE(fs::exists(dir / "app.db"));
  auto gate = Fetch(static_cast<uint16_t>(port), "GET", "/system-status");
  ASSERT_TRUE(gate);
  EXPECT_EQ(gate->status, 302);
  auto login = Fetch(static_cast<uint16_t>(port), "POST", "/login",
                     "Content-Type: application/x-www-form-urlencoded\r\n", "username=admin&password=admin-pw");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 302);
  auto css = Fetch(static_cast<uint16_t>(port), "GET", "/static/css/output.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->headers.Get("Content-Type"), "text/css");

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_FALSE(Fetch(static_cast<uint16_t>(port), "GET", "/login"));

  std::string log = ReadFile(dir / "logs" / "brindlow.log");
  size_t down = log.find(R"("msg":"application shutting down; flushing database WAL")");
  size_t ckpt = log.find("checkpoint", down == std::string::npos ? 0 : down);
  EXPECT_NE(down, std::string::npos) << log;
  EXPECT_NE(ckpt, std::string::npos) << log;
  EXPECT_EQ(log.find("failed to checkpoint WAL on shutdown"), std::string::npos);
  EXPECT_NE(log.find(R"("msg":"bound external listener to preferred port","port":)" + std::to_string(port)),
            std::string::npos);
  EXPECT_NE(log.find(R"("msg":"latest version","latestVersion":"Unknown")"), std::string::npos);
  fs::path wal = dir / "app.db-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
}

TEST_F(BinaryTest, SigintAlsoShutsDown) {
  Start();
  ASSERT_TRUE(WaitServing());
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(WaitExit(), 0);
}

}  // namespace
