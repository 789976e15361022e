/*
 * Runs one table through both forms of HTML escaping, the returning and the appending one, so that
 * the two must agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/strings.h"

using namespace brl;

TEST(Strings, EscapeHTMLAndItsAppendingForm) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"<b>", "&lt;b&gt;"},
      {R"(a & "b" 'c')", "a &amp; &#34;b&#34; &#39;c&#39;"},
      {"&&", "&amp;&amp;"},
      {"end<", "end&lt;"},
      {"Zo\xC3\xAB", "Zo\xC3\xAB"},  // other bytes pass as they are
      {std::string("a\0<", 3), std::string("a\0&lt;", 6)},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(str::EscapeHTML(tc.in), tc.want) << tc.in;
    // Starts with text in it, because the appending form must keep what the string already holds.
    std::string out = "x";
    str::AppendEscapedHTML(out, tc.in);
    EXPECT_EQ(out, "x" + tc.want) << tc.in;
  }
}
