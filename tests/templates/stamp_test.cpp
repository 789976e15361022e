// A stamp writes exactly what drawing the component for each value writes,
// and falls back to drawing when the value does not pass through unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cctype>
#include <string>
#include <vector>

#include "common/uri_escape.h"
#include "templates/components/buttons.h"
#include "templates/context.h"
#include "templates/html.h"

namespace brl::tpl {
namespace {

namespace c = components;

// The list's kind of row: a link and a button built from the value, the
// value again as text.
Component Row(std::string_view v) {
  // The view is copied into the lambda, because the component may be drawn after the caller's
  // string is gone.
  return [v = std::string(v)](Html& h) {
    c::ButtonBase b;
    b.Text = "Open";
    b.Variant = "primary";
    c::HxButtonProps x;
    x.Base.Text = "Drop";
    x.Base.Icon = "trash";
    x.Method = "POST";
    x.URL = "/things/drop/" + v;
    h << c::LinkButton(b, "/things/" + v) << c::HxButton(x) << "<span>"_h << v << "</span>"_h;
  };
}

// The page already holds text when the stamp writes, so Write has to append and leave what is
// there alone.
std::string Drawn(const Stamp& s, std::string_view v) {
  Html h;
  h << "<li>"_h;
  s.Write(h, v);
  return h.take();
}

// Starts with the same text as Drawn, so the two results can be compared byte for byte.
std::string Direct(const Stamp::Maker& make, std::string_view v) {
  Html h;
  h << "<li>"_h << make(v);
  return h.take();
}

TEST(StampTest, WritesWhatDrawingEachValueWrites) {
  Html page;
  const Stamp s(page, Row);
  // Both ways of writing give equal output, so the comparison below could not tell whether the
  // stamp was really cut or just drew each row.
  EXPECT_TRUE(s.Cut());
  // Covers an empty value, a percent sign, non-ASCII text, characters that need escaping and a
  // long value. One literal is split after \xAB because a hex escape would otherwise swallow the
  // digits that follow.
  const std::vector<std::string> values = {"Cole-1700000000000",
                                           "",
                                           "A%2FB",
                                           "Zo\xC3\xAB",
                                           "<b>&\"'x",
                                           " Brl/stamp&\xC3\xAB"
                                           "7f ",
                                           std::string(300, 'z')};
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    EXPECT_EQ(Drawn(s, v), Direct(Row, v));
  }
}

TEST(StampTest, DrawsEveryRowWhenTheValueDoesNotPassUnchanged) {
  struct Case {
    const char* what;
    Stamp::Maker make;
  };
  // In none of these is the output a fixed text around the unchanged value, so a cut stamp would
  // write wrong rows.
  const Case cases[] = {
      {"the value is changed",
       [](std::string_view v) -> Component {
         // mutable, because the lambda changes its own captured copy.
         return [u = std::string(v)](Html& h) mutable {
           std::transform(u.begin(), u.end(), u.begin(), [](unsigned char ch) { return std::toupper(ch); });
           h << "<p>"_h << u << "</p>"_h;
         };
       }},
      {"the value is path-escaped inside",
       [](std::string_view v) -> Component {
         return [v = std::string(v)](Html& h) { h << attr("href", "/x/" + uri::SegmentEscape(v)); };
       }},
      {"a script written once per page",
       [](std::string_view v) -> Component {
         return [v = std::string(v)](Html& h) {
           if (h.Once("s")) h << "<script>1</script>"_h;
           h << v;
         };
       }},
      {"the length of the value",
       [](std::string_view v) -> Component { return [n = v.size()](Html& h) { h << static_cast<unsigned long>(n); }; }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Html page;
    const Stamp s(page, k.make);
    EXPECT_FALSE(s.Cut());
    // The space and the slash make path escaping visible, and the lower-case letters make the
    // upper-casing visible.
    for (std::string_view v : {"a b/c", "Zo\xC3\xAB",
                               " Brl/stamp&\xC3\xAB"
                               "0c5e28 "})
      EXPECT_EQ(Drawn(s, v), Direct(k.make, v));
  }
  // Once-per-page scripts stay once per page when drawn row by row.
  Html h;
  // Index 2 is the once-per-page script, so this depends on the order of the table. The script
  // must appear before the first row, which also shows that making the stamp on h has not used up
  // the page's single copy.
  const Stamp s(h, cases[2].make);
  s.Write(h, "a");
  s.Write(h, "b");
  EXPECT_EQ(h.str(), "<script>1</script>ab");
}

TEST(StampTest, DrawsWithThePagesContext) {
  // Declared before the scope, because the lookup hands out a pointer to it.
  const std::any name = std::string("Ann");
  Html page;
  ContextScope scope(page, [&](std::string_view k) -> const std::any* { return k == "name" ? &name : nullptr; });
  // The context has to be set before the stamp is made. "nobody" in the result would mean that the
  // row was drawn without it.
  const Stamp s(page, [](std::string_view v) -> Component {
    return [v = std::string(v)](Html& h) { h << ContextText(h, "name").value_or("nobody") << ":"_h << v; };
  });
  ASSERT_TRUE(s.Cut());
  s.Write(page, "7");
  EXPECT_EQ(page.str(), "Ann:7");
}

}  // namespace
}  // namespace brl::tpl
