#pragma once
// Statements on order_data: carts, orders and favourites (deleting a favourite is in favourites_repo.h).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "db/database.h"
#include "models/order.h"
#include "models/order_lines.h"

namespace brl::repo {

// The open carts a new cart is weighed against, counted in its own transaction.
struct OpenCartCounts {
  int64_t venue = 0;    // every open cart, counted up to the limit asked for
  int64_t address = 0;  // those the starting address opened
};
// A new cart, or none when it was refused for the counts it was weighed against.
struct CartStart {
  std::optional<models::OrderData> cart;
  OpenCartCounts counts;
};

// order_data's statements; any thread, errors as in registry.h. A stored
// line list that does not decode fails the read of its row with Invalid.
class OrderRepo {
 public:
  // Over db; opens nothing. Copies share the idle-sweep record.
  explicit OrderRepo(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  // Lists, newest placing time first; an empty list is no error.
  Result<std::vector<models::OrderData>> GetActiveOrders() const;
  // The active orders as the list pages print them, with their line counts:
  // a stored array is counted by SQLite, any other form is read as GetOrder
  // reads it.
  Result<std::vector<models::OrderSummary>> GetActiveOrderSummaries() const;
  // GetOpenCarts and GetFavourites list the rows of their state, newest placing
  // time first; GetProcessedOrders the processed ones with their figures.
  Result<std::vector<models::OrderData>> GetOpenCarts() const;
  Result<std::vector<models::OrderData>> GetProcessedOrders() const;
  // The rows GetProcessedOrders reads, in its order, each handed on as it is
  // stepped and never held (the analytics of a large event); a row fails as
  // it fails there. Stops at the first error of a row or of each.
  Status ForEachProcessedOrder(const std::function<Status(const models::OrderFigures&)>& each) const;
  Result<std::vector<models::OrderData>> GetFavourites() const;
  // One order in any state; NoRows() when the number is unknown.
  Result<models::OrderData> GetOrder(std::string_view number) const;

  // The number of active orders (counted by SQLite).
  Result<int64_t> CountActiveOrders() const;
  // Open carts, less the empty ones unchanged since before
  // emptyChangedBeforeMillis: those DeleteIdleEmptyCarts would remove.
  Result<int64_t> CountOpenCarts(int64_t emptyChangedBeforeMillis = 0) const;
  // The number of saved favourites.
  Result<int64_t> CountFavourites() const;
  // Lines of the order; 0 on any error.
  int64_t GetCartItemCount(std::string_view number) const;

  // Single statements; an unknown number changes nothing and is no error.
  Status UpdateOrder(std::string_view number, std::string_view price, const std::vector<models::OrderItem>& items,
                     int64_t paid) const;
  Status MarkAsPaid(std::string_view number, int64_t paid, std::string_view method) const;
  Status SetExcludedFromReport(std::string_view number, int64_t excluded) const;
  // Sends an open cart to the orders, stamping its completion time with the
  // database clock; false, changing nothing, when the row is no open cart
  // (already sent, saved, deleted, unknown), so exactly one caller claims it.
  Result<bool> SubmitCart(std::string_view number) const;
  // Frees the processing lock; MarkProcessed also sets the state to processed;
  // UpdateOrderStatus sets any state code; DeleteOrder removes the row.
  Status UnassignOrder(std::string_view number) const;
  Status MarkProcessed(std::string_view number) const;
  Status UpdateOrderStatus(int64_t status, std::string_view number) const;
  Status DeleteOrder(std::string_view number) const;

  // The open cart of that number, or a new one ("Guest" when name is empty).
  Result<models::OrderData> GetOrCreateCartOrder(std::string_view number, std::string_view name,
                                                 std::optional<int64_t> eventID = std::nullopt) const;
  // Line rewrites, each in one immediate transaction; NoRows() for an unknown number.
  Status AddToCart(std::string_view number, const models::OrderItem& item) const;
  Status TagCollageGroup(std::string_view number, std::string_view groupID, int64_t collageID,
                         std::string_view collageName, double pricePerLine,
                         const std::vector<std::string>& sources) const;
  Status UntagCollageGroup(std::string_view number, std::string_view groupID) const;
  // Fails with "invalid item index" outside 0..lines-1.
  Status RemoveItem(std::string_view number, int64_t index) const;
  // Writes the primary's lines, price and notes and deletes the secondary, in
  // one transaction; a Conflict error, changing nothing, unless both rows are
  // still active orders.
  Status CombineOrders(std::string_view primary, std::string_view secondary,
                       const std::vector<models::OrderItem>& items, std::string_view price,
                       std::string_view notes) const;
  // Takes the processing lock when free or already held by user.
  Result<bool> TryAssignOrder(std::string_view number, std::string_view user) const;
  // Turns the newest favourite ending with code back into an open cart; its number.
  Result<std::string> RecallCart(std::string_view code) const;

  // The tablets' writes: each touches the row only while it is an open cart
  // and fails with NoRows() otherwise, so a cart already sent, saved or
  // deleted is never changed (or made active again) from a tablet.
  //
  // A new cart numbered "<name>-<unixMillis>", made and inserted in one
  // immediate transaction; the milliseconds step by one (up to a second) while
  // the number exists or its last 4 digits are an open cart's or a favourite's
  // code, then on only while the number exists.
  Result<models::OrderData> CreateCart(std::string_view name, int64_t eventID, int64_t unixMillis) const;
  // The same cart, opened by openedBy (an address), made only when admit
  // takes the open carts counted in the same transaction (the venue's up to
  // venueCountLimit); otherwise nothing is made and the cart is none.
  Result<CartStart> StartCart(std::string_view name, int64_t eventID, int64_t unixMillis, std::string_view openedBy,
                              int64_t venueCountLimit, const std::function<bool(const OpenCartCounts&)>& admit) const;
  // Deletes the open carts without a line that no write changed since
  // changedBeforeMillis (Unix milliseconds); how many went. Their numbers
  // are kept (the newest kSweptCartsKept) for SweptAsIdle.
  Result<int64_t> DeleteIdleEmptyCarts(int64_t changedBeforeMillis) const;
  // Whether the cart of number went in an idle sweep, not by a person's
  // hand: its tablet is told so. Kept in memory, as the tablets' sessions are.
  bool SweptAsIdle(std::string_view number) const;
  static constexpr size_t kSweptCartsKept = 4096;
  // Price and lines of an open cart (its paid flag stays).
  Status UpdateOpenCart(std::string_view number, std::string_view price,
                        const std::vector<models::OrderItem>& items) const;
  // Appends item to an open cart's lines.
  Status AddToOpenCart(std::string_view number, const models::OrderItem& item) const;
  // Tags only when exactly amount distinct sources each tag a free line;
  // otherwise an Invalid error and nothing changes.
  Status TagOpenCartCollage(std::string_view number, std::string_view groupID, int64_t collageID,
                            std::string_view collageName, double pricePerLine, const std::vector<std::string>& sources,
                            int64_t amount) const;
  // Clears groupID's collage tag from an open cart's lines.
  Status UntagOpenCartCollage(std::string_view number, std::string_view groupID) const;
  // Moves an open cart to the favourites, stamping its completion time with
  // the database clock.
  Status SaveFavourites(std::string_view number) const;
  // Deletes the row only while it is an open cart; nothing is no error.
  Status DeleteOpenCart(std::string_view number) const;

 private:
  struct Swept {
    std::mutex mu;  // guards order and numbers
    std::deque<std::string> order;
    std::unordered_set<std::string> numbers;
  };
  // Shared by copies of the repository, so every route sees one record.
  std::shared_ptr<Swept> swept_ = std::make_shared<Swept>();
};

}  // namespace brl::repo
