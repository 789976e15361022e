// The dashboard's tablet address over real HTTP on 127.0.0.1: read each time
// the page is drawn, never a loopback one, and the address the screens must
// use after a port conflict.
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "events/fixture.h"
#include "events/routes.h"
#include "server/web_fixture.h"
#include "support/status_matchers.h"

namespace brl::testing {
namespace {

class DashboardAddressTest : public WebTest {
 protected:
  // The group as start-up mounts it, but with the address this test sets and
  // the ports of a start that found its configured port taken.
  server::RouteMounts Mounts() override {
    server::RouteMounts m;
    m.signedIn = [this](http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
      server::Deps mine = d;
      mine.PortConflict = conflict;
      mine.ConfiguredPort = 8080;
      mine.ActivePort = conflict ? 8081 : 8080;
      g.Mount("/events", events::EventRoutes(t, mine, [this] {
                std::lock_guard lock(mu);
                return lan;
              }));
    };
    return m;
  }
  void SetUp() override {
    WebTest::SetUp();
    admin = CookieHeader(SignIn("admin", "admin-pw"));
    SeedFixture(database, paths.OneClickUpload);
  }
  void Address(std::string a) {
    std::lock_guard lock(mu);
    lan = std::move(a);
  }
  std::string Dashboard() {
    auto r = Req("GET", "/events", admin);
    BRL_EXPECT_OK(r);
    if (!r) return "";
    EXPECT_EQ(r->status, 200);
    return r->body;
  }
  // The element of that id, up to its first closing "</div>".
  static std::string Block(const std::string& page, const std::string& id) {
    const auto at = page.find("id=\"" + id + "\"");
    if (at == std::string::npos) return "<none>";
    return page.substr(at, page.find("</div>", at) - at);
  }

  bool conflict = false;
  std::mutex mu;  // guards lan
  std::string lan;
  std::string admin;
};

class PortConflictDashboardTest : public DashboardAddressTest {
 protected:
  PortConflictDashboardTest() { conflict = true; }
};

TEST_F(DashboardAddressTest, TheAddressIsReadWhenThePageIsDrawnAndNeverALoopbackOne) {
  struct Case {
    std::string lan;
    bool none;
  } cases[] = {{"127.0.0.1", true}, {"", true}, {"192.0.2.40", false}, {"127.0.1.1", true}, {"198.51.100.7", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lan);
    Address(c.lan);
    const std::string page = Dashboard();
    const std::string block = Block(page, "tablet-address");
    if (c.none) {
      EXPECT_NE(block.find("This computer has no network address yet, so the tablets cannot connect."),
                std::string::npos)
          << block;
      EXPECT_NE(block.find("Join the tablets' network"), std::string::npos) << block;
      EXPECT_EQ(page.find("/gallery</span>"), std::string::npos);
      EXPECT_EQ(page.find("127.0."), std::string::npos);
    } else {
      EXPECT_NE(block.find("To connect your viewing screens type <span class=\"font-bold\">" + c.lan + ":8080/gallery"),
                std::string::npos)
          << block;
      EXPECT_EQ(page.find("no network address"), std::string::npos);
    }
    EXPECT_EQ(page.find("port-conflict-notice"), std::string::npos);
  }
}

TEST_F(PortConflictDashboardTest, TheNoticeGivesTheAddressTheScreensMustUse) {
  Address("192.0.2.40");
  std::string page = Dashboard();
  std::string notice = Block(page, "port-conflict-notice");
  EXPECT_NE(notice.find("Brindlow automatically switched to port <span class=\"font-bold font-mono\">8081</span>."),
            std::string::npos)
      << notice;
  EXPECT_NE(notice.find("Screens set to port 8080 will not connect: type <span class=\"font-bold font-mono\">"
                        "192.0.2.40:8081/gallery</span> on each screen instead."),
            std::string::npos)
      << notice;
  EXPECT_EQ(page.find("connect normally"), std::string::npos);
  EXPECT_NE(Block(page, "tablet-address").find("192.0.2.40:8081/gallery"), std::string::npos);

  // Without a network address the notice names the port, never a loopback address.
  Address("127.0.0.1");
  page = Dashboard();
  notice = Block(page, "port-conflict-notice");
  EXPECT_NE(notice.find("Screens set to port 8080 will not connect: once this computer has joined the tablets' "
                        "network, they must use port 8081."),
            std::string::npos)
      << notice;
  EXPECT_EQ(page.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(page.find("connect normally"), std::string::npos);
}

}  // namespace
}  // namespace brl::testing
