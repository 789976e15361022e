/*
 * Checks how pricing tables, older price rows and collages are stored and read back. A pricing
 * table keeps its tiers as one JSON text in a column, so editing a tier means decoding the list,
 * changing it and writing it all back. The tests therefore look at both sides: the objects the
 * stores return and the raw column text. Many of them feed in NULLs, broken text or non-finite
 * prices to fix which of these read as empty, which are errors, and that a refused write leaves
 * the row as it was.
 */
#include "repo/pricing_repo.h"

#include <limits>

#include "repo/fixture.h"
#include "support/status_matchers.h"

using namespace brl;
using namespace brl::models;
using brl::repo::CollageRepo;
using brl::repo::PriceRepo;
using brl::repo::PricingTableRepo;

namespace {

// Adds a builder for tiers to the database fixture. The tests that create a table rely on it
// getting id 2, since the fresh database already holds one table with id 1.
class PricingRepoTest : public brl::testing::DBTest {
 protected:
  // The table id is fixed at 2 to match the first table a test creates. The date is fixed too,
  // with a fraction of 250000000 ns, so that the JSON text can be compared exactly.
  Price Tier(int64_t id, const std::string& name, int64_t from, int64_t to, double price) {
    Price p;
    p.ID = id;
    p.PricingTableID = 2;
    p.Name = name;
    p.FromQuantity = from;
    p.ToQuantity = to;
    p.TotalPrice = price;
    p.DateCreated = timefmt::Time::FromCivilUTC(2026, 9, 5, 13, 30, 12, 250000000);
    return p;
  }
};

}  // namespace

TEST_F(PricingRepoTest, NewTableStoresNullAndReadsEmpty) {
  PricingTableRepo r(db_);
  auto all = r.GetAll();
  BRL_ASSERT_OK(all);
  ASSERT_EQ(all->size(), 1u);  // the default table
  EXPECT_EQ((*all)[0].Name, "Default Pricing");
  PricingTable t;
  t.Name = "Weddings";
  BRL_ASSERT_OK(r.Create(t));
  // A table created without tiers stores the JSON word null, not an empty list and not an SQL
  // NULL. It still reads back as an empty list.
  EXPECT_EQ(Scalar("SELECT pricing_data FROM pricing_tables WHERE id = 2"), "null");
  auto back = r.GetByID(2);
  BRL_ASSERT_OK(back);
  EXPECT_TRUE(back->PricingData.empty());
  EXPECT_EQ(back->Description, "");
  EXPECT_FALSE(back->DateCreated.IsZero());
  // Appending tiers and writing the whole table back.
  back->PricingData = {Tier(1, "6x4", 1, 5, 7.5), Tier(2, "6x4", 6, 100, 6)};
  BRL_ASSERT_OK(r.Update(*back));
  // The exact text matters: key order, 6 written without a decimal point, and the fraction
  // .250000000 cut to .25. A change in the encoder shows up here even if the store could still
  // read its own output.
  EXPECT_EQ(Scalar("SELECT pricing_data FROM pricing_tables WHERE id = 2"),
            R"([{"id":1,"pricing_table_id":2,"name":"6x4","from_quantity":1,"to_quantity":5,"total_price":7.5,)"
            R"("date_created":"2026-09-05T13:30:12.25Z"},{"id":2,"pricing_table_id":2,"name":"6x4","from_quantity":6,)"
            R"("to_quantity":100,"total_price":6,"date_created":"2026-09-05T13:30:12.25Z"}])");
  auto read = r.GetByID(2);
  ASSERT_EQ(read->PricingData.size(), 2u);
  EXPECT_EQ(read->PricingData[0], Tier(1, "6x4", 1, 5, 7.5));
  auto missing = r.GetByID(99);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));
}

