/*
 * Reads and changes order_data, where the completed column says whether a row is an open cart, a
 * favourite, an active order or a processed one. StartCart inserts a cart, the open-cart methods
 * edit it, SubmitCart or SaveFavourites moves it on, and RecallCart turns a favourite back into a
 * cart. Lines are stored as text, and most edits to them go through RewriteLines, which reads,
 * changes and writes them in one transaction. State changes that may race test the old state in
 * the statement itself. DeleteIdleEmptyCarts sweeps by changed_at and remembers the swept numbers
 * in memory under a lock.
 */
#include "repo/order_repo.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "common/timefmt.h"
#include "repo/scan.h"

namespace brl::repo {

using models::OrderData;
using models::OrderItem;

namespace {

// ScanOrder matches columns by name, so the order here is free, but a name it does not know is
// skipped without an error. The trailing space joins the list to the FROM clause.
constexpr std::string_view kOrderColumns =
    "SELECT id, name, number, order_price, time_order_placed, completed, order_paid, order_details, "
    "being_processed_by, order_notes, payment_method, event_id ";
// Leaves out the notes and the payment method, so those fields of a favourite keep their defaults.
constexpr std::string_view kFavouriteColumns =
    "SELECT id, name, number, order_price, time_order_placed, completed, order_paid, order_details, "
    "being_processed_by, event_id ";
// Unlike the other two lists, the order is fixed here: ForEachProcessedOrder reads these columns
// by position through its Col enum.
constexpr std::string_view kProcessedColumns =
    "SELECT id, name, number, order_price, time_order_placed, time_order_completed, completed, order_paid, "
    "order_details, being_processed_by, order_notes, excluded_from_report, payment_method, event_id ";

// What changed_at records: when a write last changed a row's lines or state.
int64_t ChangedNow() { return timefmt::Time::Now().UnixMillis(); }

// An open cart without a line, unchanged since before the bound.
constexpr std::string_view kIdleEmpty =
    "COALESCE(changed_at, 0) < ? AND (order_details IS NULL OR order_details IN ('', '{}', '[]', 'null'))";

// Shared by GetProcessedOrders and ForEachProcessedOrder, so both visit the same rows in the same
// order.
constexpr std::string_view kProcessedClause = "FROM order_data WHERE completed = ? ORDER BY time_order_placed DESC";

// One row of any of the three column lists, by column name. With raw, the
// stored lines are kept there undecoded (none when NULL).
Result<OrderData> ScanOrderLeaving(const db::Row& r, std::optional<std::string>* raw) {
  OrderData o;
  for (int c = 0; c < r.Columns(); ++c) {
    const std::string_view name = r.ColumnName(c);
    // The two lambdas below cannot return from this function, so they leave their error in st, and
    // the check at the end of the loop body passes it on.
    Status st = Ok();
    // With ifNull set, a NULL column reads as that value, as for event_id, where it becomes 0.
    // Without it the plain integer read decides, and its error fails the row.
    auto setInt = [&](int64_t& f, std::optional<int64_t> ifNull) {
      auto v = ifNull ? scan::IntOr(r, c, *ifNull) : scan::Int(r, c);
      if (!v) st = Fail(v.error());
      else f = *v;
    };
    auto setText = [&](std::string& f) {
      auto v = scan::Text(r, c);
      if (!v) st = Fail(v.error());
      else f = std::move(*v);
    };
    if (name == "id") setInt(o.ID, std::nullopt);
    else if (name == "name") setText(o.Name);
    else if (name == "number") setText(o.Number);
    else if (name == "order_price") setText(o.OrderPrice);
    else if (name == "completed") setInt(o.Completed, std::nullopt);
    else if (name == "order_paid") setInt(o.OrderPaid, std::nullopt);
    else if (name == "event_id") setInt(o.EventID, 0);
    else if (name == "excluded_from_report") setInt(o.ExcludedFromReport, 0);
    else if (name == "being_processed_by") o.BeingProcessedBy = scan::TextOr(r, c);
    else if (name == "order_notes") o.OrderNotes = scan::TextOr(r, c);
    else if (name == "payment_method") o.PaymentMethod = scan::TextOr(r, c);
    else if (name == "order_details") {
      // Skipping ahead leaves Items empty, or raw unset, so a NULL reads as an order without
      // lines. st is still Ok here, so no error is lost.
      if (r.IsNull(c)) continue;
      if (raw) *raw = r.Text(c);
      else o.Items = models::ParseOrderDetails(r.Text(c));
    } else if (name == "time_order_placed") {
      BRL_ASSIGN_OR_RETURN(o.TimeOrderPlaced, scan::Time(r, c, scan::TimeRule::NullFails));
    } else if (name == "time_order_completed") {
      o.TimeOrderCompleted = *scan::Time(r, c, scan::TimeRule::Lenient);
    }
    BRL_TRY(st);
  }
  return o;
}

Result<OrderData> ScanOrder(const db::Row& r) { return ScanOrderLeaving(r, nullptr); }

// The state as the completed column stores it, for a bound parameter.
int64_t Code(models::OrderStatus s) { return static_cast<int64_t>(s); }

// Glues columns and clause together unchanged, so clause must begin with FROM and its placeholders
// must match args in order.
Result<std::vector<OrderData>> ListOrders(const db::DB& db, std::string_view columns, std::string_view clause,
                                          const db::Args& args) {
  return scan::All<OrderData>(db, std::string(columns) + std::string(clause), args, ScanOrder);
}

// Reads the stored lines of one row, lets change edit them and writes them
// back with the price and paid flag as read, all in one immediate transaction.
// With openOnly the row must be an open cart (NoRows() otherwise).
template <class F>
Status RewriteLines(const db::DB& db, std::string_view number, F change, bool openOnly = false) {
  // Holding one transaction from the read to the write keeps two tablets from losing a line: if
  // both add one at once, the second reads the lines the first has already written.
  return db->Tx([&](db::Conn& c) -> Status {
    std::string price;
    int64_t paid = 0;
    std::vector<OrderItem> items;
    std::string sql = "SELECT order_price, order_details, order_paid FROM order_data WHERE number = ?";
    db::Args args{number};
    if (openOnly) {
      sql += " AND completed = ?";
      args.push_back(Code(models::StatusOpenCart));
    }
    BRL_TRY(c.QueryRow(sql, args, [&](const db::Row& r) -> Status {
      BRL_ASSIGN_OR_RETURN(price, scan::Text(r, 0));
      BRL_ASSIGN_OR_RETURN(paid, scan::Int(r, 2));
      // NULL lines leave items empty, so change starts from an empty list and not from an error.
      if (!r.IsNull(1)) items = models::ParseOrderDetails(r.Text(1));
      return Ok();
    }));
    // An error from change leaves before the UPDATE, so whatever it did to items is dropped and
    // the row stays as it was. Callers use this to check after editing.
    BRL_TRY(change(items));
    BRL_ASSIGN_OR_RETURN(auto text, models::EncodeOrderItems(items));
    // No state test is needed here even with openOnly, since the SELECT made it in the same
    // transaction. Setting changed_at restarts the time after which an emptied cart counts as
    // idle. The price is not worked out again from the new lines, so a caller that needs another
    // total has to store it separately.
    BRL_TRY(c.Exec(
        "UPDATE order_data SET order_price = ?, order_details = ?, order_paid = ?, changed_at = ? WHERE number = ?",
        {price, text, paid, ChangedNow(), number}));
    return Ok();
  });
}

}  // namespace

// Decodes the lines of each order; GetActiveOrderSummaries gives the same orders in the same order
// when a count of the lines is enough.
Result<std::vector<OrderData>> OrderRepo::GetActiveOrders() const {
  return ListOrders(DB, kOrderColumns, "FROM order_data WHERE completed = ? ORDER BY time_order_placed DESC",
                    {Code(models::StatusActive)});
}
Result<std::vector<models::OrderSummary>> OrderRepo::GetActiveOrderSummaries() const {
  // The list pages draw thousands of rows, so only what they show is read,
  // by position, and the lines are counted, not built. A row fails here as
  // it fails GetOrder: the same reads of the same columns, and a NULL
  // placing time.
  static constexpr std::string_view kSql =
      "SELECT id, name, number, order_price, completed, order_paid, event_id, time_order_placed, "
      "order_details FROM order_data WHERE completed = ? ORDER BY time_order_placed DESC";
  return scan::All<models::OrderSummary>(DB, std::string(kSql), {Code(models::StatusActive)},
                                         [](const db::Row& r) -> Result<models::OrderSummary> {
                                           models::OrderSummary s;
                                           BRL_ASSIGN_OR_RETURN(s.ID, scan::Int(r, 0));
                                           BRL_ASSIGN_OR_RETURN(s.Name, scan::Text(r, 1));
                                           BRL_ASSIGN_OR_RETURN(s.Number, scan::Text(r, 2));
                                           BRL_ASSIGN_OR_RETURN(s.OrderPrice, scan::Text(r, 3));
                                           BRL_ASSIGN_OR_RETURN(s.Completed, scan::Int(r, 4));
                                           BRL_ASSIGN_OR_RETURN(s.OrderPaid, scan::Int(r, 5));
                                           // The value is thrown away, as the summary has no use
                                           // for it. The read is there so that a bad event_id
                                           // fails the row here too.
                                           BRL_TRY(scan::IntOr(r, 6, 0));
                                           // Parsed only when NULL, just to produce the error; a
                                           // placing time that is present costs nothing.
                                           if (r.IsNull(7)) BRL_TRY(scan::Time(r, 7, scan::TimeRule::NullFails));
                                           if (!r.IsNull(8)) s.ItemCount = models::CountOrderLines(r.TextView(8));
                                           return s;
                                         });
}
Result<std::vector<OrderData>> OrderRepo::GetOpenCarts() const {
  return ListOrders(DB, kOrderColumns, "FROM order_data WHERE completed = ? ORDER BY time_order_placed DESC",
                    {Code(models::StatusOpenCart)});
}
Result<std::vector<OrderData>> OrderRepo::GetProcessedOrders() const {
  return ListOrders(DB, kProcessedColumns, kProcessedClause, {Code(models::StatusProcessed)});
}
Status OrderRepo::ForEachProcessedOrder(const std::function<Status(const models::OrderFigures&)>& each) const {
  // Read by position in kProcessedColumns' order, nothing copied. A row
  // whose columns are not all of their usual types is read by ScanOrder's
  // rules instead, so it fails, or reads, exactly as there.
  enum Col {
    // Follows kProcessedColumns from 0 for id to 13 for event_id. A column added or moved in that
    // list must be added or moved here as well, or the fields are read from the wrong places.
    kID,
    kName,
    kNumber,
    kPrice,
    kPlaced,
    kCompletedAt,
    kCompleted,
    kPaid,
    kLines,
    kBy,
    kNotes,
    kExcluded,
    kMethod,
    kEvent
  };
  return DB->Query(std::string(kProcessedColumns) + std::string(kProcessedClause), {Code(models::StatusProcessed)},
                   [&](const db::Row& r) -> Status {
                     // Every type is looked at before any value: reading one as text converts it.
                     const bool usual = r.IsInteger(kID) && !r.IsNull(kName) && !r.IsNull(kNumber) &&
                                        !r.IsNull(kPrice) && !r.IsNull(kPlaced) && r.IsInteger(kCompleted) &&
                                        r.IsInteger(kPaid) && (r.IsNull(kExcluded) || r.IsInteger(kExcluded)) &&
                                        (r.IsNull(kEvent) || r.IsInteger(kEvent));
                     models::OrderFigures f;
                     if (!usual) {
                       // lines and o hold the texts that f is filled from, so each is called
                       // inside this block while they are still alive.
                       std::optional<std::string> lines;
                       BRL_ASSIGN_OR_RETURN(OrderData o, ScanOrderLeaving(r, &lines));
                       f.EventID = o.EventID;
                       f.OrderPaid = o.OrderPaid;
                       f.ExcludedFromReport = o.ExcludedFromReport;
                       f.OrderPrice = o.OrderPrice;
                       f.PaymentMethod = o.PaymentMethod;
                       f.TimeOrderCompleted = o.TimeOrderCompleted;
                       if (lines) f.Lines = *lines;
                       return each(f);
                     }
                     // Taken before the text reads below, for the same reason as the type checks
                     // above.
                     const bool noCompletion = r.IsNull(kCompletedAt), noLines = r.IsNull(kLines);
                     f.EventID = r.Int(kEvent);  // NULL reads 0
                     f.OrderPaid = r.Int(kPaid);
                     f.ExcludedFromReport = r.Int(kExcluded);
                     f.OrderPrice = r.TextView(kPrice);
                     f.PaymentMethod = r.TextView(kMethod);
                     // A completion time that cannot be parsed becomes the zero time and does not
                     // fail the row.
                     if (!noCompletion)
                       f.TimeOrderCompleted = timefmt::ParseStored(r.TextView(kCompletedAt)).value_or(timefmt::Time{});
                     if (!noLines) f.Lines = r.TextView(kLines);
                     // f is filled from text views of the current row, so each should copy
                     // whatever it wants to keep beyond the call.
                     return each(f);
                   });
}
Result<std::vector<OrderData>> OrderRepo::GetFavourites() const {
  return ListOrders(DB, kFavouriteColumns, "FROM order_data WHERE completed = ? ORDER BY time_order_placed DESC",
                    {Code(models::StatusFavourite)});
}

// Finds the number in whatever state it is; callers that need a cart or an active order have to
// look at Completed themselves.
Result<OrderData> OrderRepo::GetOrder(std::string_view number) const {
  return scan::One<OrderData>(DB, std::string(kOrderColumns) + "FROM order_data WHERE number = ?", {number}, ScanOrder);
}

Result<int64_t> OrderRepo::CountActiveOrders() const {
  return scan::QueryInt(DB, "SELECT COUNT(*) FROM order_data WHERE completed = ?", {Code(models::StatusActive)});
}
// Counts the carts the idle sweep would leave at the same bound. With a bound of 5000, an empty
// cart last changed at 4000 is left out, one changed at 6000 counts, and a cart with a line counts
// whatever its time. The state's placeholder comes first in the text, so it comes first in the
// arguments. kIdleEmpty handles NULL columns itself, which matters under NOT: a NULL result would
// drop the row.
Result<int64_t> OrderRepo::CountOpenCarts(int64_t emptyChangedBeforeMillis) const {
  return scan::QueryInt(DB, fmt::format("SELECT COUNT(*) FROM order_data WHERE completed = ? AND NOT ({})", kIdleEmpty),
                        {Code(models::StatusOpenCart), emptyChangedBeforeMillis});
}
Result<int64_t> OrderRepo::CountFavourites() const {
  return scan::QueryInt(DB, "SELECT COUNT(*) FROM order_data WHERE completed = ?", {Code(models::StatusFavourite)});
}

// Gives 0 for a missing number and for a failed read as well, so 0 does not prove that the cart
// exists and is empty.
int64_t OrderRepo::GetCartItemCount(std::string_view number) const {
  auto o = GetOrder(number);
  return o ? static_cast<int64_t>(o->Items.size()) : 0;
}

// Applies to a row in any state, where UpdateOpenCart insists on an open cart. The lines are
// encoded first, so an encoding error leaves the row untouched.
Status OrderRepo::UpdateOrder(std::string_view number, std::string_view price, const std::vector<OrderItem>& items,
                              int64_t paid) const {
  BRL_ASSIGN_OR_RETURN(auto text, models::EncodeOrderItems(items));
  return scan::Exec(DB, "UPDATE order_data SET order_price = ?, order_details = ?, order_paid = ? WHERE number = ?",
                    {price, text, paid, number});
}

Status OrderRepo::MarkAsPaid(std::string_view number, int64_t paid, std::string_view method) const {
  return scan::Exec(DB, "UPDATE order_data SET order_paid = ?, payment_method = ? WHERE number = ?",
                    {paid, method, number});
}

Status OrderRepo::SetExcludedFromReport(std::string_view number, int64_t excluded) const {
  return scan::Exec(DB, "UPDATE order_data SET excluded_from_report = ? WHERE number = ?", {excluded, number});
}

// The test on the old state makes this a one-time step: of two submits of the same cart, the
// second matches no row and gives false. False also covers an unknown number. time_order_completed
// is set here, at submission, and MarkProcessed later leaves it alone.
Result<bool> OrderRepo::SubmitCart(std::string_view number) const {
  BRL_ASSIGN_OR_RETURN(
      auto r,
      DB->Exec("UPDATE order_data SET completed = ?, time_order_completed = CURRENT_TIMESTAMP WHERE number = ? AND "
               "completed = ?",
               {Code(models::StatusActive), number, Code(models::StatusOpenCart)}));
  return r.changes > 0;
}

// NULL is one of the two values TryAssignOrder takes as unassigned, so another user can pick the
// order up afterwards.
Status OrderRepo::UnassignOrder(std::string_view number) const {
  return scan::Exec(DB, "UPDATE order_data SET being_processed_by = NULL WHERE number = ?", {number});
}

// Releases the order from its user in the same statement, so a processed order does not stay
// assigned.
Status OrderRepo::MarkProcessed(std::string_view number) const {
  return scan::Exec(DB, "UPDATE order_data SET completed = ?, being_processed_by = NULL WHERE number = ?",
                    {Code(models::StatusProcessed), number});
}

// Stores the status as given, without looking at the old state or at whether the value is a known
// one.
Status OrderRepo::UpdateOrderStatus(int64_t status, std::string_view number) const {
  return scan::Exec(DB, "UPDATE order_data SET completed = ? WHERE number = ?", {status, number});
}

// Removes the row in any state; DeleteOpenCart is the one that spares a submitted order.
Status OrderRepo::DeleteOrder(std::string_view number) const {
  return scan::Exec(DB, "DELETE FROM order_data WHERE number = ?", {number});
}

Result<OrderData> OrderRepo::GetOrCreateCartOrder(std::string_view number, std::string_view name,
                                                  std::optional<int64_t> eventID) const {
  // Only an open cart is handed back. In any other case, a failed read included, the insert below
  // is tried and its error is the one the caller gets.
  if (auto o = GetOrder(number); o && o->Completed == models::StatusOpenCart) return o;
  OrderData o;
  o.Name = name.empty() ? "Guest" : std::string(name);
  o.Number = std::string(number);
  o.OrderPrice = "0.00";
  o.TimeOrderPlaced = timefmt::Time::Now();
  o.Completed = models::StatusOpenCart;
  o.OrderPaid = 0;
  o.EventID = eventID.value_or(0);
  // "{}" is one of the texts kIdleEmpty takes as no lines, so an untouched cart can be swept
  // later. changed_at is set to now so that this does not happen at once.
  BRL_ASSIGN_OR_RETURN(
      auto r,
      DB->Exec(
          "INSERT INTO order_data (name, number, order_price, time_order_placed, completed, order_paid, order_details, "
          "event_id, changed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {o.Name, o.Number, o.OrderPrice, timefmt::FormatStored(o.TimeOrderPlaced), o.Completed, o.OrderPaid, "{}",
           o.EventID, ChangedNow()}));
  o.ID = r.lastInsertId;
  return o;
}

