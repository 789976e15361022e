#pragma once
// The handlers of the "/orders" group, shared by the files that implement them.
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "http/handler.h"
#include "models/order.h"
#include "models/pricing.h"
#include "repo/event_repo.h"
#include "repo/order_repo.h"
#include "repo/registry.h"
#include "server/deps.h"
#include "server/render.h"
#include "services/empty_carts.h"

namespace brl::orders {

struct OrderHandlers {
  std::shared_ptr<const server::Templates> T;
  server::Deps D;
  std::shared_ptr<repo::OrderRepo> Orders;
  std::shared_ptr<repo::EventRepo> Events;
  // The open carts list leaves no cart the tablets' idle sweep would remove.
  std::shared_ptr<services::EmptyCartSweep> CartSweep = std::make_shared<services::EmptyCartSweep>();

  using W = http::ResponseWriter;
  using R = http::Request;

  // The active event's pricing table, 0 without an event.
  int64_t PricingTableID() const;
  std::vector<models::Price> Tiers() const;
  std::string ActingUser(const R& r) const;
  std::string Currency() const;
  const std::string& GalleryRoot() const;
  const repo::Registry& Reg() const { return *D.Registry; }
  // Prices the lines with the active event's tiers and stores the total.
  Status Reprice(models::OrderData& o) const;
  // The processing page's content, for in-page answers.
  void Content(W& w, R& r, models::OrderData o) const;

  // The lists.
  void ActiveOrders(W& w, R& req) const;
  void OpenCarts(W& w, R& req) const;
  void ExportOpenCarts(W& w, R& req) const;
  void Details(W& w, R& req) const;
  // One order: processing (takes the lock) and editing.
  void ProcessPage(W& w, R& req) const;
  void EditPage(W& w, R& req) const;
  void CopyMissing(W& w, R& req) const;
  void SaveEdit(W& w, R& req) const;
  void Recalculate(W& w, R& req) const;
  void Assign(W& w, R& req) const;
  void Unassign(W& w, R& req) const;
  void PayConfirm(W& w, R& req) const;
  void Pay(W& w, R& req) const;
  void Complete(W& w, R& req) const;
  void SendToOrders(W& w, R& req) const;
  void RemoveItem(W& w, R& req) const;
  void ItemDeleteConfirm(W& w, R& req) const;
  void DeleteConfirm(W& w, R& req) const;
  void Delete(W& w, R& req) const;
  // Combining two orders (combine.cpp).
  void CombineConfirm(W& w, R& req) const;
  void Combine(W& w, R& req) const;
  // Collage products on an order.
  void CollagePicker(W& w, R& req) const;
  void CollageImagePicker(W& w, R& req) const;
  void CollageAdd(W& w, R& req) const;
  void CollageRemove(W& w, R& req) const;

 private:
  void OrderPage(W& w, R& r, bool lock) const;
};

void NotFoundOrder(http::ResponseWriter& w);

}  // namespace brl::orders
