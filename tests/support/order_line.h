#pragma once
// An order line for a photo named by its gallery path "<session>/.../<name>".
#include <string>

#include "models/order.h"

namespace brl::testing {

inline models::OrderItem OrderLine(const std::string& src, const std::string& size = "6x4") {
  models::OrderItem it;
  it.Src = src;
  it.ImgName = src.substr(src.rfind('/') + 1);
  it.Event = src.substr(0, src.find('/'));
  it.Size = size;
  return it;
}

}  // namespace brl::testing
