// The real program: started with a temporary LOCALAPPDATA and a port saved in its settings,
// it serves, then shuts down cleanly on SIGTERM with the WAL checkpointed. A second copy
// on the same folder, or a database held locked by another process, ends it at start
// without touching the store.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "config/paths.h"
#include "db/lifecycle.h"
#include "http/client.h"
#include "repo/settings_repo.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/program_folder.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using brl::http::testing::Fetch;
using brl::testing::ReadWhole;

using brl::testing::FreePort;

class BinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = baseTmp.path();
    port = FreePort();
    // The port as the settings page saves it; the program reads it at start.
    brl::testing::SaveLanPort(base, port, "admin-pw");
  }
  void TearDown() override {
    // A child still running is stopped as staff would stop it, so that its
    // exit (and a sanitizer's leak check) runs; killed only if it hangs.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      if (WaitExitOf(pid, std::chrono::seconds(30)) < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  // Starts the program on the test's folder; its standard output goes to out,
  // its standard error to a file of its own that is read when it exits.
  pid_t Spawn(const std::string& out = "/dev/null") {
    const std::string err = (base / ("child-" + std::to_string(errs().size()) + ".err")).string();
    pid_t child = brl::testing::SpawnProgram(BRINDLOW_BIN, brl::testing::ProgramEnv(base), err, out);
    if (child > 0) errs()[child] = err;
    return child;
  }
  // The standard error file of each child started.
  static std::map<pid_t, std::string>& errs() {
    static std::map<pid_t, std::string> m;
    return m;
  }
  void Start() {
    pid = Spawn();
    ASSERT_GE(pid, 0);
  }
  // Serving, and it is this child that answers: its own log names the port it
  // bound (on a busy machine another process can answer on a port picked a
  // moment ago, and a signal sent then would meet a child not yet running).
  bool WaitServing() {
    const std::string bound = R"("msg":"bound external listener to preferred port","port":)" + std::to_string(port);
    return brl::testing::WaitUntil(
        [&] {
          const std::string log = ReadWhole(Dir() / "logs" / "brindlow.log");
          size_t at = log.find(bound);
          if (at == std::string::npos || std::isdigit(static_cast<unsigned char>(log[at + bound.size()]))) return false;
          auto r = Fetch(static_cast<uint16_t>(port), "GET", "/login");
          return r && r->status == 200;
        },
        std::chrono::seconds(30));
  }
  // The exit status of child (128 + signal when killed), -1 when it is still
  // running after the limit. A sanitizer's report in its standard error or
  // exit code fails the test.
  static int WaitExitOf(pid_t& child, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    int status = 0;
    if (!brl::testing::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, limit)) return -1;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto err = errs().find(child);
    if (err != errs().end()) brl::testing::ExpectNoSanitizerReport(err->second, code);
    child = -1;
    return code;
  }
  int WaitExit() { return WaitExitOf(pid); }
  fs::path Dir() const { return base / "brindlow" / "brindlow"; }
  // The bytes of the database, its write-ahead log and every backup.
  std::map<std::string, std::string> StoreFiles() const {
    std::map<std::string, std::string> out;
    for (const char* f : {"app.db", "app.db-wal"})
      if (fs::exists(Dir() / f)) out[f] = ReadWhole(Dir() / f);
    for (const auto& e : fs::directory_iterator(Dir() / "backups"))
      out["backups/" + e.path().filename().string()] = ReadWhole(e.path());
    return out;
  }
  std::vector<std::string> CorruptFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(Dir()))
      if (e.path().filename().string().find(".corrupt") != std::string::npos) out.push_back(e.path().string());
    return out;
  }
  brl::testing::TempDir baseTmp{"bin"};
  fs::path base;
  int port = 0;
  pid_t pid = -1;
};