// Works on an order in any state and leaves its price as stored; AddToOpenCart does the same but
// refuses anything except an open cart.
Status OrderRepo::AddToCart(std::string_view number, const OrderItem& item) const {
  return RewriteLines(DB, number, [&](std::vector<OrderItem>& items) -> Status {
    items.push_back(item);
    return Ok();
  });
}

namespace {

// Each distinct source tags the first free line with that source.
void TagLines(std::vector<OrderItem>& items, std::string_view groupID, int64_t collageID, std::string_view collageName,
              double pricePerLine, const std::vector<std::string>& sources) {
  // A set, so a source named twice still tags one line. For lines a, a, b and sources a, b, the
  // first a and the b are tagged and the second a stays free.
  std::set<std::string, std::less<>> wanted(sources.begin(), sources.end());
  for (auto& it : items) {
    // A line already in a group is passed over, so a new collage does not take photos from an
    // earlier one.
    if (!it.Collage.empty()) continue;
    auto f = wanted.find(it.Src);
    if (f == wanted.end()) continue;
    it.Collage = std::string(groupID);
    it.CollageID = collageID;
    it.CollageName = std::string(collageName);
    // Replaces the line's own price, which is kept nowhere; UntagLines later sets 0 and does not
    // bring it back.
    it.Price = pricePerLine;
    wanted.erase(f);
  }
}

// Frees the group's lines so that TagLines can use them again. groupID must not be empty, because
// untagged lines have an empty Collage and would match it.
void UntagLines(std::vector<OrderItem>& items, std::string_view groupID) {
  for (auto& it : items) {
    if (it.Collage != groupID) continue;
    it.Collage.clear();
    it.CollageID = 0;
    it.CollageName.clear();
    it.Price = 0;
  }
}

}  // namespace

