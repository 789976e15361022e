// The analytics engine over a real database file and a real images folder.
#include "events/analytics.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "events/fixture.h"
#include "models/order_lines.h"
#include "repo/fixture.h"
#include "repo/registry.h"
#include "support/status_matchers.h"

namespace brl::testing {
namespace {

using events::BuildAnalyticsData;
using models::AnalyticsData;

// Ties one database and one images folder to the engine through deps. Tests seed db_ and images,
// and deps points at the same two, so what a test writes is what BuildAnalyticsData reads.
class AnalyticsTest : public DBTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the lines below use its dir_ and db_.
    DBTest::SetUp();
    images = dir_ + "/OneClickUpload";
    std::filesystem::create_directories(images);
    auto p = std::make_shared<config::Paths>();
    p->OneClickUpload = images;
    deps.DB = db_;
    deps.Paths = p;
    deps.Registry = std::make_shared<repo::Registry>(repo::NewRegistry(db_));
  }
  // A failed read is recorded as a test failure and then gives nullopt. The engine takes that as
  // "no event given", so the figures that follow would cover the orders of all events; look at the
  // first failure, not the later ones.
  std::optional<models::Event> Event(int64_t id) {
    auto e = repo::EventRepo(db_).GetByID(id);
    BRL_EXPECT_OK(e);
    return e ? std::optional<models::Event>(*e) : std::nullopt;
  }
  // An encoding error turns into a text that is not JSON, so a snapshot comparison fails with a
  // visible reason instead of ending the test on an empty result.
  std::string Encoded(const AnalyticsData& a) { return models::EncodeAnalyticsData(a).value_or("<fail>"); }
  std::string images;
  server::Deps deps;
};

// Sets the time zone of the whole process for one scope and puts the former one back. The zone is
// global state, so without the restore a test that runs later in the same process would inherit
// it. tzset makes the C library take up the changed variable, on the way in and on the way out.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // The text is copied before setenv runs, since the pointer from getenv may not survive a
    // change to the variable.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTZ() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all. That differs from a TZ set to an empty text, and the
  // destructor needs to know which it was: it unsets the variable in the first case and sets it
  // again in the second.
  std::optional<std::string> old_;
};

// Compares the encoded record with a constant byte for byte. The zone is fixed to UTC so that the
// result cannot depend on the machine's own zone.
TEST_F(AnalyticsTest, FixtureSnapshotIsExact) {
  ScopedTZ utc("UTC");
  SeedFixture(db_, images);
  auto a = BuildAnalyticsData(Event(1), deps);
  EXPECT_EQ(Encoded(a), kFixtureSnapshot);
  // The stored form reads back as the same record.
  auto back = models::DecodeAnalyticsData(kFixtureSnapshot);
  // Stops here if the text does not decode, because the next line dereferences the result.
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, a);
}

