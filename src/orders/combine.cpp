// Combining two active orders: the dialog that picks the other order, and
// the combine itself. Combines run one at a time: check, merge and commit
// see one world.
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "logging/log.h"
#include "orders/order_handlers.h"
#include "server/broadcast.h"
#include "server/hx_redirect.h"
#include "services/fulfilment.h"
#include "services/order_pricing.h"
#include "templates/components/modals.h"

namespace brl::orders {

namespace c = tpl::components;

// Offers every active order except the one in the request. This order's own state is not checked
// here: Combine checks both orders again when the form is posted.
void OrderHandlers::CombineConfirm(W& w, R& req) const {
  auto o = Orders->GetOrder(req.Param("number"));
  if (!o) return NotFoundOrder(w);
  auto active = Orders->GetActiveOrderSummaries();
  if (!active) return http::Error(w, active.error().message(), 500);
  std::vector<c::OrderView> others;
  for (const auto& a : *active)
    if (a.Number != o->Number) others.push_back(c::OrderViewOf(a, a.ItemCount));
  T->RenderTempl(w, req, c::CombineOrderModal(c::OrderViewOf(*o), std::move(others), Currency()));
}

void OrderHandlers::Combine(W& w, R& req) const {
  if (!req.ParseForm()) {
    server::Notify(w, false, "Invalid request form.");
    return http::Error(w, "Invalid form", 400);
  }
  const std::string primaryNumber = req.Param("number");
  const std::string secondaryNumber = req.FormValue("secondary_number");
  // An order combined with itself would have its lines doubled. This needs no stored data, so it
  // is settled before the lock is taken.
  if (secondaryNumber.empty() || secondaryNumber == primaryNumber) {
    server::Notify(w, false, "Please select a valid order to combine.");
    return http::Error(w, "Invalid secondary order number", 400);
  }
  // One combination at a time, and none while an order folder is being written.
  std::unique_lock lock(services::OrderFoldersLock());
  // Both orders are read only once the lock is held, so a combine that had to wait sees what the
  // one before it stored. The lock lasts until the method returns, over the folder merge and the
  // commit.
  auto primary = Orders->GetOrder(primaryNumber);
  if (!primary) {
    server::Notify(w, false, "Primary order not found.");
    return http::Error(w, "Primary order not found", 404);
  }
  auto secondary = Orders->GetOrder(secondaryNumber);
  if (!secondary) {
    server::Notify(w, false, "Selected order to combine not found.");
    return http::Error(w, "Secondary order not found", 404);
  }
  if (primary->Completed != models::StatusActive || secondary->Completed != models::StatusActive) {
    server::Notify(w, false, "Only active orders can be combined.");
    return http::Error(w, "Orders must be active", 400);
  }
  // The merged order keeps the primary's flag, so both must agree.
  if ((primary->OrderPaid == 1) != (secondary->OrderPaid == 1)) {
    server::Notify(w, false, "Only orders with the same payment state can be combined.");
    return http::Error(w, "Only orders with the same payment state can be combined.", 400);
  }
  const std::string user = ActingUser(req);
  // An order held by nobody or by the acting user passes.
  if (!secondary->BeingProcessedBy.empty() && secondary->BeingProcessedBy != user) {
    server::Notify(w, false,
                   fmt::format("Order {} is being processed by {}. Open it and choose Release to combine it.",
                               secondaryNumber, secondary->BeingProcessedBy));
    return http::Error(w, "Order already locked", 409);
  }
  // The primary's lines come first, then the secondary's; equal lines are not joined.
  std::vector<models::OrderItem> items = primary->Items;
  items.insert(items.end(), secondary->Items.begin(), secondary->Items.end());
  // Priced afresh over all the lines instead of adding the two stored prices: the price per photo
  // depends on the quantity tier, so the sum of two orders need not be the price of the joined
  // one.
  const std::string price = fmt::format("{:.2f}", services::CalculateOrderPrice(items, PricingTableID(), D.DB));
  std::string notes = primary->OrderNotes;
  // Notes "gift wrap" and "no crop", the latter from order 1234 named Desk, give "gift wrap", a
  // newline and "Merged from Desk (#1234): no crop". A secondary without notes adds nothing.
  if (!secondary->OrderNotes.empty()) {
    if (!notes.empty()) notes += "\n";
    notes += fmt::format("Merged from {} (#{}): {}", secondary->Name, secondary->Number, secondary->OrderNotes);
  }
  // A failed folder merge does not stop the combine: it is logged, the rows are still combined
  // below, and the staff are told how many photos are missing. On success the value is the number
  // of photos that could not be copied.
  auto merged = services::MergeOrderFolders(*primary, *secondary, Reg(), GalleryRoot());
  // Without the primary's folder no photo of the combined order got there.
  const int failed = merged ? *merged : static_cast<int>(items.size());
  if (!merged)
    logging::L().Error("failed to merge order folders",
                       {{"primary", primaryNumber}, {"secondary", secondaryNumber}, {"err", merged.error()}});
  auto st = Orders->CombineOrders(primaryNumber, secondaryNumber, items, price, notes);
  if (!st) {
    // A conflict is kept apart from other failures because trying again can help: a new request
    // reads both orders and works out lines, price and notes afresh.
    if (st.error().kind() == ErrKind::Conflict) {
      server::Notify(w, false, "These orders changed; please try again.");
      return http::Error(w, st.error().message(), 409);
    }
    server::Notify(w, false, "Failed to combine orders: " + st.error().message());
    return http::Error(w, st.error().message(), 500);
  }
  std::string msg = fmt::format("Combined order {} into {}.", secondaryNumber, primaryNumber);
  if (failed > 0) msg += fmt::format("; {} photos could not be copied", failed);
  // The rows are combined by now even when photos failed, so the notice reports the failure but
  // the page still moves on to the order list.
  server::Notify(w, failed == 0, msg);
  server::StatusPoke();
  server::HxRedirect(w, "/orders");
}

}  // namespace brl::orders
