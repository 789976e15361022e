// A list reader that meets a failure while it steps through its rows gives
// the error, never the rows it read so far as if they were all.
#include <functional>

#include "common/timefmt.h"
#include "db/corrupt.h"
#include "repo/fixture.h"
#include "repo/registry.h"

using namespace brl;

namespace {

using SteppingTest = brl::testing::DBTest;

// One list reader together with the rows it needs. The pointers are borrowed, so the strings they
// point to must outlive the case.
struct Case {
  const char* name;
  const char* fill;                           // adds enough rows to span many pages
  std::function<bool(repo::Registry&)> read;  // true when the reader reported no error
};

// Yields the numbers 1 to 400 as c(i). It is only the front part of a statement: each fill appends
// an INSERT that selects from c, which is why the text ends in a space.
constexpr const char* kRows = "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 400) ";

// The readers return results of different types. This reduces each of them to the same yes or no,
// so they fit one function type.
template <class R>
bool NoError(const R& r) {
  return r.has_value();
}

}  // namespace

TEST_F(SteppingTest, ListReadersReturnTheError) {
  // The import trend covers a window that ends today, so its rows need today's date or the reader
  // would skip them.
  std::string today = timefmt::FormatDate(timefmt::Time::Now());
  // Each name is 200 random bytes in hex, or 400 characters, so 400 rows take at least 160,000
  // characters. The value (i % 4) - 1 runs through 0, 1, 2 and -1, giving 100 orders of each
  // state, so that one fill serves the four order readers.
  const std::string orders = std::string(kRows) +
                             "INSERT INTO order_data (name, number, order_price, time_order_placed, completed, "
                             "order_paid, order_details) SELECT hex(randomblob(200)), 'N-' || i, '0.00', "
                             "'2026-09-05 10:00:00', (i % 4) - 1, 0, '[]' FROM c";
  const std::string events = std::string(kRows) +
                             "INSERT INTO events (event_name, event_location, event_open_date) SELECT "
                             "hex(randomblob(200)), 'x', '2026-09-05 10:00:00' FROM c";
  const std::string tables =
      std::string(kRows) + "INSERT INTO pricing_tables (name, pricing_data) SELECT hex(randomblob(200)), '[]' FROM c";
  const std::string prices = std::string(kRows) +
                             "INSERT INTO prices (pricing_table_id, name, fromQuantity, toQuantity, total_price) "
                             "SELECT 1, hex(randomblob(200)), i, i, 1.5 FROM c";
  const std::string collages = std::string(kRows) +
                               "INSERT INTO collages (name, amount, template, price) SELECT hex(randomblob(200)), 3, "
                               "'t', 9 FROM c";
  // The numbered user names keep the rows distinct, since a user name can't be taken twice.
  const std::string users = std::string(kRows) +
                            "INSERT INTO users (name, username, password_hash, last_logged_in, last_logged_out, role) "
                            "SELECT hex(randomblob(200)), 'u' || i, 'h', '2026-09-05 10:00:00', "
                            "'2026-09-05 10:00:00', 'user' FROM c";
  // All rows belong to event 1, the one the prefix reader asks for, and the numbered prefixes keep
  // them apart.
  const std::string prefixes = std::string(kRows) +
                               "INSERT INTO photographer_prefixes (event_id, prefix, photographer_name) SELECT 1, "
                               "'p' || i, hex(randomblob(200)) FROM c";
  // The random session names make 400 separate rows for the same event and day.
  const std::string imports = std::string(kRows) +
                              "INSERT INTO import_events (event_id, session_name, image_count, imported_date) SELECT "
                              "1, hex(randomblob(200)), 1, '" +
                              today + "' FROM c";
  // The entries hold c_str() pointers into the strings above, so those strings must stay unchanged
  // and alive until the loop ends.
  const Case cases[] = {
      {"active orders", orders.c_str(), [](repo::Registry& r) { return NoError(r.Orders->GetActiveOrders()); }},
      {"open carts", orders.c_str(), [](repo::Registry& r) { return NoError(r.Orders->GetOpenCarts()); }},
      {"processed orders", orders.c_str(), [](repo::Registry& r) { return NoError(r.Orders->GetProcessedOrders()); }},
      {"favourites", orders.c_str(), [](repo::Registry& r) { return NoError(r.Orders->GetFavourites()); }},
      {"past events", events.c_str(), [](repo::Registry& r) { return NoError(r.Events->GetFiltered("", 0, 0)); }},
      {"event years", events.c_str(), [](repo::Registry& r) { return NoError(r.Events->GetDistinctYears()); }},
      {"pricing tables", tables.c_str(), [](repo::Registry& r) { return NoError(r.PricingTables->GetAll()); }},
      {"legacy prices", prices.c_str(), [](repo::Registry& r) { return NoError(r.Prices->GetAll()); }},
      {"collages", collages.c_str(), [](repo::Registry& r) { return NoError(r.Collages->GetAll()); }},
      {"users", users.c_str(), [](repo::Registry& r) { return NoError(r.Users->GetAll()); }},
      {"prefixes", prefixes.c_str(), [](repo::Registry& r) { return NoError(r.PhotographerPrefixes->GetForEvent(1)); }},
      {"known photographers", prefixes.c_str(),
       [](repo::Registry& r) { return NoError(r.PhotographerPrefixes->ListKnownPhotographers()); }},
      {"import trend", imports.c_str(),
       [](repo::Registry& r) { return NoError(r.ImportEvents->GetTrendForEvent(1, 30)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh migrated file per case.
    TearDown();
    // The test framework has already called SetUp once and will call TearDown once after the test.
    // Calling them in this order keeps the two paired for each case.
    SetUp();
    {
      // The reader must first succeed on the undamaged database; otherwise an error later on would
      // prove nothing about the damage. The inner scope drops this registry before the file is
      // damaged.
      auto reg = repo::NewRegistry(db_);
      ASSERT_TRUE(c.read(reg)) << "the reader fails before any damage";
    }
    // Taken before the fill, so the damage can start after the pages that were already there and
    // land in those the new rows added.
    int64_t before = brl::testing::PageCount(*db_);
    Exec(c.fill);
    // The path is copied now because db_ is handed to the damaging step and then replaced.
    std::string path = db_->path();
    brl::testing::DamagePagesAfter(db_, before);
    // A new connection starts with an empty page cache, so the reader has to fetch the damaged
    // pages from the file.
    db_ = db::Database::Open(path);
    auto reg = repo::NewRegistry(db_);
    // A reader that stops at the failed step and returns the rows it has would count as success
    // here and fail the test.
    EXPECT_FALSE(c.read(reg));
  }
}
