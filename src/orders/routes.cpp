/*
 * Answers the requests of the order back office, from the lists and the processing screen to
 * payment, collages and deletion. Most handlers follow one path: read the order by its number,
 * change it through Orders, then answer with a page, a fragment or a redirect. Changes to sizes or
 * collages run through Reprice, which stores the new total, and then Content, which redraws the
 * processing form. Orders move on by status: SendToOrders turns an open cart into an order, and
 * Complete marks an order processed.
 */
#include "orders/routes.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "common/json.h"
#include "common/strings.h"
#include "common/timefmt.h"
#include "common/uri_escape.h"
#include "http/router.h"
#include "logging/log.h"
#include "models/status.h"
#include "orders/lock_notice.h"
#include "orders/missing_photos_panel.h"
#include "orders/open_carts_zip.h"
#include "orders/order_handlers.h"
#include "orders/pages.h"
#include "repo/currency.h"
#include "repo/registry.h"
#include "server/bind.h"
#include "server/broadcast.h"
#include "server/hx_redirect.h"
#include "server/middleware.h"
#include "server/route_error.h"
#include "services/fulfilment.h"
#include "services/order_pricing.h"
#include "templates/components/collage_picker.h"
#include "templates/components/modals.h"
#include "templates/layout.h"

namespace brl::orders {

namespace c = tpl::components;
using models::OrderData;

namespace {

constexpr int kZipMaxDim = 2000;
// What every order route says of a number it does not have.
constexpr std::string_view kOrderNotFound = "Order not found";

// Sizes chosen on the processing form; an empty choice keeps the line's size.
void ApplySizes(http::Request& r, OrderData& o) {
  // The field number is the item's position in the order, the same one the form used to name it.
  // Items drawn without a size choice send no field, so they come out empty here and keep their
  // size.
  for (size_t i = 0; i < o.Items.size(); ++i) {
    std::string v = r.FormValue(fmt::format("item_{}_size", i));
    if (!v.empty()) o.Items[i].Size = v;
  }
}

}  // namespace

void NotFoundOrder(http::ResponseWriter& w) { http::Error(w, kOrderNotFound, 404); }

// Falls back to 0 both when the read fails and when no event is active; the two tests tell those
// cases apart before the event is touched.
int64_t OrderHandlers::PricingTableID() const {
  auto ev = Events->GetActive();
  return ev && *ev ? (*ev)->PricingTableID : 0;
}

std::vector<models::Price> OrderHandlers::Tiers() const { return services::resolvePrices(PricingTableID(), D.DB); }

// Gives the name that is stored as an order's holder. Without a session manager, or with no name
// in the session, it is "System", so the holder is never an empty text.
std::string OrderHandlers::ActingUser(const R& r) const {
  std::string u = D.SessionManager ? D.SessionManager->GetString(r, "username") : "";
  return u.empty() ? "System" : u;
}

std::string OrderHandlers::Currency() const { return repo::ShownCurrency(*Reg().Settings); }

const std::string& OrderHandlers::GalleryRoot() const { return D.Paths->OneClickUpload; }

// Writes the new total into the caller's order as well as the store, so the same object can be
// drawn right after. The items are saved along with it, which is how sizes set by ApplySizes get
// stored. The two-decimal text matters: RemoveItem compares against this very format to recognise
// a computed price.
Status OrderHandlers::Reprice(OrderData& o) const {
  double total = services::CalculateOrderPrice(o.Items, PricingTableID(), D.DB);
  o.OrderPrice = fmt::format("{:.2f}", total);
  return Orders->UpdateOrder(o.Number, o.OrderPrice, o.Items, o.OrderPaid);
}

// Sends the form without the layout, for answers that replace #process-order-page inside a page
// already open.
void OrderHandlers::Content(W& w, R& r, OrderData o) const {
  T->RenderTempl(w, r, ProcessOrderContent(std::move(o), Tiers(), Currency()));
}

void OrderHandlers::ActiveOrders(W& w, R& req) const {
  auto list = Orders->GetActiveOrderSummaries();
  if (!list) return http::Error(w, list.error().message(), 500);
  // The views point into the strings of the list, so the photo check has to be finished before the
  // list is moved into the page.
  std::vector<std::string_view> numbers;
  numbers.reserve(list->size());
  for (const auto& o : *list) numbers.emplace_back(o.Number);
  auto lacking = services::OrdersLackingPhotos(numbers, Reg(), GalleryRoot());
  T->RenderTempl(w, req,
                 tpl::AdminLayout("Active Orders", OrdersPage(std::move(*list), Currency(), std::move(lacking))));
}

void OrderHandlers::OpenCarts(W& w, R& req) const {
  // The sweep runs before the list is read, so the page shows the carts as the sweep left them.
  // Other screens are poked only if it reports a count above zero.
  if (CartSweep->Run(Reg(), timefmt::Time::Now().UnixMillis()) > 0) server::StatusPoke();
  auto list = Orders->GetOpenCarts();
  if (!list) return http::Error(w, list.error().message(), 500);
  T->RenderTempl(w, req, tpl::AdminLayout("Open Carts", OpenCartsPage(std::move(*list), Currency())));
}

void OrderHandlers::ExportOpenCarts(W& w, R&) const {
  auto carts = Orders->GetOpenCarts();
  if (!carts) return http::Error(w, carts.error().message(), 500);
  // All checks come before the first byte of the archive, while the status can still be chosen.
  if (carts->empty()) return http::Error(w, "No open carts to export", 404);
  auto ev = Events->GetActive();
  if (!ev || !*ev) return http::Error(w, "No active event found", 400);
  w.Header().Set("Content-Type", "application/zip");
  // Dumping the name as a JSON string puts it in quotes and escapes quotes inside it, as the
  // header value needs.
  w.Header().Set("Content-Disposition",
                 "attachment; filename=" + js::json(OpenCartsZipName(std::time(nullptr))).dump());
  // The archive is written to the response while it is being built. By the time it fails, part of
  // it may have gone out, so the error is logged and not sent as a status.
  Status st = BuildOpenCartsZip([&w](std::string_view b) { return w.Write(b); }, *carts, **ev, kZipMaxDim);
  if (!st) logging::L().Error("open carts export failed", {{"error", st.error()}});
}

void OrderHandlers::Details(W& w, R& req) const {
  auto o = Orders->GetOrder(req.Param("number"));
  if (!o) return NotFoundOrder(w);
  T->RenderTempl(w, req, OrderDetails(o->Number, o->Items, o->OrderPrice, Currency()));
}

// Shared by the processing and the edit page; they differ in the title and in whether the order is
// claimed for the acting user. The page is shown even when someone else holds the order, with a
// notice built from the holder's name.
void OrderHandlers::OrderPage(W& w, R& r, bool lock) const {
  const std::string number = r.Param("number");
  auto o = Orders->GetOrder(number);
  if (!o) return NotFoundOrder(w);
  // A link on another site opens the page but takes no lock.
  if (lock && server::IsSameSiteNavigation(r)) {
    const std::string user = ActingUser(r);
    auto taken = Orders->TryAssignOrder(number, user);
    if (!taken) return http::Error(w, taken.error().message(), 500);
    // After a successful claim the copy read earlier is brought up to date by hand. After a lost
    // one the order is read again to learn who holds it; should that read fail, the earlier copy
    // is shown.
    if (*taken) {
      o->BeingProcessedBy = user;
    } else if (auto again = Orders->GetOrder(number)) {
      o = std::move(again);
    }
  }
  std::string title = (lock ? "Process Order " : "Edit Order ") + number;
  auto missing = services::CheckOrderFolder(number, Reg(), GalleryRoot());
  // The holder's note stays outside the content that in-page answers replace.
  tpl::Component notice = OrderLockNotice(number, o->BeingProcessedBy, ActingUser(r));
  // The order is moved away here, so the lock notice, which needs the holder's name, has to be
  // built before this line.
  tpl::Component page =
      ProcessOrderPage(std::move(*o), Tiers(), Currency(), MissingPhotosPanel(number, std::move(missing)));
  T->RenderTempl(w, r, tpl::AdminLayout(std::move(title), [notice, page](tpl::Html& h) { h << notice << page; }));
}

void OrderHandlers::ProcessPage(W& w, R& req) const { OrderPage(w, req, true); }

void OrderHandlers::EditPage(W& w, R& req) const { OrderPage(w, req, false); }

// Copies what the order's folder lacks, overwriting nothing whole; the notice again.
void OrderHandlers::CopyMissing(W& w, R& r) const {
  const std::string number = r.Param("number");
  auto o = Orders->GetOrder(number);
  // Only an order has a folder: an open cart or a favourite gets none made.
  if (!o || (o->Completed != models::StatusActive && o->Completed != models::StatusProcessed)) return NotFoundOrder(w);
  // The block limits the shared folder lock to the copying itself; it is released before the
  // answer is drawn. What comes back is the list of photos still lacking, so an empty list means
  // success.
  std::vector<services::MissingPhoto> missing;
  {
    std::shared_lock folders(services::OrderFoldersLock());
    missing = services::MendOrderFolder(number, Reg(), GalleryRoot());
  }
  if (missing.empty()) server::Notify(w, true, "Every photo is now in the order's folder.");
  else server::Notify(w, false, fmt::format("{} photos could still not be copied", missing.size()));
  server::mergeHXTrigger(w, "orderUpdated", "");
  T->RenderTempl(w, r, MissingPhotosPanel(number, std::move(missing)));
}

// Stores the typed price and the chosen sizes in one update, without working out a total. A price
// of 15 typed over a computed 12.50 is therefore kept, whatever sizes were picked.
void OrderHandlers::SaveEdit(W& w, R& req) const {
  if (!req.ParseForm()) return http::Error(w, "Invalid form", 400);
  auto o = Orders->GetOrder(req.Param("number"));
  if (!o) return NotFoundOrder(w);
  ApplySizes(req, *o);
  // The typed price is kept as typed.
  if (auto st = Orders->UpdateOrder(o->Number, req.FormValue("price"), o->Items, o->OrderPaid); !st)
    return http::Error(w, st.error().message(), 500);
  server::HxRedirect(w, "/orders");
}

// Runs when a size is changed on the form. The price is worked out anew from the items and
// replaces the stored one; the text in the price field is not read.
void OrderHandlers::Recalculate(W& w, R& req) const {
  if (!req.ParseForm()) return http::Error(w, "Invalid form", 400);
  auto o = Orders->GetOrder(req.Param("number"));
  if (!o) return NotFoundOrder(w);
  ApplySizes(req, *o);
  if (auto st = Reprice(*o); !st) return http::Error(w, st.error().message(), 500);
  Content(w, req, std::move(*o));
}

void OrderHandlers::Assign(W& w, R& req) const {
  auto taken = Orders->TryAssignOrder(req.Param("number"), ActingUser(req));
  if (!taken) return http::Error(w, taken.error().message(), 500);
  // A refused claim can mean that the order is held or that it does not exist. The extra read
  // tells the two apart, so a wrong number is not reported as a conflict.
  if (!*taken) {
    if (auto o = Orders->GetOrder(req.Param("number")); !o) return server::RouteError(w, o.error(), kOrderNotFound);
    server::Notify(w, false, "This order is already being processed by another admin.");
    return http::Error(w, "Order already locked", 409);
  }
  w.Header().Set("HX-Trigger", "orderUpdated");
  w.WriteHeader(200);
}

// The order is looked up first, so an unknown number gets its own error instead of reaching the
// update.
void OrderHandlers::Unassign(W& w, R& req) const {
  if (auto o = Orders->GetOrder(req.Param("number")); !o) return server::RouteError(w, o.error(), kOrderNotFound);
  if (auto st = Orders->UnassignOrder(req.Param("number")); !st) return http::Error(w, st.error().message(), 500);
  w.Header().Set("HX-Trigger", "orderUpdated");
  w.WriteHeader(200);
}

void OrderHandlers::PayConfirm(W& w, R& req) const {
  auto o = Orders->GetOrder(req.Param("number"));
  if (!o) return NotFoundOrder(w);
  T->RenderTempl(w, req, c::PaymentMethodModal(c::OrderViewOf(*o)));
}

// Sets the paid state to the value in the link rather than flipping it, so sending the same
// request twice ends in the same state. The order is read again afterwards, so the buttons reflect
// what was stored.
void OrderHandlers::Pay(W& w, R& req) const {
  const std::string number = req.Param("number");
  const int64_t paid = str::ParseInt(req.QueryValue("paid")).value_or(0);
  std::string method = req.FormValue("method");
  // An unpaid order must not keep a payment method, or a later page could still name it as paid by
  // card or cash.
  if (paid == 0) method.clear();
  if (auto st = Orders->MarkAsPaid(number, paid, method); !st) return http::Error(w, st.error().message(), 500);
  auto o = Orders->GetOrder(number);
  if (!o) return NotFoundOrder(w);
  Content(w, req, std::move(*o));
}

void OrderHandlers::Complete(W& w, R& req) const {
  auto o = Orders->GetOrder(req.Param("number"));
  if (!o) return NotFoundOrder(w);
  // The same reader as the reports, so what completes is what they count.
  if (models::ParseOrderPrice(o->OrderPrice) <= 0) {
    server::Notify(w, false, "Please update the order price before marking as complete.");
    return http::Error(w, "Price must be greater than 0", 400);
  }
  // An order still being copied into its folder is completed once the copy ends.
  services::WaitForOrderFolder(o->Number);
  if (auto st = Orders->MarkProcessed(o->Number); !st) return http::Error(w, st.error().message(), 500);
  // The other screens are told only after the status change was stored.
  server::StatusPoke();
  server::HxRedirect(w, "/orders");
}

void OrderHandlers::SendToOrders(W& w, R& req) const {
  const std::string number = req.Param("number");
  auto o = Orders->GetOrder(number);
  if (!o) {
    server::Notify(w, false, "Cart not found.");
    return NotFoundOrder(w);
  }
  // The guarded submit claims the cart: a second send, or a tablet's
  // complete racing this one, finds no open cart.
  std::shared_lock folders(services::OrderFoldersLock());
  auto claimed = Orders->SubmitCart(number);
  if (!claimed) {
    server::Notify(w, false, "Failed to send cart to orders: " + claimed.error().message());
    return http::Error(w, claimed.error().message(), 500);
  }
  if (!*claimed) {
    server::Notify(w, false, "This cart has already been sent to orders.");
    return http::Error(w, "Order is not an open cart", 400);
  }
  // The cart is an order by now, so photos that fail to copy do not undo it. The answer is still
  // 200; the count goes into the notice, which is then shown as a failure.
  const int failed = services::CreateOrderFolder(number, Reg(), GalleryRoot());
  std::string msg = fmt::format("Cart for {} sent to orders.", o->Name);
  if (failed > 0) msg += fmt::format("; {} photos could not be copied", failed);
  server::Notify(w, failed == 0, msg);
  server::mergeHXTrigger(w, "orderUpdated", "");
  server::StatusPoke();
  w.WriteHeader(200);
}

// Removes one item and, where the price was a computed one, brings the total into line. The
// comparison has to happen before the removal, because afterwards the items no longer add up to
// the stored price.
void OrderHandlers::RemoveItem(W& w, R& req) const {
  const std::string number = req.Param("number");
  const int64_t index = str::ParseInt(req.Param("index")).value_or(0);
  // A price that was the computed total follows the removal; a typed one stays.
  bool wasComputed = false;
  if (auto before = Orders->GetOrder(number)) {
    auto items = before->Items;
    // Compares texts, not numbers: if the items come to 12.50, a stored "12.50" counts as
    // computed, while "10.00" or "12.5" counts as typed and stays.
    wasComputed =
        fmt::format("{:.2f}", services::CalculateOrderPrice(items, PricingTableID(), D.DB)) == before->OrderPrice;
  }
  if (auto st = Orders->RemoveItem(number, index); !st) return server::RouteError(w, st.error());
  auto o = Orders->GetOrder(number);
  if (!o) return NotFoundOrder(w);
  // The item is already gone, so a failed reprice is logged and the request still succeeds.
  if (wasComputed) services::LogIfRepriceFailed(Reprice(*o), o->Number);
  // The items after the removed one move up a place, so removing item 1 turns item 2 into item 1.
  // The header makes htmx load the page anew, with rows numbered to match.
  w.Header().Set("HX-Redirect", "/orders/process/" + uri::SegmentEscape(number));
  Content(w, req, std::move(*o));
}

void OrderHandlers::DeleteConfirm(W& w, R& req) const {
  auto o = Orders->GetOrder(req.Param("number"));
  if (!o) return NotFoundOrder(w);
  T->RenderTempl(w, req, c::DeleteOrderModal(c::OrderViewOf(*o)));
}

void OrderHandlers::ItemDeleteConfirm(W& w, R& req) const {
  const int64_t index = str::ParseInt(req.Param("index")).value_or(0);
  auto o = Orders->GetOrder(req.Param("number"));
  if (!o) return NotFoundOrder(w);
  // Guards the access to the item's name below. With three items, 0 to 2 pass; -1 and 3 are
  // answered with 404, as happens when the dialog is opened from a page drawn before another
  // removal.
  if (index < 0 || index >= static_cast<int64_t>(o->Items.size())) return http::Error(w, "Item not found", 404);
  c::DeleteConfirmationModalProps p;
  p.Title = "Delete Item?";
  p.Message = fmt::format("Are you sure you want to delete {} from this order? This action cannot be undone.",
                          o->Items[index].ImgName);
  // Confirming leads to RemoveItem with the same position, so the dialog holds good only while the
  // order's items stay as they are.
  p.PostURL = fmt::format("/orders/remove-item/{}/{}", uri::SegmentEscape(o->Number), index);
  p.Vals = std::map<std::string, std::string>{{"number", o->Number}, {"index", std::to_string(index)}};
  p.Target = "#process-order-page";
  p.Swap = "outerHTML";
  T->RenderTempl(w, req, c::DeleteConfirmationModal(std::move(p)));
}

void OrderHandlers::Delete(W& w, R& req) const {
  auto o = Orders->GetOrder(req.Param("number"));
  if (!o) return NotFoundOrder(w);
  if (auto st = Orders->DeleteOrder(o->Number); !st) return http::Error(w, st.error().message(), 500);
  server::StatusPoke();
  // The copy read before the deletion still knows the status, which decides the list to return to:
  // open carts for a cart, orders for anything else.
  server::HxRedirect(w, o->Completed == models::StatusOpenCart ? "/orders/open-carts" : "/orders");
}

// The order is read just to confirm that it exists; the dialog itself needs only the collages and
// the number.
void OrderHandlers::CollagePicker(W& w, R& req) const {
  if (auto o = Orders->GetOrder(req.Param("number")); !o) return server::RouteError(w, o.error(), kOrderNotFound);
  auto collages = Reg().Collages->GetAll();
  if (!collages) return http::Error(w, collages.error().message(), 500);
  std::string currency = Currency();
  const std::string n = uri::SegmentEscape(req.Param("number"));
  T->RenderTempl(w, req,
                 c::CollagePickerModal(std::move(*collages), "/orders/collage/pick/" + n,
                                       std::string(c::kOrderCollageAddPrefix) + n, std::string(c::kOrderCollageTarget),
                                       std::move(currency)));
}

void OrderHandlers::CollageImagePicker(W& w, R& req) const {
  auto collage = Reg().Collages->GetByID(str::ParseInt(req.Param("collageID")).value_or(0));
  if (!collage) return http::Error(w, "Collage not found", 404);
  const std::string number = req.Param("number");
  auto o = Orders->GetOrder(number);
  if (!o) return NotFoundOrder(w);
  // An image can belong to one collage at a time, so those already in a group are not offered.
  std::vector<models::OrderItem> candidates;
  for (const auto& it : o->Items)
    if (it.Collage.empty()) candidates.push_back(it);
  auto targets = c::ResolveCollagePickerTargets(
      req.QueryValue("add_url"), req.QueryValue("result_target"),
      {std::string(c::kOrderCollageAddPrefix) + uri::SegmentEscape(number), std::string(c::kOrderCollageTarget)});
  T->RenderTempl(w, req,
                 c::CollageImagePickerBody(std::move(*collage), std::move(candidates), std::move(targets.AddURL),
                                           std::move(targets.ResultTarget)));
}

// Turns a selection of the order's images into one collage group. The tagging is stored first,
// then the order is read again so that the new total is worked out from the tagged items.
void OrderHandlers::CollageAdd(W& w, R& req) const {
  if (!req.ParseForm()) return http::Error(w, "Invalid request", 400);
  auto collage = Reg().Collages->GetByID(str::ParseInt(req.FormValue("collage_id")).value_or(0));
  if (!collage) return http::Error(w, "Collage not found", 404);
  auto selection = models::ReadCollageSelection(req.FormValue("items_json"));
  if (!selection) return http::Error(w, "Invalid selection", 400);
  const std::vector<std::string>& sources = *selection;
  // The number of images has to match the collage exactly: for a collage of 4, both 3 and 5 are
  // refused before anything is stored.
  if (static_cast<int64_t>(sources.size()) != collage->Amount)
    return http::Error(w, fmt::format("Select exactly {} images for this collage", collage->Amount), 400);
  const std::string number = req.Param("number");
  // The time in nanoseconds keeps groups apart when the same collage is added to an order more
  // than once; the collage id alone would merge them.
  const std::string group = fmt::format("collage-{}-{}", collage->ID, timefmt::Time::Now().UnixNanos());
  // The collage price is split evenly over its images: 30.00 for 4 images passes 7.50 for each.
  auto st = Orders->TagCollageGroup(number, group, collage->ID, collage->Name,
                                    collage->Price / static_cast<double>(collage->Amount), sources);
  if (!st) {
    // An invalid selection found while storing gets the same message as a wrong count, since staff
    // put it right in the same way. Other errors are answered as server failures.
    if (st.error().kind() == ErrKind::Invalid)
      return http::Error(w, fmt::format("Select exactly {} images for this collage", collage->Amount), 400);
    return http::Error(w, st.error().message(), 500);
  }
  auto o = Orders->GetOrder(number);
  if (!o) return NotFoundOrder(w);
  services::LogIfRepriceFailed(Reprice(*o), o->Number);
  server::Notify(w, true, "Collage added to order");
  Content(w, req, std::move(*o));
}

// Mirrors CollageAdd: untag, read again, reprice, redraw. A failed reprice is only logged, because
// the group has already been dissolved in the store.
void OrderHandlers::CollageRemove(W& w, R& req) const {
  const std::string number = req.Param("number");
  if (auto st = Orders->UntagCollageGroup(number, req.Param("groupID")); !st) return server::RouteError(w, st.error());
  auto o = Orders->GetOrder(number);
  if (!o) return NotFoundOrder(w);
  services::LogIfRepriceFailed(Reprice(*o), o->Number);
  Content(w, req, std::move(*o));
}

http::Handler OrderRoutes(std::shared_ptr<const server::Templates> t, server::Deps d, FavouriteExports exports) {
  auto h = std::make_shared<OrderHandlers>();
  h->T = std::move(t);
  // Both repositories are taken from the registry before d is moved into the handler object; after
  // the move d must not be read.
  h->Orders = d.Registry->Orders;
  h->Events = d.Registry->Events;
  h->D = std::move(d);

  auto on = server::Bind(h);
  using O = OrderHandlers;
  http::Router r;
  r.Get("/", on(&O::ActiveOrders));
  r.Get("/open-carts", on(&O::OpenCarts));
  r.Get("/open-carts/export", on(&O::ExportOpenCarts));
  r.Get("/details/{number}", on(&O::Details));
  r.Get("/process/{number}", on(&O::ProcessPage));
  r.Get("/edit/{number}", on(&O::EditPage));
  r.Post("/copy-missing/{number}", on(&O::CopyMissing));
  r.Post("/edit/{number}", on(&O::SaveEdit));
  r.Post("/recalculate/{number}", on(&O::Recalculate));
  r.Post("/assign/{number}", on(&O::Assign));
  r.Post("/unassign/{number}", on(&O::Unassign));
  r.Get("/pay-confirm/{number}", on(&O::PayConfirm));
  r.Post("/pay/{number}", on(&O::Pay));
  r.Post("/complete/{number}", on(&O::Complete));
  r.Post("/send-to-orders/{number}", on(&O::SendToOrders));
  r.Post("/remove-item/{number}/{index}", on(&O::RemoveItem));
  r.Get("/delete-confirm/{number}", on(&O::DeleteConfirm));
  r.Get("/combine-confirm/{number}", on(&O::CombineConfirm));
  r.Post("/combine/{number}", on(&O::Combine));
  r.Get("/item-delete-confirm/{number}/{index}", on(&O::ItemDeleteConfirm));
  r.Post("/delete/{number}", on(&O::Delete));
  // The export handlers are passed in from outside and may be empty; their routes exist only when
  // there is something to call.
  if (exports.One) r.Post("/export-favourites/{number}", std::move(exports.One));
  if (exports.All) r.Post("/export-all-favourites", std::move(exports.All));
  r.Get("/collage/pick/{number}", on(&O::CollagePicker));
  r.Get("/collage/pick/{number}/{collageID}", on(&O::CollageImagePicker));
  r.Post("/collage/add/{number}", on(&O::CollageAdd));
  r.Post("/collage/remove/{number}/{groupID}", on(&O::CollageRemove));
  return r.AsHandler();
}

}  // namespace brl::orders