// A source without a free line is passed over without an error, so fewer lines than sources may
// end up tagged. TagOpenCartCollage is the strict form.
Status OrderRepo::TagCollageGroup(std::string_view number, std::string_view groupID, int64_t collageID,
                                  std::string_view collageName, double pricePerLine,
                                  const std::vector<std::string>& sources) const {
  return RewriteLines(DB, number, [&](std::vector<OrderItem>& items) -> Status {
    TagLines(items, groupID, collageID, collageName, pricePerLine, sources);
    return Ok();
  });
}

Status OrderRepo::UntagCollageGroup(std::string_view number, std::string_view groupID) const {
  return RewriteLines(DB, number, [&](std::vector<OrderItem>& items) -> Status {
    UntagLines(items, groupID);
    return Ok();
  });
}

namespace {

// How many milliseconds a new cart's number may step on to find a recall code
// no open cart or favourite has (a second at most). Past them, with the
// venue's codes this crowded, only the number itself must be new.
constexpr int64_t kCodeSteps = 1000;

// The first step from the given milliseconds whose number is new and whose
// code is free, else the first whose number is new. Each step is two index
// lookups (the number, the code with the state), and the steps stop at the
// first that fits.
constexpr std::string_view kFreeStepSql =
    "WITH RECURSIVE "
    "k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < ?1), "
    "n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?6) "
    "SELECT i FROM k WHERE NOT EXISTS (SELECT 1 FROM order_data WHERE SUBSTR(number, -4) = "
    "printf('%04d', (?2 + i) % 10000) AND completed IN (?3, ?4)) "
    "AND NOT EXISTS (SELECT 1 FROM order_data WHERE number = ?5 || '-' || (?2 + i)) "
    "UNION ALL "
    "SELECT i FROM n WHERE NOT EXISTS (SELECT 1 FROM order_data WHERE number = ?5 || '-' || (?2 + i)) "
    "LIMIT 1";

}  // namespace

