/*
 * Pins down how times are written, read and compared, mostly by formatting a value and matching
 * exact text. The stored form has a tolerant reader, driven by a table of inputs, while the RFC
 * 3339 reader is held to a narrower grammar. Tests that depend on the local zone first create a
 * guard that switches TZ for the whole process and puts it back on scope exit. The rest use
 * explicit offsets or UTC, so their expected text does not depend on the machine's zone.
 */
#include "common/timefmt.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

using namespace brl::timefmt;

namespace {

// Runs the body with TZ set to a zone with summer time, restoring it after.
struct ScopedTZ {
  std::string old;
  // Tells an unset TZ from one set to an empty string, since the two need different restoring.
  bool had;
  explicit ScopedTZ(const char* tz) {
    const char* o = std::getenv("TZ");
    had = o != nullptr;
    // Copied into a string because the pointer from getenv may stop being valid once setenv
    // changes the variable.
    if (had) old = o;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Runs even when a failed ASSERT returns early from the test, so the zone does not leak into
  // later ones. The tzset call makes the C library reread the restored value.
  ~ScopedTZ() {
    if (had) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
};

}  // namespace

TEST(TimeFmt, ZeroTimeIsUnset) {
  Time t;
  EXPECT_TRUE(t.IsZero());
  EXPECT_EQ(FormatRFC3339(t), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatStored(t), "0001-01-01 00:00:00 +0000 UTC");
  auto back = ParseStored(FormatStored(t));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->IsZero());
  auto rfc = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(rfc);
  EXPECT_TRUE(rfc->IsZero());
  // The Unix epoch is 1970, so a zero Unix count must stay distinct from the unset time in year 1.
  EXPECT_FALSE(Time::Unix(0).IsZero());
}

TEST(TimeFmt, WritesForm1) {
  Time t = Time::FromCivil(2026, 9, 5, 14, 30, 12, 500000000, 3600, "BST");
  EXPECT_EQ(FormatStored(t), "2026-09-05 14:30:12.5 +0100 BST");
  EXPECT_EQ(FormatStored(Time::FromCivil(2026, 9, 5, 14, 30, 12, 0, 3600, "BST")), "2026-09-05 14:30:12 +0100 BST");
  // With an empty zone name the numeric offset is printed twice, -16200 seconds giving -0430 in
  // both places.
  EXPECT_EQ(FormatStored(Time::FromCivil(2026, 1, 2, 3, 4, 5, 123456789, -16200, "")),
            "2026-01-02 03:04:05.123456789 -0430 -0430");
  // Trailing zeros of the fraction are dropped: 10 ns is .000000010, written as .00000001.
  EXPECT_EQ(FormatStored(Time::FromCivilUTC(2026, 9, 5, 13, 30, 12, 10)), "2026-09-05 13:30:12.00000001 +0000 UTC");
  EXPECT_EQ(FormatRFC3339(t), "2026-09-05T14:30:12.5+01:00");
  EXPECT_EQ(FormatRFC3339(t.UTC()), "2026-09-05T13:30:12.5Z");
  EXPECT_EQ(FormatDate(t), "2026-09-05");
}

TEST(TimeFmt, ReadingRuleTable) {
  struct Case {
    const char* text;
    bool ok;
    const char* utc;  // RFC 3339 in UTC
    int offset = 0;
  };
  // Accepted rows show a monotonic suffix and outer spaces being dropped, digits past the ninth
  // cut off, and missing seconds or clock read as zero. Text without a zone counts as UTC. A
  // spaced numeric offset needs a zone name after it, yet an attached +01:00 does not.
  const Case cases[] = {
      {"2026-09-05 14:30:12.5 +0100 BST m=+3.2", true, "2026-09-05T13:30:12.5Z", 3600},
      {"2026-09-05 14:30:12.5 +0100 BST", true, "2026-09-05T13:30:12.5Z", 3600},
      {"  2026-09-05 14:30:12 +0100 BST   ", true, "2026-09-05T13:30:12Z", 3600},
      {"2026-09-05 14:30:12 -0430 -0430", true, "2026-09-05T19:00:12Z", -16200},
      {"2026-09-05 14:30:12.123456789123 +0000 UTC", true, "2026-09-05T14:30:12.123456789Z", 0},
      {"2026-09-05 13:30:12", true, "2026-09-05T13:30:12Z"},
      {"2026-09-05T13:30:12Z", true, "2026-09-05T13:30:12Z"},
      {"2026-09-05 14:30:12.25+01:00", true, "2026-09-05T13:30:12.25Z", 3600},
      {"2026-09-05T14:30:12+01:00", true, "2026-09-05T13:30:12Z", 3600},
      {"2026-09-05T13:30:12.75", true, "2026-09-05T13:30:12.75Z"},
      {"2026-09-05 13:30", true, "2026-09-05T13:30:00Z"},
      {"2026-09-05T13:30Z", true, "2026-09-05T13:30:00Z"},
      {"2026-09-05", true, "2026-09-05T00:00:00Z"},
      {"2026-09-05 9:30:12", true, "2026-09-05T09:30:12Z"},
      {"yesterday", false, ""},
      {"", false, ""},
      {"m=+3.2", false, ""},
      {"2026-13-05 13:30:12", false, ""},
      {"2026-02-30", false, ""},
      {"2026-09-05 24:00:00", false, ""},
      {"2026-09-05 13:30:12 +0100", false, ""},
      {"2026-09-05 13:30:12 junk", false, ""},
      {"2026-09-05ZZ", false, ""},
      {"1757079012", false, ""},
  };
  for (const auto& c : cases) {
    auto t = ParseStored(c.text);
    EXPECT_EQ(bool(t), c.ok) << c.text;
    // Skips rows with no value to dereference, and rows wrongly accepted, whose expected text is
    // empty.
    if (!t || !c.ok) continue;
    EXPECT_EQ(FormatRFC3339(t->UTC()), c.utc) << c.text;
    EXPECT_EQ(t->Offset(), c.offset) << c.text;
  }
}

TEST(TimeFmt, Form1KeepsZoneAndRoundTrips) {
  auto t = ParseStored("2026-09-05 14:30:12.5 +0100 BST m=+3.012345678");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Zone(), "BST");
  EXPECT_EQ(FormatStored(*t), "2026-09-05 14:30:12.5 +0100 BST");
  auto u = ParseStored("2026-09-05 13:30:12");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Zone(), "UTC");
}

