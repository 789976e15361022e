#pragma once
// The two-step collage dialog shared by the cart and the order processing
// page: the products, then the lines to tag, posted as one choice.
#include <string>
#include <string_view>
#include <vector>

#include "models/order.h"
#include "models/pricing.h"
#include "templates/components/script.h"
#include "templates/html.h"

namespace brl::tpl::components {

// Where step two posts the choice and which element its answer replaces.
struct CollagePickerTargets {
  std::string AddURL;
  std::string ResultTarget;
};
inline constexpr std::string_view kCartCollageAdd = "/cart/collage/add";
inline constexpr std::string_view kCartCollageTarget = "#cart-container";
inline constexpr std::string_view kOrderCollageAddPrefix = "/orders/collage/add/";
inline constexpr std::string_view kOrderCollageTarget = "#process-order-page";

// The posted pair when it is the cart's or an order's (a number as one path
// segment), else the route's own pair: a link cannot point the dialog elsewhere.
CollagePickerTargets ResolveCollagePickerTargets(std::string_view addURL, std::string_view resultTarget,
                                                 CollagePickerTargets own);

// Step one: the product list in the overlay "collage-picker-modal".
Component CollagePickerModal(std::vector<models::Collage> collages, std::string pickURL, std::string addURL,
                             std::string resultTarget, std::string currency);
Component CollagePickerStyles();
Component CollagePickerList(std::vector<models::Collage> collages, std::string pickURL, std::string addURL,
                            std::string resultTarget, std::string currency);
// Step two: the candidate lines with check boxes, the counter and the confirm button.
Component CollageImagePickerBody(models::Collage collage, std::vector<models::OrderItem> candidates, std::string addURL,
                                 std::string resultTarget);
// Resets window.collagePicker for the product, then updates the counter.
Script initCollagePicker(int64_t collageID, int64_t amount, std::string_view addURL, std::string_view resultTarget);
// closeCollagePickerModal, toggleCollageSelect, updateCollagePickerCounter, confirmCollageSelection.
Component CollagePickerScripts();

}  // namespace brl::tpl::components
