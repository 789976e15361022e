/*
 * Checks how orders are kept in the order_data table: carts are opened, filled, grouped,
 * submitted, locked, merged, listed and recalled through the order repository, and favourites are
 * deleted through a second one on the same database. A test usually seeds rows through the
 * repository or with raw SQL, makes one call, then reads the result back as an object or as the
 * exact stored column text. The table has to start empty, because many checks read the whole table
 * or use unfiltered SQL. The completed column carries the state that most cases turn on: -1 open
 * cart, 0 active, 1 processed, 2 favourite.
 */
#include "repo/order_repo.h"

#include <limits>

#include "common/timefmt.h"
#include "repo/favourites_repo.h"
#include "repo/fixture.h"
#include "support/status_matchers.h"

using namespace brl;
using namespace brl::models;
using brl::repo::FavouritesRepo;
using brl::repo::OrderRepo;

namespace {

// Adds two shorthands to the database fixture: one builds an order line in memory, the other
// writes an order row directly. Writing rows directly lets a test start in a chosen state with a
// chosen placing time, without going through the repository calls under test.
class OrderRepoTest : public brl::testing::DBTest {
 protected:
  // The source doubles as the image name, so a single string identifies the line in later checks.
  // The collage fields and the price keep their defaults, which the stored-text test expects to be
  // empty strings and 0.
  OrderItem Item(const std::string& number, const std::string& src) {
    OrderItem it;
    it.Number = number;
    it.Src = src;
    it.Event = "photo";
    it.ImgName = src;
    return it;
  }
  // A row in the given state with a placing time given as stored text.
  void Row(const std::string& number, int state, const std::string& placed) {
    // The bound values follow the SQL column order, so the placing time comes before the state
    // although the parameters have them the other way round. Each row gets the name N, price 0.00,
    // no lines and event 1.
    Exec(
        "INSERT INTO order_data (name, number, order_price, time_order_placed, completed, order_paid, order_details, "
        "event_id) VALUES (?, ?, '0.00', ?, ?, 0, '{}', 1)",
        {"N", number, placed, state});
  }
};

}  // namespace

// The cart is compared twice, as returned by the creating call and as read back, so a value that
// is set in memory but not stored would show up. The empty name passed in comes back as Guest from
// both.
TEST_F(OrderRepoTest, NewCartReadsBack) {
  OrderRepo r(db_);
  auto c = r.GetOrCreateCartOrder("Guest-1788615012345", "");
  BRL_ASSERT_OK(c);
  EXPECT_EQ(c->Name, "Guest");
  EXPECT_EQ(c->OrderPrice, "0.00");
  EXPECT_EQ(c->Completed, StatusOpenCart);
  EXPECT_GT(c->ID, 0);
  auto back = r.GetOrder("Guest-1788615012345");
  BRL_ASSERT_OK(back);
  EXPECT_TRUE(back->Items.empty());
  EXPECT_EQ(back->Name, "Guest");
  EXPECT_EQ(back->OrderPrice, "0.00");
  EXPECT_EQ(back->Completed, -1);
  EXPECT_EQ(back->EventID, 0);
  // The time has to survive being written as text and parsed again, so the stored form must keep
  // all the precision the returned cart carries.
  EXPECT_TRUE(back->TimeOrderPlaced.Equal(c->TimeOrderPlaced));
  EXPECT_EQ(r.GetCartItemCount("Guest-1788615012345"), 0);
  EXPECT_EQ(Scalar("SELECT order_details FROM order_data"), "{}");
  // The placing time is stored in the program's own text form.
  std::string placed = Scalar("SELECT time_order_placed FROM order_data");
  EXPECT_EQ(placed, timefmt::FormatStored(c->TimeOrderPlaced));
  EXPECT_TRUE(timefmt::ParseStored(placed));
}

