#pragma once
// The process page's notice of the photos an order's folder lacks, with the
// button that copies them again; empty once the folder is whole.
#include <string>
#include <vector>

#include "services/fulfilment.h"
#include "templates/html.h"

namespace brl::orders {

tpl::Component MissingPhotosPanel(std::string number, std::vector<services::MissingPhoto> missing);

}  // namespace brl::orders
