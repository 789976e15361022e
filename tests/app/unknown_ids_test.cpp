// The real program asked for ids and numbers it does not have, on every
// staff route that takes one: each answers 404 in its own words where it has
// them, else in plain ones, never a 500 with the database's words; a delete
// of what is already gone is no error.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "models/order.h"
#include "repo/event_repo.h"
#include "repo/order_repo.h"
#include "server/route_error.h"
#include "support/program_test.h"

namespace brl::testing {
namespace {

using http::testing::Fetch;
using http::testing::Resp;

// The session cookie an answer sets ("" when none).
std::string SessionCookie(const Resp& r) {
  for (const auto& v : r.headers.Values("Set-Cookie"))
    if (v.starts_with("session=")) return v.substr(8, v.find(';') - 8);
  return "";
}

class UnknownIdsTest : public ProgramTest {
 protected:
  UnknownIdsTest() : ProgramTest("unknown-ids") {}
};

// What a route answers a gone id: the status and its words (the whole body,
// or "" for any plain words), or, for 200, where it sends the page.
struct Case {
  const char* method;
  std::string path;
  std::string form;  // what the route's own form would post
  int status = 404;
  std::string words;
  std::string redirect;
};

TEST_F(UnknownIdsTest, EveryStaffRouteAnswersAGoneIdInItsOwnWords) {
  // A pricing table without the tier the routes ask for.
  int64_t table = 0;
  {
    auto d = db::Init(paths, {});
    BRL_ASSERT_OK(d);
    auto made = (*d)->Exec("INSERT INTO pricing_tables (name, description, pricing_data) VALUES ('T', '', '[]')");
    BRL_ASSERT_OK(made);
    table = made->lastInsertId;
    (*d)->Close();
  }
  const std::string session = StartSignedIn();
  ASSERT_FALSE(session.empty());
  const std::string order = "ZZ-987654";
  const std::string id = "987654";
  const std::string general(server::kNotFoundAnswer);
  const std::string cause(server::kNotFoundCause);
  const std::string T = std::to_string(table);
  const std::vector<Case> cases = {
      {"GET", "/orders/details/" + order, "", 404, "Order not found"},
      {"GET", "/orders/process/" + order, "", 404, "Order not found"},
      {"GET", "/orders/edit/" + order, "", 404, "Order not found"},
      {"POST", "/orders/edit/" + order, "name=Ann&notes=x", 404, "Order not found"},
      {"POST", "/orders/copy-missing/" + order, "", 404, "Order not found"},
      {"POST", "/orders/recalculate/" + order, "", 404, "Order not found"},
      {"POST", "/orders/assign/" + order, "", 404, "Order not found"},
      {"POST", "/orders/unassign/" + order, "", 404, "Order not found"},
      {"GET", "/orders/pay-confirm/" + order, "", 404, "Order not found"},
      {"POST", "/orders/pay/" + order, "payment_method=cash", 404, "Order not found"},
      {"POST", "/orders/complete/" + order, "", 404, "Order not found"},
      {"POST", "/orders/send-to-orders/" + order, "", 404, "Order not found"},
      {"POST", "/orders/remove-item/" + order + "/0", "", 404, ""},
      {"GET", "/orders/item-delete-confirm/" + order + "/0", "", 404, "Order not found"},
      {"GET", "/orders/delete-confirm/" + order, "", 404, "Order not found"},
      {"POST", "/orders/delete/" + order, "", 404, "Order not found"},
      {"GET", "/orders/combine-confirm/" + order, "", 404, "Order not found"},
      {"POST", "/orders/combine/" + order, "secondary_number=ZZ-987655", 404, "Primary order not found"},
      {"POST", "/orders/export-favourites/" + order, "", 404, ""},
      {"GET", "/orders/collage/pick/" + order, "", 404, "Order not found"},
      {"GET", "/orders/collage/pick/" + order + "/1", "", 404, ""},
      {"POST", "/orders/collage/add/" + order, "collage_id=1", 404, ""},
      {"POST", "/orders/collage/remove/" + order + "/g1", "", 404, ""},
      {"POST", "/favourites/export/" + order, "", 404, general},
      {"GET", "/favourites/delete-confirm/" + order, "", 404, general},
      // A favourite already gone deletes nothing: its card and the dialog go.
      {"POST", "/favourites/delete/" + order, "", 200, "<div id=\"modal\" hx-swap-oob=\"delete\"></div>"},
      {"GET", "/events/past/" + id, "", 404, "Event not found"},
      {"GET", "/events/details/" + id, "", 404, "Event not found"},
      {"GET", "/events/edit/" + id, "", 404, general},
      {"POST", "/events/edit/" + id, "event_name=Renamed", 404, general},
      {"GET", "/events/confirm-close/" + id, "", 404, general},
      {"POST", "/events/close/" + id, "", 404, "Event not found: " + cause},
      {"GET", "/events/confirm-delete/" + id, "", 404, "Event not found"},
      // Deletes of what is already gone, or of no number, delete nothing and are no error.
      {"POST", "/events/delete/" + id, "", 200, "", "/events/past"},
      {"POST", "/events/delete/abc", "", 200, "", "/events/past"},
      {"GET", "/settings/prices/edit/" + id + "/" + id, "", 404, "Price not found"},
      {"GET", "/settings/prices/edit/" + T + "/" + id, "", 404, "Price not found"},
      {"POST", "/settings/prices/edit/" + id + "/" + id, "name=8x10&total_price=5", 404, "table not found: " + cause},
      {"POST", "/settings/prices/edit/" + T + "/" + id, "name=8x10&total_price=5", 404,
       "price tier " + id + " not found in table " + T},
      {"GET", "/settings/prices/delete/" + id + "/" + id, "", 404, general},
      {"POST", "/settings/prices/delete/" + id + "/" + id, "", 404, "table not found: " + cause},
      {"POST", "/settings/prices/delete/" + T + "/" + id, "", 404, "price tier " + id + " not found in table " + T},
      {"GET", "/settings/collages/edit/" + id, "", 404, "Collage not found"},
      // An edit of an id that names nothing changes nothing and reloads the page.
      {"POST", "/settings/collages/edit/" + id, "name=C&price=5&amount=2", 200, "", "/settings"},
      {"GET", "/settings/collages/delete/" + id, "", 404, "Collage not found"},
      {"POST", "/settings/collages/delete/" + id, "", 404, general},
      {"GET", "/settings/pricing-tables/edit/" + id, "", 404, "Table not found"},
      {"POST", "/settings/pricing-tables/edit/" + id, "name=T&description=d", 200, "", "/settings"},
      {"GET", "/settings/pricing-tables/delete/" + id, "", 404, "Table not found"},
      {"POST", "/settings/pricing-tables/delete/" + id, "", 404, general},
      {"GET", "/settings/pricing-tables/" + id + "/prices", "", 404, "Pricing table not found"},
      {"GET", "/users/edit/" + id, "", 404, "User not found"},
      {"POST", "/users/edit/" + id, "name=N&username=n&role=user&password=", 404, "User not found"},
      {"GET", "/users/delete/" + id, "", 404, "User not found"},
      {"POST", "/users/delete/" + id, "", 200, "", "/users"},
  };
  const std::string headers =
      "Cookie: session=" + session + "\r\nContent-Type: application/x-www-form-urlencoded\r\nHX-Request: true\r\n";
  for (const auto& c : cases) {
    const std::string what = std::string(c.method) + " " + c.path;
    auto r = Fetch(static_cast<uint16_t>(port), c.method, c.path, headers, c.form);
    BRL_ASSERT_OK(r) << what;
    EXPECT_EQ(r->status, c.status) << what << ": " << r->body.substr(0, 300);
    EXPECT_EQ(r->body.find("sql:"), std::string::npos) << what << ": " << r->body;
    EXPECT_EQ(r->headers.Get("HX-Redirect"), c.redirect) << what;
    if (c.status == 404 && c.words.empty()) {
      EXPECT_FALSE(r->body.empty()) << what;
    } else if (c.status == 404) {
      EXPECT_EQ(r->body, c.words + "\n") << what;
    } else {
      EXPECT_EQ(r->body, c.words) << what;
    }
  }
  // Still signed in and serving; nothing was made of the gone ids.
  auto events = Fetch(static_cast<uint16_t>(port), "GET", "/events", "Cookie: session=" + session + "\r\n");
  BRL_ASSERT_OK(events);
  EXPECT_EQ(events->status, 200);
  Stop();
  auto d = db::Init(paths, {});
  BRL_ASSERT_OK(d);
  EXPECT_EQ(repo::EventRepo(*d).GetByID(eventID).value_or(models::Event{}).ID, eventID) << "the active event stays";
  (*d)->Close();
}

// The tablets' routes, and ids a form posts (to staff routes and the
// tablets'), asked for what the program does not have: 404 in plain words;
// a tablet's double tap on a line or collage already gone redraws its cart.
TEST_F(UnknownIdsTest, TabletRoutesAndPostedIdsAnswerAnUnknownIdWith404) {
  const std::string order = "Ann-1700000000001";
  {
    auto d = db::Init(paths, {});
    BRL_ASSERT_OK(d);
    repo::OrderRepo orders(*d);
    BRL_ASSERT_OK(orders.GetOrCreateCartOrder(order, "Ann", eventID));
    models::OrderItem line;
    line.Src = "S1/p.jpg";
    line.ImgName = "p.jpg";
    line.Event = "S1";
    line.Size = "6x4";
    BRL_ASSERT_OK(orders.AddToCart(order, line));
    BRL_ASSERT_OK(orders.UpdateOrderStatus(models::StatusActive, order));
    (*d)->Close();
  }
  std::filesystem::create_directories(paths.OneClickUpload + "/S1");
  { std::ofstream(paths.OneClickUpload + "/S1/p.jpg") << "a photo"; }
  const std::string session = StartSignedIn();
  ASSERT_FALSE(session.empty());
  const uint16_t p = static_cast<uint16_t>(port);
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\nHX-Request: true\r\n";
  auto added = Fetch(p, "POST", "/cart/add", form, "name=p.jpg&path=S1%2Fp.jpg&class=S1&order_name=Tab");
  BRL_ASSERT_OK(added);
  ASSERT_EQ(added->status, 200) << added->body;
  const std::string tablet = SessionCookie(*added);
  ASSERT_FALSE(tablet.empty());

  struct Posted {
    const char* method;
    std::string path, form;
    bool staff;
    int status = 404;
    std::string shows;  // what the answer holds; for a 404, any plain words
  };
  const std::string id = "987654";
  const std::vector<Posted> cases = {
      // The tablets'.
      {"GET", "/gallery?path=NoSuchSession", "", false},
      {"GET", "/cart/collage/pick/" + id, "", false},
      {"POST", "/cart/collage/add", "collage_id=" + id + "&items_json=%5B%22S1%2Fp.jpg%22%5D", false},
      {"POST", "/cart/remove/" + id, "", false, 200, "p.jpg"},
      {"POST", "/cart/collage/remove/collage-" + id, "", false, 200, "p.jpg"},
      // Ids a staff form posts.
      {"POST", "/orders/combine/" + order, "secondary_number=ZZ-987655", true},
      {"POST", "/orders/collage/add/" + order, "collage_id=" + id + "&items_json=%5B%22S1%2Fp.jpg%22%5D", true},
      {"POST", "/settings/prices/create",
       "pricing_table_id=" + id + "&name=6x4&from_quantity=1&to_quantity=2&total_price=5", true},
      {"POST", "/events/edit/" + std::to_string(eventID), "event_name=Riverside&pricing_table_id=" + id, true},
      {"POST", "/events/create", "event_name=Next&pricing_table_id=" + id, true},
      // A prefix removed twice (a double click) draws the panel as it is.
      {"POST", "/analytics/photographer-prefixes/delete", "id=" + id, true, 200, "Photographer Prefixes"},
  };
  for (const auto& c : cases) {
    const std::string headers = form + "Cookie: session=" + (c.staff ? session : tablet) + "\r\n";
    auto r = Fetch(p, c.method, c.path, headers, c.form);
    BRL_ASSERT_OK(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << ": " << r->body.substr(0, 300);
    EXPECT_EQ(r->body.find("sql:"), std::string::npos) << c.method << " " << c.path << ": " << r->body;
    if (c.shows.empty()) {
      EXPECT_FALSE(r->body.empty()) << c.method << " " << c.path;
    } else {
      EXPECT_NE(r->body.find(c.shows), std::string::npos)
          << c.method << " " << c.path << ": " << r->body.substr(0, 300);
    }
  }
  // The tablet's cart removed by the staff: a change of its lines answers
  // what became of it in place of the cart, then the empty cart; never an
  // empty answer.
  auto carts = Fetch(p, "GET", "/orders/open-carts", "Cookie: session=" + session + "\r\n");
  BRL_ASSERT_OK(carts);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(carts->body, m, std::regex(R"(Tab-\d+)"))) << carts->body.substr(0, 300);
  auto gone = Fetch(p, "POST", "/orders/delete/" + m.str(), form + "Cookie: session=" + session + "\r\n");
  BRL_ASSERT_OK(gone);
  ASSERT_EQ(gone->status, 200) << gone->body;
  bool first = true;
  for (const std::string path : {"/cart/remove/0", "/cart/update-size", "/cart/collage/remove/collage-1"}) {
    auto r = Fetch(p, "POST", path, form + "Cookie: session=" + tablet + "\r\n", "item_0_size=6x4");
    BRL_ASSERT_OK(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_NE(r->body.find(first ? "cart-left-notice" : "Your cart is empty"), std::string::npos)
        << path << ": " << r->body.substr(0, 300);
    first = false;
  }
  // A recall of a code nobody saved tells its own failure (the tablet shows it).
  auto recall = Fetch(p, "POST", "/favourites/recall", form + "Cookie: session=" + tablet + "\r\n", "number=QQQQ");
  BRL_ASSERT_OK(recall);
  EXPECT_EQ(recall->status, 404);
  EXPECT_NE(recall->headers.Get("HX-Trigger").find("Order not found or could not be recalled."), std::string::npos)
      << recall->headers.Get("HX-Trigger");
  // Nothing was made of the unknown ids: the active event keeps no table, no second event.
  auto events = Fetch(p, "GET", "/events", "Cookie: session=" + session + "\r\n");
  BRL_ASSERT_OK(events);
  EXPECT_EQ(events->status, 200);
  EXPECT_EQ(events->body.find(">Next<"), std::string::npos);
  Stop();
  auto d = db::Init(paths, {});
  BRL_ASSERT_OK(d);
  auto active = repo::EventRepo(*d).GetActive();
  ASSERT_TRUE(active && *active);
  EXPECT_EQ((*active)->EventName, "Riverside");
  EXPECT_EQ((*active)->PricingTableID, 0);
  (*d)->Close();
}

}  // namespace
}  // namespace brl::testing
