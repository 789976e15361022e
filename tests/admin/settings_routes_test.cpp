// The pricing-table, tier and collage routes over real HTTP and a real database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <numeric>
#include <thread>

#include "admin_fixture.h"
#include "server/route_error.h"
#include "support/status_matchers.h"

namespace brl::testing {
namespace {

using PricingRoutes = AdminWebTest;

// Keeps the order of the tiers, so comparing the result with a list checks their stored order as
// well as their ids.
std::vector<int64_t> Ids(const std::vector<models::Price>& tiers) {
  std::vector<int64_t> out;
  for (const auto& t : tiers) out.push_back(t.ID);
  return out;
}

// Builds the form the tier dialog posts: table and name once, then the three row fields repeated
// for each row. Rows {1, 4, 2.50} and {5, 9, 2} give from 1, to 4, price 2.50, from 5, to 9, price
// 2, and the server pairs the repeated fields by position. Values are strings so that tests can
// also send text that is no number.
Fields TierRows(int64_t table, const std::string& name, const std::vector<std::array<std::string, 3>>& rows) {
  Fields f{{"pricing_table_id", std::to_string(table)}, {"name", name}};
  for (const auto& r : rows) {
    f.push_back({"from_quantity", r[0]});
    f.push_back({"to_quantity", r[1]});
    f.push_back({"total_price", r[2]});
  }
  return f;
}

// The next id is the largest in the table plus one. With 1, 2 and 5 present the three new rows
// become 6, 7 and 8, and the gap at 3 and 4 stays open.
TEST_F(PricingRoutes, NewTiersNumberOnFromTheLargestIdInRowOrder) {
  const int64_t t = MakeTable("Wedding", {Tier(1, "6x4", 1, 4, 5), Tier(2, "6x4", 5, 9, 4), Tier(5, "A4", 1, 99, 12)});
  auto r =
      Post("/settings/prices/create", TierRows(t, "8x6", {{"1", "4", "2.50"}, {"5", "9", "2"}, {"10", "99", "1.5"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.Get("Content-Type"), "text/html; charset=utf-8");
  const std::string T = std::to_string(t);
  // The positions in the body are compared below, because the answered list must show the new
  // tiers in the order in which their rows were posted.
  size_t p6 = r.body.find("id=\"price-" + T + "-6\""), p7 = r.body.find("id=\"price-" + T + "-7\""),
         p8 = r.body.find("id=\"price-" + T + "-8\"");
  ASSERT_NE(p6, std::string::npos);
  EXPECT_LT(p6, p7);
  EXPECT_LT(p7, p8);
  EXPECT_NE(r.body.find("id=\"prices-container-" + T + "\""), std::string::npos);
  auto got = Tables().GetByID(t);
  BRL_ASSERT_OK(got);
  // The new tiers follow the old ones in storage, so index 3 is the first posted row and index 5
  // the last.
  EXPECT_EQ(Ids(got->PricingData), (std::vector<int64_t>{1, 2, 5, 6, 7, 8}));
  EXPECT_EQ(got->PricingData[3].Name, "8x6");
  EXPECT_EQ(got->PricingData[3].FromQuantity, 1);
  EXPECT_EQ(got->PricingData[3].ToQuantity, 4);
  EXPECT_DOUBLE_EQ(got->PricingData[3].TotalPrice, 2.5);
  EXPECT_EQ(got->PricingData[5].PricingTableID, t);
  EXPECT_FALSE(got->PricingData[5].DateCreated.IsZero());

  // With no tier to count on from, numbering starts at 1.
  const int64_t empty = MakeTable("Empty");
  ASSERT_EQ(Post("/settings/prices/create", TierRows(empty, "A5", {{"1", "1", "1"}, {"2", "2", "1"}, {"3", "3", "1"}}))
                .status,
            200);
  EXPECT_EQ(Ids(Tables().GetByID(empty)->PricingData), (std::vector<int64_t>{1, 2, 3}));
}

// There is no separate counter for ids. Once tier 3 is gone the largest id left is 2, so the next
// tier is 3 again. Code that holds on to a tier id after its deletion may therefore meet a
// different tier under it.
TEST_F(PricingRoutes, DeletingTheLastTierGivesItsIdAgain) {
  const int64_t t = MakeTable("T", {Tier(1, "6x4", 1, 4, 5), Tier(2, "6x4", 5, 9, 4), Tier(3, "A4", 1, 9, 9)});
  auto d = Post("/settings/prices/delete/" + std::to_string(t) + "/3", {});
  ASSERT_EQ(d.status, 200) << d.body;
  // The delete answers with the list as it is afterwards, so the removed row must not appear in
  // it.
  EXPECT_EQ(d.body.find("price-" + std::to_string(t) + "-3"), std::string::npos);
  ASSERT_EQ(Post("/settings/prices/create", TierRows(t, "A3", {{"1", "1", "20"}})).status, 200);
  EXPECT_EQ(Ids(Tables().GetByID(t)->PricingData), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(Tables().GetByID(t)->PricingData[2].Name, "A3");
}

TEST_F(PricingRoutes, EditingATierKeepsItsIdAndCreationTime) {
  // The ids 4 and 9 differ from the positions 0 and 1, so a handler that took the id for an index
  // would fail here.
  const int64_t t = MakeTable("T", {Tier(4, "6x4", 1, 4, 5), Tier(9, "A4", 1, 9, 9)});
  const std::string T = std::to_string(t);
  auto dialog = Get("/settings/prices/edit/" + T + "/9");
  ASSERT_EQ(dialog.status, 200);
  EXPECT_NE(dialog.body.find("id=\"edit-price-modal\""), std::string::npos);
  // The dialog's script data is filled from the stored tier, with the price written to two
  // decimals: 9 becomes 9.00.
  EXPECT_NE(dialog.body.find("{ tiers: [{ from: 1, to: 9, price: 9.00 }] }"), std::string::npos);
  EXPECT_NE(dialog.body.find("hx-post=\"/settings/prices/edit/" + T + "/9\""), std::string::npos);

  auto r = Post("/settings/prices/edit/" + T + "/9",
                {{"name", "A4 gloss"}, {"from_quantity", "2"}, {"to_quantity", "20"}, {"total_price", "7.25"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("A4 gloss"), std::string::npos);
  auto got = Tables().GetByID(t)->PricingData;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].ID, 9);
  EXPECT_EQ(got[1].Name, "A4 gloss");
  EXPECT_EQ(got[1].FromQuantity, 2);
  EXPECT_EQ(got[1].ToQuantity, 20);
  EXPECT_DOUBLE_EQ(got[1].TotalPrice, 7.25);
  // The edit has to change the stored tier in place. Building a new one from the form would lose
  // this time, as the form does not carry it.
  EXPECT_EQ(got[1].DateCreated, timefmt::Time::Unix(1700000000));
  // The neighbouring tier is compared as a whole, so an edit that spilled over into any field
  // covered by the comparison would fail.
  EXPECT_EQ(got[0], Tier(4, "6x4", 1, 4, 5));
  // The change is logged for debugging, not printed.
  EXPECT_NE(logs->Text().find("\"msg\":\"updated prices\""), std::string::npos);

  // The post names the tier and the table in its 404, while the dialog's GET for the same tier
  // answers with a short fixed text.
  auto missing = Post("/settings/prices/edit/" + T + "/77", {{"name", "x"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "price tier 77 not found in table " + T + "\n");
  EXPECT_EQ(Get("/settings/prices/edit/" + T + "/77").status, 404);
  EXPECT_EQ(Get("/settings/prices/edit/" + T + "/77").body, "Price not found\n");
}

// Number parsers commonly accept "nan" and "inf", and "1e999" is beyond the range of a double. All
// of these must end as 0 just like "abc", and the row itself is kept and not refused.
TEST_F(PricingRoutes, PricesThatAreNoNumbersAreStoredAsZero) {
  const int64_t t = MakeTable("T");
  auto r = Post("/settings/prices/create",
                TierRows(t, "6x4", {{"1", "2", "abc"}, {"3", "4", "nan"}, {"", "x", "inf"}, {"7", "8", "1e999"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  auto got = Tables().GetByID(t)->PricingData;
  ASSERT_EQ(got.size(), 4u);
  // NaN equals nothing, not even itself, so this check also fails if a NaN slipped into the store.
  for (const auto& p : got) EXPECT_EQ(p.TotalPrice, 0.0) << p.ID;
  // The third row sent "" and "x" as its quantities. Unreadable quantities become 0 too.
  EXPECT_EQ(got[2].FromQuantity, 0);
  EXPECT_EQ(got[2].ToQuantity, 0);
  // Editing is a second way in for a price, so it needs the same treatment as creating.
  auto e = Post("/settings/prices/edit/" + std::to_string(t) + "/1",
                {{"name", "6x4"}, {"from_quantity", "1"}, {"to_quantity", "2"}, {"total_price", "NaN"}});
  ASSERT_EQ(e.status, 200) << e.body;
  EXPECT_EQ(Tables().GetByID(t)->PricingData[0].TotalPrice, 0.0);
}

// Rows exist only by position across the repeated fields. When the three lists differ in length
// the server cannot tell which values belong together, so it refuses the whole form and does not
// store the rows it could still pair.
TEST_F(PricingRoutes, ShortTierListsAreRefusedAndStoreNothing) {
  const int64_t t = MakeTable("T", {Tier(1, "6x4", 1, 4, 5)});
  const std::string T = std::to_string(t);
  // The first form has two "from" values and two prices but only one "to"; the second has one full
  // range and no price at all.
  for (const Fields& f :
       {Fields{{"pricing_table_id", T},
               {"name", "x"},
               {"from_quantity", "1"},
               {"from_quantity", "2"},
               {"to_quantity", "3"},
               {"total_price", "1"},
               {"total_price", "2"}},
        Fields{{"pricing_table_id", T}, {"name", "x"}, {"from_quantity", "1"}, {"to_quantity", "3"}}}) {
    auto r = Post("/settings/prices/create", f);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Invalid form\n");
  }
  // Tier 1 alone is left, so not even the complete first row of the first form was added.
  EXPECT_EQ(Ids(Tables().GetByID(t)->PricingData), (std::vector<int64_t>{1}));
  // Without any row nothing is added, and the list is answered.
  auto none = Post("/settings/prices/create", {{"pricing_table_id", T}, {"name", "x"}});
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(Ids(Tables().GetByID(t)->PricingData), (std::vector<int64_t>{1}));
}

TEST_F(PricingRoutes, TierIdsThatAreNoNumbersAreRefusedBeforeAnyRead) {
  // Table 999 does not exist: a read would answer 500, not 400.
  for (const char* path :
       {"/settings/prices/delete/999/0", "/settings/prices/delete/999/abc", "/settings/prices/delete/abc/0"}) {
    // Zero is refused like text, since tier ids start at 1. The last path has a bad table id as
    // well and still gets the message about the price.
    auto r = Post(path, {});
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.body, "Invalid price ID\n") << path;
  }
  // With a well-formed tier id the request gets as far as looking for the table, and only then
  // does the missing table decide the answer.
  auto r = Post("/settings/prices/delete/999/1", {});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "table not found: " + std::string(server::kNotFoundCause) + "\n");
}

TEST_F(PricingRoutes, MissingTables) {
  // The delete itself answers with the general text for a missing record. The dialogs opened by
  // GET further down each have a text of their own for the same id.
  auto del = Post("/settings/pricing-tables/delete/999", {});
  EXPECT_EQ(del.status, 404);
  EXPECT_EQ(del.body, std::string(server::kNotFoundAnswer) + "\n");
  auto add = Post("/settings/prices/create", TierRows(999, "6x4", {{"1", "2", "3"}}));
  EXPECT_EQ(add.status, 404);
  EXPECT_EQ(add.body, "Pricing table not found\n");
  struct Case {
    const char* path;
    const char* text;
  };
  for (auto c : {Case{"/settings/pricing-tables/edit/999", "Table not found\n"},
                 Case{"/settings/pricing-tables/delete/999", "Table not found\n"},
                 Case{"/settings/pricing-tables/999/prices", "Pricing table not found\n"},
                 Case{"/settings/collages/edit/999", "Collage not found\n"},
                 Case{"/settings/collages/delete/999", "Collage not found\n"}}) {
    auto r = Get(c.path);
    EXPECT_EQ(r.status, 404) << c.path;
    EXPECT_EQ(r.body, c.text) << c.path;
  }
  // Ids of zero and ids that are not numbers, "x1" among them, are turned away by a message about
  // the id, unlike 999, which is well formed and merely not found.
  for (const char* path : {"/settings/pricing-tables/delete/0", "/settings/pricing-tables/delete/abc"})
    EXPECT_EQ(Post(path, {}).body, "Invalid pricing table ID\n") << path;
  for (const char* path : {"/settings/collages/delete/0", "/settings/collages/delete/x1"})
    EXPECT_EQ(Post(path, {}).body, "Invalid collage ID\n") << path;
  auto c = Post("/settings/collages/delete/999", {});
  EXPECT_EQ(c.status, 404);
  EXPECT_EQ(c.body, std::string(server::kNotFoundAnswer) + "\n");
}

TEST_F(PricingRoutes, TablesAreCreatedEditedAndDeleted) {
  auto r = Post("/settings/pricing-tables/create", {{"name", "Wedding"}, {"description", "Saturdays"}});
  ASSERT_EQ(r.status, 200);
  // htmx follows this header with a full page load, so the body can stay empty.
  EXPECT_EQ(r.headers.Get("HX-Redirect"), "/settings");
  EXPECT_EQ(r.body, "");
  // The answer does not give the new id, so it is looked up by name. The id stays 0 when the name
  // is not found, and the check after the loop then stops the test before the id goes into any
  // path.
  int64_t t = 0;
  auto all = Tables().GetAll();
  for (const auto& x : *all)
    if (x.Name == "Wedding") t = x.ID;
  ASSERT_NE(t, 0);
  const std::string T = std::to_string(t);
  ASSERT_EQ(Post("/settings/prices/create", TierRows(t, "6x4", {{"1", "4", "5"}})).status, 200);

  auto form = Get("/settings/pricing-tables/edit/" + T);
  EXPECT_NE(form.body.find("Edit Pricing Table"), std::string::npos);
  EXPECT_NE(form.body.find("value=\"Wedding\""), std::string::npos);
  EXPECT_NE(Get("/settings/pricing-tables/create").body.find("Create Pricing Table"), std::string::npos);

  auto e = Post("/settings/pricing-tables/edit/" + T, {{"name", "Wedding 2"}, {"description", ""}});
  EXPECT_EQ(e.headers.Get("HX-Redirect"), "/settings");
  auto got = Tables().GetByID(t);
  EXPECT_EQ(got->Name, "Wedding 2");
  EXPECT_EQ(got->Description, "");
  // The form carries only name and description. The tiers are not part of it and must survive the
  // edit.
  EXPECT_EQ(Ids(got->PricingData), (std::vector<int64_t>{1}));
  // An id that names no table changes nothing and still reloads the page.
  auto unknown = Post("/settings/pricing-tables/edit/999", {{"name", "x"}});
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.headers.Get("HX-Redirect"), "/settings");
  // Editing an unknown id must not create a table under that id either.
  EXPECT_FALSE(Tables().GetByID(999));

  auto list = Get("/settings/pricing-tables/" + T + "/prices");
  EXPECT_NE(list.body.find("id=\"price-" + T + "-1\""), std::string::npos);
  EXPECT_NE(Get("/settings/pricing-tables/delete/" + T).body.find("Delete Pricing Table?"), std::string::npos);
  auto d = Post("/settings/pricing-tables/delete/" + T, {});
  EXPECT_EQ(d.headers.Get("HX-Redirect"), "/settings");
  EXPECT_FALSE(Tables().GetByID(t));
}

TEST_F(PricingRoutes, CollageProducts) {
  // The name holds markup to show that the answer escapes it. An amount of 0 is accepted.
  auto r = Post("/settings/collages/create", {{"name", "Triple <b>"}, {"amount", "0"}, {"price", "12.5"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("Collage <b>Triple &lt;b&gt;</b> has been successfully added."), std::string::npos);
  auto all = Collages().GetAll();
  ASSERT_EQ(all->size(), 1u);
  const auto c = (*all)[0];
  EXPECT_EQ(c.Amount, 0);
  EXPECT_DOUBLE_EQ(c.Price, 12.5);
  // The form sends no template, and the record then holds an empty one.
  EXPECT_EQ(c.Template, "");
  const std::string C = std::to_string(c.ID);
  EXPECT_NE(Get("/settings/collages/edit/" + C).body.find("Edit Collage"), std::string::npos);
  EXPECT_NE(Get("/settings/collages/create").body.find("Add New Collage"), std::string::npos);
  // Editing reads the price as creating a tier does: "abc" becomes 0 and replaces the 12.5 stored
  // before, without refusing the form.
  auto e = Post("/settings/collages/edit/" + C, {{"name", "Quad"}, {"amount", "4"}, {"price", "abc"}});
  EXPECT_EQ(e.headers.Get("HX-Redirect"), "/settings");
  auto got = Collages().GetByID(c.ID);
  EXPECT_EQ(got->Name, "Quad");
  EXPECT_EQ(got->Amount, 4);
  EXPECT_EQ(got->Price, 0.0);
  EXPECT_NE(Get("/settings/collages/delete/" + C).body.find("Are you sure you want to delete the collage <b>Quad</b>?"),
            std::string::npos);
  EXPECT_EQ(Post("/settings/collages/delete/" + C, {}).headers.Get("HX-Redirect"), "/settings");
  EXPECT_TRUE(Collages().GetAll()->empty());
}

// Each new id depends on the tiers already in the table. If two posts read the table at once, both
// would choose the same id or one would overwrite the other's tier, so reading, numbering and
// storing must happen as one step. Twenty posts of one row each must give exactly the ids 1 to 20.
TEST_F(PricingRoutes, ParallelTierPostsAllLandWithDistinctIds) {
  const int64_t t = MakeTable("Busy");
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Each thread takes its own copy of i, because the loop goes on changing it while the threads
  // run. What they hold by reference outlives the joins.
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] {
      auto r = Req("POST", "/settings/prices/create",
                   CookieHeader(admin) + "Content-Type: application/x-www-form-urlencoded\r\n",
                   EncodeForm(TierRows(t, "s" + std::to_string(i), {{"1", "1", "1"}})));
      // The request can fail without an answer, so the result is tested before its status is read.
      // The counter is atomic because all threads add to it.
      if (r && r->status == 200) ++ok;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 20);
  auto ids = Ids(Tables().GetByID(t)->PricingData);
  // Sorting leaves the stored order out of the check, which is about missing and doubled ids only.
  std::sort(ids.begin(), ids.end());
  std::vector<int64_t> want(20);
  std::iota(want.begin(), want.end(), 1);
  EXPECT_EQ(ids, want);
}

TEST_F(PricingRoutes, DialogsForNewRecords) {
  // No table 12 is made in this test. The dialog for a new tier just carries the id from the query
  // into its target and its hidden field, and starts with one row of zeros.
  auto p = Get("/settings/prices/create?table_id=12");
  EXPECT_NE(p.body.find("{ tiers: [{ from: 0, to: 0, price: 0.00 }] }"), std::string::npos);
  EXPECT_NE(p.body.find("hx-target=\"#prices-container-12\""), std::string::npos);
  EXPECT_NE(p.body.find("name=\"pricing_table_id\" value=\"12\""), std::string::npos);
  // A table id that is no number becomes 0 here and the dialog still opens, whereas posts with
  // such an id in the path are refused.
  EXPECT_NE(Get("/settings/prices/create?table_id=x").body.find("#prices-container-0"), std::string::npos);
  const int64_t t = MakeTable("T", {Tier(7, "6x4", 1, 4, 5)});
  auto d = Get("/settings/prices/delete/" + std::to_string(t) + "/7");
  EXPECT_NE(d.body.find("Are you sure you want to delete this price? " + std::to_string(t) + " 7"), std::string::npos);
  // A tier or table that is not there.
  EXPECT_EQ(Get("/settings/prices/delete/" + std::to_string(t) + "/8").status, 404);
  EXPECT_EQ(Get("/settings/prices/delete/999/7").status, 404);
}

// The price fields of the tier and collage dialogs carry the configured
// symbol, and none when it is empty.
TEST_F(PricingRoutes, PriceDialogsCarryTheConfiguredSymbol) {
  const int64_t t = MakeTable("T", {Tier(4, "6x4", 1, 4, 5)});
  models::Collage duo;
  duo.Name = "Duo";
  duo.Amount = 2;
  duo.Price = 10;
  BRL_ASSERT_OK(Collages().Create(duo));
  const std::string C = std::to_string(Collages().GetAll()->front().ID);
  // The first symbol is the euro sign in its UTF-8 bytes. The empty one stands for a shop that
  // shows no symbol.
  for (const std::string sym : {"\xE2\x82\xAC", "$", ""}) {
    SCOPED_TRACE(sym.empty() ? "empty" : sym);
    // The symbol is set through the store, so the loop depends only on how the dialogs read it and
    // not on the currency form.
    ASSERT_TRUE(Settings().Change([&](models::Settings& s) {
      s.CurrencySymbol = sym;
      return Ok();
    }));
    // The two kinds of dialog style the symbol differently, hence two expected pieces. For an
    // empty symbol the whole span is expected to go, not just its text.
    const std::string tierSign = sym.empty() ? "" : R"(<span class="text-gray-500 text-sm">)" + sym + "</span>";
    const std::string collageSign = sym.empty() ? "" : R"(<span class="text-gray-500 font-bold">)" + sym + "</span>";
    for (const std::string& path : {"/settings/prices/create?table_id=" + std::to_string(t),
                                    "/settings/prices/edit/" + std::to_string(t) + "/4"}) {
      auto r = Get(path);
      ASSERT_EQ(r.status, 200) << path;
      // The symbol is placed between the row's opening tag and the input in one search string.
      // With an empty symbol the input must follow the tag directly, so a span left standing empty
      // would fail as well.
      EXPECT_NE(r.body.find(R"(<div class="flex items-center gap-1">)" + tierSign +
                            R"(<input type="number" step="0.01" name="total_price")"),
                std::string::npos)
          << path << ": " << r.body;
      // These bytes are the pound sign in UTF-8. It is none of the symbols set here, so finding it
      // would mean that the dialog has one written into it.
      EXPECT_EQ(r.body.find("\xC2\xA3"), std::string::npos) << path;
    }
    for (const std::string& path : {std::string("/settings/collages/create"), "/settings/collages/edit/" + C}) {
      auto r = Get(path);
      ASSERT_EQ(r.status, 200) << path;
      const auto field = r.body.find(R"(name="price")");
      ASSERT_NE(field, std::string::npos) << path;
      // Everything before the price field is cut off first. The backward search then finds the row
      // nearest to that field, and not some other row of the same style further up the dialog.
      const std::string before = r.body.substr(0, field);
      const auto row = before.rfind(R"(<div class="flex items-center gap-2">)");
      ASSERT_NE(row, std::string::npos) << path;
      // Compares the text straight after the row's opening tag with the expected span, taking just
      // as many characters as the span has.
      EXPECT_EQ(before.substr(row + std::string(R"(<div class="flex items-center gap-2">)").size(), collageSign.size()),
                collageSign)
          << path;
      // For an empty symbol the comparison above sets two empty strings against each other and
      // would pass whatever the row holds. So the stretch from the row to the field is searched
      // for the span's styling instead.
      if (sym.empty()) {
        EXPECT_EQ(before.find("text-gray-500 font-bold\">", row), std::string::npos) << path;
      }
      EXPECT_EQ(r.body.find("\xC2\xA3"), std::string::npos) << path;
    }
  }
}

}  // namespace
}  // namespace brl::testing
