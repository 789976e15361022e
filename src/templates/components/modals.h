#pragma once
// Dialogs rendered on request into #modal-container (or appended to the
// body): an overlay with the id "modal", closed by removing that element.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/currency.h"
#include "templates/components/script.h"
#include "templates/html.h"

namespace brl::tpl::components {

struct DeleteConfirmationModalProps {
  std::string Title;
  std::string Message;
  std::string PostURL;
  std::optional<std::map<std::string, std::string>> Vals;  // absent: "{}"
  std::string Target;
  std::string Swap;
};

// Sent to the browser as one JSON object with exactly these keys.
struct ConfirmationModalProps {
  std::string Id;
  std::string Title;
  std::string Message;
  std::string ActionUrl;
  std::string OrderNumber;
};

// What the dialogs read of an order. Build one from any order record with
// OrderViewOf (fields Name, Number, OrderPrice, Items, Completed).
struct OrderView {
  std::string Name;
  std::string Number;
  std::string OrderPrice;  // stored two-decimal text
  size_t ItemCount = 0;
  int Completed = 0;  // -1: open cart
};
template <class Order>
OrderView OrderViewOf(const Order& o, size_t itemCount) {
  return OrderView{o.Name, o.Number, o.OrderPrice, itemCount, static_cast<int>(o.Completed)};
}
template <class Order>
OrderView OrderViewOf(const Order& o) {
  return OrderViewOf(o, static_cast<size_t>(o.Items.size()));
}

// What the update dialog reads of a release-note entry.
struct ChangelogView {
  std::string Version;
  std::vector<std::string> Changes;
};
template <class Entry>
std::vector<ChangelogView> ChangelogViewsOf(const std::vector<Entry>& entries) {
  std::vector<ChangelogView> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(ChangelogView{e.Version, {e.Changes.begin(), e.Changes.end()}});
  return out;
}

std::string encodeVals(const std::optional<std::map<std::string, std::string>>& vals);

Component DeleteConfirmationModal(DeleteConfirmationModalProps props);
Component DeleteImportModal(std::string path, std::string currentPath);
Component DeleteOrderModal(OrderView order);
// Every amount is written behind the currency symbol.
Component CombineOrderModal(OrderView target, std::vector<OrderView> others,
                            std::string currency = models::kDefaultCurrency);
Component PaymentMethodModal(OrderView order);
Component UpdateSuccessModal(std::string version, std::vector<ChangelogView> entries);
Component ModalTitle(std::string title, std::string extraClass);

// Overloads taking the order and changelog records directly.
template <class Order>
requires requires(const Order& o) { o.Items.size(); }
Component DeleteOrderModal(const Order& o) { return DeleteOrderModal(OrderViewOf(o)); }
template <class Order>
requires requires(const Order& o) { o.Items.size(); }
Component PaymentMethodModal(const Order& o) { return PaymentMethodModal(OrderViewOf(o)); }
template <class Order>
requires requires(const Order& o) { o.Items.size(); }
Component CombineOrderModal(const Order& target, const std::vector<Order>& others,
                            std::string currency = models::kDefaultCurrency) {
  std::vector<OrderView> v;
  v.reserve(others.size());
  for (const auto& o : others) v.push_back(OrderViewOf(o));
  return CombineOrderModal(OrderViewOf(target), std::move(v), std::move(currency));
}
template <class Entry>
requires requires(const Entry& e) { e.Changes.begin(); }
Component UpdateSuccessModal(std::string version, const std::vector<Entry>& entries) {
  return UpdateSuccessModal(std::move(version), ChangelogViewsOf(entries));
}

// Removes the element with the id "modal".
Script CloseModal();
// Calls the cart page's showConfirmModal(title, message, actionUrl, orderNumber).
Script ShowConfirmationModal(const ConfirmationModalProps& props);

}  // namespace brl::tpl::components