TEST_F(PricingRepoTest, TierEdits) {
  PricingTableRepo r(db_);
  PricingTable t;
  t.Name = "T";
  // Two tiers share id 2 on purpose, to show that lookups, updates and deletes act on the first
  // match.
  t.PricingData = {Tier(1, "6x4", 1, 5, 7.5), Tier(2, "8x10", 1, 5, 10), Tier(2, "dup", 1, 1, 1)};
  BRL_ASSERT_OK(r.Create(t));
  auto p = r.GetPriceByID(2, 2);
  BRL_ASSERT_OK(p);
  EXPECT_EQ(p->Name, "8x10");  // the first of two with the id
  EXPECT_EQ(p->PricingTableID, 2);
  // The stored tier has a date, but the single-tier lookup hands it back as zero. Callers who need
  // the date must read the whole table.
  EXPECT_TRUE(p->DateCreated.IsZero());
  auto nt = r.GetPriceByID(2, 9);
  ASSERT_FALSE(nt);
  EXPECT_EQ(nt.error().message(), "tier 9 not found in table 2");
  auto ntab = r.GetPriceByID(77, 1);
  // The lookup's message wraps the "no rows" text, so callers see which table was asked for as
  // well as the cause.
  EXPECT_EQ(ntab.error().message(), "could not find pricing table 77: sql: no rows in result set");

  Price v;
  v.Name = "A4";
  v.FromQuantity = 2;
  v.ToQuantity = 9;
  v.TotalPrice = 12.25;
  // v carries no id, table id or date. The two ids come from the arguments, and the result has a
  // non-zero date all the same.
  auto up = r.UpdatePrice(2, 2, v);
  BRL_ASSERT_OK(up);
  EXPECT_EQ((*up)[1].Name, "A4");
  EXPECT_EQ((*up)[1].ID, 2);
  EXPECT_EQ((*up)[1].PricingTableID, 2);
  EXPECT_FALSE((*up)[1].DateCreated.IsZero());
  EXPECT_EQ((*up)[2].Name, "dup");
  // The returned list is the one that was stored, so a caller needn't read the table again.
  EXPECT_EQ(r.GetByID(2)->PricingData, *up);

  auto del = r.DeletePrice(2, 1);
  BRL_ASSERT_OK(del);
  ASSERT_EQ(del->size(), 2u);
  EXPECT_EQ((*del)[0].Name, "A4");
  // Each call removes one tier. The first takes "A4" and the second takes "dup", which has the
  // same id, so a third call finds nothing.
  BRL_ASSERT_OK(r.DeletePrice(2, 2));
  BRL_ASSERT_OK(r.DeletePrice(2, 2));
  EXPECT_EQ(Scalar("SELECT pricing_data FROM pricing_tables WHERE id = 2"), "[]");
  auto gone = r.DeletePrice(2, 2);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "price tier 2 not found in table 2");
  auto noTable = r.DeletePrice(99, 1);
  EXPECT_EQ(noTable.error().message(), "table not found: sql: no rows in result set");
  // The not-found kind survives the added "table not found" prefix, so callers can test the kind
  // and needn't compare text.
  EXPECT_TRUE(IsNotFound(noTable.error()));
}

TEST_F(PricingRepoTest, UndecodableTiersReadEmpty) {
  PricingTableRepo r(db_);
  // An object where a list is expected, a number where a name is expected, plain non-JSON, and
  // empty text. One bad field empties the whole list: the second text has a tier with id 1, yet
  // updating tier 1 reports it as not found.
  for (const char* text : {R"({"id":1})", R"([{"id":1,"name":5}])", "garbage", ""}) {
    Exec("UPDATE pricing_tables SET pricing_data = ? WHERE id = 1", {text});
    auto t = r.GetByID(1);
    BRL_ASSERT_OK(t) << text;
    EXPECT_TRUE(t->PricingData.empty()) << text;
    auto e = r.UpdatePrice(1, 1, Price{});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "price tier 1 not found in table 1");
  }
  // NULLs in these columns read as no tiers, an empty description and a zero date.
  Exec("UPDATE pricing_tables SET pricing_data = NULL, description = NULL, date_created = NULL");
  auto t = r.GetByID(1);
  BRL_ASSERT_OK(t);
  EXPECT_TRUE(t->DateCreated.IsZero());
  EXPECT_EQ(t->Description, "");
  // Date text that can't be parsed is an error, unlike a NULL date or broken tiers. One such row
  // also makes the whole listing fail.
  Exec("UPDATE pricing_tables SET date_created = 'soon'");
  EXPECT_FALSE(r.GetByID(1));
  EXPECT_FALSE(r.GetAll());
}

