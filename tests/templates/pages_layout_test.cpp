/*
 * Renders the admin document, the top bar, the status tray and the tablet document to strings and
 * checks them by substring. Tests that depend on the request pass a context from at() through
 * RenderWith, the others call Render directly. Long markup is checked with a list of fragments,
 * each searched from where the one before was found, so their order counts as well as their
 * presence. Version, update notice and update status come from the sources set with
 * SetPageSources, which the fixture resets after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pages_test_util.h"
#include "templates/client_layout.h"
#include "templates/layout.h"
#include "templates/navbar.h"

namespace brl::tpl {
namespace {

using testing::Count;
using testing::Ctx;
using testing::RenderWith;

// The role is wrapped in std::string because std::any keeps the exact type it is given; a bare
// literal would be held as const char* and not as the string type that path has.
Ctx at(std::string path) {
  Ctx c;
  c.m["path"] = std::move(path);
  c.m["role"] = std::string("admin");
  return c;
}

// The string is captured by value, since the component is drawn after this call has returned. It
// goes through the escaping operator, so markup passed here would come out as text.
Component text(std::string s) {
  return [s](Html& h) { h << s; };
}

// TearDown puts back default sources because UpdateDialogShownOnce installs a callback that refers
// to a local of its own body. Left in place, a later page would call it after that local is gone.
class PagesLayout : public ::testing::Test {
 protected:
  void TearDown() override { SetPageSources(PageSources{}); }
};

TEST_F(PagesLayout, DocumentHeadAndTitle) {
  std::string html = RenderWith(at("/events"), Layout("Past Events", text("hi")));
  // starts_with and not find, because the doctype has to be the very first bytes of the document.
  EXPECT_TRUE(
      html.starts_with("<!doctype html><html lang=\"en\" class=\"h-screen w-screen m-0 p-0 overflow-hidden\"><head>"));
  EXPECT_NE(html.find("<title>Past Events - Brindlow</title>"), std::string::npos);
  // Only the three special characters change: "A & <B>" becomes "A &amp; &lt;B&gt;", and the site
  // name is added after it.
  std::string amp = RenderWith(at("/events"), Layout("A & <B>", text("")));
  EXPECT_NE(amp.find("<title>A &amp; &lt;B&gt; - Brindlow</title>"), std::string::npos);
  // Scripts in order: htmx, tray store, collapse, alpine (deferred), charts.
  const char* order[] = {"/static/js/htmx-2.0.8.min.js\"></script>",
                         "selfRequestsOnly = false",
                         "<script defer src=\"/static/js/initTrayStore.js\">",
                         "<script defer src=\"/static/js/collapse.min.js\">",
                         "<script defer src=\"/static/js/alpine-3.min.js\">",
                         "/static/js/chart-4.4.4.umd.min.js",
                         "/static/js/analytics-charts.js",
                         "/static/css/output.css",
                         "[x-cloak] { display: none !important; }",
                         "</head>",
                         "hx-target=\"#main-content-swap\"",
                         "<div id=\"main-content-swap\" class=\"w-full h-full min-h-0 overflow-hidden\">hi</div>",
                         "x-data=\"$store.tray\"",
                         "<div id=\"spinner\" class=\"htmx-indicator\" style=\"display: none;\">Loading...</div>",
                         "<div id=\"modal-container\"></div>",
                         "htmx:afterSwap",
                         "htmx:load",
                         "</body></html>"};
  // pos moves to the start of each match, not past its end, so the next fragment may begin inside
  // the previous one. The ASSERT stops at the first miss and prints the fragment; going on from
  // npos would make the remaining searches fail too.
  size_t pos = 0;
  for (const char* s : order) {
    size_t p = html.find(s, pos);
    ASSERT_NE(p, std::string::npos) << s;
    pos = p;
  }
  EXPECT_EQ(Count(html, "content=\"enabled\""), 1u);
}

// The path is compared as a whole and by case: "/login/" and "/Login" keep the tray. The title is
// "Login" in each case, so it can't be what decides. Layout is used and not AdminLayout, whose
// sidebar badges also contain "$store.tray" and would hide a missing tray.
TEST_F(PagesLayout, TrayLeftOutOnlyOnExactLoginPath) {
  struct Case {
    std::string path;
    bool tray;
  } cases[] = {{"/login", false}, {"/", true}, {"/login/", true}, {"/Login", true}, {"/events", true}};
  for (const auto& tc : cases)
    EXPECT_EQ(RenderWith(at(tc.path), Layout("Login", text(""))).find("$store.tray") != std::string::npos, tc.tray)
        << tc.path;
}

TEST_F(PagesLayout, AdminFrame) {
  std::string html = RenderWith(at("/events"), AdminLayout("Setup / Closedown", text("PAGE")));
  // The main fragment is two literals joined by the compiler. It runs unbroken from the opening
  // tag to the closing one, so it also shows that admin-content holds the page and nothing else.
  const char* order[] = {"<div id=\"main-content-swap\"",
                         "@notify.window",
                         "<div class=\"flex h-full bg-gray-100 overflow-hidden font-sans\"><aside",
                         "<div class=\"flex-1 flex flex-col min-w-0\"><header",
                         "<main class=\"flex-1 overflow-y-auto p-10 bg-gray-100 \">"
                         "<div class=\"w-full max-w-7xl mx-auto\" id=\"admin-content\">PAGE</div></main>",
                         "x-data=\"$store.tray\""};
  size_t pos = 0;
  for (const char* s : order) {
    size_t p = html.find(s, pos);
    ASSERT_NE(p, std::string::npos) << s;
    pos = p;
  }
  EXPECT_EQ(Count(html, "<aside"), 1u);
}

TEST_F(PagesLayout, UpdateDialogShownOnce) {
  std::atomic<bool> pending{true};
  PageSources s;
  // pending is captured by reference, so setting it to true again further down brings the notice
  // back without new sources.
  s.ConsumePendingUpdateNotice = [&]() -> std::optional<UpdateNotice> {
    // exchange reads and clears the flag in one step, so one caller gets true and the others
    // false. A separate read and write would let two pages drawn at once both show the dialog.
    if (!pending.exchange(false)) return std::nullopt;
    return UpdateNotice{"2.1.0", "2.1.1", {{"2.1.1", {"Faster imports"}}}};
  };
  SetPageSources(s);
  std::string first = RenderWith(at("/events"), AdminLayout("X", text("")));
  std::string again = RenderWith(at("/events"), AdminLayout("X", text("")));
  EXPECT_NE(first.find("Faster imports"), std::string::npos);
  EXPECT_EQ(again.find("Faster imports"), std::string::npos);

  // Rendered at the same time, exactly one page shows it.
  pending = true;
  // Counted in an atomic because eight threads add to it; the check itself waits until they have
  // finished.
  std::atomic<int> shown{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      if (RenderWith(at("/events"), AdminLayout("X", text(""))).find("Faster imports") != std::string::npos) ++shown;
    });
  // A thread that is still joinable when the vector is destroyed ends the program, and the threads
  // use locals of this test, so they are joined before the count is read.
  for (auto& t : ts) t.join();
  EXPECT_EQ(shown.load(), 1);
}

TEST_F(PagesLayout, TopBarUpdateBanner) {
  std::string none = Render(AdminNavbar());
  // With no update the left slot is an empty div. It has to stay: justify-between would move the
  // buttons to the left if they were the only child.
  EXPECT_NE(none.find("justify-between px-8 shrink-0\"><div></div><div class=\"flex items-center gap-3\">"),
            std::string::npos);
  EXPECT_EQ(none.find("Restart to Update"), std::string::npos);
  size_t a = none.find("Imports"), b = none.find("Orders"), c = none.find("Customer View");
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // The three buttons share one endpoint and swap nothing; the page to open travels in hx-vals.
  EXPECT_EQ(Count(none, "hx-post=\"/open-in-browser\" hx-swap=\"none\""), 3u);
  // The JSON is escaped for the attribute, and the browser reads it back as {"url":"/imports"}.
  EXPECT_NE(none.find("hx-vals=\"{&#34;url&#34;:&#34;/imports&#34;}\""), std::string::npos);
  EXPECT_NE(none.find("hx-vals=\"{&#34;url&#34;:&#34;/gallery&#34;}\""), std::string::npos);

  PageSources s;
  // The markup in the version shows that the banner escapes it: "2.2.0<b>" comes out as
  // "2.2.0&lt;b&gt;".
  s.CurrentUpdateStatus = [] { return UpdateBannerState{true, "2.2.0<b>"}; };
  SetPageSources(s);
  std::string up = Render(AdminNavbar());
  EXPECT_NE(up.find("<span class=\"font-bold text-sm tracking-tight\">Version 2.2.0&lt;b&gt; available</span>"),
            std::string::npos);
  EXPECT_NE(up.find("hx-post=\"/update-app\""), std::string::npos);
  EXPECT_NE(up.find("Updating..."), std::string::npos);
  EXPECT_NE(up.find(":disabled=\"loading\""), std::string::npos);
}

TEST_F(PagesLayout, TrayMarkup) {
  PageSources s;
  s.AppVersion = "9.8.7";
  SetPageSources(s);
  std::string html = Render(GlobalTray());
  EXPECT_NE(html.find("x-data=\"$store.tray\""), std::string::npos);
  EXPECT_NE(
      html.find("class=\"w-full h-7 border-t font-sans select-none z-[9999] text-xs font-medium flex items-center "
                "justify-between px-4 transition-colors duration-300\""),
      std::string::npos);
  EXPECT_NE(html.find("System Status: "), std::string::npos);
  EXPECT_NE(html.find("Not Monitoring"), std::string::npos);
  EXPECT_NE(html.find("x-text=\"monitorPath\""), std::string::npos);
  EXPECT_NE(html.find("All Images processed"), std::string::npos);
  EXPECT_NE(html.find("Version: 9.8.7</span>"), std::string::npos);
  // The condition stands here with bare > and &&, unlike the sidebar badges, where it is written
  // as &gt;. Both read the same to the browser, but a text search has to use the right one.
  EXPECT_NE(html.find("x-show=\"totalQueued > 0 && completed > 0\""), std::string::npos);
}

TEST_F(PagesLayout, TabletDocument) {
  ClientPageProps p;
  p.Title = "Cart <&>";
  p.CurrentPath = "/cart";
  p.ParentPath = "/gallery";
  p.CartCount = 3;
  // Written to the body as data-idle-limit="60".
  p.RefreshTimer = 60;
  p.Event = components::NavbarEvent(true, false);
  // Drawn without a request context: what the page shows of title, cart and timer comes from the
  // props.
  std::string html = Render(ClientLayout(p, text("PAGE")));
  const char* order[] = {
      "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\">",
      "content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no\"",
      "<title>Cart &lt;&amp;&gt; - Brindlow Gallery</title>",
      "<link rel=\"manifest\" href=\"/static/manifest.json\">",
      "<script src=\"/static/js/alpine-3.min.js\" defer></script>",
      "<script src=\"/static/js/htmx-2.0.8.min.js\"></script>",
      "/static/js/client.js?v=3",
      "/static/js/gallery.js?v=4",
      "/static/js/cart.js?v=3",
      "/static/css/client_nav.css",
      "/static/css/loading.css",
      "/static/css/client.css",
      "</head><body class=\"client-body\" data-idle-limit=\"60\">",
      "<div id=\"loading-spinner\" class=\"htmx-indicator\"><div class=\"spinner-overlay\"><div class=\"loader\"></div><p>Loading Images...</p></div></div>",
      "class=\"main-header\"",
      "<div id=\"client-content\" class=\"h-screen flex flex-col\">PAGE</div>",
      "<div id=\"modal-container\" class=\"fixed inset-0 z-50 flex items-center justify-center pointer-events-none\"></div>",
      "<p>Returning to the gallery in <span id=\"idle-reload-countdown\">5</span>s due to inactivity...</p>",
      "</body><style type=\"text/css\">",
      ".idle-reload-notice { display: none;",
      "</style></html>"};
  size_t pos = 0;
  for (const char* s : order) {
    size_t q = html.find(s, pos);
    ASSERT_NE(q, std::string::npos) << s;
    pos = q;
  }
  // The tablet document has its own style sheets, so the admin utility sheet must not be loaded
  // beside them.
  EXPECT_EQ(html.find("output.css"), std::string::npos);
  EXPECT_EQ(Count(html, "class=\"main-header\""), 1u);
}

}  // namespace
}  // namespace brl::tpl
