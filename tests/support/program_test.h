#pragma once
// A test that starts the real program (BRINDLOW_BIN) on a folder of its own:
// the LAN port saved, an active event over a card folder and an orders
// folder, and each start's standard error checked for a sanitizer's report
// when that start ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/uri_escape.h"
#include "config/paths.h"
#include "db/lifecycle.h"
#include "http/client.h"
#include "repo/event_repo.h"
#include "support/active_event.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/program_folder.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace brl::testing {

class ProgramTest : public ::testing::Test {
 protected:
  // tag names the temporary folder; orderFolders is the event's setting.
  explicit ProgramTest(std::string_view tag, bool orderFolders = true) : baseTmp_(tag), orderFolders_(orderFolders) {}

  void SetUp() override {
    base = baseTmp_.path();
    port = FreePort();
    SaveLanPort(base, port, "admin-pw");
    if (HasFatalFailure()) return;
    paths = config::ComputePaths(base.string());
    card = base / "card";
    orders = base / "orders";
    std::filesystem::create_directories(card);
    std::filesystem::create_directories(orders);
    auto d = db::Init(paths, {});
    BRL_ASSERT_OK(d);
    auto ev = ActiveEvent("Riverside", card.string(), orders.string());
    ev.OrderFolders = orderFolders_;
    BRL_ASSERT_OK(repo::EventRepo(*d).Create(ev));
    auto active = repo::EventRepo(*d).GetActive();
    ASSERT_TRUE(active && *active);
    eventID = (*active)->ID;
    (*d)->Close();
  }
  // A start the test left running is killed; the test has failed already.
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Starts the program with env added to what every start gets.
  void Start(std::vector<std::string> env = {}) {
    err = (base / ("child-" + std::to_string(starts) + ".err")).string();
    auto all = ProgramEnv(base);
    for (auto& e : env) all.push_back(std::move(e));
    pid = SpawnProgram(BRINDLOW_BIN, std::move(all), err);
    ASSERT_GT(pid, 0);
    ++starts;
  }
  // The start has ended (by its own hand or by a signal); true once reaped.
  // A sanitizer's report in its standard error fails the test.
  bool Ended(std::chrono::seconds within) {
    int status = 0;
    bool done = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, within);
    if (done) {
      pid = -1;
      ExpectNoSanitizerReport(err, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      exitStatus = status;
    }
    return done;
  }
  // Sends sig and waits for the end; killed when it hangs. SIGTERM is how
  // staff stop it: it must end with 0.
  void Stop(int sig = SIGTERM) {
    ASSERT_EQ(::kill(pid, sig), 0);
    if (!Ended(std::chrono::seconds(60))) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
      FAIL() << "the program did not stop on signal " << sig;
    }
    if (sig == SIGTERM) {
      EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << "status " << exitStatus;
    }
  }
  std::filesystem::path Log() const { return std::filesystem::path(paths.Logs) / "brindlow.log"; }
  // This start serves: its own log line names the port (one line per start).
  // A start that ends first fails the test at once, with how it ended and its
  // standard error (a sanitizer's report, say).
  bool WaitServing() {
    int status = 0;
    bool ended = false;
    const bool serving = brl::testing::WaitServing(Log(), port, starts, std::chrono::seconds(60), [&] {
      return ended = pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid;
    });
    if (ended) {
      pid = -1;
      exitStatus = status;
      ADD_FAILURE() << "the program ended before it served, " << EndedHow(status) << "\n"
                    << ReadWhole(err) << "\n"
                    << ReadWhole(Log());
    }
    return serving;
  }
  std::string SignIn() { return SignInAdmin(port); }
  // Starts the program and signs the administrator in: the session, "" (and
  // a failure) when it did not serve.
  std::string StartSignedIn(std::vector<std::string> env = {}) {
    Start(std::move(env));
    if (HasFatalFailure()) return "";
    if (!WaitServing()) {
      // One that ended has been reported with its standard error.
      if (pid > 0) ADD_FAILURE() << "the program did not serve\n" << ReadWhole(err) << "\n" << ReadWhole(Log());
      return "";
    }
    return SignIn();
  }

  // Starts the folder monitor on the card, as the events page does.
  void StartMonitor(const std::string& session) {
    auto r =
        http::testing::Fetch(static_cast<uint16_t>(port), "POST", "/events/monitor",
                             "Cookie: session=" + session + "\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                             "monitor_path=" + uri::QueryValueEscape(card.string()));
    BRL_ASSERT_OK(r);
    ASSERT_EQ(r->status, 200);
    ASSERT_EQ(r->body.find("Failed to start monitoring"), std::string::npos) << r->body;
  }
  // StartSignedIn, then the folder monitor started: the session, "" after a failure.
  std::string StartMonitoring() {
    std::string session = StartSignedIn();
    if (session.empty() || HasFatalFailure()) return "";
    StartMonitor(session);
    return HasFatalFailure() ? "" : session;
  }

  std::filesystem::path base, card, orders;
  config::Paths paths;
  int64_t eventID = 0;
  int port = 0;
  int starts = 0;
  pid_t pid = -1;
  std::string err;     // the standard error of the latest start
  int exitStatus = 0;  // waitpid's status of the latest start that ended

 private:
  TempDir baseTmp_;
  bool orderFolders_;
};

}  // namespace brl::testing
