// Requests made by other sites' pages: writes refused, the process page's
// lock only on a navigation from here, and no page framed elsewhere.
#include "logging/fold.h"
#include "server/middleware.h"

#include "server/web_fixture.h"
#include "support/status_matchers.h"

namespace brl::testing {
namespace {

struct SiteCase {
  const char* method;
  const char* host;
  const char* origin;  // nullptr: no Origin
  const char* site;    // nullptr: no Sec-Fetch-Site
  bool cross_site_write;
  bool same_site_navigation;
};

http::Request RequestOf(const SiteCase& c) {
  http::Request r;
  r.method = c.method;
  r.host = c.host;
  r.header.Set("Host", c.host);
  if (c.origin) r.header.Set("Origin", c.origin);
  if (c.site) r.header.Set("Sec-Fetch-Site", c.site);
  return r;
}

TEST(CrossSite, HeaderCombinations) {
  const SiteCase cases[] = {
      // Writes without the headers (older browsers, tools) and from the program's own pages pass.
      {"POST", "192.168.1.5:8080", nullptr, nullptr, false, false},
      {"POST", "192.168.1.5:8080", "http://192.168.1.5:8080", nullptr, false, false},
      {"POST", "192.168.1.5:8080", "http://192.168.1.5:8080", "same-origin", false, false},
      {"POST", "127.0.0.1:41234", "http://127.0.0.1:41234", "same-origin", false, false},  // the desktop window
      {"POST", "Brindlow.Local:8080", "http://brindlow.local:8080", nullptr, false, false},
      {"POST", "pos.example", "http://pos.example", nullptr, false, false},
      {"POST", "pos.example:80", "http://pos.example", nullptr, false, false},
      {"POST", "Pos.Example", "HTTP://pos.example", nullptr, false, false},
      {"POST", "[::1]:8080", "http://[::1]:8080", nullptr, false, false},
      {"POST", "192.168.1.5:8080", nullptr, "same-origin", false, false},
      {"POST", "192.168.1.5:8080", nullptr, "none", false, false},
      // Another host, port or scheme's port in Origin, or no host at all.
      {"POST", "192.168.1.5:8080", "http://evil.example", nullptr, true, false},
      {"POST", "192.168.1.5:8080", "http://192.168.1.5:8081", nullptr, true, false},
      {"POST", "192.168.1.5:8080", "http://192.168.1.5", nullptr, true, false},
      {"POST", "pos.example", "https://pos.example", nullptr, true, false},
      {"POST", "pos.example", "http://pos.example:8080", nullptr, true, false},
      {"POST", "pos.example:443", "https://pos.example", nullptr, true, false},
      {"POST", "192.168.1.5:8080", "file://", nullptr, true, false},
      {"POST", "192.168.1.5:8080", "null", nullptr, true, false},
      {"POST", "192.168.1.5:8080", "", nullptr, true, false},
      {"POST", "192.168.1.5:8080", "http://192.168.1.5:8080@evil.example", nullptr, true, false},
      {"POST", "192.168.1.5:8080", "http://192.168.1.5:8080/", nullptr, true, false},
      {"POST", "192.168.1.5:8080", "http://[::1]:8080", nullptr, true, false},
      // "cross-site" is refused even with a matching Origin; "same-site" is left to Origin.
      {"POST", "192.168.1.5:8080", nullptr, "cross-site", true, false},
      {"POST", "192.168.1.5:8080", "http://192.168.1.5:8080", "cross-site", true, false},
      {"POST", "192.168.1.5:8080", "http://192.168.1.5:8080", "Cross-Site", true, false},
      {"POST", "192.168.1.5:8080", "http://192.168.1.5:8080", "same-site", false, false},
      {"PUT", "192.168.1.5:8080", "http://evil.example", nullptr, true, false},
      {"PATCH", "192.168.1.5:8080", "http://evil.example", nullptr, true, false},
      {"DELETE", "192.168.1.5:8080", nullptr, "cross-site", true, false},
      // Reads are never refused; a GET is a navigation from here unless another site made it.
      {"GET", "192.168.1.5:8080", "http://evil.example", "cross-site", false, false},
      {"GET", "192.168.1.5:8080", nullptr, "same-site", false, false},
      {"GET", "192.168.1.5:8080", nullptr, "bogus", false, false},
      {"GET", "192.168.1.5:8080", nullptr, nullptr, false, true},
      {"GET", "192.168.1.5:8080", nullptr, "same-origin", false, true},
      {"GET", "192.168.1.5:8080", nullptr, "none", false, true},
      {"GET", "192.168.1.5:8080", nullptr, " Same-Origin ", false, true},
      {"HEAD", "192.168.1.5:8080", nullptr, nullptr, false, false},
      {"OPTIONS", "192.168.1.5:8080", "http://evil.example", "cross-site", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " Host=" + c.host + " Origin=" + (c.origin ? c.origin : "-") +
                 " Sec-Fetch-Site=" + (c.site ? c.site : "-"));
    http::Request r = RequestOf(c);
    EXPECT_EQ(server::IsCrossSiteWrite(r), c.cross_site_write);
    EXPECT_EQ(server::IsSameSiteNavigation(r), c.same_site_navigation);
  }
}

TEST_F(WebTest, RefusedCrossSiteWritesFromOneAddressFoldAfterTheirFirstFew) {
  for (int i = 0; i < 25; ++i) {
    auto refused = Req("POST", "/put-cart", "Origin: http://evil.example\r\n", "number=X-1");
    BRL_ASSERT_OK(refused);
    ASSERT_EQ(refused->status, 403);
  }
  const std::string text = logs->Text();
  int whole = 0;
  for (size_t at = text.find("cross-site request refused"); at != std::string::npos;
       at = text.find("cross-site request refused", at + 1))
    ++whole;
  EXPECT_LE(whole, logging::kWholePerAddress);
  logging::Folded().Flush();
  EXPECT_NE(logs->Text().find("repeated lines from one address left out"), std::string::npos);
}

TEST_F(WebTest, CrossSiteWritesAreRefusedAndNoAnswerIsFramedElsewhere) {
  const std::string form = "username=admin&password=admin-pw";
  auto foreign = Req("POST", "/login", "Origin: http://evil.example\r\n", form);
  BRL_ASSERT_OK(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(foreign->body, "Forbidden: cross-site request\n");
  EXPECT_EQ(CookieValue(*foreign, "session"), "");
  EXPECT_NE(logs->Text().find("cross-site request refused"), std::string::npos);
  auto fetched = Req("POST", "/put-cart", "Sec-Fetch-Site: cross-site\r\n", "number=X-1");
  EXPECT_EQ(fetched->status, 403);

  // The program's own pages (Host "t" in these requests) still sign in.
  auto own = Req("POST", "/login", "Origin: http://t\r\nSec-Fetch-Site: same-origin\r\n", form);
  BRL_ASSERT_OK(own);
  EXPECT_EQ(own->status, 302);
  EXPECT_NE(CookieValue(*own, "session"), "");

  // A link from another site opens pages; none may be framed by it.
  for (const char* path : {"/page", "/login", "/no/such/page"}) {
    SCOPED_TRACE(path);
    auto r = Req("GET", path, "Sec-Fetch-Site: cross-site\r\n");
    BRL_ASSERT_OK(r);
    EXPECT_NE(r->status, 403);
    EXPECT_EQ(r->headers.Get("X-Frame-Options"), "DENY");
    EXPECT_EQ(r->headers.Get("Content-Security-Policy"), "frame-ancestors 'none'");
  }
  EXPECT_EQ(foreign->headers.Get("X-Frame-Options"), "DENY");
}

}  // namespace
}  // namespace brl::testing
