#pragma once
// The active event most tests sell from: originals in images, an order
// folder per order below orders.
#include <string>

#include "models/event.h"

namespace brl::testing {

inline models::Event ActiveEvent(const std::string& name, const std::string& images, const std::string& orders) {
  models::Event ev;
  ev.EventName = name;
  ev.ImagesLocation = images;
  ev.OrdersLocation = orders;
  ev.OrderFolders = true;
  ev.IsActive = true;
  return ev;
}

}  // namespace brl::testing