// Admits whatever the counts are, so a successful StartCart has set the cart and it can be taken
// without a check. The limit of 1 keeps the unused venue count to a single row.
Result<OrderData> OrderRepo::CreateCart(std::string_view name, int64_t eventID, int64_t unixMillis) const {
  BRL_ASSIGN_OR_RETURN(auto started,
                       StartCart(name, eventID, unixMillis, "", 1, [](const OpenCartCounts&) { return true; }));
  return std::move(*started.cart);
}

// Counting, asking admit and inserting happen in one transaction, so two tablets starting at once
// cannot both pass on the same count. A refusal by admit is no error: the result then has the
// counts but no cart, and the caller must check for that.
Result<CartStart> OrderRepo::StartCart(std::string_view name, int64_t eventID, int64_t unixMillis,
                                       std::string_view openedBy, int64_t venueCountLimit,
                                       const std::function<bool(const OpenCartCounts&)>& admit) const {
  OrderData o;
  o.Name = name.empty() ? "Guest" : std::string(name);
  o.OrderPrice = "0.00";
  o.TimeOrderPlaced = timefmt::Time::Now();
  o.Completed = models::StatusOpenCart;
  o.EventID = eventID;
  CartStart out;
  BRL_TRY(DB->Tx([&](db::Conn& c) -> Status {
    auto count = [&](std::string_view sql, db::Args args, int64_t& into) {
      return c.QueryRow(sql, std::move(args), [&](const db::Row& r) -> Status {
        BRL_ASSIGN_OR_RETURN(into, scan::Int(r, 0));
        return Ok();
      });
    };
    // The inner LIMIT stops the count early: with a limit of 50, 300 open carts are reported as
    // 50, so a result equal to the limit means "at least that many". The lower bound of 1 matters
    // because SQLite takes a negative LIMIT as no limit.
    BRL_TRY(count("SELECT COUNT(*) FROM (SELECT 1 FROM order_data WHERE completed = ? LIMIT ?)",
                  {Code(models::StatusOpenCart), std::max<int64_t>(1, venueCountLimit)}, out.counts.venue));
    // Skipped for an empty openedBy, which would otherwise lump together the carts started without
    // one.
    if (!openedBy.empty())
      BRL_TRY(count("SELECT COUNT(*) FROM order_data WHERE completed = ? AND opened_by = ?",
                    {Code(models::StatusOpenCart), openedBy}, out.counts.address));
    if (!admit(out.counts)) return Ok();
    std::optional<int64_t> step;
    // The arguments are numbered ?1 to ?6 in this order. If unixMillis is 1700000009999 and an
    // open cart already has the code 9999, step 0 fails, and step 1 tries 1700000010000 with the
    // code "0000". The last argument, 2^40, bounds the second search, which looks only for a new
    // number.
    BRL_TRY(c.QueryRow(
        kFreeStepSql,
        {kCodeSteps, unixMillis, Code(models::StatusOpenCart), Code(models::StatusFavourite), name, int64_t{1} << 40},
        [&](const db::Row& r) -> Status {
          BRL_ASSIGN_OR_RETURN(step, scan::Int(r, 0));
          return Ok();
        }));
    if (!step) return Fail("no free cart number");
    // Must be put together exactly as the SQL does it, from name as passed and not from o.Name, or
    // the number inserted is not the one found free. An empty name therefore shows as "Guest", but
    // its number starts with "-".
    std::string number = fmt::format("{}-{}", name, unixMillis + *step);
    BRL_ASSIGN_OR_RETURN(
        auto r, c.Exec("INSERT INTO order_data (name, number, order_price, time_order_placed, completed, order_paid, "
                       "order_details, event_id, opened_by, changed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {o.Name, number, o.OrderPrice, timefmt::FormatStored(o.TimeOrderPlaced), o.Completed,
                        o.OrderPaid, "{}", o.EventID, openedBy, ChangedNow()}));
    o.ID = r.lastInsertId;
    o.Number = std::move(number);
    // Set only after the insert has succeeded, so a cart in the result has a row and its ID.
    out.cart = std::move(o);
    return Ok();
  }));
  return out;
}