// A few hundred orders of every kind over ten sessions: the figures are kept
// byte for byte in tests/events/data/analytics_snapshot.json, so a faster
// engine must give exactly what the plain one gave (sums in the same order).
TEST_F(AnalyticsTest, ManyOrdersSnapshotIsExact) {
  ScopedTZ utc("UTC");
  // A symbol other than the pound sign, which the engine gives when it has no database, shows that
  // the setting is really read.
  Must(db_, "UPDATE settings SET currency_symbol = '$'");
  AddEvent(db_, 1, "Regatta", true);
  AddEvent(db_, 2, "Other", false);
  // The prefixes are chosen to collide: "bo" is also the start of "bob", so a bob_ photo matches
  // both and the longer one has to win. "CY" is in capitals while the photo names use "cy", so
  // matching must ignore case.
  const std::vector<std::pair<std::string, std::string>> prefixes = {
      {"ann", "Ann"}, {"bo", "Bo"}, {"bob", "Bob"}, {"CY", "Cy"}, {"dee", "Dee"}};
  for (const auto& [prefix, name] : prefixes)
    Must(db_, "INSERT INTO photographer_prefixes (event_id, prefix, photographer_name) VALUES (1, ?, ?)",
         {prefix, name});
  // "zed" has no prefix in the table above, so its photos belong to no named photographer.
  const std::vector<std::string> who = {"ann", "bo", "bob", "cy", "dee", "zed"};
  // Names photo p of session s. photo(3, 1) takes who[4] and the number 301, giving "dee_301.jpg".
  // A session has at most 15 photos, so the numbers of two sessions never overlap.
  auto photo = [&](int s, int p) { return who[(s + p) % who.size()] + "_" + std::to_string(s * 100 + p) + ".jpg"; };
  // Session s gets 6 + s photos, from 6 in session 0 to 15 in session 9. The orders below pick p
  // with the same bound, so the photos they name exist on disk.
  for (int s = 0; s < 10; ++s)
    for (int p = 0; p < 6 + s; ++p) WritePhoto(images, "Session " + std::to_string(s) + "/" + photo(s, p));
  // The same file name also lies in Session 3, so one name is found in two folders.
  WritePhoto(images, "Outer/Inner/" + photo(3, 1));
  WritePhoto(images, ".hidden/" + photo(2, 2));
  const std::vector<std::string> sizes = {"8x6", "6x4", "10x8", "", "A4"};
  const std::vector<std::string> methods = {"cash", "card", "", "voucher"};
  // Each property of an order hangs on the remainder of o by a different number, so the special
  // cases fall together in many mixtures while the data stays the same on every run. Changing one
  // of these numbers changes the figures, and the stored snapshot with them.
  for (int o = 0; o < 300; ++o) {
    OrderRow row;
    row.number = "N-" + std::to_string(o);
    // Orders 5, 42, 79 and so on belong to the other event and must not count. Orders 7, 60, 113
    // and so on carry event id 0, which counts beside event 1.
    row.eventID = o % 37 == 5 ? 2 : (o % 53 == 7 ? 0 : 1);
    row.state = o % 11 == 3 ? models::StatusActive : models::StatusProcessed;
    row.paid = o % 7 == 0 ? 0 : 1;
    row.method = methods[o % methods.size()];
    row.excluded = o % 29 == 4 ? 1 : 0;
    // Minutes run from 10 to 59 and need no padding; hours run from 8 to 21, and 8 and 9 are
    // stored with one digit. Orders 6, 19, 32 and so on keep the default that OrderRow gives.
    if (o % 13 != 6)
      row.completed = "2026-03-07 " + std::to_string(8 + o % 14) + ":" + std::to_string(10 + o % 50) + ":00";
    const int s = o % 10;
    double total = 0;
    // An order has one to four lines. Order 1 has two from Session 1: bo_100.jpg as 6x4 for 2.50
    // and bob_101.jpg as 10x8 for 3.75, so its price is "6.25". Its second line also goes into a
    // collage.
    for (int k = 0; k < 1 + o % 4; ++k) {
      const int p = (o * 7 + k) % (6 + s);
      auto it = Item(photo(s, p), sizes[(o + k) % sizes.size()], 1.25 * (1 + (o + k) % 9),
                     "Session " + std::to_string(s) + "/" + photo(s, p));
      // Lines after the first form one collage, so the order mixes a single print with a group.
      // The group text holds the order number and differs between orders. Order 6 has three lines;
      // the last two share "collage-0-6", whose name is empty because 6 divides by 3.
      if (o % 5 == 1 && k > 0) {
        it.Collage = "collage-" + std::to_string(o % 3) + "-" + std::to_string(o);
        it.CollageID = o % 3;
        it.CollageName = o % 3 == 0 ? "" : "Duo";
      }
      // A whole-session line. Order 2 names a session that is not on disk, order 20 names "Outer",
      // whose photo lies one folder deeper, and order 11 names its own Session 1. The tests run in
      // that order, so order 2 is "Gone Session" although it also meets the condition for "Outer".
      if (o % 9 == 2 && k == 0) {
        it.Size = std::string(models::kBuyYourRound);
        it.Src = o % 27 == 2 ? "Gone Session" : (o % 18 == 2 ? "Outer" : "Session " + std::to_string(s));
        // 30.1 has no exact binary form, so the last digits of a sum can depend on the order of
        // adding. The other prices are multiples of 1.25 and add up exactly.
        it.Price = 30.1;
      }
      if (o % 17 == 8) it.OrderBump = "Frame";
      total += it.Price;
      row.items.push_back(std::move(it));
    }
    // Orders 9, 32, 55 and so on store a price that is no number, while their lines still have
    // prices.
    row.price = o % 23 == 9 ? "n/a" : fmt::format("{:.2f}", total);
    AddOrder(db_, row);
  }
  // One placing time for all, whatever second each insert fell in: the rows
  // are read in the same order every time, so the sums are too.
  Must(db_, "UPDATE order_data SET time_order_placed = '2026-03-07 07:00:00'");
  const std::string got = Encoded(BuildAnalyticsData(Event(1), deps));
  // If the file cannot be opened, want is empty and the comparison fails, so a missing snapshot
  // does not pass unnoticed.
  std::ifstream in(BRL_TEST_DATA_DIR "/analytics_snapshot.json");
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, want);
}

// Without a database there are no settings, orders or prefixes to read. The currency falls back to
// the pound sign, and the images folder is still walked, so its one photo shows up as taken by
// "Unassigned".
TEST_F(AnalyticsTest, NothingToReadGivesPoundAndStillWalks) {
  WritePhoto(images, "S/x.jpg");
  server::Deps none;
  none.Paths = deps.Paths;
  auto a = BuildAnalyticsData(std::nullopt, none);
  EXPECT_EQ(a.Stats.Currency, "\xC2\xA3");
  ASSERT_EQ(a.PhotographerStats.size(), 1u);
  EXPECT_EQ(a.PhotographerStats[0].PhotographerName, "Unassigned");
  EXPECT_EQ(a.PhotographerStats[0].PhotosTaken, 1);
}

TEST_F(AnalyticsTest, HourIsTheUTCHourOfCompletion) {
  ScopedTZ london("Europe/London");
  SeedFixture(db_, images);
  AddOrder(db_, {.number = "Summer-9",
                 .price = "3.00",
                 .completed = "2026-07-01 23:30:00",
                 .items = {Item("bob_1.jpg", "6x4", 3)}});
  auto a = BuildAnalyticsData(Event(1), deps);
  ASSERT_EQ(a.HourlyBreakdown.size(), 1u);
  EXPECT_EQ(a.HourlyBreakdown[0].Hour, 23);
  EXPECT_EQ(a.HourlyBreakdown[0].OrderCount, 2);
  EXPECT_EQ(a.HourlyBreakdown[0].Revenue, 15.5);
}

