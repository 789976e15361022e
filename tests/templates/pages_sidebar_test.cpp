/*
 * Checks the sidebar, its user menu and NavLink, together with the helpers that work out who is
 * signed in. Those helpers read the request context through the Html being drawn. Tests of whole
 * markup hand a context to RenderWith, while the identity tests tie one to an Html with
 * ContextScope and call the helpers directly. Role, flags and names are plain entries in that
 * context, and an absent entry is a case of its own.
 */
#include <gtest/gtest.h>

#include "pages_test_util.h"
#include "templates/sidebar.h"

namespace brl::tpl {
namespace {

using testing::Count;
using testing::Ctx;
using testing::RenderWith;

// Both flags are false, so with this context the role alone can make someone an admin.
Ctx identity(std::string role, std::string name = "", std::string username = "") {
  Ctx c;
  c.m["path"] = std::string("/events");
  c.m["role"] = std::move(role);
  c.m["is_admin"] = false;
  c.m["admin"] = false;
  c.m["name"] = std::move(name);
  c.m["username"] = std::move(username);
  return c;
}

// Eight links are for everyone; the exact role "admin" adds /users and /events/past, which makes
// ten. "Admin" is not the same role, and an empty role falls back to the flags, which are false
// here.
TEST(Sidebar, LinksPerRole) {
  struct Case {
    std::string role;
    size_t links;
    bool adminLinks;
  } cases[] = {{"user", 8, false}, {"admin", 10, true}, {"Admin", 8, false}, {"", 8, false}};
  for (const auto& tc : cases) {
    std::string html = RenderWith(identity(tc.role, "Jo Bloggs"), AdminSidebar());
    SCOPED_TRACE(tc.role);
    // Sidebar links are the anchors carrying the item class list.
    EXPECT_EQ(Count(html, "class=\"flex items-center gap-3 px-4 py-2.5 text-sm font-medium"), tc.links);
    EXPECT_EQ(html.find("href=\"/users\"") != std::string::npos, tc.adminLinks);
    EXPECT_EQ(html.find("href=\"/events/past\"") != std::string::npos, tc.adminLinks);
    EXPECT_NE(html.find(">Settings</span>"), std::string::npos);
  }
}

TEST(Sidebar, OrderAndGroups) {
  std::string html = RenderWith(identity("admin"), AdminSidebar());
  // The closing quote belongs to the fragments: "/events" with its quote can't match /events/past,
  // nor "/orders" match /orders/open-carts.
  const char* order[] = {"Event Management", "/events\"", "/imports\"",           "/favourites\"", "/analytics\"",
                         "Order Management", "/orders\"", "/orders/open-carts\"", "/reports\"",    "App Management",
                         "/settings\"",      "/users\"",  "/events/past\""};
  size_t pos = 0;
  for (const char* s : order) {
    size_t p = html.find(s, pos);
    ASSERT_NE(p, std::string::npos) << s;
    pos = p;
  }
  EXPECT_NE(html.find("<img src=\"/static/images/brindlow-short.png\" alt=\"Brindlow\" class=\"h-10 object-contain\">"),
            std::string::npos);
  // The context's path is /events, which has a link of its own, and still no link is marked as
  // current.
  EXPECT_EQ(Count(html, "aria-current"), 0u);
}

// A boosted link fetches a full document. hx-select takes only the children of its
// main-content-swap and places them in the existing one; without it a second frame would end up
// inside the first.
TEST(Sidebar, BoostedNavigationKeepsOneFrame) {
  std::string html = RenderWith(identity("user"), AdminSidebar());
  size_t nav = html.find("hx-boost=\"true\"");
  ASSERT_NE(nav, std::string::npos);
  // Cuts out the opening tag from its < up to class=, so the three htmx attributes have to be on
  // the same element as hx-boost and before its class.
  size_t open = html.rfind('<', nav);
  std::string tag = html.substr(open, html.find("class=", nav) - open);
  EXPECT_NE(tag.find("hx-target=\"#main-content-swap\""), std::string::npos);
  EXPECT_NE(tag.find("hx-select=\"#main-content-swap > *\""), std::string::npos);
  EXPECT_NE(tag.find("hx-swap=\"innerHTML\""), std::string::npos);
  // The foot (user menu) lies outside the boosted block.
  size_t foot = html.find("p-4 border-t border-gray-100");
  size_t menu = html.find("href=\"/whatsnew\"");
  EXPECT_LT(foot, menu);
  EXPECT_LT(html.find("<div class=\"flex-1\"></div>"), foot);
}

TEST(Sidebar, Badges) {
  std::string html = RenderWith(identity("user"), AdminSidebar());
  for (std::string key : {"favourites", "activeOrders", "openCarts"}) {
    // The store key goes through escaping, so the condition is written with &gt; here.
    EXPECT_NE(html.find("x-text=\"$store.tray." + key + "\" x-show=\"$store.tray." + key + " &gt; 0\""),
              std::string::npos)
        << key;
  }
  // Exactly the three badges above and no others.
  EXPECT_EQ(Count(html, "x-text=\"$store.tray."), 3u);
}

TEST(Sidebar, ItemMarkup) {
  SidebarItemProps p;
  p.Label = "A <b>";
  p.Href = "javascript:alert(1)";  // written as given (escaped), not rewritten
  p.Icon = "setup";
  std::string html = Render(sidebarItem(p));
  EXPECT_TRUE(html.starts_with("<a href=\"javascript:alert(1)\" class=\"flex items-center gap-3"));
  EXPECT_NE(html.find("<span class=\"text-sm tracking-tight flex-1\">A &lt;b&gt;</span></a>"), std::string::npos);
  // No badge was set in the props, so the item has no counter.
  EXPECT_EQ(html.find("x-text"), std::string::npos);
}

// A role that is not empty decides alone, so "Admin" or "user" with is_admin true is still
// refused. The flags count only when the role is empty or absent, and only if they hold a bool:
// the string "true" is not enough.
TEST(Identity, IsAdminRules) {
  struct Case {
    const char* name;
    Ctx ctx;
    bool want;
  };
  // Holds just the keys named, unlike identity(), so that an absent role or flag can be tested.
  auto mk = [](std::initializer_list<std::pair<const std::string, std::any>> v) {
    Ctx c;
    for (auto& [k, a] : v) c.m[k] = a;
    return c;
  };
  Case cases[] = {
      {"role admin", mk({{"role", std::string("admin")}}), true},
      {"role Admin", mk({{"role", std::string("Admin")}, {"is_admin", true}}), false},
      {"role user wins over flags", mk({{"role", std::string("user")}, {"is_admin", true}, {"admin", true}}), false},
      {"empty role, is_admin true", mk({{"role", std::string("")}, {"is_admin", true}}), true},
      {"empty role, admin false", mk({{"role", std::string("")}, {"admin", false}}), false},
      {"only admin true", mk({{"admin", true}}), true},
      {"flag of another type", mk({{"is_admin", std::string("true")}}), false},
      {"nothing", mk({}), false},
  };
  for (const auto& tc : cases) {
    Html h;
    // Declared after h, so the scope ends before the Html it is tied to.
    ContextScope scope(h, LookupIn(tc.ctx));
    EXPECT_EQ(isAdmin(h), tc.want) << tc.name;
  }
}

TEST(Identity, DisplayNameAndInitials) {
  {
    Html h;
    ContextScope none(h, [](std::string_view) -> const std::any* { return nullptr; });
    EXPECT_EQ(getDisplayName(h), "Admin User");
    EXPECT_EQ(getInitials(h), "AU");
  }
  // The name is empty, so the username takes its place; "Admin User" appears only when neither is
  // there.
  Ctx c = identity("user", "", "jdoe");
  Html h;
  {
    ContextScope scope(h, LookupIn(c));
    EXPECT_EQ(getDisplayName(h), "jdoe");
    EXPECT_EQ(getInitials(h), "JD");
  }
  EXPECT_EQ(getDisplayName(h), "Admin User");  // the scope put back no context

  // Two words give the first letter of each; a single word gives its first two characters in upper
  // case. Characters are counted and not bytes, so a two-byte accented letter stays whole. Leading
  // spaces are not trimmed for a single word: "  bo" gives two spaces and " b" gives " B". A tab
  // separates words as a space does, and an empty name falls back to "AU".
  struct Case {
    std::string in, want;
  } cases[] = {{"ada lovelace", "AL"},
               {"\xC3\x89mile Zola", "\xC3\x89Z"},
               {"bob", "BO"},
               {"x", "X"},
               {"  bo", "  "},
               {" b", " B"},
               {"", "AU"},
               {"\xC3\xA9t\xC3\xA9", "\xC3\x89T"},
               {"a\tb", "AB"}};
  for (const auto& tc : cases) EXPECT_EQ(initialsOf(tc.in), tc.want) << tc.in;
}

TEST(Sidebar, FootShowsUser) {
  std::string html = RenderWith(identity("user", "Ada <Lovelace>"), AdminSidebar());
  // The initials are taken first and escaped afterwards: the second word begins with <, so they
  // are "A<", written as A&lt;.
  EXPECT_NE(html.find(">A&lt;</div>"), std::string::npos);
  EXPECT_NE(html.find("truncate\">Ada &lt;Lovelace&gt;</p>"), std::string::npos);
  std::string none = RenderWith(Ctx{}, AdminSidebar());
  EXPECT_NE(none.find(">AU</div>"), std::string::npos);
  EXPECT_NE(none.find(">Admin User</p>"), std::string::npos);
  EXPECT_EQ(none.find("href=\"/users\""), std::string::npos);
}

TEST(UserMenu, EntriesInOrder) {
  for (const char* role : {"admin", "user"}) {
    std::string html = RenderWith(identity(role), AdminSidebar());
    size_t a = html.find("What&#39;s New");
    size_t b = html.find("View Logs");
    size_t c = html.find("Logout");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(html.find("hx-post=\"/logout\""), std::string::npos);
    EXPECT_NE(
        html.find("<a href=\"/whatsnew\" class=\"flex items-center px-4 py-2 gap-2 text-gray-600 "
                  "hover:text-blue-600 transition-colors font-bold hover:bg-blue-50 hover:text-blue-500 w-full\">"),
        std::string::npos);
    EXPECT_NE(html.find("<a href=\"/logs\""), std::string::npos);
  }
  UserMenuProps p{"Jo", "JO", {}, "w-full"};
  std::string html = Render(UserMenu(p));
  EXPECT_TRUE(
      html.starts_with("<div x-data=\"{ open: false }\" class=\"relative w-full\"><button @click=\"open = !open\""));
  // The menu starts with display: none, so it stays closed until Alpine takes over x-show.
  EXPECT_NE(html.find("x-show=\"open\" style=\"display: none;\" @click.away=\"open = false\""), std::string::npos);
}

// NavLink replaces an address with a script scheme by an invalid one, whereas sidebarItem writes
// it as given.
TEST(NavLink, SanitisesAndWritesScriptOnce) {
  LinkProps p{"Go", "javascript:alert(1)", "", "", {}, "l1"};
  std::string html = Render(NavLink(p));
  EXPECT_NE(html.find("href=\"about:invalid#BrindlowUnsafeURL\""), std::string::npos);
  EXPECT_NE(html.find("id=\"l1\""), std::string::npos);
  EXPECT_EQ(html.find("onclick"), std::string::npos);

  components::Script s{"brlTestGo", "function brlTestGo(){}"_h, "brlTestGo()"};
  LinkProps q{"Go", "/x", "", "", s, ""};
  // Both links go into one Html because it is the Html that remembers which scripts were written.
  // Two separate renders would each contain the function; the onclick call belongs to each link.
  std::string two = Render([&](Html& h) { h << NavLink(q) << NavLink(q); });
  EXPECT_EQ(Count(two, "<script>function brlTestGo(){}</script>"), 1u);
  EXPECT_EQ(Count(two, "onclick=\"brlTestGo()\""), 2u);
}

}  // namespace
}  // namespace brl::tpl