Result<int64_t> OrderRepo::DeleteIdleEmptyCarts(int64_t changedBeforeMillis) const {
  std::vector<std::string> gone;
  // RETURNING gives the numbers of exactly the rows deleted. A separate SELECT could name a cart
  // that gained a line in between.
  BRL_TRY(DB->WriteQuery(fmt::format("DELETE FROM order_data WHERE completed = ? AND {} RETURNING number", kIdleEmpty),
                         {Code(models::StatusOpenCart), changedBeforeMillis}, [&](const db::Row& r) -> Status {
                           gone.push_back(scan::TextOr(r, 0));
                           return Ok();
                         }));
  // Taken after the database work, so SweptAsIdle does not wait for the delete.
  std::lock_guard lock(swept_->mu);
  for (auto& n : gone) {
    // A number already remembered is skipped, which keeps the set and the queue holding the same
    // numbers. A second queue entry would make the set forget the number while it was still
    // queued.
    if (!swept_->numbers.insert(n).second) continue;
    swept_->order.push_back(std::move(n));
    // Forgets the number remembered longest, so memory stays bounded however many carts are swept.
    if (swept_->order.size() > kSweptCartsKept) {
      swept_->numbers.erase(swept_->order.front());
      swept_->order.pop_front();
    }
  }
  return static_cast<int64_t>(gone.size());
}

