/*
 * Checks how events are stored, read back, filtered and picked as active, against a fresh migrated
 * database for each test. Rows go in through the repository when its own writing is under test,
 * and through plain SQL when a column must hold NULL or a date text the repository would not write
 * itself. Reads then go through the repository, with Scalar looking at the stored text where that
 * matters. Tests address rows by ids 1, 2, 3 in order of insertion, so adding an insert before
 * others shifts the ids they rely on.
 */
#include "repo/event_repo.h"

#include "common/timefmt.h"
#include "repo/fixture.h"
#include "support/status_matchers.h"

using namespace brl;
using namespace brl::models;
using brl::repo::EventRepo;

namespace {

class EventRepoTest : public brl::testing::DBTest {
 protected:
  // Builds an event in memory without saving it. Search, TotalSales and AnalyticsData keep their
  // defaults, which is why the first test can expect Search to read back false.
  Event Make(const std::string& name, const std::string& location, timefmt::Time open, bool active = false) {
    Event e;
    e.EventName = name;
    e.EventLocation = location;
    e.ImagesLocation = "/photos/" + name;
    e.OrdersLocation = "/orders/" + name;
    e.EventOpenDate = open;
    e.IsActive = active;
    e.PricingTableID = 1;
    e.OrderFolders = true;
    e.Upsell = true;
    return e;
  }
  std::vector<std::string> Names(const Result<std::vector<Event>>& r) {
    std::vector<std::string> out;
    // A failed query becomes a one-entry list holding its message, so a comparison fails with the
    // reason shown instead of reading a value that is not there.
    if (!r) return {"<error: " + r.error().message() + ">"};
    for (const auto& e : *r) out.push_back(e.EventName);
    return out;
  }
  timefmt::Time At(int y, int m, int d) {
    // The time of day is fixed at half a second past 14:30:12, one hour ahead of UTC, so the
    // stored text can be compared exactly.
    return timefmt::Time::FromCivil(y, m, d, 14, 30, 12, 500000000, 3600, "BST");
  }
};

}  // namespace

TEST_F(EventRepoTest, CreateReadUpdateDelete) {
  EventRepo r(db_);
  BRL_ASSERT_OK(r.Create(Make("Gala", "Hall", At(2026, 9, 5), true)));
  EXPECT_EQ(Scalar("SELECT event_open_date FROM events"), "2026-09-05 14:30:12.5 +0100 BST");
  auto e = r.GetByID(1);
  BRL_ASSERT_OK(e);
  EXPECT_EQ(e->EventName, "Gala");
  EXPECT_EQ(e->OrdersLocation, "/orders/Gala");
  EXPECT_TRUE(e->OrderFolders);
  EXPECT_TRUE(e->Upsell);
  EXPECT_FALSE(e->Search);
  EXPECT_TRUE(e->IsActive);
  EXPECT_EQ(e->PricingTableID, 1);
  EXPECT_EQ(timefmt::FormatStored(e->EventOpenDate), "2026-09-05 14:30:12.5 +0100 BST");
  // Update writes everything but the open date.
  e->EventName = "Gala 2";
  // Changed in memory to prove it is ignored: the stored text checked below must still be that of
  // 2026.
  e->EventOpenDate = At(2020, 1, 1);
  e->TotalSales = 99.5;
  e->AnalyticsData = R"({"x":1})";
  e->IsActive = false;
  BRL_ASSERT_OK(r.Update(*e));
  auto u = r.GetByID(1);
  EXPECT_EQ(u->EventName, "Gala 2");
  EXPECT_EQ(u->TotalSales, 99.5);
  EXPECT_EQ(u->AnalyticsData, R"({"x":1})");
  EXPECT_EQ(Scalar("SELECT event_open_date FROM events"), "2026-09-05 14:30:12.5 +0100 BST");
  BRL_ASSERT_OK(r.Delete(1));
  auto gone = r.GetByID(1);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(IsNotFound(gone.error()));
  // Deleting an id that is already gone succeeds, unlike reading it.
  BRL_EXPECT_OK(r.Delete(1));
  // NaN as total sales makes Create fail, and the count below shows that no row was left behind.
  e->TotalSales = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(r.Create(*e));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM events"), "0");
}

TEST_F(EventRepoTest, ActiveEvent) {
  EventRepo r(db_);
  auto none = r.GetActive();
  BRL_ASSERT_OK(none);
  // Having no active event is a success with an empty optional, whereas GetByID reports a missing
  // row as an error.
  EXPECT_FALSE(none->has_value());
  BRL_ASSERT_OK(r.Create(Make("Old", "x", At(2026, 1, 1))));
  BRL_ASSERT_OK(r.Create(Make("A", "x", At(2026, 2, 1), true)));
  BRL_ASSERT_OK(r.Create(Make("B", "x", At(2026, 3, 1), true)));
  auto a = r.GetActive();
  ASSERT_TRUE(a && a->has_value());
  EXPECT_EQ((*a)->EventName, "A");  // the lower id
}