// Turns chart entries into a map so that a check need not depend on their order. Colours are
// dropped, and if a label came twice the later value would win, so a test that cares about order
// or repeats must look at the vector itself.
std::map<std::string, int64_t> Counts(const std::vector<models::ChartEntry>& v) {
  std::map<std::string, int64_t> m;
  for (const auto& e : v) m[e.Label] = e.Value;
  return m;
}
// The pointer leads into the record passed in and is good only as long as that record lives
// unchanged. Null means the photographer has no row, which is not the same as a row of zeros.
const models::PhotographerStat* Stat(const AnalyticsData& a, std::string_view name) {
  for (const auto& s : a.PhotographerStats)
    if (s.PhotographerName == name) return &s;
  return nullptr;
}
// The id is 7 for each line made here, whatever the group, so the group text alone can tell two
// collages of one order apart.
models::OrderItem InCollage(models::OrderItem it, std::string group, std::string name) {
  it.Collage = std::move(group);
  it.CollageID = 7;
  it.CollageName = std::move(name);
  return it;
}

// One row of the table in EdgeCases. The seed fills an empty database and images folder, the
// engine runs for the given event, and check receives both the record and its encoded text. If an
// event id is given, the seed must add that event, because the loop looks it up.
struct EdgeCase {
  const char* name;
  std::function<void(const db::DB&, const std::string& images)> seed;
  std::optional<int64_t> event;  // none: no event given
  std::function<void(const AnalyticsData&, const std::string& json)> check;
};