// Answers from memory alone, so false may also mean that the number was pushed out by later ones
// or that the program has restarted since the sweep.
bool OrderRepo::SweptAsIdle(std::string_view number) const {
  std::lock_guard lock(swept_->mu);
  return swept_->numbers.contains(std::string(number));
}

// The state is tested in the UPDATE itself, so a late save from a tablet cannot alter a cart that
// was submitted meanwhile; it gets NoRows(). Saving the same content again still counts as a
// change in SQLite and succeeds.
Status OrderRepo::UpdateOpenCart(std::string_view number, std::string_view price,
                                 const std::vector<OrderItem>& items) const {
  BRL_ASSIGN_OR_RETURN(auto text, models::EncodeOrderItems(items));
  BRL_ASSIGN_OR_RETURN(
      auto r, DB->Exec("UPDATE order_data SET order_price = ?, order_details = ?, changed_at = ? WHERE number = ? AND "
                       "completed = ?",
                       {price, text, ChangedNow(), number, Code(models::StatusOpenCart)}));
  if (r.changes == 0) return Fail(NoRows());
  return Ok();
}

Status OrderRepo::AddToOpenCart(std::string_view number, const OrderItem& item) const {
  return RewriteLines(
      DB, number,
      [&](std::vector<OrderItem>& items) -> Status {
        items.push_back(item);
        return Ok();
      },
      true);
}