TEST_F(BinaryTest, ServesAndShutsDownCleanlyOnSigterm) {
  Start();
  ASSERT_TRUE(WaitServing());
  fs::path dir = Dir();
  EXPECT_TRUE(fs::exists(dir / "app.db"));
  auto gate = Fetch(static_cast<uint16_t>(port), "GET", "/system-status");
  BRL_ASSERT_OK(gate);
  EXPECT_EQ(gate->status, 302);
  auto login = Fetch(static_cast<uint16_t>(port), "POST", "/login",
                     "Content-Type: application/x-www-form-urlencoded\r\n", "username=admin&password=admin-pw");
  BRL_ASSERT_OK(login);
  EXPECT_EQ(login->status, 302);
  auto css = Fetch(static_cast<uint16_t>(port), "GET", "/static/css/output.css");
  BRL_ASSERT_OK(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->headers.Get("Content-Type"), "text/css");

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_FALSE(Fetch(static_cast<uint16_t>(port), "GET", "/login"));

  std::string log = ReadWhole(dir / "logs" / "brindlow.log");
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

TEST_F(BinaryTest, SecondProgramOnTheSameFolderExitsTouchingNothing) {
  Start();
  ASSERT_TRUE(WaitServing());
  auto before = StoreFiles();
  ASSERT_TRUE(before.count("app.db"));
  ASSERT_GE(before.size(), 2u);  // a backup was written at start

  std::string out = (base / "second.out").string();
  pid_t second = Spawn(out);
  ASSERT_GE(second, 0);
  EXPECT_EQ(WaitExitOf(second), 1);
  EXPECT_NE(ReadWhole(out).find("another Brindlow is already running with this application folder"), std::string::npos)
      << ReadWhole(out);

  auto r = Fetch(static_cast<uint16_t>(port), "GET", "/login");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  auto after = StoreFiles();
  EXPECT_EQ(before.size(), after.size());
  for (const auto& [name, bytes] : before) EXPECT_TRUE(after[name] == bytes) << name << " changed";
  EXPECT_TRUE(CorruptFiles().empty());
  EXPECT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0);
}

// An update starts the new program just before the old one exits: the new
// one waits for the folder (and so the port) instead of giving up on it.
TEST_F(BinaryTest, ProgramRelaunchedByAnUpdateWaitsForTheOldOne) {
  Start();
  ASSERT_TRUE(WaitServing());
  { std::ofstream(Dir() / "update_marker.txt") << "0.0.1"; }
  pid_t relaunched = Spawn((base / "relaunched.out").string());
  ASSERT_GE(relaunched, 0);
  EXPECT_EQ(WaitExitOf(relaunched, std::chrono::milliseconds(1500)), -1) << ReadWhole(base / "relaunched.out");
  EXPECT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0);
  pid = relaunched;  // stopped by the teardown if anything below fails

  const std::string bound = R"("msg":"bound external listener to preferred port","port":)" + std::to_string(port);
  ASSERT_TRUE(brl::testing::WaitUntil(
      [&] {
        const std::string log = ReadWhole(Dir() / "logs" / "brindlow.log");
        const size_t first = log.find(bound);
        return first != std::string::npos && log.find(bound, first + 1) != std::string::npos;
      },
      std::chrono::seconds(30)))
      << ReadWhole(Dir() / "logs" / "brindlow.log");
  ASSERT_TRUE(WaitServing());
  EXPECT_FALSE(fs::exists(Dir() / "update_marker.txt"));  // taken by the new program
  EXPECT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0);
}

