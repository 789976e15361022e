// The real program asked for ids and numbers it does not have, on every
// staff route that takes one: each answers 404 in plain words, never a 500
// with the database's words.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "models/order.h"
#include "repo/order_repo.h"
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

struct Case {
  const char* method;
  std::string path;
  std::string form;  // what the route's own form would post
};

TEST_F(UnknownIdsTest, EveryStaffRouteAnswersAnUnknownIdWith404InPlainWords) {
  const std::string session = StartSignedIn();
  ASSERT_FALSE(session.empty());
  const std::string order = "ZZ-987654";
  const std::string id = "987654";
  const std::vector<Case> cases = {
      {"GET", "/orders/details/" + order, ""},
      {"GET", "/orders/process/" + order, ""},
      {"GET", "/orders/edit/" + order, ""},
      {"POST", "/orders/edit/" + order, "name=Ann&notes=x"},
      {"POST", "/orders/copy-missing/" + order, ""},
      {"POST", "/orders/recalculate/" + order, ""},
      {"POST", "/orders/assign/" + order, ""},
      {"POST", "/orders/unassign/" + order, ""},
      {"GET", "/orders/pay-confirm/" + order, ""},
      {"POST", "/orders/pay/" + order, "payment_method=cash"},
      {"POST", "/orders/complete/" + order, ""},
      {"POST", "/orders/send-to-orders/" + order, ""},
      {"POST", "/orders/remove-item/" + order + "/0", ""},
      {"GET", "/orders/item-delete-confirm/" + order + "/0", ""},
      {"GET", "/orders/delete-confirm/" + order, ""},
      {"POST", "/orders/delete/" + order, ""},
      {"GET", "/orders/combine-confirm/" + order, ""},
      {"POST", "/orders/combine/" + order, "secondary_number=ZZ-987655"},
      {"POST", "/orders/export-favourites/" + order, ""},
      {"GET", "/orders/collage/pick/" + order, ""},
      {"GET", "/orders/collage/pick/" + order + "/1", ""},
      {"POST", "/orders/collage/add/" + order, "collage_id=1"},
      {"POST", "/orders/collage/remove/" + order + "/g1", ""},
      {"POST", "/favourites/export/" + order, ""},
      {"GET", "/favourites/delete-confirm/" + order, ""},
      {"POST", "/favourites/delete/" + order, ""},
      {"GET", "/events/past/" + id, ""},
      {"GET", "/events/details/" + id, ""},
      {"GET", "/events/edit/" + id, ""},
      {"POST", "/events/edit/" + id, "event_name=Renamed"},
      {"GET", "/events/confirm-close/" + id, ""},
      {"POST", "/events/close/" + id, ""},
      {"GET", "/events/confirm-delete/" + id, ""},
      {"POST", "/events/delete/" + id, ""},
      {"GET", "/settings/prices/edit/" + id + "/" + id, ""},
      {"POST", "/settings/prices/edit/" + id + "/" + id, "size=8x10&price=5"},
      {"GET", "/settings/prices/delete/" + id + "/" + id, ""},
      {"POST", "/settings/prices/delete/" + id + "/" + id, ""},
      {"GET", "/settings/collages/edit/" + id, ""},
      {"POST", "/settings/collages/edit/" + id, "name=C&price=5&photo_count=2"},
      {"GET", "/settings/collages/delete/" + id, ""},
      {"POST", "/settings/collages/delete/" + id, ""},
      {"GET", "/settings/pricing-tables/edit/" + id, ""},
      {"POST", "/settings/pricing-tables/edit/" + id, "name=T&description=d"},
      {"GET", "/settings/pricing-tables/delete/" + id, ""},
      {"POST", "/settings/pricing-tables/delete/" + id, ""},
      {"GET", "/settings/pricing-tables/" + id + "/prices", ""},
      {"GET", "/users/edit/" + id, ""},
      {"POST", "/users/edit/" + id, "name=N&username=n&role=user&password="},
      {"GET", "/users/delete/" + id, ""},
      {"POST", "/users/delete/" + id, ""},
  };
  const std::string headers =
      "Cookie: session=" + session + "\r\nContent-Type: application/x-www-form-urlencoded\r\nHX-Request: true\r\n";
  for (const auto& c : cases) {
    auto r = Fetch(static_cast<uint16_t>(port), c.method, c.path, headers, c.form);
    BRL_ASSERT_OK(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, 404) << c.method << " " << c.path << ": " << r->body.substr(0, 300);
    EXPECT_EQ(r->body.find("sql:"), std::string::npos) << c.method << " " << c.path << ": " << r->body;
    if (r->status == 404) {
      EXPECT_FALSE(r->body.empty()) << c.method << " " << c.path;
    }
  }
  // Still signed in and serving.
  auto events = Fetch(static_cast<uint16_t>(port), "GET", "/events", "Cookie: session=" + session + "\r\n");
  BRL_ASSERT_OK(events);
  EXPECT_EQ(events->status, 200);
  Stop();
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
