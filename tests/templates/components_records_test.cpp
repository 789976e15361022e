// The dialogs and the customer header take the program's own records.
#include <gtest/gtest.h>

#include "config/version.h"
#include "models/event.h"
#include "models/order.h"
#include "templates/components/client_navbar.h"
#include "templates/components/modals.h"

namespace brl::tpl::components {
namespace {

// The same record with a different Completed value changes the heading: StatusOpenCart gives
// "Delete Cart?" and StatusActive gives "Delete Order?". The copy is altered after cart is
// complete, so both share price and items.
TEST(Records, OrderDataAndChangelogEntries) {
  models::OrderData cart;
  cart.Name = "Ann";
  cart.Number = "Ann-1";
  cart.OrderPrice = "4.00";
  cart.Completed = models::StatusOpenCart;
  cart.Items.resize(2);
  models::OrderData other = cart;
  other.Name = "Bob";
  other.Number = "Bob-2";
  other.Completed = models::StatusActive;

  EXPECT_NE(Render(DeleteOrderModal(cart)).find(">Delete Cart?</h2>"), std::string::npos);
  EXPECT_NE(Render(DeleteOrderModal(other)).find(">Delete Order?</h2>"), std::string::npos);
  EXPECT_NE(Render(PaymentMethodModal(other)).find("/orders/pay/Bob-2?paid=1"), std::string::npos);
  // The offered option is built from the orders in the vector, not from the first argument. Two
  // default items are enough, since the label needs just their count: "2 items".
  auto combine = Render(CombineOrderModal(other, std::vector<models::OrderData>{cart}));
  EXPECT_NE(combine.find(">Ann (#Ann-1) — 2 items — £4.00</option>"), std::string::npos);

  std::vector<config::ChangelogEntry> entries = {{"9.9.9", "1st Jan", {"One"}}};
  auto upd = Render(UpdateSuccessModal("9.9.9", entries));
  EXPECT_NE(upd.find(">Version 9.9.9</h3>"), std::string::npos);
  EXPECT_NE(upd.find("<span>One</span>"), std::string::npos);
}

// Here the real event record is converted. Search brings the search box and DisableCart turns the
// label into "View Favourites [ 2 ]".
TEST(Records, EventConvertsForTheHeader) {
  models::Event ev;
  ev.Search = true;
  ev.DisableCart = true;
  std::optional<models::Event> active = ev;
  ClientNavbarProps p{.CurrentPath = "s", .ParentPath = "", .Event = active, .CartCount = 2};
  auto got = Render(NavbarInner(p));
  EXPECT_NE(got.find("id=\"search-bar\""), std::string::npos);
  EXPECT_NE(got.find("<span>View Favourites [ 2 ]</span>"), std::string::npos);
}

}  // namespace
}  // namespace brl::tpl::components