TEST_F(AnalyticsTest, EdgeCases) {
  ScopedTZ utc("UTC");
  const std::vector<EdgeCase> cases = {
      {"no processed orders",
       [](const db::DB& db, const std::string& im) {
         AddEvent(db, 1, "E", true);
         Must(db, "INSERT INTO photographer_prefixes (event_id, prefix, photographer_name) VALUES (1, 'ab', 'Abe')");
         WritePhoto(im, "S/ab_1.jpg");
         // The order is still active, not processed, so it adds nothing to the sales, while the
         // photo on disk counts as taken.
         AddOrder(db, {.number = "c", .state = models::StatusActive, .items = {Item("ab_1.jpg", "8x6", 2)}});
       },
       1,
       [](const AnalyticsData& a, const std::string& json) {
         EXPECT_EQ(a.Stats.TotalSales, 0);
         EXPECT_EQ(a.Stats.OrderCount, 0);
         // With no orders the averages must be 0; a bare division would give a value that is not a
         // number.
         EXPECT_EQ(a.Stats.AOV, 0);
         EXPECT_EQ(a.AvgItemsPerOrder, 0);
         // An empty list is written as null and not as []. The search text spans three keys, so it
         // also fixes their order.
         EXPECT_NE(json.find(R"("top_photographers":null,"popular_products":null,"payment_methods":null)"),
                   std::string::npos);
         EXPECT_NE(json.find(R"("hourly_breakdown":null)"), std::string::npos);
         ASSERT_EQ(a.PhotographerStats.size(), 1u);  // no Unassigned: every photo matched
         EXPECT_EQ(a.PhotographerStats[0].PhotographerName, "Abe");
         EXPECT_EQ(a.PhotographerStats[0].PhotosTaken, 1);
       }},
      {"collages named, unnamed and in two orders",
       [](const db::DB& db, const std::string&) {
         AddEvent(db, 1, "E", true);
         // Six lines in two groups. The first group has its name on just one of its four lines,
         // and that name has to serve for the whole group. The second has no name and is counted
         // as "Collage".
         AddOrder(db, {.number = "a",
                       .price = "30",
                       .items = {InCollage(Item("1.jpg", "", 5), "collage-7-1", ""),
                                 InCollage(Item("2.jpg", "", 5), "collage-7-1", "Quad Frame"),
                                 InCollage(Item("3.jpg", "", 5), "collage-7-1", ""),
                                 InCollage(Item("4.jpg", "", 5), "collage-7-1", ""),
                                 InCollage(Item("5.jpg", "", 5), "collage-7-2", ""),
                                 InCollage(Item("6.jpg", "", 5), "collage-7-2", "")}});
         // The same group text as in order a, but another order, so it is a second collage: "Quad
         // Frame" comes to 2.
         AddOrder(db, {.number = "b",
                       .price = "10",
                       .items = {InCollage(Item("1.jpg", "", 5), "collage-7-1", "Quad Frame"),
                                 InCollage(Item("2.jpg", "", 5), "collage-7-1", "")}});
       },
       1,
       [](const AnalyticsData& a, const std::string&) {
         EXPECT_EQ(Counts(a.PopularProducts), (std::map<std::string, int64_t>{{"Quad Frame", 2}, {"Collage", 1}}));
         // The average counts lines, not collages: six and two lines over two orders give 4.
         EXPECT_EQ(a.AvgItemsPerOrder, 4);
         EXPECT_EQ(a.Stats.TotalSales, 40);
       }},
      {"payment labels and unpaid orders",
       [](const db::DB& db, const std::string&) {
         AddEvent(db, 1, "E", true);
         // Orders a and b differ only in the capital letter of the method, and just one of them
         // may end up as "Card". The other joins the empty method under "Unspecified", so the
         // spelling matters.
         AddOrder(db, {.number = "a", .price = "5", .method = "Card", .items = {Item("x.jpg", "6x4", 5)}});
         AddOrder(db, {.number = "b", .price = "5", .method = "card", .items = {Item("x.jpg", "6x4", 5)}});
         AddOrder(db, {.number = "c", .price = "5", .method = "", .items = {Item("x.jpg", "6x4", 5)}});
         // The price has a currency sign in front and must still be read as 7.50. The order is
         // unpaid: it is missing from the payment chart but counts in the sales, 5 + 5 + 5 + 7.5 =
         // 22.5.
         AddOrder(db, {.number = "d",
                       .price = "\xC2\xA3"
                                "7.50",
                       .paid = 0,
                       .method = "cash",
                       .completed = "2026-03-07 09:10:00",
                       .items = {Item("x.jpg", "", 7.5)}});
       },
       1,
       [](const AnalyticsData& a, const std::string&) {
         EXPECT_EQ(Counts(a.PaymentMethods), (std::map<std::string, int64_t>{{"Card", 1}, {"Unspecified", 2}}));
         EXPECT_EQ(a.Stats.OrderCount, 4);
         EXPECT_EQ(a.Stats.TotalSales, 22.5);
         // Of the four orders only d is given a completion time, so the hourly breakdown has its
         // hour alone, even though the order is not paid.
         ASSERT_EQ(a.HourlyBreakdown.size(), 1u);
         EXPECT_EQ(a.HourlyBreakdown[0].Hour, 9);
         EXPECT_EQ(a.HourlyBreakdown[0].Revenue, 7.5);
         // A line without a size is counted as "Standard Print".
         EXPECT_EQ(Counts(a.PopularProducts), (std::map<std::string, int64_t>{{"6x4", 3}, {"Standard Print", 1}}));
       }},
      {"whole session of three photos by two photographers, and a missing one",
       [](const db::DB& db, const std::string& im) {
         AddEvent(db, 1, "E", true);
         Must(db,
              "INSERT INTO photographer_prefixes (event_id, prefix, photographer_name) VALUES "
              "(1, 'ab', 'Abe'), (1, 'cd', 'Cid')");
         // The session has three photos: the one in the subfolder and the one with a capital
         // extension belong to it, while the file whose name starts with a dot does not.
         WritePhoto(im, "Finals/ab_1.jpg");
         WritePhoto(im, "Finals/sub/ab_2.JPG");
         WritePhoto(im, "Finals/cd_1.png");
         WritePhoto(im, "Finals/.hidden.jpg");
         // The 9 paid for the session is split over its three photos, 3 each, so Abe with two
         // photos gets 6 and Cid gets 3. The second line's session does not exist, so it stands
         // for one photo and its whole 4 goes to "Unassigned".
         AddOrder(db, {.number = "a",
                       .price = "9",
                       .items = {Item("Finals", "Buy Your Round", 9, "Finals"),
                                 Item("zz.jpg", "Buy Your Round", 4, "Gone Session")}});
       },
       1,
       [](const AnalyticsData& a, const std::string&) {
         EXPECT_EQ(Counts(a.TopPhotographers),
                   (std::map<std::string, int64_t>{{"Abe", 2}, {"Cid", 1}, {"Unassigned", 1}}));
         // Products are counted by line, so the session is one sale here although it stands for
         // three photos.
         EXPECT_EQ(Counts(a.PopularProducts), (std::map<std::string, int64_t>{{"Buy Your Round", 2}}));
         auto* abe = Stat(a, "Abe");
         auto* cid = Stat(a, "Cid");
         auto* un = Stat(a, "Unassigned");
         ASSERT_TRUE(abe && cid && un);
         EXPECT_EQ(abe->PhotosSold, 2);
         EXPECT_DOUBLE_EQ(abe->Revenue, 6);
         // Two of Abe's photos were sold in the same order, and that is one order for him.
         EXPECT_EQ(abe->OrdersCount, 1);
         EXPECT_EQ(abe->PhotosTaken, 2);
         EXPECT_DOUBLE_EQ(cid->Revenue, 3);
         EXPECT_EQ(cid->OrdersCount, 1);
         EXPECT_EQ(un->PhotosSold, 1);
         EXPECT_DOUBLE_EQ(un->Revenue, 4);
         EXPECT_EQ(un->PhotosTaken, 0);
       }},
      {"event id 0 counts beside the event's own orders, others do not",
       [](const db::DB& db, const std::string&) {
         AddEvent(db, 1, "E", true);
         // The prices are 1, 2, 4 and 8, so the total tells which orders went in: 3 can only be
         // the first two. The average is then 3 / 2 = 1.5.
         AddOrder(db, {.eventID = 0, .number = "zero", .price = "1", .items = {Item("x.jpg", "6x4", 1)}});
         AddOrder(db, {.eventID = 1, .number = "own", .price = "2", .items = {Item("x.jpg", "6x4", 2)}});
         AddOrder(db, {.eventID = 2, .number = "other", .price = "4", .items = {Item("x.jpg", "6x4", 4)}});
         AddOrder(
             db, {.eventID = 1, .number = "excluded", .price = "8", .excluded = 1, .items = {Item("x.jpg", "6x4", 8)}});
         // The row is dated today, so the case does not age out of a trend that covers recent
         // days.
         Must(db,
              "INSERT INTO import_events (event_id, session_name, image_count, imported_date) "
              "VALUES (1, 'S', 5, date('now','localtime'))");
       },
       1,
       [](const AnalyticsData& a, const std::string&) {
         EXPECT_EQ(a.Stats.TotalSales, 3);
         EXPECT_EQ(a.Stats.OrderCount, 2);
         EXPECT_EQ(a.Stats.AOV, 1.5);
         EXPECT_EQ(a.TotalImagesImported, 5);
         ASSERT_EQ(a.ImportTrend.size(), 1u);
         EXPECT_EQ(a.ImportTrend[0].ImageCount, 5);
       }},
      {"an event with id 0",
       [](const db::DB& db, const std::string&) {
         AddEvent(db, 0, "Zero", false);
         AddOrder(db, {.eventID = 0, .number = "zero", .price = "1", .items = {Item("x.jpg", "6x4", 1)}});
         AddOrder(db, {.eventID = 1, .number = "one", .price = "2", .items = {Item("x.jpg", "6x4", 2)}});
         Must(db,
              "INSERT INTO import_events (event_id, session_name, image_count, imported_date) "
              "VALUES (0, 'S', 5, date('now','localtime'))");
       },
       0,
       [](const AnalyticsData& a, const std::string&) {
         EXPECT_EQ(a.Stats.TotalSales, 1);
         // The import row above does belong to event 0, yet with that id the engine reports no
         // imports, unlike for event 1.
         EXPECT_TRUE(a.ImportTrend.empty());
         EXPECT_EQ(a.TotalImagesImported, 0);
       }},
      {"no event: every order, no prefix",
       [](const db::DB& db, const std::string& im) {
         AddEvent(db, 1, "E", true);
         Must(db, "INSERT INTO photographer_prefixes (event_id, prefix, photographer_name) VALUES (1, 'ab', 'Abe')");
         WritePhoto(im, "S/ab_1.jpg");
         AddOrder(db, {.eventID = 1, .number = "one", .price = "2", .items = {Item("ab_1.jpg", "6x4", 2)}});
         AddOrder(db, {.eventID = 2, .number = "two", .price = "4", .items = {Item("ab_1.jpg", "6x4", 4)}});
         Must(db,
              "INSERT INTO import_events (event_id, session_name, image_count, imported_date) "
              "VALUES (1, 'S', 5, date('now','localtime'))");
       },
       std::nullopt,
       [](const AnalyticsData& a, const std::string&) {
         // Orders of both events are added, 2 + 4. The prefix belongs to event 1 and is not
         // applied, so ab_1.jpg goes to "Unassigned" although its name fits.
         EXPECT_EQ(a.Stats.TotalSales, 6);
         ASSERT_EQ(a.PhotographerStats.size(), 1u);
         EXPECT_EQ(a.PhotographerStats[0].PhotographerName, "Unassigned");
         EXPECT_EQ(a.PhotographerStats[0].PhotosTaken, 1);
         EXPECT_EQ(a.PhotographerStats[0].PhotosSold, 2);
         EXPECT_TRUE(a.ImportTrend.empty());
         EXPECT_EQ(a.TotalImagesImported, 0);
       }},
      {"ties at the fifth place",
       [](const db::DB& db, const std::string&) {
         AddEvent(db, 1, "E", true);
         std::vector<models::OrderItem> items;
         // Five places are shown. A and B are sure of theirs, and four sizes with three sales each
         // compete for the remaining three, while G is out.
         for (auto [size, n] : std::vector<std::pair<std::string, int>>{
                  {"A", 5}, {"B", 4}, {"C", 3}, {"D", 3}, {"E", 3}, {"F", 3}, {"G", 1}})
           for (int i = 0; i < n; ++i) items.push_back(Item("x.jpg", size, 1));
         AddOrder(db, {.number = "a", .price = "1", .items = items});
       },
       1,
       [](const AnalyticsData& a, const std::string&) {
         ASSERT_EQ(a.PopularProducts.size(), 5u);
         EXPECT_EQ(a.PopularProducts[0].Label, "A");
         EXPECT_EQ(a.PopularProducts[1].Label, "B");
         // Which of the four tied sizes is left out is not fixed. The loop asks for a value of 3
         // and a known label, and the set makes sure that the three labels differ.
         std::set<std::string> tied{"C", "D", "E", "F"};
         std::set<std::string> seen;
         for (size_t i = 2; i < 5; ++i) {
           EXPECT_EQ(a.PopularProducts[i].Value, 3);
           EXPECT_TRUE(tied.count(a.PopularProducts[i].Label)) << a.PopularProducts[i].Label;
           seen.insert(a.PopularProducts[i].Label);
         }
         EXPECT_EQ(seen.size(), 3u);
         // Colours go by place in the list, not by label, so they are known even where the tied
         // labels are not.
         for (size_t i = 0; i < 5; ++i) EXPECT_EQ(a.PopularProducts[i].Color, events::chartPalette()[i]);
       }},
      {"the longest prefix wins: ab and abc",
       [](const db::DB& db, const std::string& im) {
         AddEvent(db, 1, "E", true);
         Must(db,
              "INSERT INTO photographer_prefixes (event_id, prefix, photographer_name) VALUES "
              "(1, 'ab', 'Photographer A'), (1, 'abc', 'Photographer B')");
         // The name fits both prefixes once case is ignored. It must count for "abc" alone, not
         // for both.
         WritePhoto(im, "S/ABCD.jpg");
         AddOrder(db, {.number = "a", .price = "2", .items = {Item("ABCD.jpg", "6x4", 2)}});
       },
       1,
       [](const AnalyticsData& a, const std::string&) {
         EXPECT_EQ(Counts(a.TopPhotographers), (std::map<std::string, int64_t>{{"Photographer B", 1}}));
         auto* b = Stat(a, "Photographer B");
         ASSERT_TRUE(b);
         EXPECT_EQ(b->PhotosTaken, 1);
         ASSERT_TRUE(Stat(a, "Photographer A"));  // a prefix's photographer stays in with zeros
         EXPECT_EQ(Stat(a, "Photographer A")->PhotosTaken, 0);
       }},
      {"photographer order: revenue, photos taken, name",
       [](const db::DB& db, const std::string& im) {
         AddEvent(db, 1, "E", true);
         Must(db,
              "INSERT INTO photographer_prefixes (event_id, prefix, photographer_name) VALUES "
              "(1, 'a', 'Zed'), (1, 'b', 'Amy'), (1, 'c', 'Bea'), (1, 'd', 'Cal')");
         // Cal leads with 5 in revenue though none of his photos are on disk. The others have 2
         // each: Zed took two photos and comes next, and Amy and Bea took one each, so the name
         // decides.
         WritePhoto(im, "S/a1.jpg");
         WritePhoto(im, "S/a2.jpg");
         WritePhoto(im, "S/b1.jpg");
         WritePhoto(im, "S/c1.jpg");
         AddOrder(db, {.number = "o",
                       .price = "10",
                       .items = {Item("a1.jpg", "6x4", 2), Item("b1.jpg", "6x4", 2), Item("c1.jpg", "6x4", 2),
                                 Item("d1.jpg", "6x4", 5)}});
       },
       1,
       [](const AnalyticsData& a, const std::string&) {
         std::vector<std::string> names;
         for (const auto& s : a.PhotographerStats) names.push_back(s.PhotographerName);
         EXPECT_EQ(names, (std::vector<std::string>{"Cal", "Zed", "Amy", "Bea"}));
       }},
      {"columns of other types read as integers: blobs of digits",
       [](const db::DB& db, const std::string&) {
         AddEvent(db, 1, "E", true);
         AddOrder(db, {.number = "own", .price = "2", .items = {Item("x.jpg", "6x4", 2)}});
         AddOrder(db, {.number = "other", .price = "4", .items = {Item("x.jpg", "6x4", 4)}});
         AddOrder(db, {.number = "out", .price = "8", .items = {Item("x.jpg", "6x4", 8)}});
         // SQLite keeps a blob as a blob whatever type the column is declared with, so the engine
         // meets bytes where it expects numbers. The first order must still count for event 1, at
         // 2.5 and no longer at 2.
         Must(db,
              "UPDATE order_data SET event_id = x'31', order_paid = x'31', order_price = x'322E3530' "
              "WHERE number = 'own'");
         // These two must be kept out by the same reading: one now belongs to event 2, the other
         // is marked as excluded. If their blobs were not read as integers, the order count of 1
         // would not hold.
         Must(db, "UPDATE order_data SET event_id = x'32' WHERE number = 'other'");
         Must(db, "UPDATE order_data SET excluded_from_report = x'31' WHERE number = 'out'");
       },
       1,
       [](const AnalyticsData& a, const std::string&) {
         EXPECT_EQ(a.Stats.OrderCount, 1);
         EXPECT_EQ(a.Stats.TotalSales, 2.5);
         EXPECT_EQ(Counts(a.PopularProducts), (std::map<std::string, int64_t>{{"6x4", 1}}));
       }},
      {"a label holding markup",
       [](const db::DB& db, const std::string&) {
         AddEvent(db, 1, "E", true);
         AddOrder(db, {.number = "a", .price = "1", .items = {Item("x.jpg", "<b>&Co", 1)}});
       },
       1,
       [](const AnalyticsData& a, const std::string& json) {
         ASSERT_EQ(a.PopularProducts.size(), 1u);
         EXPECT_EQ(a.PopularProducts[0].Label, "<b>&Co");
         EXPECT_NE(json.find(R"("label":"\u003cb\u003e\u0026Co")"), std::string::npos) << json;
         EXPECT_EQ(json.find('<'), std::string::npos);
       }},
  };
  // All cases share one database and one folder, so both are emptied before each seed; rows left
  // from the case before would change the figures. A failed ASSERT inside a check leaves that
  // check alone, and the loop goes on to the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM order_data");
    Exec("DELETE FROM events");
    Exec("DELETE FROM photographer_prefixes");
    Exec("DELETE FROM import_events");
    std::filesystem::remove_all(images);
    std::filesystem::create_directories(images);
    c.seed(db_, images);
    std::optional<models::Event> ev;
    if (c.event) ev = Event(*c.event);
    auto a = BuildAnalyticsData(ev, deps);
    c.check(a, Encoded(a));
  }
}

