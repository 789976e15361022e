/*
 * Checks the table of static files through its two ways in, Find for a single name and All for the
 * whole list. The tests cover which names exist, which spellings lead to the same entry, what some
 * of the files contain and how the list is ordered. Find answers an unknown name with null, and
 * the tests rely on this to show that build inputs stay out of the table. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/assets.h"
#include "common/json.h"
#include "support/status_matchers.h"

namespace brl::assets {
namespace {

TEST(Assets, NamedFilesPresent) {
  const char* names[] = {"js/htmx-2.0.8.min.js",
                         "js/alpine-3.min.js",
                         "js/collapse.min.js",
                         "js/chart-4.4.4.umd.min.js",
                         "js/analytics-charts.js",
                         "js/initTrayStore.js",
                         "js/client.js",
                         "js/gallery.js",
                         "js/cart.js",
                         "css/output.css",
                         "css/client_nav.css",
                         "css/loading.css",
                         "css/client.css",
                         "manifest.json",
                         "images/logo.png",
                         "images/brindlow-short.png",
                         "images/favicon.ico"};
  for (const char* n : names) {
    const File* f = Find(n);
    ASSERT_NE(f, nullptr) << n;
    EXPECT_EQ(f->name, n);
    EXPECT_GT(f->modTime, 1700000000) << n;
  }
  // The build's input and the picture sources are not served.
  EXPECT_EQ(Find("css/tailwind.input.css"), nullptr);
  // Sources lie under images/ as well, so this shows that the folder is not taken over whole.
  EXPECT_EQ(Find("images/src/make-images.mjs"), nullptr);
  EXPECT_EQ(Find("js/nope.js"), nullptr);
  EXPECT_EQ(Find(""), nullptr);
}

TEST(Assets, LookupForms) {
  // Compares pointers: both spellings must lead to the very same entry. That js/client.js exists
  // at all is checked in NamedFilesPresent.
  EXPECT_EQ(Find("/static/js/client.js"), Find("js/client.js"));
  EXPECT_EQ(Find("/js/client.js"), Find("js/client.js"));
  EXPECT_EQ(Find("JS/client.js"), nullptr);  // names are case-sensitive
}

TEST(Assets, Content) {
  EXPECT_NE(Find("js/htmx-2.0.8.min.js")->data.find("2.0.8"), std::string_view::npos);
  const File* png = Find("images/logo.png");
  ASSERT_GT(png->data.size(), 8u);
  // The PNG signature contains a CR LF pair and a lone LF, so a conversion of line ends on the way
  // into the table would show here.
  EXPECT_EQ(png->data.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // The utility sheet was built from our sources: classes of the layouts are in it.
  std::string_view css = Find("css/output.css")->data;
  // In CSS the brackets of such class names are escaped with a backslash, which the C++ literal
  // has to double.
  for (const char* cls : {".grid-rows-\\[1fr_28px\\]", ".bg-gray-50", ".z-\\[9999\\]", ".w-64"})
    EXPECT_NE(css.find(cls), std::string_view::npos) << cls;
}

TEST(Assets, ShopAndChartScriptsAreServed) {
  for (const char* n : {"js/gallery.js", "js/cart.js", "js/analytics-charts.js"}) {
    ASSERT_NE(Find(n), nullptr) << n;
  }
}

TEST(Assets, Manifest) {
  auto m = js::Parse(Find("manifest.json")->data);
  BRL_ASSERT_OK(m);
  std::vector<std::string> keys;
  for (auto it = m->begin(); it != m->end(); ++it) keys.push_back(it.key());
  // The order counts too: the parser must keep the keys as the document has them, for a sorted
  // object would begin with background_color.
  EXPECT_EQ(keys, (std::vector<std::string>{"short_name", "name", "icons", "start_url", "background_color",
                                            "theme_color", "display", "orientation"}));
  EXPECT_EQ((*m)["start_url"], "/gallery");
  EXPECT_EQ((*m)["display"], "fullscreen");
  EXPECT_EQ((*m)["orientation"], "landscape");
  ASSERT_EQ((*m)["icons"].size(), 2u);
  EXPECT_EQ((*m)["icons"][0]["sizes"], "192x192");
  EXPECT_EQ((*m)["icons"][1]["sizes"], "512x512");
  for (const auto& icon : (*m)["icons"]) {
    EXPECT_EQ(icon["src"], "/static/images/logo.png");
    EXPECT_EQ(icon["type"], "image/png");
  }
}

TEST(Assets, SortedAndUnique) {
  auto all = All();
  ASSERT_FALSE(all.empty());
  // Strictly less covers both halves of the test's name, since two equal neighbours fail just as a
  // wrong order does.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].name, all[i].name);
}

}  // namespace
}  // namespace brl::assets
