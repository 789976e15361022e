/*
 * Checks version parsing, the ordering of versions, and that the built-in changelog agrees with
 * AppVersion.
 */
#include <gtest/gtest.h>

#include "config/version.h"

namespace brl::config {
namespace {

TEST(Version, ParseVersion) {
  struct Case {
    const char* in;
    std::tuple<int64_t, int64_t, int64_t> want;
  } cases[] = {
      {"v2.1.0", {2, 1, 0}},   {"2.1", {2, 1, 0}},        {"2.x.5", {2, 0, 5}},  {"1.2.3.4", {1, 2, 0}},
      {"", {0, 0, 0}},         {"  2.1.1 \t", {2, 1, 1}}, {"V2.1.0", {0, 1, 0}}, {"vv2.1.0", {0, 1, 0}},
      {"+3.-1.2", {3, -1, 2}}, {"3.+-1.2", {3, 0, 2}},    {"10", {10, 0, 0}},    {"1..2", {1, 0, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseVersion(c.in), c.want) << c.in;
}

// Parts compare as numbers, so 2.10.0 beats 2.9.0 although it sorts lower as text. Equal versions
// are not newer.
TEST(Version, IsNewerVersion) {
  struct Case {
    const char *a, *b;
    bool want;
  } cases[] = {
      {"2.1.1", "2.1.0", true},    {"v2.2.0", "2.1.9", true},    {"2.10.0", "2.9.0", true},
      {"2.1.0", "2.1.0", false},   {"2.0.9", "2.1.0", false},    {"1.2.3.4", "1.2.0", false},
      {" 2.1.1 ", "2.1.1", false}, {"2.1.1", " 2.1.1\n", false}, {"2.1.2", " 2.1.1 ", true},
      {"", "0.0.0", false},        {"0.0.1", "", true},          {"3", "2.9.9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNewerVersion(c.a, c.b), c.want) << c.a << " over " << c.b;
}

TEST(Version, ChangelogMatchesBuild) {
  const auto& log = Changelog();
  // Must stop the test on a mismatch, because the loop uses the log's size to index two arrays of
  // eight.
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(AppVersion, "2.1.1");
  EXPECT_EQ(log.front().Version, AppVersion);
  const char* versions[] = {"2.1.1", "2.1.0", "2.0.6", "2.0.5", "2.0.4", "2.0.3", "2.0.2", "2.0.1"};
  size_t counts[] = {8, 5, 2, 2, 2, 2, 7, 4};
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].Version, versions[i]);
    EXPECT_EQ(log[i].Changes.size(), counts[i]) << versions[i];
    // The last entry has no older neighbour. Strict ordering also rules out duplicates.
    if (i + 1 < log.size()) {
      EXPECT_TRUE(IsNewerVersion(log[i].Version, log[i + 1].Version));
    }
  }
  EXPECT_EQ(log[0].Date, "5th Sep 2026");
  EXPECT_EQ(log[7].Date, "8th Aug 2026");
  EXPECT_EQ(log[3].Changes[1], "FIXED: A bug on windows where images would show as broken in nested folders. ");
  EXPECT_EQ(log[6].Changes[1], "The bottom tray now shows the running app version instead of \"Brindlow Engine\".");
  EXPECT_EQ(log[7].Changes[1],
            "FIXED: a bug where images priced outside the pricing table's quantity range would be set to \xC2\xA3"
            "0.00.");
}

}  // namespace
}  // namespace brl::config