Status OrderRepo::TagOpenCartCollage(std::string_view number, std::string_view groupID, int64_t collageID,
                                     std::string_view collageName, double pricePerLine,
                                     const std::vector<std::string>& sources, int64_t amount) const {
  return RewriteLines(
      DB, number,
      [&](std::vector<OrderItem>& items) -> Status {
        std::set<std::string, std::less<>> distinct(sources.begin(), sources.end());
        // Both sizes are needed. With an amount of 2, the sources a, a, b have 2 distinct values
        // but 3 entries and are refused; with an amount of 3 the distinct count refuses them.
        if (static_cast<int64_t>(distinct.size()) != amount || static_cast<int64_t>(sources.size()) != amount)
          return Fail("collage selection does not match its number of photos", ErrKind::Invalid);
        TagLines(items, groupID, collageID, collageName, pricePerLine, sources);
        int64_t tagged = 0;
        // Counted after tagging, since a source may have had no free line. Lines that already
        // carried groupID count too, so each collage needs an id of its own. An error here returns
        // before RewriteLines writes, so no partial group is stored.
        for (const auto& it : items) tagged += it.Collage == groupID;
        if (tagged != amount) return Fail("collage selection does not match its number of photos", ErrKind::Invalid);
        return Ok();
      },
      true);
}

Status OrderRepo::UntagOpenCartCollage(std::string_view number, std::string_view groupID) const {
  return RewriteLines(
      DB, number,
      [&](std::vector<OrderItem>& items) -> Status {
        UntagLines(items, groupID);
        return Ok();
      },
      true);
}

// A cart that has been submitted or saved as a favourite no longer matches and stays, without an
// error.
Status OrderRepo::DeleteOpenCart(std::string_view number) const {
  return scan::Exec(DB, "DELETE FROM order_data WHERE number = ? AND completed = ?",
                    {number, Code(models::StatusOpenCart)});
}