// The second call passes another name and event (Bob, 9) for the same number and must get the
// existing cart with Ann and 7, not overwrite it. Once submitted, the number belongs to an active
// order, so asking for a cart under it fails instead of reopening the order or adding a second
// row.
TEST_F(OrderRepoTest, GetOrCreateKeepsAnOpenCartAndRefusesOtherStates) {
  OrderRepo r(db_);
  BRL_ASSERT_OK(r.GetOrCreateCartOrder("Ann-1", "Ann", 7));
  auto again = r.GetOrCreateCartOrder("Ann-1", "Bob", 9);
  BRL_ASSERT_OK(again);
  EXPECT_EQ(again->Name, "Ann");
  EXPECT_EQ(again->EventID, 7);
  auto sent = r.SubmitCart("Ann-1");
  BRL_ASSERT_OK(sent);
  EXPECT_TRUE(*sent);
  EXPECT_FALSE(r.GetOrCreateCartOrder("Ann-1", "Ann"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM order_data"), "1");
  EXPECT_EQ(Scalar("SELECT completed FROM order_data"), "0");
}

// Calls on a number with no row fall into three groups. Reading an order and changing its lines
// need the row and report not found; plain updates and deletes succeed without effect; submitting
// and assigning succeed but return false, so their callers must look at the value as well as the
// status.
TEST_F(OrderRepoTest, UnknownNumber) {
  OrderRepo r(db_);
  auto o = r.GetOrder("nope");
  ASSERT_FALSE(o);
  EXPECT_TRUE(IsNotFound(o.error()));
  EXPECT_EQ(o.error().message(), "sql: no rows in result set");
  EXPECT_EQ(r.GetCartItemCount("nope"), 0);
  EXPECT_TRUE(IsNotFound(r.AddToCart("nope", Item("nope", "a.jpg")).error()));
  EXPECT_TRUE(IsNotFound(r.RemoveItem("nope", 0).error()));
  // Single statements change nothing and report nothing.
  BRL_EXPECT_OK(r.UpdateOrder("nope", "1.00", {}, 0));
  BRL_EXPECT_OK(r.MarkAsPaid("nope", 1, "cash"));
  auto sent = r.SubmitCart("nope");
  BRL_ASSERT_OK(sent);
  EXPECT_FALSE(*sent);
  BRL_EXPECT_OK(r.DeleteOrder("nope"));
  auto taken = r.TryAssignOrder("nope", "ann");
  BRL_ASSERT_OK(taken);
  EXPECT_FALSE(*taken);
}

TEST_F(OrderRepoTest, AddToCartStoresTheLinesAndKeepsPriceAndPaid) {
  OrderRepo r(db_);
  BRL_ASSERT_OK(r.GetOrCreateCartOrder("Ann-1", "Ann"));
  // Sets a price and paid flag that differ from a new cart's, so the checks below would notice if
  // adding lines reset either of them.
  Exec("UPDATE order_data SET order_price = '5.00', order_paid = 1");
  for (const char* s : {"S/a.jpg", "S/b.jpg", "S/c.jpg"}) ASSERT_TRUE(r.AddToCart("Ann-1", Item("Ann-1", s)));
  // The whole stored text is compared, so field names, their order and the written defaults are
  // all fixed by this test. The item's event is stored as class_name and its image name as alt.
  std::string one = R"({"id":0,"number":"Ann-1","src":"S/%s","class_name":"photo","alt":"S/%s","size":"",)"
                    R"("collage":"","collage_id":0,"collage_name":"","bump":"","price":0})";
  auto line = [&](const char* f) {
    // Each replace fills the first placeholder still left, so the first call fills src and the
    // second fills alt.
    std::string s = one;
    s.replace(s.find("%s"), 2, f);
    s.replace(s.find("%s"), 2, f);
    return s;
  };
  EXPECT_EQ(Scalar("SELECT order_details FROM order_data"),
            "[" + line("a.jpg") + "," + line("b.jpg") + "," + line("c.jpg") + "]");
  EXPECT_EQ(Scalar("SELECT order_price FROM order_data"), "5.00");
  EXPECT_EQ(Scalar("SELECT order_paid FROM order_data"), "1");
  EXPECT_EQ(r.GetCartItemCount("Ann-1"), 3);
}

TEST_F(OrderRepoTest, CollageGroups) {
  OrderRepo r(db_);
  BRL_ASSERT_OK(r.GetOrCreateCartOrder("C-1", "C"));
  for (const char* s : {"a", "a", "b", "c"}) ASSERT_TRUE(r.AddToCart("C-1", Item("C-1", s)));
  BRL_ASSERT_OK(r.TagCollageGroup("C-1", "g1", 4, "Trio", 2.5, {"a", "a", "b", "zzz"}));
  auto o = r.GetOrder("C-1");
  BRL_ASSERT_OK(o);
  ASSERT_EQ(o->Items.size(), 4u);
  EXPECT_EQ(o->Items[0].Collage, "g1");
  EXPECT_EQ(o->Items[0].CollageID, 4);
  EXPECT_EQ(o->Items[0].CollageName, "Trio");
  EXPECT_EQ(o->Items[0].Price, 2.5);
  EXPECT_EQ(o->Items[1].Collage, "");  // the second a stays untagged
  EXPECT_EQ(o->Items[2].Collage, "g1");
  EXPECT_EQ(o->Items[3].Collage, "");
  // A second tag call picks the remaining untagged a.
  BRL_ASSERT_OK(r.TagCollageGroup("C-1", "g2", 5, "Duo", 1, {"a", "c"}));
  o = r.GetOrder("C-1");
  EXPECT_EQ(o->Items[1].Collage, "g2");
  EXPECT_EQ(o->Items[3].Collage, "g2");
  BRL_ASSERT_OK(r.UntagCollageGroup("C-1", "g1"));
  o = r.GetOrder("C-1");
  for (int i : {0, 2}) {
    EXPECT_EQ(o->Items[i].Collage, "");
    EXPECT_EQ(o->Items[i].CollageID, 0);
    EXPECT_EQ(o->Items[i].CollageName, "");
    EXPECT_EQ(o->Items[i].Price, 0);
  }
  EXPECT_EQ(o->Items[0].Src, "a");
  EXPECT_EQ(o->Items[1].Collage, "g2");
}

TEST_F(OrderRepoTest, RemoveItem) {
  OrderRepo r(db_);
  BRL_ASSERT_OK(r.GetOrCreateCartOrder("R-1", "R"));
  BRL_ASSERT_OK(r.AddToCart("R-1", Item("R-1", "a")));
  std::string before = Scalar("SELECT order_details FROM order_data");
  // The cart holds one line, so -1 and 1 are the nearest indexes outside the valid range on either
  // side. Comparing the stored text shows that a refused removal rewrites nothing.
  for (int64_t bad : {-1, 1}) {
    auto s = r.RemoveItem("R-1", bad);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "invalid item index");
    EXPECT_EQ(Scalar("SELECT order_details FROM order_data"), before);
  }
  BRL_ASSERT_OK(r.RemoveItem("R-1", 0));
  // A cart emptied by removal is stored as an empty array, while a new cart holds an empty object.
  // Both forms must read as no lines.
  EXPECT_EQ(Scalar("SELECT order_details FROM order_data"), "[]");
  EXPECT_TRUE(r.GetOrder("R-1")->Items.empty());
  for (const char* s : {"x", "y", "z"}) ASSERT_TRUE(r.AddToCart("R-1", Item("R-1", s)));
  // Taking the middle of x, y, z shows that the index counts from zero and that the remaining
  // lines keep their order.
  BRL_ASSERT_OK(r.RemoveItem("R-1", 1));
  auto o = r.GetOrder("R-1");
  ASSERT_EQ(o->Items.size(), 2u);
  EXPECT_EQ(o->Items[0].Src, "x");
  EXPECT_EQ(o->Items[1].Src, "z");
}

TEST_F(OrderRepoTest, StateListsAndCounts) {
  OrderRepo r(db_);
  Row("A-1", -1, "2026-09-05 10:00:00 +0100 BST");
  Row("A-2", -1, "2026-09-05 11:00:00 +0100 BST");
  Row("B-1", 0, "2026-09-05 10:00:00 +0100 BST");
  Row("P-1", 0, "2026-09-05 09:00:00 +0100 BST");
  Row("F-1", 2, "2026-09-05 09:00:00 +0100 BST");
  // Moves P-1 straight from active to processed without a submit, which is why it has no
  // completion time further down. It also leaves B-1 as the one active order.
  BRL_ASSERT_OK(r.MarkProcessed("P-1"));
  auto carts = r.GetOpenCarts();
  BRL_ASSERT_OK(carts);
  ASSERT_EQ(carts->size(), 2u);
  EXPECT_EQ((*carts)[0].Number, "A-2");  // newest first
  EXPECT_EQ(r.GetActiveOrders()->size(), 1u);
  EXPECT_EQ(r.GetFavourites()->size(), 1u);
  EXPECT_EQ(*r.CountOpenCarts(), 2);
  EXPECT_EQ(*r.CountActiveOrders(), 1);
  EXPECT_EQ(*r.CountFavourites(), 1);
  // Submitting stamps the completion time with the database clock (UTC text).
  auto sent = r.SubmitCart("A-1");
  BRL_ASSERT_OK(sent);
  EXPECT_TRUE(*sent);
  BRL_ASSERT_OK(r.MarkProcessed("A-1"));
  auto done = r.GetProcessedOrders();
  BRL_ASSERT_OK(done);
  ASSERT_EQ(done->size(), 2u);
  // A-1 is listed ahead of P-1; it has the later placing time (10:00 against 09:00) and is the one
  // with a completion time.
  const OrderData& a1 = (*done)[0];
  EXPECT_EQ(a1.Number, "A-1");
  EXPECT_FALSE(a1.TimeOrderCompleted.IsZero());
  EXPECT_EQ(a1.TimeOrderCompleted.Offset(), 0);
  EXPECT_TRUE((*done)[1].TimeOrderCompleted.IsZero());  // P-1 was never submitted
  // The placing time keeps its own offset and zone name through submitting and processing, unlike
  // the completion time, which reads with offset 0.
  EXPECT_EQ(timefmt::FormatStored(a1.TimeOrderPlaced), "2026-09-05 10:00:00 +0100 BST");
  // Favourite lists leave notes and payment method unread.
  Exec("UPDATE order_data SET order_notes = 'n', payment_method = 'card' WHERE number = 'F-1'");
  EXPECT_EQ((*r.GetFavourites())[0].OrderNotes, "");
  EXPECT_EQ((*r.GetFavourites())[0].PaymentMethod, "");
  EXPECT_EQ(r.GetOrder("F-1")->OrderNotes, "n");
  EXPECT_EQ(r.GetOrder("F-1")->PaymentMethod, "card");
}

TEST_F(OrderRepoTest, NullColumnsAndBadText) {
  OrderRepo r(db_);
  // Leaves out the lines, event, notes, payment method and lock holder. The read must turn these
  // into empty or zero values instead of failing.
  Exec(
      "INSERT INTO order_data (name, number, order_price, time_order_placed, completed, order_paid) "
      "VALUES ('N', 'N-1', '1.00', 'yesterday', 0, 0)");
  auto o = r.GetOrder("N-1");
  BRL_ASSERT_OK(o);
  EXPECT_EQ(o->EventID, 0);
  EXPECT_EQ(o->PaymentMethod, "");
  EXPECT_EQ(o->OrderNotes, "");
  EXPECT_EQ(o->BeingProcessedBy, "");
  EXPECT_TRUE(o->Items.empty());
  EXPECT_TRUE(o->TimeOrderPlaced.IsZero());  // not a time: the unset time
  // Undecodable lines read as none, and a rewrite starts a fresh list.
  Exec("UPDATE order_data SET order_details = 'not json' WHERE number = 'N-1'");
  EXPECT_TRUE(r.GetOrder("N-1")->Items.empty());
  BRL_ASSERT_OK(r.AddToCart("N-1", Item("N-1", "a")));
  EXPECT_EQ(r.GetCartItemCount("N-1"), 1);
  // A NULL where a value is required fails the read, and the whole list.
  Exec(
      "INSERT INTO order_data (name, number, order_price, completed, order_paid, time_order_placed) "
      "VALUES (NULL, 'N-2', '1.00', 0, 0, '2026-09-05 13:00:00')");
  auto bad = r.GetOrder("N-2");
  ASSERT_FALSE(bad);
  // The row exists but cannot be read, so the error must be distinguishable from a missing order.
  EXPECT_FALSE(IsNotFound(bad.error()));
  auto list = r.GetActiveOrders();
  ASSERT_FALSE(list);
  // The list error mentions the column that could not be read, which helps to find the row that
  // blocks the whole list.
  EXPECT_NE(list.error().message().find("name"), std::string::npos);
  // Repairs the name and breaks the time instead, so the failures below come from the time alone.
  // A NULL time is refused, whereas the unparsable text above was accepted as the unset time.
  Exec("UPDATE order_data SET name = 'x', time_order_placed = NULL WHERE number = 'N-2'");
  EXPECT_FALSE(r.GetOrder("N-2"));
  EXPECT_FALSE(r.GetActiveOrders());
  // A NULL price fails a line rewrite and changes nothing.
  Exec("UPDATE order_data SET order_price = NULL, time_order_placed = '2026-09-05' WHERE number = 'N-2'");
  // Name and time are valid again at this point, leaving the NULL price as the cause. Scalar shows
  // a NULL column as "<null>", so the check below means the lines were never written.
  EXPECT_FALSE(r.AddToCart("N-2", Item("N-2", "a")));
  EXPECT_EQ(Scalar("SELECT order_details FROM order_data WHERE number = 'N-2'"), "<null>");
}

// JSON has no form for NaN, so lines holding such a price cannot be stored. The refused update
// also carries a new order price, 9.99; the stored 2.50 must remain, which shows that the price is
// not written separately from the lines.
TEST_F(OrderRepoTest, UpdateOrderRefusesNonFinitePrices) {
  OrderRepo r(db_);
  BRL_ASSERT_OK(r.GetOrCreateCartOrder("U-1", "U"));
  OrderItem it = Item("U-1", "a");
  BRL_ASSERT_OK(r.UpdateOrder("U-1", "2.50", {it}, 1));
  EXPECT_EQ(r.GetOrder("U-1")->OrderPrice, "2.50");
  it.Price = std::numeric_limits<double>::quiet_NaN();
  std::string before = Scalar("SELECT order_details FROM order_data");
  EXPECT_FALSE(r.UpdateOrder("U-1", "9.99", {it}, 0));
  EXPECT_FALSE(r.AddToCart("U-1", it));
  EXPECT_FALSE(r.CombineOrders("U-1", "x", {it}, "1.00", ""));
  EXPECT_EQ(Scalar("SELECT order_details FROM order_data"), before);
  EXPECT_EQ(Scalar("SELECT order_price FROM order_data"), "2.50");
}

// Recall finds a favourite by the end of its number and turns it back into an open cart. All three
// numbers end in 0001: Bob, placed later than Ann, is taken first, and since he is then no longer
// a favourite the next call finds Ann. Cat is an active order and is passed over.
TEST_F(OrderRepoTest, FavouritesAndRecall) {
  OrderRepo r(db_);
  Row("Ann-1788615010001", 2, "2026-09-05 10:00:00 +0100 BST");
  Row("Bob-1788615020001", 2, "2026-09-05 11:00:00 +0100 BST");
  Row("Cat-1788615030001", 0, "2026-09-05 12:00:00 +0100 BST");
  auto rec = r.RecallCart("0001");
  BRL_ASSERT_OK(rec);
  EXPECT_EQ(*rec, "Bob-1788615020001");
  EXPECT_EQ(r.GetOrder(*rec)->Completed, StatusOpenCart);
  rec = r.RecallCart("0001");
  BRL_ASSERT_OK(rec);
  EXPECT_EQ(*rec, "Ann-1788615010001");
  auto none = r.RecallCart("0001");  // only the active order ends with it now
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsNotFound(none.error()));
  // The message gains a prefix for the user's situation while the error still counts as not found,
  // so callers can test the kind and need not parse the text.
  EXPECT_EQ(none.error().message(), "no favourited order found for that code: sql: no rows in result set");
  // Saving and deleting a favourite.
  BRL_ASSERT_OK(r.SaveFavourites("Ann-1788615010001"));
  EXPECT_EQ(r.GetOrder("Ann-1788615010001")->Completed, StatusFavourite);
  FavouritesRepo f(db_);
  // Deleting checks the state as well as the number and reports success even when it removes
  // nothing, so a success status does not prove that a row went away.
  BRL_ASSERT_OK(f.DeleteFavourite("Cat-1788615030001"));  // not a favourite: kept
  BRL_EXPECT_OK(r.GetOrder("Cat-1788615030001"));
  BRL_ASSERT_OK(f.DeleteFavourite("Ann-1788615010001"));
  EXPECT_FALSE(r.GetOrder("Ann-1788615010001"));
}

