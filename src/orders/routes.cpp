#include "orders/routes.h"

#include <charconv>
#include <chrono>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "common/json.h"
#include "common/timefmt.h"
#include "common/uri_escape.h"
#include "http/router.h"
#include "logging/log.h"
#include "models/status.h"
#include "orders/missing_photos_panel.h"
#include "orders/lock_notice.h"
#include "orders/open_carts_zip.h"
#include "orders/pages.h"
#include "repo/currency.h"
#include "repo/event_repo.h"
#include "repo/order_repo.h"
#include "repo/pricing_repo.h"
#include "repo/registry.h"
#include "repo/settings_repo.h"
#include "server/broadcast.h"
#include "server/middleware.h"
#include "server/utils.h"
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

struct Ctx {
  server::Deps d;
  std::shared_ptr<const server::Templates> t;
  repo::OrderRepo orders;
  repo::EventRepo events;

  // The active event's pricing table, 0 without an event.
  int64_t PricingTableID() const {
    auto ev = events.GetActive();
    return ev && *ev ? (*ev)->PricingTableID : 0;
  }
  std::vector<models::Price> Tiers() const { return services::resolvePrices(PricingTableID(), d.DB); }
  std::string ActingUser(const http::Request& r) const {
    std::string u = d.SessionManager ? d.SessionManager->GetString(r, "username") : "";
    return u.empty() ? "System" : u;
  }
  std::string Currency() const { return repo::ShownCurrency(repo::SettingsRepo(d.DB)); }
  std::string GalleryRoot() const { return d.Paths ? d.Paths->OneClickUpload : ""; }
  const repo::Registry& Reg() const { return *d.Registry; }

  // Prices the lines with the active event's tiers and stores the total.
  Status Reprice(OrderData& o) const {
    double total = services::CalculateOrderPrice(o.Items, PricingTableID(), d.DB);
    o.OrderPrice = fmt::format("{:.2f}", total);
    return orders.UpdateOrder(o.Number, o.OrderPrice, o.Items, o.OrderPaid);
  }
  void Content(http::ResponseWriter& w, http::Request& r, OrderData o) const {
    t->RenderTempl(w, r, ProcessOrderContent(std::move(o), Tiers()));
  }
};
using CtxP = std::shared_ptr<const Ctx>;

void NotFoundOrder(http::ResponseWriter& w) { http::Error(w, "Order not found", 404); }


int64_t IntOr0(const std::string& s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// Sizes chosen on the processing form; an empty choice keeps the line's size.
void ApplySizes(http::Request& r, OrderData& o) {
  for (size_t i = 0; i < o.Items.size(); ++i) {
    std::string v = r.FormValue(fmt::format("item_{}_size", i));
    if (!v.empty()) o.Items[i].Size = v;
  }
}

// Combines run one at a time: check, merge and commit see one world.
void ProcessPage(const CtxP& c, http::ResponseWriter& w, http::Request& r, bool lock) {
  const std::string number = r.Param("number");
  auto o = c->orders.GetOrder(number);
  if (!o) return NotFoundOrder(w);
  // A link on another site opens the page but takes no lock.
  if (lock && server::IsSameSiteNavigation(r)) {
    const std::string user = c->ActingUser(r);
    auto taken = c->orders.TryAssignOrder(number, user);
    if (!taken) return http::Error(w, taken.error().message(), 500);
    if (*taken) {
      o->BeingProcessedBy = user;
    } else if (auto again = c->orders.GetOrder(number)) {
      o = std::move(again);
    }
  }
  std::string title = (lock ? "Process Order " : "Edit Order ") + number;
  auto missing = services::CheckOrderFolder(number, c->Reg(), c->GalleryRoot());
  // The holder's note stays outside the content that in-page answers replace.
  tpl::Component notice = OrderLockNotice(number, o->BeingProcessedBy, c->ActingUser(r));
  tpl::Component page = ProcessOrderPage(std::move(*o), c->Tiers(), MissingPhotosPanel(number, std::move(missing)));
  c->t->RenderTempl(w, r, tpl::AdminLayout(std::move(title), [notice, page](tpl::Html& h) { h << notice << page; }));
}

// Copies what the order's folder lacks, overwriting nothing whole; the notice again.
void CopyMissing(const CtxP& c, http::ResponseWriter& w, http::Request& r) {
  const std::string number = r.Param("number");
  auto o = c->orders.GetOrder(number);
  if (!o) return NotFoundOrder(w);
  std::vector<services::MissingPhoto> missing;
  {
    std::shared_lock folders(services::OrderFoldersLock());
    missing = services::MendOrderFolder(number, c->Reg(), c->GalleryRoot());
  }
  if (missing.empty()) server::Notify(w, true, "Every photo is now in the order's folder.");
  else server::Notify(w, false, fmt::format("{} photos could still not be copied", missing.size()));
  server::mergeHXTrigger(w, "orderUpdated", "");
  c->t->RenderTempl(w, r, MissingPhotosPanel(number, std::move(missing)));
}

}  // namespace

