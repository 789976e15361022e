// The LAN listener's port fallback, on real sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <random>

#include "app/listener.h"
#include "http/client.h"
#include "logging/log.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"

namespace brl::app {
namespace {

// Holds a port busy the way another program would: listening on all IPv4 interfaces.
int Occupy(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // No address-reuse option is set, so a port that another socket is listening on makes bind fail.
  // The descriptor is closed on failure, so a caller owns one only when the result is not -1.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Each test gets its own log capture and its own set of busy ports, so log lines can be counted
// exactly and ports are released even when an assertion ends the test early.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<brl::testing::LogCapture>();
    // Debug level lets the info lines about a successful bind reach the capture as well as the
    // warnings.
    logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{sink}, true,
                                                         logging::Level::Debug));
  }
  void TearDown() override {
    for (int fd : held) ::close(fd);
    logging::SetLogger(nullptr);
  }
  // A run of n consecutive ports, all held busy; returns the first.
  int HoldRun(int n) {
    std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 50; ++attempt) {
      // The base lies in 20000 to 49999, so even a run of 21 ends at 50019 at most and stays
      // within the 16-bit port range.
      int base = 20000 + static_cast<int>(rng() % 30000);
      std::vector<int> fds;
      for (int i = 0; i < n; ++i) {
        int fd = Occupy(base + i);
        // One busy port spoils the run: the sockets opened so far are closed below and another
        // random base is tried.
        if (fd < 0) break;
        fds.push_back(fd);
      }
      if (static_cast<int>(fds.size()) == n) {
        // Sockets are appended in port order, so held.back() is the highest port of the run. The
        // tests rely on this to free just that one.
        held.insert(held.end(), fds.begin(), fds.end());
        return base;
      }
      for (int fd : fds) ::close(fd);
    }
    // The failure is non-fatal because ASSERT macros need a void function; the caller goes on with
    // port 0.
    ADD_FAILURE() << "no free run of ports";
    return 0;
  }
  // The closing quote is part of the search, so a line matches only when its whole message equals
  // msg, not when it merely starts with it.
  std::vector<std::string> Matching(std::string_view msg) {
    std::vector<std::string> out;
    for (auto& l : sink->Lines())
      if (l.find("\"msg\":\"" + std::string(msg) + "\"") != std::string::npos) out.push_back(l);
    return out;
  }
  http::Handler h = [](http::ResponseWriter& w, http::Request&) { w.WriteHeader(204); };
  std::shared_ptr<brl::testing::LogCapture> sink;
  std::vector<int> held;
};

TEST_F(ListenerTest, PreferredPortFree) {
  int base = HoldRun(1);
  ::close(held.back());
  // Dropped from held as well, or TearDown would close the same descriptor number a second time,
  // by then possibly belonging to another socket.
  held.pop_back();
  auto l = startExternalListener(base, h);
  ASSERT_TRUE(l.listener);
  EXPECT_EQ(l.activePort, base);
  EXPECT_FALSE(l.portConflict);
  EXPECT_FALSE(l.err);
  auto lines = Matching("bound external listener to preferred port");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"port\":" + std::to_string(base)), std::string::npos);
}

TEST_F(ListenerTest, PreferredBusyFallsBackToTheNextPort) {
  int base = HoldRun(2);
  ::close(held.back());  // base+1 free again
  held.pop_back();
  auto l = startExternalListener(base, h);
  ASSERT_TRUE(l.listener);
  EXPECT_EQ(l.activePort, base + 1);
  EXPECT_EQ(l.listener->Port(), base + 1);
  EXPECT_TRUE(l.portConflict);
  // The fallback port serves the handler.
  l.listener->Start();
  auto r = http::testing::Fetch(static_cast<uint16_t>(base + 1), "GET", "/login");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 204);
  l.listener->Shutdown(std::chrono::milliseconds(500));
  auto warn = Matching("preferred port is in use, searching for fallback port");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_NE(warn[0].find("\"level\":\"WARN\""), std::string::npos);
  EXPECT_NE(warn[0].find("\"preferredPort\":" + std::to_string(base)), std::string::npos);
  EXPECT_NE(warn[0].find("\"err\":\"listen tcp 0.0.0.0:" + std::to_string(base)), std::string::npos) << warn[0];
  auto info = Matching("bound external listener to fallback port");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].find("\"configuredPort\":" + std::to_string(base) + ",\"activePort\":" + std::to_string(base + 1)),
            std::string::npos)
      << info[0];
}

TEST_F(ListenerTest, AllTwentyOneBusyGivesASystemChosenPort) {
  // The run covers the preferred port and the 20 after it, base to base + 20, so every fallback
  // candidate is taken.
  int base = HoldRun(21);
  auto l = startExternalListener(base, h);
  ASSERT_TRUE(l.listener);
  EXPECT_TRUE(l.portConflict);
  EXPECT_FALSE(l.err);
  EXPECT_TRUE(l.activePort < base || l.activePort > base + 20) << l.activePort;
  EXPECT_EQ(l.activePort, l.listener->Port());
  l.listener->Start();
  auto r = http::testing::Fetch(static_cast<uint16_t>(l.activePort), "GET", "/");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 204);
  l.listener->Shutdown(std::chrono::milliseconds(500));
  // One warning covers the whole search, however many ports were tried.
  EXPECT_EQ(Matching("preferred port is in use, searching for fallback port").size(), 1u);
  EXPECT_TRUE(Matching("bound external listener to fallback port").empty());
  auto eph = Matching("bound external listener to ephemeral port");
  ASSERT_EQ(eph.size(), 1u);
  EXPECT_NE(
      eph[0].find("\"configuredPort\":" + std::to_string(base) + ",\"activePort\":" + std::to_string(l.activePort)),
      std::string::npos);
}

TEST_F(ListenerTest, FallbackAboveTheHighestPortFailsLikeBusyPorts) {
  // No port follows 65535, so the search has no valid candidate and must still end at a
  // system-chosen port.
  int fd = Occupy(65535);
  if (fd < 0) GTEST_SKIP() << "port 65535 is in use here";
  held.push_back(fd);
  auto l = startExternalListener(65535, h);
  ASSERT_TRUE(l.listener);
  EXPECT_TRUE(l.portConflict);
  EXPECT_EQ(Matching("bound external listener to ephemeral port").size(), 1u);
}

TEST_F(ListenerTest, NothingBindableIsAnErrorWithThePreferredPort) {
  // An address no interface here holds: every attempt fails.
  auto l = startExternalListener(18555, h, "192.0.2.1");
  EXPECT_FALSE(l.listener);
  ASSERT_TRUE(l.err);
  EXPECT_TRUE(l.err->message().starts_with("failed to bind to any port: ")) << l.err->message();
  EXPECT_NE(l.err->message().find("18555"), std::string::npos) << l.err->message();
  ASSERT_NE(l.err->cause(), nullptr);
  // Without a listener the result still carries the preferred port, and the conflict flag stays
  // false because no other port was bound.
  EXPECT_EQ(l.activePort, 18555);
  EXPECT_FALSE(l.portConflict);
}

TEST_F(ListenerTest, ZeroOrNegativePrefers8080) {
  // The unbindable address makes the outcome independent of whether 8080 is free on this machine;
  // the error text shows which port was tried.
  for (int p : {0, -3}) {
    auto l = startExternalListener(p, h, "192.0.2.1");
    EXPECT_EQ(l.activePort, 8080);
    ASSERT_TRUE(l.err);
    EXPECT_NE(l.err->message().find(":8080"), std::string::npos) << l.err->message();
  }
}

}  // namespace
}  // namespace brl::app
