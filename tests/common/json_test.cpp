/*
 * Pins the exact text the JSON helpers write for numbers, strings and whole documents, and the
 * values and input they refuse.
 */
#include "common/json.h"
#include "support/status_matchers.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace brl;

TEST(Json, NumbersInShortestForm) {
  struct Case {
    double v;
    const char* want;
  };
  // The exponent form starts at 1e21 and below 0.000001: 1e20 is written out in full, while 1e-7
  // is not.
  for (auto c : std::initializer_list<Case>{{3.0, "3"},
                                            {0.1, "0.1"},
                                            {2.5, "2.5"},
                                            {-4, "-4"},
                                            {1e21, "1e+21"},
                                            {1e20, "100000000000000000000"},
                                            {1e-7, "1e-7"},
                                            {0.000001, "0.000001"},
                                            {12.345, "12.345"},
                                            {1.0 / 3, "0.3333333333333333"}})
    EXPECT_EQ(*js::NumberText(c.v), c.want) << c.v;
}

TEST(Json, NaNAndInfinityFail) {
  js::ordered_json j = {{"a", 1}, {"b", std::numeric_limits<double>::quiet_NaN()}};
  // One value that JSON cannot hold fails the whole dump, though "a" is fine.
  EXPECT_FALSE(js::Dump(j));
  j["b"] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(js::Dump(j));
}

TEST(Json, DumpKeepsOrderAndEscapesHTML) {
  js::ordered_json j;
  j["z"] = "<a href='x'>&</a>";
  j["a"] = 3.0;
  j["list"] = {1, 2.5, "x"};
  // Key "z" stays ahead of "a", and 3.0 loses its fraction. By default <, > and & become escapes;
  // the apostrophe does not.
  EXPECT_EQ(*js::Dump(j), R"({"z":"\u003ca href='x'\u003e\u0026\u003c/a\u003e","a":3,"list":[1,2.5,"x"]})");
  EXPECT_EQ(*js::Dump(j, {.escapeHTML = false}), R"({"z":"<a href='x'>&</a>","a":3,"list":[1,2.5,"x"]})");
}

TEST(Json, StringsStayValidUtf8) {
  EXPECT_EQ(js::Quote("£ \n \x01"), "\"£ \\n \\u0001\"");
  // The byte 0xff never occurs in UTF-8, so U+FFFD takes its place and the rest is kept.
  EXPECT_EQ(js::Quote("bad \xff"), "\"bad \\ufffd\"");
}

TEST(Json, ParseRejectsGarbage) {
  EXPECT_FALSE(js::Parse("{nope"));
  EXPECT_FALSE(js::Parse(""));
  BRL_EXPECT_OK(js::Parse("[1,2]"));
}

TEST(JsonAsciiOnly, NonAsciiAsEscapes) {
  brl::js::DumpOptions opt;
  opt.asciiOnly = true;
  // U+1F600 does not fit in 16 bits, so it becomes the surrogate pair d83d, de00.
  EXPECT_EQ(brl::js::Quote("Zo\xc3\xab \xf0\x9f\x98\x80 <", opt), "\"Zo\\u00eb \\ud83d\\ude00 \\u003c\"");
  EXPECT_EQ(brl::js::Quote("Zo\xc3\xab"), "\"Zo\xc3\xab\"");
}