// The row keeps its number, whose last four characters are the code RecallCart looks for. NoRows()
// tells the caller that the number was unknown or no longer an open cart.
Status OrderRepo::SaveFavourites(std::string_view number) const {
  BRL_ASSIGN_OR_RETURN(
      auto r,
      DB->Exec("UPDATE order_data SET completed = ?, time_order_completed = CURRENT_TIMESTAMP WHERE number = ? AND "
               "completed = ?",
               {Code(models::StatusFavourite), number, Code(models::StatusOpenCart)}));
  if (r.changes == 0) return Fail(NoRows());
  return Ok();
}

Status OrderRepo::RemoveItem(std::string_view number, int64_t index) const {
  return RewriteLines(DB, number, [&](std::vector<OrderItem>& items) -> Status {
    // index counts from 0 in the lines as stored at this moment, not as the caller last saw them.
    // The check must come before erase, which is undefined past the end.
    if (index < 0 || index >= static_cast<int64_t>(items.size())) return Fail("invalid item index", ErrKind::Invalid);
    items.erase(items.begin() + index);
    return Ok();
  });
}

Status OrderRepo::CombineOrders(std::string_view primary, std::string_view secondary,
                                const std::vector<OrderItem>& items, std::string_view price,
                                std::string_view notes) const {
  // Encoded before the transaction starts, so a failure here touches neither order.
  auto text = models::EncodeOrderItems(items);
  if (!text) return Wrap("marshaling combined items", text.error());
  // Both rows must still be active orders, and the secondary must really go:
  // otherwise a combination racing another (A into B, B into A) loses both.
  const int64_t active = models::StatusActive;
  return DB->Tx([&](db::Conn& c) -> Status {
    // EXISTS keeps the primary from being rewritten when the secondary is no longer active.
    auto u = c.Exec(
        "UPDATE order_data SET order_price = ?, order_details = ?, order_notes = ? WHERE number = ? AND completed = ? "
        "AND EXISTS (SELECT 1 FROM order_data WHERE number = ? AND completed = ?)",
        {price, *text, notes, primary, active, secondary, active});
    if (!u) return Wrap("updating primary order", u.error());
    auto d = c.Exec("DELETE FROM order_data WHERE number = ? AND completed = ?", {secondary, active});
    if (!d) return Wrap("deleting secondary order", d.error());
    // If A was just combined into B, A is gone. A late call to combine B into A then updates
    // nothing, but its DELETE still matches B. Returning the conflict from inside the transaction
    // undoes that delete, so B keeps the combined lines.
    if (u->changes == 0 || d->changes == 0) return Fail(Error("orders changed while combining", ErrKind::Conflict));
    return Ok();
  });
}

// One statement tests and takes the order, so of two users trying at once only one gets true. The
// user who already has it gets true again, which makes a repeated call harmless. NULL needs its
// own test because it does not equal ''.
Result<bool> OrderRepo::TryAssignOrder(std::string_view number, std::string_view user) const {
  BRL_ASSIGN_OR_RETURN(
      auto r,
      DB->Exec("UPDATE order_data SET being_processed_by = ? WHERE number = ? AND (being_processed_by IS NULL OR "
               "being_processed_by = '' OR being_processed_by = ?)",
               {user, number, user}));
  return r.changes > 0;
}

Result<std::string> OrderRepo::RecallCart(std::string_view code) const {
  // One statement picks the newest favourite with the code and reopens it, so
  // a row that stopped being a favourite meanwhile (recalled and submitted by
  // another tablet) is never turned back into a cart, and two tablets
  // recalling at once never get the same row.
  std::string number;
  // Set by the row callback, since an UPDATE that matches nothing is no error in itself.
  bool found = false;
  // The code is compared with the number's last four characters: "9999" finds "Ann-1700000009999".
  // changed_at is renewed with the state, so a recalled cart without lines is not taken for an
  // idle one straight away.
  BRL_TRY(DB->WriteQuery(
      "UPDATE order_data SET completed = ?, changed_at = ? WHERE id = (SELECT id FROM order_data WHERE "
      "SUBSTR(number, -4) = ? AND completed = ? ORDER BY time_order_placed DESC LIMIT 1) AND completed = ? "
      "RETURNING number",
      {Code(models::StatusOpenCart), ChangedNow(), code, Code(models::StatusFavourite), Code(models::StatusFavourite)},
      [&](const db::Row& r) -> Status {
        BRL_ASSIGN_OR_RETURN(number, scan::Text(r, 0));
        found = true;
        return Ok();
      }));
  if (!found) return Wrap("no favourited order found for that code", NoRows());
  return number;
}

}  // namespace brl::repo