TEST_F(PricingRepoTest, NonFiniteTierPricesAreRefused) {
  PricingTableRepo r(db_);
  PricingTable t;
  t.Name = "N";
  // JSON has no way to write NaN, so encoding the tiers fails and no row is inserted: the count
  // stays at the one default table.
  t.PricingData = {Tier(1, "6x4", 1, 5, std::numeric_limits<double>::quiet_NaN())};
  EXPECT_FALSE(r.Create(t));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pricing_tables"), "1");
  t.ID = 1;
  EXPECT_FALSE(r.Update(t));
  // The refused update also carried the name "N". The old name shows that no column was written.
  EXPECT_EQ(Scalar("SELECT name FROM pricing_tables WHERE id = 1"), "Default Pricing");
  t.PricingData[0].TotalPrice = 3;
  BRL_ASSERT_OK(r.Update(t));
  Price v = t.PricingData[0];
  v.TotalPrice = std::numeric_limits<double>::infinity();
  auto up = r.UpdatePrice(1, 1, v);
  ASSERT_FALSE(up);
  // Calling rfind with position 0 tests for a prefix, which leaves the rest of the encoder's
  // message free to vary.
  EXPECT_EQ(up.error().message().rfind("failed to marshal pricing data: ", 0), 0u);
  EXPECT_EQ(r.GetByID(1)->PricingData[0].TotalPrice, 3);
}

TEST_F(PricingRepoTest, DeleteTable) {
  PricingTableRepo r(db_);
  BRL_ASSERT_OK(r.Delete(1));
  // Deleting a table that is already gone is a not-found error, and the default table has no
  // special protection from deletion.
  auto again = r.Delete(1);
  ASSERT_FALSE(again);
  EXPECT_TRUE(IsNotFound(again.error()));
  auto all = r.GetAll();
  BRL_ASSERT_OK(all);
  EXPECT_TRUE(all->empty());
}

TEST_F(PricingRepoTest, LegacyPrices) {
  PriceRepo r(db_);
  EXPECT_TRUE(r.GetAll()->empty());
  Exec(
      "INSERT INTO prices (pricing_table_id, name, fromQuantity, toQuantity, total_price) VALUES (NULL, '8x10', 1, 3, 9)");
  Exec(
      "INSERT INTO prices (pricing_table_id, name, fromQuantity, toQuantity, total_price) VALUES (1, '6x4', 4, 9, 5.5)");
  Exec("INSERT INTO prices (pricing_table_id, name, fromQuantity, toQuantity, total_price) VALUES (1, '6x4', 1, 3, 6)");
  auto all = r.GetAll();
  BRL_ASSERT_OK(all);
  ASSERT_EQ(all->size(), 3u);
  // The rows went in as 8x10, 6x4 from 4, then 6x4 from 1. They come back with the 6x4 from 1
  // first, the 6x4 from 4 next and the 8x10 last.
  EXPECT_EQ((*all)[0].Name, "6x4");
  EXPECT_EQ((*all)[0].FromQuantity, 1);
  EXPECT_EQ((*all)[1].TotalPrice, 5.5);
  // This is the row whose table id is NULL, and it reads as 0.
  EXPECT_EQ((*all)[2].PricingTableID, 0);
  EXPECT_FALSE((*all)[2].DateCreated.IsZero());
  // A NULL name is not turned into empty text. It fails the whole listing, including the three
  // good rows.
  Exec("INSERT INTO prices (pricing_table_id, name, fromQuantity, toQuantity, total_price) VALUES (1, NULL, 1, 1, 1)");
  EXPECT_FALSE(r.GetAll());
}