// What the full parse gives of the fields the figures read.
std::vector<models::LineFigures> FullParseFigures(std::string_view text, std::vector<models::OrderItem>& keep) {
  // The parsed items stay in the caller's vector, so they outlive this call and figures that refer
  // to their strings remain usable. The next call with the same vector replaces them, so compare a
  // result before asking for another.
  keep = models::ParseOrderDetails(text);
  std::vector<models::LineFigures> out;
  for (const auto& it : keep)
    out.push_back({it.Src, it.ImgName, it.Size, it.Collage, it.CollageName, it.OrderBump, it.Price});
  return out;
}

// The analytics read the stored lines with their own reader; it must give
// what the full parse gives for every text, and read the usual forms itself.
TEST(LineFiguresReader, ReadsWhatTheFullParseReads) {
  // The four items cover what the encoder has to write in practice: text beyond ASCII, empty
  // sizes, collage fields, quotes and backslashes, control characters and a negative zero.
  models::OrderItem a = Item("ph01_00001.jpg", "8x6", 5, "Session 001/ph01_00001.jpg");
  models::OrderItem b = InCollage(Item("caf\xC3\xA9 \xF0\x9F\x93\xB7.jpg", "", 2.5, "S/c.jpg"), "collage-3-1", "Duo");
  models::OrderItem c = Item("<b>&\"x\"\\.jpg", std::string(models::kBuyYourRound), 30.1, "Session 001");
  c.OrderBump = "Frame";
  models::OrderItem d = Item("tab\there\n.jpg", "A4", -0.0, "s/\x01.jpg");
  const std::string usual = models::EncodeOrderItems({a, b, c, d}).value();
  struct Case {
    // A std::string and not a C string, because one of the texts holds a zero byte and would
    // otherwise end there.
    std::string text;
    bool readHere;  // by the reader itself, not the full parse
  };
  // A false flag does not mean that the text is bad. A price in quotes or an object with numbered
  // keys is also left to the full parse, and in both kinds of case the lines must come out equal.
  const std::vector<Case> cases = {
      {usual, true},
      {models::EncodeOrderItems({}).value(), true},
      {" \n[ null ,\t{} , { \"src\" : \"a\" , \"price\" : 2 } ]\r\n", true},
      {R"([{"src":"a","src":"b","size":"A4","size":null,"price":3,"price":null}])", true},
      {R"([{"id":-3,"collage_id":null,"number":null,"class_name":"x\u00e9","other":true,"more":false,"n":null}])",
       true},
      {R"([{"x":1e300,"y":-0.5E+3,"z":"\ud83d\udcf7"}])", true},
      {R"([{"price":-0},{"price":0.1},{"price":1e2},{"price":1E-2},{"price":-1.5e+3},{"price":123456789012345678}])",
       true},
      {R"([{"alt":"\"\\\/\b\f\n\r\t\u0000\u00e9\uD83D\uDCF7"}])", true},
      {"[{\"alt\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7 \x7F\"}]", true},
      // Empty and other forms.
      {"", false},
      {"null", false},
      {"{}", false},
      {"not json", false},
      {"42", false},
      {"\"text\"", false},
      {"[1,2]", false},
      {"[[{\"src\":\"a\"}]]", false},
      {R"({"1": {"src": "a.jpg", "price": "2.50"}, "0": {"src": "b.jpg", "class": "x", "price": 3}})", false},
      {"\xEF\xBB\xBF[{\"src\":\"a\"}]", false},
      // Values of another type, or past the reader's range.
      {R"([{"price":"2.50"}])", false},
      {R"([{"price":true}])", false},
      {R"([{"price":1e999}])", false},
      {R"([{"price":18446744073709551615}])", false},
      {R"([{"price":1234567890123456789012}])", false},
      {R"([{"x":1e999}])", false},
      {R"([{"x":123456789012345678901234567890}])", false},
      {"[{\"x\":1" + std::string(400, '0') + "}]", false},
      {R"([{"id":1.5}])", false},
      {R"([{"id":"7"}])", false},
      {R"([{"id":9223372036854775807}])", false},
      {R"([{"id":18446744073709551615}])", false},
      {R"([{"collage_id":-9223372036854775808}])", false},
      {R"([{"src":3}])", false},
      {R"([{"size":false}])", false},
      {R"([{"src":"a","extra":[1]}])", false},
      {R"([{"src":"a","extra":{"b":1}}])", false},
      {R"([{"src":{"b":1}}])", false},
      {R"([{"\u0073rc":"a"}])", false},
      // Broken texts.
      {R"([{"src":"a"},])", false},
      {R"([{"src":"a"})", false},
      {R"([{"src":"a"}] x)", false},
      {R"([{"src" "a"}])", false},
      {R"([{"src":"a",}])", false},
      {R"([{"price":01}])", false},
      {R"([{"price":1.}])", false},
      {R"([{"price":.5}])", false},
      {R"([{"price":-}])", false},
      {R"([{"price":+1}])", false},
      {R"([{"price":1e}])", false},
      {R"([{"src":"a\x"}])", false},
      {R"([{"src":"a\u12"}])", false},
      {R"([{"src":"\ud83d"}])", false},
      {R"([{"src":"\udcf7"}])", false},
      {R"([{"src":"\ud83d\u0041"}])", false},
      {R"([{"n":"\ud83dx"}])", false},
      {"[{\"src\":\"tab\there\"}]", false},
      {"[{\"src\":\"\x01\"}]", false},
      {std::string("[{\"src\":\"a\0b\"}]", 15), false},
      {"[{\"src\":\"\xC3\"}]", false},
      {"[{\"src\":\"\xC0\xAF\"}]", false},
      {"[{\"src\":\"\xED\xA0\x80\"}]", false},
      {"[{\"src\":\"\xF4\x90\x80\x80\"}]", false},
      {"[{\"src\":\"\xE0\x80\xAF\"}]", false},
      {"[{\"src\":\"\xFF\"}]", false},
      {"[{\"src\":\"a\"", false},
      {"[", false},
      {"[nul]", false},
      {"[{\"price\":tru}]", false},
  };
  // One reader serves all the texts on purpose: anything it kept from the text before would show
  // up as a difference in the next comparison.
  models::LineFiguresReader reader;
  std::vector<models::OrderItem> keep;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The result is compared before the reader is used again, so it does not matter if the second
    // call reuses the same storage.
    const auto& got = reader.Read(c.text);
    EXPECT_EQ(got, FullParseFigures(c.text, keep));
    // Read takes the reader's own reading exactly when it gives lines.
    const auto* here = reader.ReadWrittenForm(c.text);
    // Null means that the reader gave the text up. Checking the flag keeps a reader that always
    // falls back from passing, since its lines would be right all the same.
    EXPECT_EQ(here != nullptr, c.readHere);
    if (here) {
      EXPECT_EQ(*here, FullParseFigures(c.text, keep));
    }
  }
  // The usual text with each of its bytes dropped, or changed into each
  // character that matters to the grammar.
  const std::string marks = "\"\\{}[],:0-.eu \x01\x80\xC3";
  // Tries 18 texts for each byte of the usual form: one with the byte dropped and 17 with it
  // replaced. Only the lines are compared here, not which of the two ways read them, so a change
  // that leaves the text readable is as welcome as one that breaks it.
  for (size_t i = 0; i < usual.size(); ++i) {
    std::string dropped = usual;
    dropped.erase(i, 1);
    EXPECT_EQ(reader.Read(dropped), FullParseFigures(dropped, keep)) << dropped;
    for (char m : marks) {
      std::string changed = usual;
      changed[i] = m;
      EXPECT_EQ(reader.Read(changed), FullParseFigures(changed, keep)) << changed;
    }
  }
}

