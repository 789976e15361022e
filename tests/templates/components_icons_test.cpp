/*
 * Renders icons by name and checks the markup against a fixed frame string. GetIcon puts the
 * drawing that IconDrawing returns for a name into that frame, so the tests cut the frame away and
 * compare what is left. A name that is not registered gives a placeholder box from the first
 * function and an empty string from the second. The larger purchase illustration has its own svg
 * head and is compared as a whole.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/icon_names.h"
#include "templates/components/icons.h"

namespace brl::tpl::components {
namespace {

using brl::testing::kIconNames;

// The opening tag must match byte for byte, attribute order included, because the tests use its
// length to find where a drawing begins.
const std::string kFrame =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"h-4 w-4 shrink-0\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" "
    "stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">";
const std::string kDefault = "<div class=\"h-4 w-4 rounded border border-current opacity-20 shrink-0\"></div>";

TEST(Icons, EveryNameIsRegistered) {
  for (const auto& name : kIconNames) {
    EXPECT_NE(Render(GetIcon(name)), kDefault) << name;
    EXPECT_NE(Render(IconDrawing(name)), "") << name;
  }
}

TEST(Icons, EveryIconIsFramedStrokeDrawingInsideTheBox) {
  // One or more self-closing elements and nothing else: no text, no groups, no nesting.
  // regex_match must cover the whole string, so the anchors just restate that.
  const std::regex allowed(R"(^(<(path|line|circle|polyline|rect) [^<>]*/>)+$)");
  const std::regex number(R"((-?\d*\.?\d+))");
  std::set<std::string> drawings;
  for (const auto& name : kIconNames) {
    std::string out = Render(GetIcon(name));
    // These two must hold before the substr call below, which relies on both lengths.
    ASSERT_TRUE(out.starts_with(kFrame)) << name;
    ASSERT_TRUE(out.ends_with("</svg>")) << name;
    // The 6 is the length of "</svg>".
    std::string inner = out.substr(kFrame.size(), out.size() - kFrame.size() - 6);
    EXPECT_TRUE(std::regex_match(inner, allowed)) << name << ": " << inner;
    // Colour, stroke and class belong to the frame. The width entry also catches a repeated
    // stroke-width="2", as that text ends in the same characters.
    for (std::string_view bad : {"fill=", "stroke=", "width=\"2\"", "class="})
      EXPECT_EQ(inner.find(bad), std::string::npos) << name;
    // The set drops equal drawings, which makes its final size the number of distinct ones.
    drawings.insert(inner);
    EXPECT_EQ(Render(IconDrawing(name)), inner) << name;
  }
  // Two pairs share a drawing; every other icon is its own.
  EXPECT_EQ(drawings.size(), kIconNames.size() - 2);
}

TEST(Icons, FixedDrawingsAndSharedPairs) {
  EXPECT_EQ(Render(GetIcon("check")), kFrame + "<path d=\"M5 13l4 4L19 7\"/></svg>");
  EXPECT_EQ(Render(GetIcon("close")), kFrame + "<path d=\"M6 18L18 6M6 6l12 12\"/></svg>");
  EXPECT_EQ(Render(GetIcon("save")), Render(GetIcon("recall-cart")));
  EXPECT_EQ(Render(GetIcon("setup")), Render(GetIcon("update")));
  // Guards against the two pairs having collapsed into one drawing.
  EXPECT_NE(Render(GetIcon("save")), Render(GetIcon("setup")));
  std::string trash = Render(GetIcon("trash"));
  EXPECT_TRUE(trash.starts_with(kFrame));
  // The search starts at 1 to step over the frame's own tag at position 0, so a hit would mean a
  // nested svg.
  EXPECT_EQ(trash.find("<svg", 1), std::string::npos);
}

TEST(Icons, UnknownNamesGiveThePlaceholder) {
  // Lookup is exact: case, surrounding blanks and longer names all miss.
  for (std::string n : {"Trash", "trash ", " trash", "", "TRASH", "trash-can"})
    EXPECT_EQ(Render(GetIcon(n)), kDefault) << n;
  EXPECT_EQ(Render(DefaultIcon()), kDefault);
  EXPECT_EQ(Render(IconDrawing("nope")), "");
}

TEST(Icons, WrapperAndRepeatedRendering) {
  Component c = GetIcon("plus");
  // Rendering must not use up or change the component, as one value may be written more than once.
  EXPECT_EQ(Render(c), Render(c));
  // The wrapper takes any drawing, here a lambda, and adds just the frame and the end tag.
  EXPECT_EQ(Render(IconWrapper([](Html& h) { h << "<rect x=\"1\"/>"_h; })), kFrame + "<rect x=\"1\"/></svg>");
}

TEST(Icons, BuyRoundIllustration) {
  const std::string body =
      "<g transform=\"rotate(-20 38 52)\"><rect x=\"12\" y=\"16\" width=\"48\" height=\"60\" rx=\"4\" fill=\"#ffffff\"/>"
      "<rect x=\"16.5\" y=\"20.5\" width=\"39\" height=\"39\" rx=\"2\" fill=\"#1e293b\"/></g>"
      "<g transform=\"rotate(-10 46 58)\"><rect x=\"22\" y=\"18\" width=\"50\" height=\"62\" rx=\"4\" fill=\"#ffffff\"/>"
      "<rect x=\"27\" y=\"23\" width=\"40\" height=\"40\" rx=\"2\" fill=\"#1e293b\"/></g>"
      "<rect x=\"38\" y=\"28\" width=\"56\" height=\"68\" rx=\"5\" fill=\"#ffffff\"/>"
      "<rect x=\"43.5\" y=\"33.5\" width=\"45\" height=\"44\" rx=\"2\" fill=\"#1e293b\"/>"
      "<circle cx=\"76\" cy=\"45\" r=\"4.5\" fill=\"#2dd4bf\"/>"
      "<polygon points=\"45,74 61,50 71,63 76,57 87,74\" fill=\"#ffffff\"/></svg>";
  // The caller's class goes between head and tail; an empty class leaves an empty attribute, not a
  // missing one.
  const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\" class=\"";
  const std::string tail =
      "\" width=\"100%\" height=\"100%\" style=\"display: block; max-width: 100%; max-height: 100%;\">";
  EXPECT_EQ(Render(BuyRoundIcon("w-8 h-8")), head + "w-8 h-8" + tail + body);
  EXPECT_EQ(Render(BuyRoundIcon("")), head + tail + body);
  // The quotes become &#34;, so the text stays inside the class attribute and cannot start a new
  // one.
  EXPECT_EQ(Render(BuyRoundIcon("a\" onload=\"x")), head + "a&#34; onload=&#34;x" + tail + body);
}

}  // namespace
}  // namespace brl::tpl::components