TEST_F(EventRepoTest, FiltersAndYears) {
  EventRepo r(db_);
  BRL_ASSERT_OK(r.Create(Make("Summer Ball", "Hall", At(2025, 7, 1))));
  BRL_ASSERT_OK(r.Create(Make("abXc", "Park", At(2026, 3, 2))));
  BRL_ASSERT_OK(r.Create(Make("50% Off Day", "Shop", At(2026, 9, 5))));
  ASSERT_TRUE(r.Create(Make("\xC3\x89t\xC3\xA9 Fest", "Beach", At(2026, 8, 1))));  // "Été Fest"
  Exec("INSERT INTO events (event_name, event_location, event_open_date) VALUES ('Undated', NULL, NULL)");
  // A NULL name reads as "", which is the empty entry in the expected lists.
  Exec("INSERT INTO events (event_name, event_location, event_open_date) VALUES (NULL, NULL, '2024-05-05 10:00:00')");
  struct Case {
    std::string q;
    int64_t year, month;
    std::vector<std::string> want;
  };
  // Expected names run from the newest open date to the oldest, with the undated row last. Year 0
  // and months outside 1 to 12 (0, 13, -1) filter nothing, and a month without a year matches that
  // month in any year. The query is trimmed, ignores ASCII case and is looked for in the location
  // as well, so "hall" finds Summer Ball.
  const std::vector<Case> cases = {
      {"", 0, 0, {"50% Off Day", "\xC3\x89t\xC3\xA9 Fest", "abXc", "Summer Ball", "", "Undated"}},
      {"   ", 0, 13, {"50% Off Day", "\xC3\x89t\xC3\xA9 Fest", "abXc", "Summer Ball", "", "Undated"}},
      // Matched literally: "%" and "_" are no wildcards.
      {"%", 0, 0, {"50% Off Day"}},
      {"ab_c", 0, 0, {}},
      {"50%", 0, 0, {"50% Off Day"}},
      {"  SUMMER ", 0, 0, {"Summer Ball"}},
      {"hall", 0, 0, {"Summer Ball"}},
      {"", 2026, 0, {"50% Off Day", "\xC3\x89t\xC3\xA9 Fest", "abXc"}},
      {"", 2026, 9, {"50% Off Day"}},
      {"", 0, 3, {"abXc"}},
      {"", 2026, -1, {"50% Off Day", "\xC3\x89t\xC3\xA9 Fest", "abXc"}},
      // SQLite lowers ASCII only: the stored capital É is not found by é.
      {"\xC3\xA9t\xC3\xA9", 0, 0, {}},
      {"fest", 0, 0, {"\xC3\x89t\xC3\xA9 Fest"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(r.GetFiltered(c.q, c.year, c.month)), c.want) << "q=" << c.q;
  auto years = r.GetDistinctYears();
  BRL_ASSERT_OK(years);
  // Three events fall in 2026 but the year is listed once; the undated row adds none.
  EXPECT_EQ(*years, (std::vector<int64_t>{2026, 2025, 2024}));
}

TEST_F(EventRepoTest, OpenDateForms) {
  EventRepo r(db_);
  Exec("INSERT INTO events (event_name, event_open_date) VALUES ('db', CURRENT_TIMESTAMP)");
  Exec("INSERT INTO events (event_name, event_open_date) VALUES ('note', '2026-09-05 14:30:12.5 +0100 BST m=+3.2')");
  Exec("INSERT INTO events (event_name, event_open_date) VALUES ('iso', '2026-09-05T13:30:12Z')");
  auto db = r.GetByID(1);
  BRL_ASSERT_OK(db);
  EXPECT_FALSE(db->EventOpenDate.IsZero());
  // The trailing "m=+3.2" is ignored and the offset applied: 14:30:12.5 at +0100 is 13:30:12.5 in
  // UTC.
  EXPECT_EQ(timefmt::FormatRFC3339(r.GetByID(2)->EventOpenDate.UTC()), "2026-09-05T13:30:12.5Z");
  EXPECT_EQ(timefmt::FormatRFC3339(r.GetByID(3)->EventOpenDate), "2026-09-05T13:30:12Z");
  // A text that is no time fails every read that meets the row.
  Exec("INSERT INTO events (event_name, event_open_date, is_active) VALUES ('bad', 'yesterday', 1)");
  auto bad = r.GetByID(4);
  ASSERT_FALSE(bad);
  // An unreadable date must not look like a missing row, and the message names the column at
  // fault.
  EXPECT_FALSE(IsNotFound(bad.error()));
  EXPECT_NE(bad.error().message().find("event_open_date"), std::string::npos);
  EXPECT_FALSE(r.GetFiltered("", 0, 0));
  // The bad row was inserted as active so that this read meets it too.
  EXPECT_FALSE(r.GetActive());
}

TEST_F(EventRepoTest, NullColumnsReadAsEmpty) {
  EventRepo r(db_);
  Exec(
      "INSERT INTO events (event_name, search, pricing_table_id, total_sales, is_active, analytics_data) "
      "VALUES (NULL, NULL, NULL, NULL, NULL, NULL)");
  Exec("UPDATE events SET pricing_table_id = NULL");  // the migration may have pointed it at the default table
  auto e = r.GetByID(1);
  BRL_ASSERT_OK(e);
  EXPECT_EQ(e->EventName, "");
  EXPECT_FALSE(e->Search);
  EXPECT_EQ(e->PricingTableID, 0);
  EXPECT_EQ(e->TotalSales, 0);
  EXPECT_FALSE(e->IsActive);
  EXPECT_EQ(e->AnalyticsData, "");
  EXPECT_FALSE(e->EventOpenDate.IsZero());  // the column default
  Exec("UPDATE events SET event_open_date = NULL");
  // The insert left the open date out and got the default; an explicit NULL reads as the zero time
  // instead.
  EXPECT_TRUE(r.GetByID(1)->EventOpenDate.IsZero());
}