TEST_F(PricingRepoTest, Collages) {
  CollageRepo r(db_);
  EXPECT_TRUE(r.GetAll()->empty());
  // The date is left empty here, yet this row sorts ahead of the one from 2020 below. Had the zero
  // date been stored, it would come last.
  BRL_ASSERT_OK(r.Create(Collage{0, "Trio", 3, "three", 12.5, {}}));
  Exec(
      "INSERT INTO collages (name, amount, template, price, date_created) VALUES ('Old', 2, 't', 5, '2020-01-01 00:00:00')");
  auto all = r.GetAll();
  BRL_ASSERT_OK(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Name, "Trio");  // newest first
  auto c = r.GetByID(1);
  BRL_ASSERT_OK(c);
  EXPECT_EQ(c->Amount, 3);
  EXPECT_EQ(c->Price, 12.5);
  // Kept as raw text so that the check after the update also catches a change of format, not just
  // of the moment.
  std::string created = Scalar("SELECT date_created FROM collages WHERE id = 1");
  c->Name = "Quad";
  c->Amount = 4;
  BRL_ASSERT_OK(r.Update(*c));
  EXPECT_EQ(r.GetByID(1)->Name, "Quad");
  EXPECT_EQ(Scalar("SELECT date_created FROM collages WHERE id = 1"), created);
  // A NULL name reads as empty text, and a NULL amount or price as 0. A NULL date, set further
  // down, is an error for the single read and for the listing.
  Exec(
      "INSERT INTO collages (name, amount, template, price, date_created) VALUES (NULL, NULL, NULL, NULL, '2020-01-01')");
  auto n = r.GetByID(3);
  BRL_ASSERT_OK(n);
  EXPECT_EQ(n->Name, "");
  EXPECT_EQ(n->Amount, 0);
  EXPECT_EQ(n->Price, 0);
  Exec("UPDATE collages SET date_created = NULL WHERE id = 3");
  EXPECT_FALSE(r.GetByID(3));
  EXPECT_FALSE(r.GetAll());
  // Deleting works by id without decoding the row, so a collage that can't be read can still be
  // removed.
  BRL_ASSERT_OK(r.Delete(3));
  EXPECT_TRUE(IsNotFound(r.Delete(3).error()));
  EXPECT_TRUE(IsNotFound(r.GetByID(3).error()));
  // SQLite stores a bound NaN as NULL, and a NULL price reads as 0. Refusing the update keeps the
  // old 12.5 from silently becoming a free collage.
  c->Price = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(r.Update(*c));
  EXPECT_EQ(r.GetByID(1)->Price, 12.5);
}

TEST_F(PricingRepoTest, ChangeReadsChangesAndWritesInOneTransaction) {
  PricingTableRepo repo(db_);
  PricingTable t;
  t.Name = "T";
  t.Description = "d";
  BRL_ASSERT_OK(repo.Create(t));
  int64_t id = 0;
  auto all = repo.GetAll();
  // The id is looked up by name, as Create is used for its status alone.
  for (const auto& x : *all)
    if (x.Name == "T") id = x.ID;
  ASSERT_NE(id, 0);

  // The callback sees just the tier list. The rest of the table, such as the description "d", has
  // to come through unchanged.
  auto tiers = repo.ChangeTiers(id, [&](std::vector<Price>& l) -> Status {
    l.push_back(Tier(1, "6x4", 1, 4, 5));
    return Ok();
  });
  BRL_ASSERT_OK(tiers);
  EXPECT_EQ(repo.GetByID(id)->PricingData, std::vector<Price>{Tier(1, "6x4", 1, 4, 5)});
  EXPECT_EQ(repo.GetByID(id)->Description, "d");

  // A failing change writes nothing.
  auto failed = repo.Change(id, [&](PricingTable& x) -> Status {
    // Both edits are made on the loaded copy before the callback fails, so the checks below show
    // that neither the name nor the tiers reached the database.
    x.Name = "changed";
    x.PricingData.clear();
    return Fail("refused");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "refused");
  EXPECT_EQ(repo.GetByID(id)->Name, "T");
  EXPECT_EQ(repo.GetByID(id)->PricingData.size(), 1u);

  // Deleting the only tier stores an empty list, not null.
  BRL_ASSERT_OK(repo.DeletePrice(id, 1));
  EXPECT_EQ(Scalar("SELECT pricing_data FROM pricing_tables WHERE id = ?", {id}), "[]");

  // The callback would succeed, so the error comes from the missing table, and it keeps its
  // not-found kind.
  auto missing = repo.ChangeTiers(999, [](std::vector<Price>&) { return Ok(); });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));
  // Here the callback succeeds and the encoding fails on the NaN. The stored "[]" must survive
  // that failure as well.
  auto price = repo.ChangeTiers(id, [&](std::vector<Price>& l) -> Status {
    l.push_back(Tier(2, "x", 1, 1, std::numeric_limits<double>::quiet_NaN()));
    return Ok();
  });
  EXPECT_FALSE(price);
  EXPECT_EQ(Scalar("SELECT pricing_data FROM pricing_tables WHERE id = ?", {id}), "[]");
}