http::Handler HandleExportOpenCarts(server::Deps d) {
  return [d = std::move(d)](http::ResponseWriter& w, http::Request&) {
    auto carts = repo::OrderRepo(d.DB).GetOpenCarts();
    if (!carts) return http::Error(w, carts.error().message(), 500);
    if (carts->empty()) return http::Error(w, "No open carts to export", 404);
    auto ev = repo::EventRepo(d.DB).GetActive();
    if (!ev || !*ev) return http::Error(w, "No active event found", 400);
    w.Header().Set("Content-Type", "application/zip");
    w.Header().Set("Content-Disposition",
                   "attachment; filename=" + js::json(OpenCartsZipName(std::time(nullptr))).dump());
    Status st = BuildOpenCartsZip([&w](std::string_view b) { return w.Write(b); }, *carts, **ev, kZipMaxDim);
    if (!st) logging::L().Error("open carts export failed", {{"error", st.error()}});
  };
}

http::Handler OrderRoutes(std::shared_ptr<const server::Templates> t, server::Deps d, FavouriteExports exports) {
  auto c = std::make_shared<const Ctx>(Ctx{d, t, repo::OrderRepo(d.DB), repo::EventRepo(d.DB)});
  http::Router r;

  r.Get("/", [c](http::ResponseWriter& w, http::Request& req) {
    auto list = c->orders.GetActiveOrderSummaries();
    if (!list) return http::Error(w, list.error().message(), 500);
    std::vector<std::string> numbers;
    numbers.reserve(list->size());
    for (const auto& o : *list) numbers.push_back(o.Number);
    auto lacking = services::OrdersLackingPhotos(numbers, c->Reg(), c->GalleryRoot());
    c->t->RenderTempl(w, req, tpl::AdminLayout("Active Orders", OrdersPage(std::move(*list), c->Currency(), std::move(lacking))));
  });
  r.Get("/open-carts", [c](http::ResponseWriter& w, http::Request& req) {
    auto list = c->orders.GetOpenCarts();
    if (!list) return http::Error(w, list.error().message(), 500);
    c->t->RenderTempl(w, req, tpl::AdminLayout("Open Carts", OpenCartsPage(std::move(*list), c->Currency())));
  });
  r.Get("/open-carts/export", HandleExportOpenCarts(d));
  r.Get("/details/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    auto o = c->orders.GetOrder(req.Param("number"));
    if (!o) return NotFoundOrder(w);
    c->t->RenderTempl(w, req, OrderDetails(o->Number, o->Items, o->OrderPrice, c->Currency()));
  });
  r.Get("/process/{number}", [c](http::ResponseWriter& w, http::Request& req) { ProcessPage(c, w, req, true); });
  r.Get("/edit/{number}", [c](http::ResponseWriter& w, http::Request& req) { ProcessPage(c, w, req, false); });
  r.Post("/copy-missing/{number}", [c](http::ResponseWriter& w, http::Request& req) { CopyMissing(c, w, req); });

  r.Post("/edit/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    if (!req.ParseForm()) return http::Error(w, "Invalid form", 400);
    auto o = c->orders.GetOrder(req.Param("number"));
    if (!o) return NotFoundOrder(w);
    ApplySizes(req, *o);
    // The typed price is kept as typed.
    if (auto st = c->orders.UpdateOrder(o->Number, req.FormValue("price"), o->Items, o->OrderPaid); !st)
      return http::Error(w, st.error().message(), 500);
    server::HxRedirect(w, "/orders");
  });
  r.Post("/recalculate/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    if (!req.ParseForm()) return http::Error(w, "Invalid form", 400);
    auto o = c->orders.GetOrder(req.Param("number"));
    if (!o) return NotFoundOrder(w);
    ApplySizes(req, *o);
    if (auto st = c->Reprice(*o); !st) return http::Error(w, st.error().message(), 500);
    c->Content(w, req, std::move(*o));
  });

  r.Post("/assign/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    auto taken = c->orders.TryAssignOrder(req.Param("number"), c->ActingUser(req));
    if (!taken) return http::Error(w, taken.error().message(), 500);
    if (!*taken) {
      server::Notify(w, false, "This order is already being processed by another admin.");
      return http::Error(w, "Order already locked", 409);
    }
    w.Header().Set("HX-Trigger", "orderUpdated");
    w.WriteHeader(200);
  });
  r.Post("/unassign/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    if (auto st = c->orders.UnassignOrder(req.Param("number")); !st)
      return http::Error(w, st.error().message(), 500);
    w.Header().Set("HX-Trigger", "orderUpdated");
    w.WriteHeader(200);
  });

  r.Get("/pay-confirm/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    auto o = c->orders.GetOrder(req.Param("number"));
    if (!o) return NotFoundOrder(w);
    c->t->RenderTempl(w, req, c::PaymentMethodModal(c::OrderViewOf(*o)));
  });
  r.Post("/pay/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    const std::string number = req.Param("number");
    const int64_t paid = IntOr0(req.QueryValue("paid"));
    std::string method = req.FormValue("method");
    if (paid == 0) method.clear();
    if (auto st = c->orders.MarkAsPaid(number, paid, method); !st) return http::Error(w, st.error().message(), 500);
    auto o = c->orders.GetOrder(number);
    if (!o) return NotFoundOrder(w);
    c->Content(w, req, std::move(*o));
  });

  r.Post("/complete/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    auto o = c->orders.GetOrder(req.Param("number"));
    if (!o) return NotFoundOrder(w);
    // The same reader as the reports, so what completes is what they count.
    if (models::ParseOrderPrice(o->OrderPrice) <= 0) {
      server::Notify(w, false, "Please update the order price before marking as complete.");
      return http::Error(w, "Price must be greater than 0", 400);
    }
    if (auto st = c->orders.MarkProcessed(o->Number); !st) return http::Error(w, st.error().message(), 500);
    server::StatusPoke();
    server::HxRedirect(w, "/orders");
  });

  r.Post("/send-to-orders/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    const std::string number = req.Param("number");
    auto o = c->orders.GetOrder(number);
    if (!o) {
      server::Notify(w, false, "Cart not found.");
      return NotFoundOrder(w);
    }
    // The guarded submit claims the cart: a second send, or a tablet's
    // complete racing this one, finds no open cart.
    std::shared_lock folders(services::OrderFoldersLock());
    auto claimed = c->orders.SubmitOpenCart(number);
    if (!claimed) {
      server::Notify(w, false, "Failed to send cart to orders: " + claimed.error().message());
      return http::Error(w, claimed.error().message(), 500);
    }
    if (!*claimed) {
      server::Notify(w, false, "This cart has already been sent to orders.");
      return http::Error(w, "Order is not an open cart", 400);
    }
    const int failed = services::CreateOrderFolder(number, c->Reg(), c->GalleryRoot());
    std::string msg = fmt::format("Cart for {} sent to orders.", o->Name);
    if (failed > 0) msg += fmt::format("; {} photos could not be copied", failed);
    server::Notify(w, failed == 0, msg);
    server::mergeHXTrigger(w, "orderUpdated", "");
    server::StatusPoke();
    w.WriteHeader(200);
  });

  r.Post("/remove-item/{number}/{index}", [c](http::ResponseWriter& w, http::Request& req) {
    const std::string number = req.Param("number");
    const int64_t index = IntOr0(req.Param("index"));
    // A price that was the computed total follows the removal; a typed one stays.
    bool wasComputed = false;
    if (auto before = c->orders.GetOrder(number)) {
      auto items = before->Items;
      wasComputed =
          fmt::format("{:.2f}", services::CalculateOrderPrice(items, c->PricingTableID(), c->d.DB)) ==
          before->OrderPrice;
    }
    if (auto st = c->orders.RemoveItem(number, index); !st) return http::Error(w, st.error().message(), 500);
    auto o = c->orders.GetOrder(number);
    if (!o) return NotFoundOrder(w);
    if (wasComputed) (void)c->Reprice(*o);
    w.Header().Set("HX-Redirect", "/orders/process/" + uri::SegmentEscape(number));
    c->Content(w, req, std::move(*o));
  });

  r.Get("/delete-confirm/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    auto o = c->orders.GetOrder(req.Param("number"));
    if (!o) return NotFoundOrder(w);
    c->t->RenderTempl(w, req, c::DeleteOrderModal(c::OrderViewOf(*o)));
  });
  r.Get("/combine-confirm/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    auto o = c->orders.GetOrder(req.Param("number"));
    if (!o) return NotFoundOrder(w);
    auto active = c->orders.GetActiveOrderSummaries();
    if (!active) return http::Error(w, active.error().message(), 500);
    std::vector<c::OrderView> others;
    for (const auto& a : *active)
      if (a.Number != o->Number) others.push_back(c::OrderViewOf(a, a.ItemCount));
    c->t->RenderTempl(w, req, c::CombineOrderModal(c::OrderViewOf(*o), std::move(others), c->Currency()));
  });

  r.Post("/combine/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    if (!req.ParseForm()) {
      server::Notify(w, false, "Invalid request form.");
      return http::Error(w, "Invalid form", 400);
    }
    const std::string primaryNumber = req.Param("number");
    const std::string secondaryNumber = req.FormValue("secondary_number");
    if (secondaryNumber.empty() || secondaryNumber == primaryNumber) {
      server::Notify(w, false, "Please select a valid order to combine.");
      return http::Error(w, "Invalid secondary order number", 400);
    }
    // One combination at a time, and none while an order folder is being written.
    std::unique_lock lock(services::OrderFoldersLock());
    auto primary = c->orders.GetOrder(primaryNumber);
    if (!primary) {
      server::Notify(w, false, "Primary order not found.");
      return http::Error(w, "Primary order not found", 404);
    }
    auto secondary = c->orders.GetOrder(secondaryNumber);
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
    const std::string user = c->ActingUser(req);
    if (!secondary->BeingProcessedBy.empty() && secondary->BeingProcessedBy != user) {
      server::Notify(w, false,
                     fmt::format("Order {} is being processed by {}. Open it and choose Release to combine it.",
                                 secondaryNumber, secondary->BeingProcessedBy));
      return http::Error(w, "Order already locked", 409);
    }
    std::vector<models::OrderItem> items = primary->Items;
    items.insert(items.end(), secondary->Items.begin(), secondary->Items.end());
    const std::string price =
        fmt::format("{:.2f}", services::CalculateOrderPrice(items, c->PricingTableID(), c->d.DB));
    std::string notes = primary->OrderNotes;
    if (!secondary->OrderNotes.empty()) {
      if (!notes.empty()) notes += "\n";
      notes += fmt::format("Merged from {} (#{}): {}", secondary->Name, secondary->Number, secondary->OrderNotes);
    }
    auto merged = services::MergeOrderFolders(*primary, *secondary, c->Reg(), c->GalleryRoot());
    // Without the primary's folder no photo of the combined order got there.
    const int failed = merged ? *merged : static_cast<int>(items.size());
    if (!merged)
      logging::L().Error("failed to merge order folders",
                         {{"primary", primaryNumber}, {"secondary", secondaryNumber}, {"err", merged.error()}});
    auto st = c->orders.CombineOrders(primaryNumber, secondaryNumber, items, price, notes);
    if (!st) {
      if (st.error().kind() == ErrKind::Conflict) {
        server::Notify(w, false, "These orders changed; please try again.");
        return http::Error(w, st.error().message(), 409);
      }
      server::Notify(w, false, "Failed to combine orders: " + st.error().message());
      return http::Error(w, st.error().message(), 500);
    }
    std::string msg = fmt::format("Combined order {} into {}.", secondaryNumber, primaryNumber);
    if (failed > 0) msg += fmt::format("; {} photos could not be copied", failed);
    server::Notify(w, failed == 0, msg);
    server::StatusPoke();
    server::HxRedirect(w, "/orders");
  });

  r.Get("/item-delete-confirm/{number}/{index}", [c](http::ResponseWriter& w, http::Request& req) {
    const int64_t index = IntOr0(req.Param("index"));
    auto o = c->orders.GetOrder(req.Param("number"));
    if (!o) return NotFoundOrder(w);
    if (index < 0 || index >= static_cast<int64_t>(o->Items.size())) return http::Error(w, "Item not found", 404);
    c::DeleteConfirmationModalProps p;
    p.Title = "Delete Item?";
    p.Message = fmt::format("Are you sure you want to delete {} from this order? This action cannot be undone.",
                            o->Items[index].ImgName);
    p.PostURL = fmt::format("/orders/remove-item/{}/{}", uri::SegmentEscape(o->Number), index);
    p.Vals = std::map<std::string, std::string>{{"number", o->Number}, {"index", std::to_string(index)}};
    p.Target = "#process-order-page";
    p.Swap = "outerHTML";
    c->t->RenderTempl(w, req, c::DeleteConfirmationModal(std::move(p)));
  });

  r.Post("/delete/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    auto o = c->orders.GetOrder(req.Param("number"));
    if (!o) return NotFoundOrder(w);
    if (auto st = c->orders.DeleteOrder(o->Number); !st) return http::Error(w, st.error().message(), 500);
    server::StatusPoke();
    server::HxRedirect(w, o->Completed == models::StatusOpenCart ? "/orders/open-carts" : "/orders");
  });

  if (exports.One) r.Post("/export-favourites/{number}", std::move(exports.One));
  if (exports.All) r.Post("/export-all-favourites", std::move(exports.All));

  r.Get("/collage/pick/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    auto collages = c->Reg().Collages->GetAll();
    if (!collages) return http::Error(w, collages.error().message(), 500);
    std::string currency = c->Currency();
    const std::string n = uri::SegmentEscape(req.Param("number"));
    c->t->RenderTempl(w, req,
                      c::CollagePickerModal(std::move(*collages), "/orders/collage/pick/" + n,
                                            std::string(c::kOrderCollageAddPrefix) + n,
                                            std::string(c::kOrderCollageTarget), std::move(currency)));
  });
  r.Get("/collage/pick/{number}/{collageID}", [c](http::ResponseWriter& w, http::Request& req) {
    auto collage = c->Reg().Collages->GetByID(IntOr0(req.Param("collageID")));
    if (!collage) return http::Error(w, "Collage not found", 404);
    const std::string number = req.Param("number");
    auto o = c->orders.GetOrder(number);
    if (!o) return NotFoundOrder(w);
    std::vector<models::OrderItem> candidates;
    for (const auto& it : o->Items)
      if (it.Collage.empty()) candidates.push_back(it);
    auto targets = c::ResolveCollagePickerTargets(
        req.QueryValue("add_url"), req.QueryValue("result_target"),
        {std::string(c::kOrderCollageAddPrefix) + uri::SegmentEscape(number), std::string(c::kOrderCollageTarget)});
    c->t->RenderTempl(w, req,
                      c::CollageImagePickerBody(std::move(*collage), std::move(candidates),
                                                std::move(targets.AddURL), std::move(targets.ResultTarget)));
  });
  r.Post("/collage/add/{number}", [c](http::ResponseWriter& w, http::Request& req) {
    if (!req.ParseForm()) return http::Error(w, "Invalid request", 400);
    auto collage = c->Reg().Collages->GetByID(IntOr0(req.FormValue("collage_id")));
    if (!collage) return http::Error(w, "Collage not found", 404);
    auto selection = models::ReadCollageSelection(req.FormValue("items_json"));
    if (!selection) return http::Error(w, "Invalid selection", 400);
    const std::vector<std::string>& sources = *selection;
    if (static_cast<int64_t>(sources.size()) != collage->Amount)
      return http::Error(w, fmt::format("Select exactly {} images for this collage", collage->Amount), 400);
    const std::string number = req.Param("number");
    const std::string group = fmt::format("collage-{}-{}", collage->ID, timefmt::Time::Now().UnixNanos());
    auto st = c->orders.TagCollageGroup(number, group, collage->ID, collage->Name,
                                        collage->Price / static_cast<double>(collage->Amount), sources);
    if (!st) {
      if (st.error().kind() == ErrKind::Invalid)
        return http::Error(w, fmt::format("Select exactly {} images for this collage", collage->Amount), 400);
      return http::Error(w, st.error().message(), 500);
    }
    auto o = c->orders.GetOrder(number);
    if (!o) return NotFoundOrder(w);
    (void)c->Reprice(*o);
    server::Notify(w, true, "Collage added to order");
    c->Content(w, req, std::move(*o));
  });
  r.Post("/collage/remove/{number}/{groupID}", [c](http::ResponseWriter& w, http::Request& req) {
    const std::string number = req.Param("number");
    if (auto st = c->orders.UntagCollageGroup(number, req.Param("groupID")); !st)
      return http::Error(w, st.error().message(), 500);
    auto o = c->orders.GetOrder(number);
    if (!o) return NotFoundOrder(w);
    (void)c->Reprice(*o);
    c->Content(w, req, std::move(*o));
  });
  return r.AsHandler();
}

}  // namespace brl::orders