// Another process (the sqlite3 shell) holds app.db in exclusive locking mode:
// the quick check cannot run, which is fatal and never taken for damage.
TEST_F(BinaryTest, DatabaseLockedByAnotherProcessIsFatalWithoutRecovery) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::string db = (Dir() / "app.db").string();
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execlp("sqlite3", "sqlite3", db.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  const std::string script = "PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\nSELECT 'held';\n";
  ASSERT_EQ(::write(in[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
  std::string said;
  char buf[256];
  while (said.find("held") == std::string::npos) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << "sqlite3 shell did not take the lock: " << said;
    said.append(buf, static_cast<size_t>(n));
  }
  auto before = StoreFiles();

  std::string log = (base / "locked.out").string();
  pid = Spawn(log);
  ASSERT_GE(pid, 0);
  // The busy timeout (10 s) runs out first.
  EXPECT_EQ(WaitExitOf(pid, std::chrono::seconds(40)), 1);
  std::string text = ReadWhole(log);
  EXPECT_NE(text.find("database is locked by another process"), std::string::npos) << text;
  EXPECT_EQ(text.find("attempting recovery"), std::string::npos) << text;
  EXPECT_TRUE(CorruptFiles().empty());
  auto after = StoreFiles();
  EXPECT_EQ(before.size(), after.size());
  for (const auto& [name, bytes] : before) EXPECT_TRUE(after[name] == bytes) << name << " changed";

  ::close(in[1]);  // the shell ends and lets go
  ::close(out[0]);
  EXPECT_EQ(WaitExitOf(holder), 0);
}

// A first start as ./scripts/run makes it on a computer without a display:
// headless, no password given, a fresh application folder. Once it serves,
// standard output says in plain lines where to open it, where the tablets
// go and where the first administrator's password is, but never the password.
TEST(FirstRun, SaysInPlainLinesWhereToOpenItAndWhereThePasswordIs) {
  brl::testing::TempDir tmp{"firstrun"};
  const fs::path home = tmp.path();
  const std::string out = (home / "stdout.txt").string();
  // The folder as the first start leaves it (no password given: a random one
  // is written to its file), on a free port rather than the default 8080,
  // which other tests hold on purpose.
  const int saved = FreePort();
  brl::testing::SaveLanPort(home, saved, "");
  const std::string err = (home / "stderr.txt").string();
  std::vector<std::string> env = {"LOCALAPPDATA=" + home.string(), "HOME=" + home.string(),
                                  std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                  "BRINDLOW_HEADLESS=1"};
  pid_t child = brl::testing::SpawnProgram(BRINDLOW_BIN, env, err, out, home.string());
  ASSERT_GE(child, 0);
  // A child left by a failed assertion: stopped, killed if it hangs, and its
  // standard error checked (a report is often why it failed).
  struct Reap {
    pid_t& pid;
    const std::string& err;
    ~Reap() {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        bool gone =
            brl::testing::WaitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(30));
        if (!gone) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
        brl::testing::ExpectNoSanitizerReport(err);
      }
    }
  } reap{child, err};

  const std::regex here(R"(^Open on this computer: http://127\.0\.0\.1:(\d+)/$)");
  const std::regex tablets(
      R"(^Tablets(: this computer has no network address yet.*| open: http://\d+\.\d+\.\d+\.\d+:\d+/gallery)$)");
  const std::regex password(R"(^First administrator: sign in as "admin" with the password in (/.+)$)");
  std::vector<std::string> lines;
  std::smatch m;
  int port = 0;
  std::string passwordFile;
  bool sawTablets = false;
  ASSERT_TRUE(brl::testing::WaitUntil(
      [&] {
        lines.clear();
        std::istringstream in(ReadWhole(out));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        for (const auto& l : lines) {
          if (std::regex_match(l, m, here)) port = std::stoi(m[1]);
          if (std::regex_match(l, tablets)) sawTablets = true;
          if (std::regex_match(l, m, password)) passwordFile = m[1];
        }
        return port > 0 && sawTablets && !passwordFile.empty();
      },
      std::chrono::seconds(60)))
      << ReadWhole(out);

  // The plain lines come after the start-up's log lines, none of them JSON.
  const std::string text = ReadWhole(out);
  const size_t bound = text.find(R"("msg":"bound external listener)");
  ASSERT_NE(bound, std::string::npos) << text;
  EXPECT_LT(bound, text.find("Brindlow is running.")) << text;
  // The address it gives is this program's.
  EXPECT_EQ(port, saved);
  auto login = Fetch(static_cast<uint16_t>(port), "GET", "/login");
  BRL_ASSERT_OK(login);
  EXPECT_EQ(login->status, 200);
  // The sign-in page's hint names the same file.
  EXPECT_NE(login->body.find("&quot;" + fs::path(passwordFile).filename().string() + "&quot;"), std::string::npos);
  // A new installation's tablets see an empty gallery, not a missing folder.
  EXPECT_TRUE(fs::is_directory(brl::config::ComputePaths(home.string()).OneClickUpload));
  auto gallery = Fetch(static_cast<uint16_t>(port), "GET", "/gallery");
  ASSERT_TRUE(gallery);
  EXPECT_EQ(gallery->status, 200) << gallery->body;
  // The file holds the password; the output names the file only.
  const std::string secret = ReadWhole(passwordFile);
  ASSERT_GE(secret.size(), 12u) << passwordFile;
  EXPECT_EQ(text.find(secret.substr(0, secret.find('\n'))), std::string::npos);
  auto signIn =
      Fetch(static_cast<uint16_t>(port), "POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n",
            "username=admin&password=" + secret.substr(0, secret.find('\n')));
  BRL_ASSERT_OK(signIn);
  EXPECT_EQ(signIn->status, 302);
  EXPECT_NE(signIn->headers.Get("Location").rfind("/login", 0), 0u) << signIn->headers.Get("Location");

  ASSERT_EQ(::kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(
      brl::testing::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(30)));
  child = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  brl::testing::ExpectNoSanitizerReport(err, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace
