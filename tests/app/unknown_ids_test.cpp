// The real program asked for ids and numbers it does not have, on every
// staff route that takes one: each answers 404 in plain words, never a 500
// with the database's words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_test.h"

namespace brl::testing {
namespace {

using http::testing::Fetch;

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

}  // namespace
}  // namespace brl::testing