// Looks up sessions by path and by bare name in one index, with a second folder beside the root
// whose photo must not turn up in a result.
TEST(getSessionImageNames, FindsTheSessionAndStaysInsideTheRoot) {
  const brl::testing::TempDir rootTmp("sessions");
  const std::string root = rootTmp.path();
  const brl::testing::TempDir outsideTmp("outside");
  const std::string outside = outsideTmp.path();
  WritePhoto(root, "Day 1/Heat/h1.jpg");
  WritePhoto(root, "Day 1/Heat/.dot/h2.webp");
  WritePhoto(root, "Day 1/Heat/notes.txt");
  WritePhoto(root, "Lone.jpg");
  WritePhoto(outside, "Heat/out.jpg");
  // The link leads out of the root to a folder that is also called Heat. Links and files have to
  // be in place before the index is built, because it walks the root at that point.
  std::filesystem::create_symlink(outside + "/Heat", root + "/Linked");
  // One walk, as the sales figures make it, answers every session.
  const events::ImagesIndex index(root);
  struct Case {
    std::string src;
    std::vector<std::string> want;
  };
  // A path that climbs out of the root gives the root's own Heat, found by its last part, and
  // never out.jpg. notes.txt is no image and is left out, and a source that names a single photo
  // gives that photo.
  for (const auto& c : std::vector<Case>{
           {"Day 1/Heat", {"h2.webp", "h1.jpg"}},  // walk order: ".dot" sorts before "h1.jpg"
           {"Heat", {"h2.webp", "h1.jpg"}},        // found by its name
           {"../outside/Heat", {"h2.webp", "h1.jpg"}},
           {"Linked", {}},  // a link is not followed
           {"Lone.jpg", {"Lone.jpg"}},
           {"Nowhere", {}},
           {"", {}},
       })
    EXPECT_EQ(index.getSessionImageNames(c.src), c.want) << c.src;
  // An empty root must give an index without names, not a walk of some other folder.
  EXPECT_TRUE(events::ImagesIndex("").getSessionImageNames("Heat").empty());
  std::filesystem::remove_all(root);
  std::filesystem::remove_all(outside);
}

