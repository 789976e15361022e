#pragma once
// One order_data row: a cart, an active or processed order, or a favourite.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/timefmt.h"

namespace brl::models {

// The state of an order row (the `completed` column).
enum OrderStatus : int {
  StatusOpenCart = -1,  // a customer's cart being filled on a tablet
  StatusActive = 0,     // sent to staff
  StatusProcessed = 1,  // completed by staff
  StatusFavourite = 2,  // saved for later, recalled by the last 4 characters of its number
};

// The size that marks a whole-session line.
inline constexpr std::string_view kBuyYourRound = "Buy Your Round";

// One line of an order. JSON keys: "id", "number", "src", "class_name", "alt",
// "size", "collage", "collage_id", "collage_name", "bump", "price".
struct OrderItem {
  int64_t ID = 0;
  std::string Number;
  std::string Src;
  std::string Event;    // "class_name"
  std::string ImgName;  // "alt"
  std::string Size;
  std::string Collage;  // collage group id; empty outside a group
  int64_t CollageID = 0;
  std::string CollageName;
  std::string OrderBump;  // "bump", always empty
  double Price = 0;

  bool operator==(const OrderItem&) const = default;
};

struct OrderData {
  int64_t ID = 0;
  int64_t EventID = 0;
  std::string Name;
  std::string Number;
  std::string OrderPrice;  // two decimals, no currency sign
  timefmt::Time TimeOrderPlaced;
  timefmt::Time TimeOrderCompleted;
  int64_t Completed = 0;  // an OrderStatus
  int64_t OrderPaid = 0;
  std::string PaymentMethod;
  int64_t ExcludedFromReport = 0;
  std::string OrderDetails;  // never filled by reads; Items holds the lines
  std::string BeingProcessedBy;
  std::string OrderNotes;
  std::vector<OrderItem> Items;
  bool Exported = false;  // set by the favourites pages, not stored
};

// An order as the lists show it: what they print of the row, and how many
// lines it holds.
struct OrderSummary {
  int64_t ID = 0;
  std::string Name;
  std::string Number;
  std::string OrderPrice;
  int64_t Completed = 0;
  int64_t OrderPaid = 0;
  size_t ItemCount = 0;
};

// The stored object of one line, all eleven keys in order.
js::ordered_json ToJson(const OrderItem& it);
// The stored text of a list of lines (a JSON array; "[]" when empty).
// A price that is not a finite number fails as an encoding error.
Result<std::string> EncodeOrderItems(const std::vector<OrderItem>& items);
// Reads stored lines: the array form, else the older keyed-object form;
// anything else (NULL, "", "{}", "[]", "null", not JSON) gives no lines. Never fails.
std::vector<OrderItem> ParseOrderDetails(std::string_view text);
// How many lines ParseOrderDetails reads from text, without building them:
// the usual form is counted in one pass, anything else is read in full.
size_t CountOrderLines(std::string_view text);
// An order's price text as a number: one leading character that is neither a
// digit, a sign nor a decimal point is dropped (a whole UTF-8 character),
// then the number at the start; 0 when nothing reads.
double ParseOrderPrice(std::string_view text);

// The posted collage selection ("items_json"), the cart's and the back
// office's alike: a JSON array of objects, each read for its "src" (absent or
// null reads as ""; the picker's other keys are ignored); the text null is the
// empty list. The chosen sources in entry order; an Invalid error for empty or
// undecodable text, any other value, an entry that is not an object, or a
// "src" that is not text.
Result<std::vector<std::string>> ReadCollageSelection(std::string_view text);

}  // namespace brl::models
