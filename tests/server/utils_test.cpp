/*
 * Exercises small server helpers without starting the web server: path shortening, the merged
 * HX-Trigger value, a TCP reachability probe, the choice of a local address and the update status.
 * The path and header tests compare whole strings, so key order and escaping count as much as
 * content. The probe test needs a real loopback listener and a second thread that plays the far
 * end. The update status calls work on state shared by the process, so each step reads what the
 * one before it left and their order matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "server/hx_trigger.h"
#include "server/lan_address.h"
#include "server/reachability.h"
#include "server/small_path.h"
#include "services/update_status.h"
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

using namespace brl;
using namespace brl::server;

// Both kinds of slash separate parts, empty and "." parts drop out, and ".." removes the part
// before it. "C:/Photos//Event/./x/../Cards\" thus becomes C:, Photos, Event, Cards, of which the
// last two are kept behind "...".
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

TEST(Probe, OpensAndClosesWithoutSending) {
  const auto listener = brl::testing::ListenOnLoopback(4);
  const int fd = listener.fd;
  ASSERT_GE(fd, 0);
  const int port = listener.port;
  std::string received = "unset";
  // The far end needs its own thread because accept and recv block. recv returns 0 only once the
  // probe has closed its side without sending, which is what separates "" from "bytes".
  std::thread peer([&] {
    int c = ::accept(fd, nullptr, nullptr);
    char buf[16];
    ssize_t n = ::recv(c, buf, sizeof buf, 0);  // the probe closes at once: 0 bytes
    received = n == 0 ? "" : "bytes";
    ::close(c);
  });
  EXPECT_TRUE(CheckInternetConnectionTo("127.0.0.1:" + std::to_string(port), std::chrono::seconds(2)));
  // Joining first makes the thread's write to received visible here; reading it earlier would be a
  // data race.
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
  // inet_pton accepts only the full dotted form of an IPv4 address, so an empty string or a host
  // name fails here.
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
  // Consuming hands over the notice and clears it in one step, so the second call below gets empty
  // fields and Present false.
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