// The lock is the name in being_processed_by. Another person is refused while it is held, but the
// holder may take it again, so a repeated request does no harm. An empty string counts as free
// just as an unassigned order does, and processing the order clears the name to NULL.
TEST_F(OrderRepoTest, ProcessingLock) {
  OrderRepo r(db_);
  Row("L-1", 0, "2026-09-05 10:00:00");
  EXPECT_TRUE(*r.TryAssignOrder("L-1", "ann"));
  EXPECT_FALSE(*r.TryAssignOrder("L-1", "bob"));
  EXPECT_TRUE(*r.TryAssignOrder("L-1", "ann"));
  EXPECT_EQ(r.GetOrder("L-1")->BeingProcessedBy, "ann");
  BRL_ASSERT_OK(r.UnassignOrder("L-1"));
  EXPECT_TRUE(*r.TryAssignOrder("L-1", "bob"));
  Exec("UPDATE order_data SET being_processed_by = ''");
  EXPECT_TRUE(*r.TryAssignOrder("L-1", "cat"));
  BRL_ASSERT_OK(r.MarkProcessed("L-1"));
  EXPECT_EQ(Scalar("SELECT being_processed_by FROM order_data"), "<null>");
  EXPECT_EQ(Scalar("SELECT completed FROM order_data"), "1");
}