TEST(TimeFmt, RFC3339IsStrict) {
  for (const char* ok : {"2026-09-05T13:30:12Z", "2026-09-05T13:30:12.5+01:00", "2026-09-05T13:30:12.123456789-04:30"})
    EXPECT_TRUE(ParseRFC3339(ok)) << ok;
  // In order: space separator, no zone, dot without digits, one-digit hour, offset without colon,
  // two non-times, and ten fractional digits.
  for (const char* bad : {"2026-09-05 13:30:12Z", "2026-09-05T13:30:12", "2026-09-05T13:30:12.Z", "2026-09-05T1:30:12Z",
                          "2026-09-05T13:30:12+0100", "yesterday", "", "2026-09-05T13:30:12.1234567891Z"})
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  auto t = ParseRFC3339("2026-09-05T14:30:12.5+01:00");
  EXPECT_EQ(FormatRFC3339(*t), "2026-09-05T14:30:12.5+01:00");
}

TEST(TimeFmt, LocalZoneFromTheClock) {
  ScopedTZ tz("Europe/London");
  Time summer = Time::Unix(1788615012, 500000000).Local();  // 2026-09-05 13:30:12.5 UTC
  EXPECT_EQ(FormatStored(summer), "2026-09-05 14:30:12.5 +0100 BST");
  Time winter = Time::Unix(1767225600).Local();  // 2026-01-01 00:00 UTC
  EXPECT_EQ(FormatStored(winter), "2026-01-01 00:00:00 +0000 GMT");
  Time now = Time::Now();
  EXPECT_TRUE(now.IsLocal());
  auto back = ParseStored(FormatStored(now));
  ASSERT_TRUE(back);
  // Holds only if the stored text keeps every nanosecond of the current time.
  EXPECT_TRUE(back->Equal(now));
  // Calendar arithmetic across the change to winter time keeps the wall clock.
  Time back30 = summer.AddDate(0, 0, 60);
  // Sixty days from 5 September is 4 November; the offset falls from +0100 to +0000 while
  // 14:30:12.5 stays.
  EXPECT_EQ(FormatStored(back30), "2026-11-04 14:30:12.5 +0000 GMT");
  EXPECT_EQ(FormatDate(summer.AddDate(0, 0, -30)), "2026-08-06");
  EXPECT_EQ(Strftime(summer, "%Y%m%d_%H%M%S %Z %z"), "20260905_143012 BST +0100");
}

TEST(TimeFmt, JustAfterMidnightIsTheNewLocalDay) {
  ScopedTZ tz("Europe/London");
  Time t = Time::FromCivilLocal(2026, 9, 6, 0, 0, 1);
  EXPECT_EQ(FormatDate(t), "2026-09-06");
  // One second past midnight at +0100 is 23:00:01 UTC on the previous day.
  EXPECT_EQ(FormatDate(t.UTC()), "2026-09-05");
}

TEST(TimeFmt, UnixAndOrdering) {
  Time a = Time::UnixMilli(1788615012345);
  EXPECT_EQ(a.UnixMillis(), 1788615012345);
  EXPECT_EQ(a.Nanosecond(), 345000000);
  Time b = a.Add(std::chrono::milliseconds(-1000));
  EXPECT_TRUE(b.Before(a));
  EXPECT_EQ(a.Sub(b), std::chrono::seconds(1));
  // Negative times round down, keeping nanoseconds non-negative: -1 ms is second -1 plus 999000000
  // ns.
  EXPECT_EQ(Time::UnixMilli(-1).UnixSeconds(), -1);
  EXPECT_EQ(Time::UnixMilli(-1).Nanosecond(), 999000000);
  Civil c = Time::FromCivilUTC(2024, 2, 29, 23, 59, 59).Fields();
  EXPECT_EQ(c.weekday, 4);  // a Thursday
  // Days of the year count from zero: 31 in January plus 28 before the 29th.
  EXPECT_EQ(c.yday, 59);
  // Equality compares the instant, not the offset or zone name.
  EXPECT_TRUE(Time::FromCivil(2026, 9, 5, 14, 30, 12, 0, 3600, "BST") == Time::FromCivilUTC(2026, 9, 5, 13, 30, 12));
}
