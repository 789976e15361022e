#pragma once
// The shop the customer pages are tested against: a pricing table with 6x4
// 1-4 at 5, 5-9 at 4, 10+ at 3 and A4 at 12; an active event with order
// folders over the given originals and orders folders; the currency "$", the
// whole-session offer at 25 and the collage "Trio" (3 for 15).
#include <string>

#include "common/error.h"
#include "repo/registry.h"
#include "support/active_event.h"

namespace brl::testing {

inline Status SeedCustomerShop(const repo::Registry& reg, const std::string& tableName, const std::string& eventName,
                               const std::string& originals, const std::string& orders) {
  models::PricingTable table;
  table.Name = tableName;
  table.HasPricingData = true;
  auto tier = [](std::string n, int64_t from, int64_t to, double p) {
    models::Price t;
    t.Name = std::move(n);
    t.FromQuantity = from;
    t.ToQuantity = to;
    t.TotalPrice = p;
    return t;
  };
  table.PricingData = {tier("6x4", 1, 4, 5), tier("6x4", 5, 9, 4), tier("6x4", 10, 999, 3), tier("A4", 1, 99, 12)};
  BRL_TRY(reg.PricingTables->Create(table));
  BRL_ASSIGN_OR_RETURN(auto tables, reg.PricingTables->GetAll());

  models::Event ev = ActiveEvent(eventName, originals, orders);
  for (const auto& t : tables)
    if (t.Name == tableName) ev.PricingTableID = t.ID;
  BRL_TRY(reg.Events->Create(ev));

  BRL_ASSIGN_OR_RETURN(auto s, reg.Settings->Get());
  s.CurrencySymbol = "$";
  s.BuyRoundEnabled = true;
  s.BuyRoundPrice = 25;
  BRL_TRY(reg.Settings->Update(s));

  models::Collage trio;
  trio.Name = "Trio";
  trio.Amount = 3;
  trio.Price = 15;
  return reg.Collages->Create(trio);
}

}  // namespace brl::testing