TEST_F(OrderRepoTest, CombineOrders) {
  OrderRepo r(db_);
  Row("P-1", 0, "2026-09-05 10:00:00");
  Row("S-1", 0, "2026-09-05 11:00:00");
  // Pays the primary before the merge so that the checks below can tell whether its payment flag
  // and method survive.
  BRL_ASSERT_OK(r.MarkAsPaid("P-1", 1, "card"));
  // The caller passes the complete merged line list, the new price and the notes. Both rows start
  // without lines, so the two lines read back are the ones given here. The primary takes them and
  // the secondary's row is deleted.
  BRL_ASSERT_OK(r.CombineOrders("P-1", "S-1", {Item("P-1", "a"), Item("S-1", "b")}, "12.00", "note"));
  auto p = r.GetOrder("P-1");
  BRL_ASSERT_OK(p);
  EXPECT_EQ(p->Items.size(), 2u);
  EXPECT_EQ(p->OrderPrice, "12.00");
  EXPECT_EQ(p->OrderNotes, "note");
  EXPECT_EQ(p->OrderPaid, 1);
  EXPECT_EQ(p->PaymentMethod, "card");
  EXPECT_EQ(p->Completed, StatusActive);
  EXPECT_TRUE(IsNotFound(r.GetOrder("S-1").error()));
  BRL_ASSERT_OK(r.SetExcludedFromReport("P-1", 1));
  BRL_ASSERT_OK(r.MarkProcessed("P-1"));
  EXPECT_EQ((*r.GetProcessedOrders())[0].ExcludedFromReport, 1);
  // This call takes the state first and the number second, unlike the other calls on an order
  // here. It moves a processed order to favourite, so it does not depend on the order being
  // active.
  BRL_ASSERT_OK(r.UpdateOrderStatus(StatusFavourite, "P-1"));
  EXPECT_EQ(*r.CountFavourites(), 1);
  BRL_ASSERT_OK(r.DeleteOrder("P-1"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM order_data"), "0");
}

// A merge needs both rows to exist and be active at the moment it runs; otherwise it returns a
// conflict and leaves the table as it was. This matters because it deletes a row: working from an
// outdated view of either order could lose lines.
TEST_F(OrderRepoTest, CombineRefusesRowsThatAreNoLongerBothActive) {
  OrderRepo r(db_);
  struct Case {
    const char* name;
    int primaryState;
    int secondaryState;  // -9: the row is gone
  } cases[] = {
      {"secondary gone", 0, -9}, {"primary processed", 1, 0}, {"secondary a cart", 0, -1}, {"primary gone", -9, 0}};
  for (const auto& c : cases) {
    Exec("DELETE FROM order_data");
    if (c.primaryState != -9) Row("P-1", c.primaryState, "2026-09-05 10:00:00");
    if (c.secondaryState != -9) Row("S-1", c.secondaryState, "2026-09-05 11:00:00");
    // Joins number, state and price of the remaining rows into one string, so one comparison
    // catches a deleted row, a changed state or a new price. With the secondary gone it is
    // "P-1:0:0.00", and a merge that went through would show 9.00.
    const std::string before =
        Scalar("SELECT group_concat(number || ':' || completed || ':' || order_price) FROM order_data");
    auto st = r.CombineOrders("P-1", "S-1", {Item("P-1", "a")}, "9.00", "n");
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().kind(), brl::ErrKind::Conflict) << c.name;
    EXPECT_EQ(Scalar("SELECT group_concat(number || ':' || completed || ':' || order_price) FROM order_data"), before)
        << c.name;
  }
  // A into B, then B into A: the second finds B gone and changes nothing.
  Exec("DELETE FROM order_data");
  Row("A-1", 0, "2026-09-05 10:00:00");
  Row("B-1", 0, "2026-09-05 11:00:00");
  BRL_ASSERT_OK(r.CombineOrders("B-1", "A-1", {Item("B-1", "b"), Item("A-1", "a")}, "2.00", ""));
  // A-1 was merged away by the call before, so this one names a primary that no longer exists. Had
  // it gone on to delete B-1, both orders would be lost.
  EXPECT_FALSE(r.CombineOrders("A-1", "B-1", {Item("A-1", "a"), Item("B-1", "b")}, "2.00", ""));
  auto b = r.GetOrder("B-1");
  BRL_ASSERT_OK(b);
  EXPECT_EQ(b->Items.size(), 2u);
}

TEST_F(OrderRepoTest, SubmitCartClaimsOnlyAnOpenCart) {
  OrderRepo r(db_);
  Row("C-1", StatusOpenCart, "2026-09-05 10:00:00");
  Row("F-1", StatusFavourite, "2026-09-05 10:00:00");
  Row("D-1", StatusProcessed, "2026-09-05 10:00:00");
  auto first = r.SubmitCart("C-1");
  BRL_ASSERT_OK(first);
  EXPECT_TRUE(*first);
  EXPECT_EQ(r.GetOrder("C-1")->Completed, StatusActive);
  // Covers an order that has just been submitted, a favourite, a processed order and a number with
  // no row. Each gives false without an error, so of two submits for one cart just the first is
  // told that it succeeded.
  for (const char* n : {"C-1", "F-1", "D-1", "X-1"}) {
    auto again = r.SubmitCart(n);
    BRL_ASSERT_OK(again) << n;
    EXPECT_FALSE(*again) << n;
  }
  EXPECT_EQ(r.GetOrder("F-1")->Completed, StatusFavourite);
  EXPECT_EQ(r.GetOrder("D-1")->Completed, StatusProcessed);
}

// The list pages count lines without decoding them; every stored form must
// count what reading the whole order gives.
TEST_F(OrderRepoTest, ActiveSummariesCountWhatAFullReadGives) {
  OrderRepo r(db_);
  // Each text becomes the stored lines of one active order, covering arrays, keyed objects,
  // surrounding white space, broken text and fields of the wrong type. The entry "<null>" is a
  // marker that the insert turns into a real NULL.
  const std::vector<std::string> forms = {
      "[]",
      "[null]",
      R"([{"id":1,"number":"x","src":"a.jpg","class_name":"e","alt":"a","size":"6x4","collage":"","collage_id":0,)"
      R"("collage_name":"","bump":"","price":3},{"id":2}])",
      R"({"1": {"src": "b.jpg", "class": "x"}, "0": {"src": "a.jpg"}})",
      R"({"0": 5})",
      "{}",
      "null",
      "not json",
      "",
      "<null>",
      " \n\t[{\"src\": \"a.jpg\"}, {\"src\": \"b.jpg\"}, {}]",
      "\r\n {\"0\": {\"src\": \"a.jpg\"}}",
      "[{\"src\": \"a.jpg\"},",
      "[] x",
      // Arrays holding something the order does not read as a line: it reads none.
      R"([{"src":"a.jpg","alt":"a"},5])",
      R"([{"src":"a.jpg"},"b.jpg",null])",
      R"([{"src":"a.jpg","price":"3"}])",
      R"([{"src":"a.jpg","id":1.5},{"src":"b.jpg"}])",
      R"([{"id":99999999999999999999}])",
      R"([{"alt":["a"]}])",
      // and one it reads whole: unknown fields and nulls pass.
      R"([{"src":"a.jpg","extra":[1,{"x":2}],"id":null},{"price":2.5,"collage_id":-3}])",
  };
  // Each row is placed one second after the one before, so newest first returns the forms in
  // reverse. Starting at 10 keeps the seconds at two digits: the 21 forms run from 10 to 30.
  for (size_t i = 0; i < forms.size(); ++i) {
    const std::string number = "S-" + std::to_string(i);
    Exec(
        "INSERT INTO order_data (name, number, order_price, time_order_placed, completed, order_paid, "
        "order_details, event_id) VALUES ('N', ?, '1.50', ?, 0, 1, ?, 1)",
        {number, "2026-09-05 10:00:" + std::to_string(10 + i) + " +0100 BST",
         forms[i] == "<null>" ? db::Value(nullptr) : db::Value(forms[i])});
  }
  auto summaries = r.GetActiveOrderSummaries();
  BRL_ASSERT_OK(summaries);
  auto full = r.GetActiveOrders();
  BRL_ASSERT_OK(full);
  ASSERT_EQ(summaries->size(), forms.size());
  // The full read supplies the expected count, so the two ways of counting are held to each other
  // for every form.
  for (size_t i = 0; i < forms.size(); ++i) {
    const auto& o = (*summaries)[i];
    // Row i holds the form counted from the end, so the trace must reverse the index to print the
    // text that belongs to a failure.
    SCOPED_TRACE(forms[forms.size() - 1 - i]);
    EXPECT_EQ(o.Number, (*full)[i].Number);  // the same order, newest first
    EXPECT_EQ(o.ItemCount, (*full)[i].Items.size());
    EXPECT_EQ(o.ID, (*full)[i].ID);
    EXPECT_EQ(o.Name, "N");
    EXPECT_EQ(o.OrderPrice, "1.50");
    EXPECT_EQ(o.OrderPaid, 1);
    EXPECT_EQ(o.Completed, 0);
  }
  // The fixed counts guard against both reads being wrong in the same way. With 21 forms, the form
  // at index k is returned at 20 - k, so index 18 here is form 2.
  EXPECT_EQ((*summaries)[forms.size() - 3].ItemCount, 2u);   // the array of two lines
  EXPECT_EQ((*summaries)[forms.size() - 11].ItemCount, 3u);  // the array after white space
  EXPECT_EQ((*summaries)[forms.size() - 15].ItemCount, 0u);  // an array with a number among its lines
  EXPECT_EQ((*summaries)[0].ItemCount, 2u);                  // the lines with unknown fields
  // A row that fails a full read fails this list too.
  const std::pair<const char*, const char*> columns[] = {{"name", "'N'"},
                                                         {"order_price", "'1.50'"},
                                                         {"time_order_placed", "'2026-09-05 10:00:10 +0100 BST'"},
                                                         {"order_paid", "1"},
                                                         {"event_id", "1"}};
  // Counts the refusals, since the comparison alone would also hold if both lists accepted every
  // bad value.
  int refused = 0;
  // Tries 5 columns with 3 bad values each, 15 changes in all. Seven of them still read: a NULL
  // event, and the two texts in each of name, price and time.
  for (const auto& [column, was] : columns) {
    for (const char* bad : {"NULL", "'x'", "'2.5'"}) {
      const std::string change = std::string(column) + " = " + bad;
      SCOPED_TRACE(change);
      Exec("UPDATE order_data SET " + change + " WHERE number = 'S-0'");
      // Hides the outer list of the same name; here it is just whether the full read succeeds with
      // the bad value in place.
      const bool full = static_cast<bool>(r.GetActiveOrders());
      EXPECT_EQ(static_cast<bool>(r.GetActiveOrderSummaries()), full);
      refused += !full;
      // Puts the good value back before the next change, so each refusal has one cause. The stored
      // value is already SQL text, with its quotes where needed.
      Exec("UPDATE order_data SET " + std::string(column) + " = " + was + " WHERE number = 'S-0'");
    }
  }
  EXPECT_EQ(refused, 8);  // NULL name, price, time or flag; "x" or "2.5" as the flag or the event
  BRL_ASSERT_OK(r.GetActiveOrderSummaries());
  Exec("UPDATE order_data SET name = NULL WHERE number = 'S-0'");
  EXPECT_FALSE(r.GetActiveOrderSummaries());
}

// A new cart's number steps on while its code is an open cart's or a
// favourite's (other states and a repeated code elsewhere do not count), up
// to a second; past that only the number must be new. A bound refuses at once.
TEST_F(OrderRepoTest, NewCartNumbersFindAFreeCodeWithinASecond) {
  OrderRepo r(db_);
  const std::string placed = "2025-01-01 10:00:00";
  // The code is the last four digits of the number, so A's 1230 and B's 1231 block this start even
  // though B's earlier digits differ. The search steps from 1230 to 1231 to 1232 and stops there.
  const int64_t ms = 1765000001230;
  Row("A-1765000001230", StatusOpenCart, placed);   // code 1230
  Row("B-1765000011231", StatusFavourite, placed);  // code 1231
  Row("C-1765000021232", StatusActive, placed);     // 1232: an order's code is free again
  auto first = r.CreateCart("Smith", 0, ms);
  BRL_ASSERT_OK(first);
  EXPECT_EQ(first->Number, "Smith-1765000001232");
  EXPECT_EQ(first->Completed, StatusOpenCart);

  // Every code taken: the number as asked, and the next while it exists.
  Exec("DELETE FROM order_data", {});
  // Creates 10000 open carts numbered from F-1765000000000 to F-1765000009999, so their last four
  // digits use up every code from 0000 to 9999.
  Exec(
      "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 9999) "
      "INSERT INTO order_data (name, number, order_price, time_order_placed, completed, order_paid, order_details, "
      "event_id) SELECT 'F', 'F-' || (1765000000000 + i), '0.00', ?, ?, 0, '{}', 1 FROM k",
      {placed, int64_t{StatusOpenCart}});
  auto crowded = r.CreateCart("F", 0, 1765000000000 + 5000);
  BRL_ASSERT_OK(crowded);
  EXPECT_EQ(crowded->Number, "F-1765000010000");  // F-...5000 to F-...9999 exist
  // No number with the prefix G exists, so once the search for a free code has failed the
  // requested number can be used unchanged.
  auto other = r.CreateCart("G", 0, 1765000000000 + 5000);
  BRL_ASSERT_OK(other);
  EXPECT_EQ(other->Number, "G-1765000005000");

  // The bound counts open carts only; a refusal is a result, not an error, and makes nothing.
  auto below = [](const repo::OpenCartCounts& n) { return n.venue < 10002; };
  // There are 10002 open carts now: the 10000 generated ones plus the F and G carts just made. The
  // condition asks for fewer, so no cart is made, and the counts it was judged on come back with
  // the refusal.
  auto refused = r.StartCart("H", 0, ms, "127.0.0.9", 20000, below);
  BRL_ASSERT_OK(refused);
  EXPECT_FALSE(refused->cart);
  EXPECT_EQ(refused->counts.venue, 10002);
  EXPECT_EQ(refused->counts.address, 0);
  EXPECT_EQ(*r.CountOpenCarts(), 10002);
  // Turning G into a favourite takes it out of the open carts. That leaves 10001, which is below
  // the bound, so the same request now succeeds.
  BRL_ASSERT_OK(r.SaveFavourites("G-1765000005000"));
  auto started = r.StartCart("H", 0, ms, "127.0.0.9", 20000, below);
  BRL_ASSERT_OK(started);
  ASSERT_TRUE(started->cart);
  // The address's own open carts are counted apart.
  auto again = r.StartCart("H", 0, ms, "127.0.0.9", 20000, [](const repo::OpenCartCounts&) { return true; });
  BRL_ASSERT_OK(again);
  // The counts are taken before the new cart is added: the address has the one cart started above,
  // and the venue has 10001 plus that one.
  EXPECT_EQ(again->counts.address, 1);
  EXPECT_EQ(again->counts.venue, 10002);
}
