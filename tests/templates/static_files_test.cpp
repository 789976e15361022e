// The embedded files the pages name, the pinned browser libraries, and the
// utility style sheet measured against the classes the components write.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <type_traits>

#include "assets/assets.h"
#include "pages_test_util.h"
#include "templates/client_layout.h"
#include "templates/components/buttons.h"
#include "templates/components/client_navbar.h"
#include "templates/components/icons.h"
#include "templates/components/load_csv.h"
#include "templates/components/modals.h"
#include "templates/components/stat_card.h"
#include "templates/components/text_box.h"
#include "templates/components/toast.h"
#include "templates/components/tooltip.h"
#include "templates/layout.h"
#include "templates/login.h"
#include "templates/logs.h"
#include "templates/navbar.h"
#include "templates/sidebar.h"

namespace brl::tpl {
namespace {

using namespace components;

// Fixed markup comes only from "..."_h literals.
static_assert(!std::is_constructible_v<Raw, std::string_view>);
// A Raw made from run-time text would bypass escaping, so such a constructor stops the build and
// doesn't wait for a test.
static_assert(!std::is_constructible_v<Raw, const char*>);
static_assert(!std::is_constructible_v<Raw, std::string>);

// Checks a fixed list first, then the addresses the rendered pages really contain. The list
// catches a file that disappears together with its reference; the second part catches a reference
// nobody added to the list.
TEST(StaticFiles, EveryNameThePagesLoadIsServed) {
  const char* names[] = {"/static/js/htmx-2.0.8.min.js",
                         "/static/js/initTrayStore.js",
                         "/static/js/collapse.min.js",
                         "/static/js/alpine-3.min.js",
                         "/static/js/chart-4.4.4.umd.min.js",
                         "/static/js/analytics-charts.js",
                         "/static/css/output.css",
                         "/static/js/client.js",
                         "/static/js/gallery.js",
                         "/static/js/cart.js",
                         "/static/css/client_nav.css",
                         "/static/css/loading.css",
                         "/static/css/client.css",
                         "/static/manifest.json",
                         "/static/images/logo.png",
                         "/static/images/brindlow-short.png",
                         "/static/images/buy_round_icon.svg"};
  for (const char* n : names) EXPECT_NE(assets::Find(n), nullptr) << n;

  // Every /static/ address written by the two documents, the sidebar and the login page resolves.
  testing::Ctx ctx;
  ctx.m["path"] = std::string("/events");
  // The login page is placed inside the admin frame, so one render covers both. The string has a
  // name because the regex iterators point into it.
  std::string pages =
      testing::RenderWith(ctx, AdminLayout("T", LoginPage("x"))) + Render(ClientLayout({.Title = "G"}, Component()));
  // Stops at a quote or a question mark, so "/static/js/client.js?v=3" is looked up as
  // "/static/js/client.js".
  std::regex ref(R"((?:src|href)="(/static/[^"?]+))");
  size_t seen = 0;
  for (auto it = std::sregex_iterator(pages.begin(), pages.end(), ref); it != std::sregex_iterator(); ++it, ++seen)
    EXPECT_NE(assets::Find((*it)[1].str()), nullptr) << (*it)[1].str();
  // Guards against a pattern that matches nothing, which would let the loop pass without a check.
  EXPECT_GE(seen, 17u);
}

// The drawing exists twice, as an embedded file and as inline markup. Once class and style are
// removed from the inline one, the two must be equal to the byte, so a change to either has to be
// made in both.
TEST(StaticFiles, BuyRoundPictureIsTheIllustrationWithoutClassAndStyle) {
  const assets::File* f = assets::Find("images/buy_round_icon.svg");
  ASSERT_NE(f, nullptr);
  std::string inline_ = Render(BuyRoundIcon(""));
  std::string stripped = std::regex_replace(inline_, std::regex(R"( (class|style)="[^"]*")"), "");
  EXPECT_EQ(std::string(f->data), stripped);
}

TEST(StaticFiles, PinnedLibraryVersions) {
  EXPECT_NE(assets::Find("js/htmx-2.0.8.min.js")->data.find("version:\"2.0.8\""), std::string_view::npos);
  EXPECT_NE(assets::Find("js/chart-4.4.4.umd.min.js")->data.find("version=\"4.4.4\""), std::string_view::npos);
  std::regex alpine3(R"("3\.\d+\.\d+")");
  std::string alpine(assets::Find("js/alpine-3.min.js")->data);
  EXPECT_TRUE(std::regex_search(alpine, alpine3));
  // The collapse plugin registers the directive Alpine.js would otherwise warn about.
  EXPECT_NE(assets::Find("js/collapse.min.js")->data.find("collapse"), std::string_view::npos);
}

// htmx hides every indicator outside a request (opacity 0, visibility hidden);
// the tablet overlay marked "active" by the gallery script must still show.
TEST(StaticFiles, TabletOverlayShowsWhileActive) {
  // Kept in a named string because the match object points into it.
  std::string css(assets::Find("css/loading.css")->data);
  std::smatch m;
  // Captures the text between the braces. ASSERT, because the group is read right after.
  ASSERT_TRUE(std::regex_search(css, m, std::regex(R"(\.htmx-indicator\.active\s*\{([^}]*)\})")));
  std::string body = m[1].str();
  // The declarations are compared as text, so the space after the colon and the final semicolon
  // count.
  for (const char* decl : {"display: block;", "opacity: 1;", "visibility: visible;"})
    EXPECT_NE(body.find(decl), std::string::npos) << decl;
  std::string htmx(assets::Find("js/htmx-2.0.8.min.js")->data);
  // Pins the htmx rule that the override answers; if a new htmx hides indicators another way, this
  // line tells.
  EXPECT_NE(htmx.find("{opacity:0;visibility: hidden}"), std::string::npos);
}

// Every class a component writes (class="..." and the quoted names in
// :class bindings) has a rule in the built utility sheet, unless a tablet
// style sheet or a page's own style block owns it.
std::set<std::string> classesOf(const std::string& html) {
  std::set<std::string> out;
  auto unescape = [](std::string s) {
    // &amp; is decoded last: if it came first, "&amp;lt;" would turn into "&lt;" and then into
    // "<".
    for (auto [from, to] : {std::pair{"&#39;", "'"}, {"&#34;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
      for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, std::string_view(from).size(), to);
    }
    return s;
  };
  auto words = [&](const std::string& list) {
    size_t i = 0;
    while (i < list.size()) {
      size_t j = list.find_first_of(" \t\n", i);
      // The last word has no blank after it, so it ends with the list. The check below drops the
      // empty words between repeated blanks.
      if (j == std::string::npos) j = list.size();
      if (j > i) out.insert(list.substr(i, j - i));
      i = j + 1;
    }
  };
  // The first pattern wants white space right before class, so it passes over :class, which the
  // second one takes. The ~ in the raw strings is needed because the patterns contain )"
  // themselves, which would end a plain raw string.
  std::regex cls(R"~(\sclass="([^"]*)")~"), bound(R"~(:class="([^"]*)")~"), quoted(R"~('([^']*)')~");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), cls); it != std::sregex_iterator(); ++it)
    words(unescape((*it)[1].str()));
  for (auto it = std::sregex_iterator(html.begin(), html.end(), bound); it != std::sregex_iterator(); ++it) {
    // Compared values ("method === 'cash'") are not class names.
    std::string expr = std::regex_replace(unescape((*it)[1].str()), std::regex(R"~(===\s*'[^']*')~"), "");
    for (auto q = std::sregex_iterator(expr.begin(), expr.end(), quoted); q != std::sregex_iterator(); ++q)
      words((*q)[1].str());
  }
  return out;
}

// Builds the selector as the sheet spells it, with a backslash before each character that is not a
// letter, digit, hyphen or underscore: "max-h-[70vh]" becomes ".max-h-\[70vh\]".
std::string cssSelector(const std::string& cls) {
  std::string s = ".";
  for (char c : cls) {
    // The cast matters because isalnum is undefined for negative char values.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) s += '\\';
    s += c;
  }
  return s;
}

// Draws the components in as many states as it can, collects the class names and looks each one up
// in the sheet. A class that appears only in a state not drawn here goes unchecked, so a new
// variant has to be added to these loops.
TEST(StaticFiles, UtilitySheetHoldsEveryClassTheComponentsUse) {
  testing::Ctx admin;
  admin.m["path"] = std::string("/events");
  admin.m["role"] = std::string("admin");
  OrderView order{"Ann", "Ann-1", "1.00", 2, 0};
  PageSources src;
  // An available update makes the top bar write its banner, whose classes would otherwise be
  // missing from the set.
  src.CurrentUpdateStatus = [] { return UpdateBannerState{true, "9.9.9"}; };
  SetPageSources(src);
  std::string html;
  for (const char* v : {"", "primary", "secondary", "destructive", "outline", "icon"}) {
    // Icon, loading and full width are switched on together so that the classes of each option are
    // written.
    ButtonBase b{.Text = "x", .Variant = v, .Icon = "plus", .Loading = true, .FullWidth = true};
    html += Render(Button({.Base = b, .LoadingText = "…"})) + Render(HxButton({.Base = b, .LoadingText = "…"})) +
            Render(LinkButton(b, "/x"));
  }
  for (const char* v : {"", "grey", "error"})
    html += Render(TextBox({.Base = {.Label = "L", .Icon = "search", .Description = "d", .Variant = v}}));
  for (const char* pos : {"top", "bottom", "left", "right"}) html += Render(Tooltip({.Text = "t", .Position = pos}));
  // The combine modal is drawn without and with another order to reach both of its forms. The
  // admin role and the login error likewise add links and a box that a plain render leaves out.
  html += Render(Toast()) + Render(StatCard("1", "l")) + Render(Load_CSV()) +
          Render(DeleteConfirmationModal({.Title = "t"})) + Render(CombineOrderModal(order, {})) +
          Render(CombineOrderModal(order, {order})) + Render(PaymentMethodModal(order)) +
          Render(UpdateSuccessModal("1", std::vector<ChangelogView>{{"1", {"c"}}})) + Render(ModalTitle("t", "")) +
          Render(BuyRoundIcon("")) + Render(DefaultIcon()) + Render(ViewLogs("log")) +
          testing::RenderWith(admin, AdminLayout("T", LoginPage("bad")));
  // This test has no fixture to reset the sources, so it does so itself as soon as the markup is
  // complete.
  SetPageSources({});

  // Owned by the tablet style sheets, the shop pages' style blocks, htmx, or a hover group.
  const std::set<std::string> notUtilities = {"group", "htmx-indicator"};
  std::string_view css = assets::Find("css/output.css")->data;
  std::set<std::string> all = classesOf(html);
  // An empty set would pass the loop below, so a broken extraction has to fail here.
  EXPECT_GT(all.size(), 250u);
  for (const auto& c : all) {
    if (notUtilities.count(c)) continue;
    EXPECT_NE(css.find(cssSelector(c)), std::string_view::npos) << c;
  }
}

}  // namespace
}  // namespace brl::tpl
