/*
 * Renders small page components and compares the result with literal markup, in full where the
 * output is short and by fragments for the CSV panel. Much of the behaviour sits in Alpine and
 * htmx attributes, which these tests check as text and do not run. Tooltip text and card labels
 * pass through HTML escaping. The tooltip's default trigger takes its drawing from the icon
 * functions, so a changed "info" icon changes both sides of that comparison.
 */
#include <gtest/gtest.h>

#include "templates/components/icons.h"
#include "templates/components/load_csv.h"
#include "templates/components/stat_card.h"
#include "templates/components/toast.h"
#include "templates/components/tooltip.h"

namespace brl::tpl::components {
namespace {

// The script in the attributes is HTML-escaped, so ' shows as &#39; and => as =&gt;; the browser
// decodes both before Alpine reads them. The order inside the handler matters: the old timer is
// cleared before a new one is set, so a second message gets its full 4000 ms and is not hidden by
// the first one's timer.
TEST(Toast, ExactMarkup) {
  EXPECT_EQ(
      Render(Toast()),
      "<div x-data=\"{ show: false, success: true, message: &#39;&#39; }\" @notify.window=\"success = "
      "$event.detail.success; message = $event.detail.message; show = true; clearTimeout(window.__toastTimeout); "
      "window.__toastTimeout = setTimeout(() =&gt; { show = false }, 4000)\" x-show=\"show\" x-transition x-cloak "
      "class=\"fixed top-6 left-1/2 -translate-x-1/2 z-[1000] px-6 py-4 rounded-xl shadow-lg font-medium text-white "
      "mt-4\" :class=\"success ? &#39;bg-green-600 border-green-300&#39; : &#39;bg-red-600 border "
      "border-red-700&#39;\" x-text=\"message\"></div>");
}

// Ends right after the inner svg's opening tag, so a test can append the drawing or use the string
// as a prefix.
const std::string kHelp =
    "<span class=\"inline-flex items-center justify-center w-4 h-4 rounded-full text-gray-400 hover:text-gray-600 "
    "hover:bg-gray-100 transition-colors focus:outline-none focus:ring-1 focus:ring-gray-400 cursor-help\" "
    "tabindex=\"0\" role=\"button\" aria-label=\"More information\"><svg xmlns=\"http://www.w3.org/2000/svg\" "
    "viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\" class=\"w-3.5 h-3.5 shrink-0\">";

TEST(Tooltip, HelpBadge) {
  std::string got = Render(defaultHelpIcon());
  // The badge has an svg tag of its own, with its own size class, and so takes the bare drawing
  // and not the framed icon.
  EXPECT_EQ(got, kHelp + Render(IconDrawing("info")) + "</svg></span>");
  EXPECT_NE(got.find("<circle cx=\"12\" cy=\"12\" r=\"10\"/>"), std::string::npos);
  EXPECT_NE(got.find("<path d=\"M12 17h.01\"/>"), std::string::npos);
}

TEST(Tooltip, Positions) {
  // Ends in a blank because the position classes follow directly. The bubble shows on hover and
  // also on keyboard focus within the group.
  const std::string common =
      "absolute z-50 pointer-events-none invisible opacity-0 scale-95 group-hover:visible group-hover:opacity-100 "
      "group-hover:scale-100 group-focus-within:visible group-focus-within:opacity-100 group-focus-within:scale-100 "
      "transition-all duration-150 ease-out ";
  // The position passed in, then the classes expected on the bubble and on its arrow.
  struct Case {
    std::string pos, bubble, arrow;
  };
  const std::string topB = "bottom-full left-1/2 -translate-x-1/2 mb-2";
  const std::string topA =
      "top-full left-1/2 -translate-x-1/2 border-t-gray-900 border-x-transparent border-b-transparent border-[5px]";
  // Anything but the exact words "bottom", "left" and "right" falls back to the top layout,
  // including an empty string and "Bottom" with a capital. The arrow sits on the edge facing the
  // trigger: for "bottom" the bubble is at top-full, while the arrow is at bottom-full and colours
  // its bottom border.
  const Case cases[] = {
      {"top", topB, topA},
      {"", topB, topA},
      {"Bottom", topB, topA},
      {"middle", topB, topA},
      {"bottom", "top-full left-1/2 -translate-x-1/2 mt-2",
       "bottom-full left-1/2 -translate-x-1/2 border-b-gray-900 border-x-transparent border-t-transparent border-[5px]"},
      {"left", "right-full top-1/2 -translate-y-1/2 mr-2",
       "left-full top-1/2 -translate-y-1/2 border-l-gray-900 border-y-transparent border-r-transparent border-[5px]"},
      {"right", "left-full top-1/2 -translate-y-1/2 ml-2",
       "right-full top-1/2 -translate-y-1/2 border-r-gray-900 border-y-transparent border-l-transparent border-[5px]"},
  };
  for (const auto& c : cases) {
    // Width and Class are left out, so the bubble gets the default w-52 and the outer span has no
    // blank after "group". The given trigger stands in place of the help badge.
    auto got = Render(TooltipWithTrigger({.Text = "Help", .Position = c.pos}, [](Html& h) { h << "<i>T</i>"_h; }));
    EXPECT_EQ(got, "<span class=\"relative inline-flex items-center group\"><i>T</i><span role=\"tooltip\" class=\"" +
                       common + c.bubble +
                       " w-52\"><span class=\"relative block bg-gray-900 text-white text-xs font-normal rounded-lg "
                       "px-2.5 py-1.5 shadow-xl text-center leading-relaxed\">Help <span class=\"absolute w-0 h-0 "
                       "border-solid " +
                       c.arrow + "\"></span></span></span></span>")
        << c.pos;
  }
}

TEST(Tooltip, WidthClassTextAndDefaultTrigger) {
  // With no trigger passed, the help badge is used. Class goes on the outer span and Width on the
  // bubble.
  auto got = Render(Tooltip({.Text = "<script>alert(1)</script>", .Width = "w-72", .Class = "ml-2"}));
  EXPECT_TRUE(got.starts_with("<span class=\"relative inline-flex items-center group ml-2\">" + kHelp));
  EXPECT_NE(got.find(" w-72\">"), std::string::npos);
  // A given width replaces the default one; with both classes present the stylesheet's order would
  // decide.
  EXPECT_EQ(got.find("w-52"), std::string::npos);
  EXPECT_EQ(got.find("<script>"), std::string::npos);
  EXPECT_NE(got.find("&lt;script&gt;alert(1)&lt;/script&gt; <span"), std::string::npos);
}

TEST(StatCard, Markup) {
  EXPECT_EQ(
      Render(StatCard("£1,234.50", "Total Sales <x>")),
      "<div class=\"bg-white rounded-2xl p-8 shadow-sm border border-gray-100 flex flex-col items-center "
      "justify-center text-center\"><div class=\"text-3xl font-extrabold text-green-600 mb-1\">£1,234.50</div><div "
      "class=\"text-gray-500 font-bold uppercase tracking-wider text-xs\">Total Sales &lt;x&gt;</div></div>");
}

TEST(LoadCSV, PanelStructure) {
  auto got = Render(Load_CSV());
  // The prefix stops at the opening brace of x-data; the state behind it is checked piece by piece
  // at the end of the test.
  EXPECT_TRUE(got.starts_with(
      "<div class=\"bg-white rounded-xl shadow-sm border border-gray-200 overflow-hidden\" x-data=\"{"));
  // Each part is looked up by itself, so this does not fix their order. Quotes inside x-text
  // appear raw in these parts, whereas the x-data state below has them as &#39;. The hidden
  // input's value is bound to JSON, so the list of folder names travels as one form field.
  for (
      std::string part : {
          "<div class=\"flex items-center justify-between p-6 border-b border-gray-100 cursor-pointer\" @click=\"open = "
          "!open\"><h2 class=\"text-xl font-bold text-gray-800\">Create Folders</h2></div>",
          "<div class=\"p-8 space-y-6\" x-show=\"open\"><form hx-post=\"/events/bulk-folders\" hx-target=\"body\" "
          "hx-swap=\"beforeend\"><input type=\"hidden\" name=\"folder_names\" "
          ":value=\"JSON.stringify(allFolderNames)\">",
          "<input type=\"file\" id=\"csv_file\" class=\"hidden\" @change=\"handleFileSelect($event)\">",
          ">Choose File</label>",
          "x-text=\"fileName || 'no file selected'\"",
          "<template x-if=\"headers.length > 0\">",
          "x-text=\"example || 'Select columns below...'\"",
          ":value=\"index\" x-model=\"selectedCols\" @change=\"generateAllNames()\"",
          "<div class=\"w-[150px]\"><button type=\"submit\" x-show=\"allFolderNames.length > 0\"",
          ">Create folders</button>",
      })
    EXPECT_NE(got.find(part), std::string::npos) << part;
  // The file input and check boxes carry no name: only folder_names is sent.
  EXPECT_EQ(got.find("name=", got.find("name=\"folder_names\"") + 1), std::string::npos);
  // These are the names the bindings above refer to. Renaming one in the state alone would leave a
  // binding pointing at nothing, with no error at compile time.
  for (std::string state :
       {"open: false", "fileName: &#39;&#39;", "headers: []", "previewRows: []", "selectedCols: []",
        "allFolderNames: []", "get example()", "handleFileSelect(event)", "generateAllNames()", "processNames(lines)"})
    EXPECT_NE(got.find(state), std::string::npos) << state;
}

}  // namespace
}  // namespace brl::tpl::components
