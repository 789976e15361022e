/*
 * Checks two stores that work per event: photographer names filed under a file-name prefix, and
 * counts of imported images per day. Each test builds its store on the fixture's database, writes
 * through the store, then reads back through the store's own readers or with raw SQL. The first
 * test also feeds the stored list to the matcher that picks a photographer for a file name. The
 * import tests pass the time in as an argument, so they can place rows on past days.
 */
#include "repo/photographer_repo.h"

#include "common/timefmt.h"
#include "repo/fixture.h"
#include "support/status_matchers.h"

using namespace brl;
using namespace brl::models;
using brl::repo::ImportEventRepo;
using brl::repo::PhotographerPrefixRepo;

using PrefixRepoTest = brl::testing::DBTest;
using ImportRepoTest = brl::testing::DBTest;

TEST_F(PrefixRepoTest, UpsertListDelete) {
  PhotographerPrefixRepo r(db_);
  BRL_ASSERT_OK(r.Upsert(1, "IMG", "Ann"));
  BRL_ASSERT_OK(r.Upsert(1, "DSC", "Bob"));
  BRL_ASSERT_OK(r.Upsert(1, "ab", "Y"));
  // "ab" and "AB" are separate prefixes, so this adds a row and doesn't rename Y. The list comes
  // back in byte order, which puts capitals before small letters.
  BRL_ASSERT_OK(r.Upsert(1, "AB", "X"));
  BRL_ASSERT_OK(r.Upsert(2, "IMG", "Cat"));
  auto list = r.GetForEvent(1);
  BRL_ASSERT_OK(list);
  std::vector<std::string> prefixes;
  for (const auto& p : *list) prefixes.push_back(p.Prefix);
  EXPECT_EQ(prefixes, (std::vector<std::string>{"AB", "DSC", "IMG", "ab"}));
  // Both "AB" and "ab" fit once case is ignored. The result is X and not the exact-case Y, so
  // among equally long matches the earlier one in the list wins.
  EXPECT_EQ(PrefixMatcher(*list).ResolvePhotographer("abc.jpg"), "X");
  // Index 2 is "IMG" in the sorted list. The second upsert must rename that row in place, because
  // its id has to stay the same.
  int64_t imgID = (*list)[2].ID;
  BRL_ASSERT_OK(r.Upsert(1, "IMG", "Anna"));
  auto again = r.GetForEvent(1);
  EXPECT_EQ((*again)[2].ID, imgID);
  EXPECT_EQ((*again)[2].PhotographerName, "Anna");
  auto known = r.ListKnownPhotographers();
  BRL_ASSERT_OK(known);
  // Names are gathered over events 1 and 2. "Ann" is gone because the upsert overwrote her only
  // row.
  EXPECT_EQ(*known, (std::vector<std::string>{"Anna", "Bob", "Cat", "X", "Y"}));
  BRL_ASSERT_OK(r.Delete(2, imgID));  // another event's id: left alone
  EXPECT_EQ(r.GetForEvent(1)->size(), 4u);
  BRL_ASSERT_OK(r.Delete(1, imgID));
  EXPECT_EQ(r.GetForEvent(1)->size(), 3u);
  // An id that doesn't exist is no error, and an event without prefixes gives an empty list.
  BRL_ASSERT_OK(r.Delete(1, 9999));
  EXPECT_TRUE(r.GetForEvent(3)->empty());
}

TEST_F(ImportRepoTest, CountsAddUpPerDay) {
  ImportEventRepo r = repo::ImportEventRepo(db_);
  timefmt::Time now = timefmt::Time::Now();
  BRL_ASSERT_OK(r.RecordImagesCount(1, "Session 1", 0, now));
  // Zero and negative counts succeed but write no row, so they can't lower a total.
  BRL_ASSERT_OK(r.RecordImagesCount(1, "Session 1", -3, now));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM import_events"), "0");
  BRL_ASSERT_OK(r.RecordImagesCount(1, "Session 1", 5, now));
  BRL_ASSERT_OK(r.RecordImagesCount(1, "Session 1", 3, now));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM import_events"), "1");
  // 5 + 3 = 8 in a single row: the same event, session and day add up and don't insert again.
  EXPECT_EQ(Scalar("SELECT image_count FROM import_events"), "8");
  EXPECT_EQ(Scalar("SELECT imported_date FROM import_events"), timefmt::FormatDate(now));
  BRL_ASSERT_OK(r.RecordImagesCount(1, "Session 2", 2, now));
  BRL_ASSERT_OK(r.RecordImagesCount(2, "Session 1", 4, now));
  // Session 1 has 8 and session 2 has 2, which makes 10. An event with no rows totals 0 and is not
  // an error.
  EXPECT_EQ(*r.GetTotalForEvent(1), 10);
  EXPECT_EQ(*r.GetTotalForEvent(3), 0);
  EXPECT_EQ(*r.GetTotalForEvent(2), 4);
  EXPECT_EQ(Scalar("SELECT SUM(image_count) FROM import_events"), "14");  // each event's count, no other row
}

TEST_F(ImportRepoTest, TheDateIsTheTimesOwnCalendarDay) {
  ImportEventRepo r(db_);
  // Just after midnight at +01:00 is still the previous day in UTC.
  timefmt::Time t = timefmt::Time::FromCivil(2026, 9, 6, 0, 0, 1, 0, 3600, "BST");
  BRL_ASSERT_OK(r.RecordImagesCount(1, "S", 1, t));
  // 00:00:01 at an offset of 3600 seconds is 23:00:01 UTC on 5 September. Converting to UTC before
  // taking the date would store the 5th.
  EXPECT_EQ(Scalar("SELECT imported_date FROM import_events"), "2026-09-06");
}

TEST_F(ImportRepoTest, Trend) {
  ImportEventRepo r(db_);
  timefmt::Time now = timefmt::Time::Now();
  BRL_ASSERT_OK(r.RecordImagesCount(1, "A", 2, now));
  BRL_ASSERT_OK(r.RecordImagesCount(1, "B", 3, now));
  BRL_ASSERT_OK(r.RecordImagesCount(1, "A", 4, now.AddDate(0, 0, -30)));  // the start day is included
  BRL_ASSERT_OK(r.RecordImagesCount(1, "A", 9, now.AddDate(0, 0, -31)));
  BRL_ASSERT_OK(r.RecordImagesCount(2, "A", 1, now));
  auto t = r.GetTrendForEvent(1, 30);
  BRL_ASSERT_OK(t);
  ASSERT_EQ(t->size(), 2u);
  // Points run from the oldest day to the newest, and days without imports get no point. The 9
  // from 31 days back falls outside the window.
  EXPECT_EQ((*t)[0], (ImportTrendPoint{timefmt::FormatDate(now.AddDate(0, 0, -30)), 4}));
  // Today's sessions A and B merge into 2 + 3 = 5, and event 2's single image is left out.
  EXPECT_EQ((*t)[1], (ImportTrendPoint{timefmt::FormatDate(now), 5}));
  // This leaves just the row from 31 days back, so the event still has data but none inside the
  // window.
  Exec("DELETE FROM import_events WHERE imported_date >= ?", {timefmt::FormatDate(now.AddDate(0, 0, -30))});
  EXPECT_TRUE(r.GetTrendForEvent(1, 30)->empty());
}
