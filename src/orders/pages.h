#pragma once
// The back office's pages: the active orders and open carts lists, one
// order's items panel, and the processing page of one order.
#include <set>
#include <string>
#include <vector>

#include "models/currency.h"
#include "models/order.h"
#include "models/pricing.h"
#include "templates/html.h"

namespace brl::orders {

// Every amount on the lists is written behind the currency symbol.
// lacking: the orders whose folders lack photos, marked in the list.
tpl::Component OrdersPage(std::vector<models::OrderSummary> orders, std::string currency = models::kDefaultCurrency,
                          std::set<std::string, std::less<>> lacking = {});
tpl::Component OpenCartsPage(std::vector<models::OrderData> carts, std::string currency = models::kDefaultCurrency);
tpl::Component OrderDetails(std::string number, std::vector<models::OrderItem> items, std::string price,
                            std::string currency = models::kDefaultCurrency);
tpl::Component orderDetailsCollageGroup(std::vector<models::OrderItem> items,
                                        std::string currency = models::kDefaultCurrency);

// A line's photo through the imported-images file route.
tpl::Component OrderThumb(const models::OrderItem& it, const char* cls);
// One line's cell in the order lists and the reports: thumbnail (or the
// whole-session picture), "Image:", "Class:" and "Product:".
tpl::Component OrderItemCell(const models::OrderItem& it, std::string wholeIconClass, std::string imageClass);

// notice: shown above the order, outside the content the page's actions redraw.
// Amounts carry the currency symbol (none when it is empty).
tpl::Component ProcessOrderPage(models::OrderData order, std::vector<models::Price> tiers, std::string currency,
                                tpl::Component notice = nullptr);
tpl::Component ProcessOrderContent(models::OrderData order, std::vector<models::Price> tiers, std::string currency);
tpl::Component ProcessOrderCollageGroupRow(std::string number, std::string groupID,
                                           std::vector<models::OrderItem> items, std::string currency);
std::string paidButtonLabel(std::string_view method);
// Each tier name once, in the order of its first tier.
std::vector<std::string> uniqueSizes(const std::vector<models::Price>& tiers);

}  // namespace brl::orders