// Reading forgives what is missing, unknown or null: the order count becomes 0 and "extra" is
// passed over. It does not forgive a text that is no JSON object, or a known field of the wrong
// type, which fails the whole record.
TEST(StoredForm, ReaderIsLenient) {
  auto a =
      models::DecodeAnalyticsData(R"({"stats":{"total_sales":3,"currency":"£"},"extra":1,"top_photographers":null,)"
                                  R"("hourly_breakdown":[{"hour":5,"revenue":2.5}]})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Stats.TotalSales, 3);
  EXPECT_EQ(a->Stats.OrderCount, 0);
  EXPECT_EQ(a->Stats.Currency, "£");
  ASSERT_EQ(a->HourlyBreakdown.size(), 1u);
  EXPECT_EQ(a->HourlyBreakdown[0].Revenue, 2.5);
  for (const char* bad : {"", "not json", "[1]", R"({"stats":{"order_count":"x"}})"})
    EXPECT_FALSE(models::DecodeAnalyticsData(bad)) << bad;
  // Writing is strict where reading is not: each field appears in a fixed order even when it is
  // zero, and empty lists become null. Stored records are compared as text elsewhere in these
  // tests, so a new or moved field changes the snapshots too.
  AnalyticsData empty;
  empty.Stats.Currency = "£";
  EXPECT_EQ(models::EncodeAnalyticsData(empty).value_or(""),
            R"({"stats":{"total_sales":0,"order_count":0,"aov":0,"currency":"£"},"top_photographers":null,)"
            R"("popular_products":null,"payment_methods":null,"import_trend":null,"hourly_breakdown":null,)"
            R"("photographer_stats":null,"avg_items_per_order":0,"total_images_imported":0})");
}

}  // namespace
}  // namespace brl::testing
