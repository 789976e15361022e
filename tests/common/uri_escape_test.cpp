/*
 * Runs each input through three URI escapes that differ in what they leave bare. The query form
 * writes a space as "+" and therefore escapes a real "+". The segment form keeps "&=+$:@" but
 * escapes a slash, since that would start a new segment. The path form keeps slashes and also
 * turns a backslash into one.
 */
#include "common/uri_escape.h"

#include <gtest/gtest.h>

#include <string>

using namespace brl;

namespace {

// One row per input, the three forms side by side.
TEST(UriEscape, Table) {
  struct Case {
    std::string in, query, segment, path;
  } cases[] = {
      {"", "", "", ""},
      {"a b", "a+b", "a%20b", "a%20b"},
      {"Smith & Co/Round 1", "Smith+%26+Co%2FRound+1", "Smith%20&%20Co%2FRound%201", "Smith%20&%20Co/Round%201"},
      {"a#b", "a%23b", "a%23b", "a%23b"},
      {"a?b", "a%3Fb", "a%3Fb", "a%3Fb"},
      {"100%", "100%25", "100%25", "100%25"},
      {"a/b", "a%2Fb", "a%2Fb", "a/b"},
      {"Session A\\img 1.jpg", "Session+A%5Cimg+1.jpg", "Session%20A%5Cimg%201.jpg", "Session%20A/img%201.jpg"},
      {"caf\xC3\xA9.jpg", "caf%C3%A9.jpg", "caf%C3%A9.jpg", "caf%C3%A9.jpg"},
      {"/a//b/", "%2Fa%2F%2Fb%2F", "%2Fa%2F%2Fb%2F", "/a//b/"},
      {"a;b,c?d#e%f", "a%3Bb%2Cc%3Fd%23e%25f", "a%3Bb%2Cc%3Fd%23e%25f", "a%3Bb%2Cc%3Fd%23e%25f"},
      {"&=+$:@", "%26%3D%2B%24%3A%40", "&=+$:@", "&=+$:@"},
      {"\xC3\xA9+%?#&=", "%C3%A9%2B%25%3F%23%26%3D", "%C3%A9+%25%3F%23&=", "%C3%A9+%25%3F%23&="},
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"x<y>\"'", "x%3Cy%3E%22%27", "x%3Cy%3E%22%27", "x%3Cy%3E%22%27"},
      {std::string("a\0b", 3), "a%00b", "a%00b", "a%00b"},
  };
  // Bytes outside ASCII are escaped one at a time, so the two bytes C3 A9 become "%C3%A9" in all
  // three forms.
  for (const auto& tc : cases) {
    EXPECT_EQ(uri::QueryValueEscape(tc.in), tc.query) << tc.in;
    EXPECT_EQ(uri::SegmentEscape(tc.in), tc.segment) << tc.in;
    EXPECT_EQ(uri::PathEscape(tc.in), tc.path) << tc.in;
  }
}

}  // namespace
