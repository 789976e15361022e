/*
 * Gives the administration tests a web server with the settings and users routes and a signed-in
 * administrator. SetUp signs in and keeps the cookie in admin, which the short forms of Get and
 * Post and also Upload send with each request. The repository helpers open the same database, so a
 * test can prepare rows or check what a request stored.
 */
#pragma once
// The web fixture with the "/settings" and "/users" groups mounted, signed in
// as the administrator, and helpers for forms and multipart uploads.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admin/settings_routes.h"
#include "admin/users_routes.h"
#include "common/uri_escape.h"
#include "http/values.h"
#include "repo/pricing_repo.h"
#include "repo/settings_repo.h"
#include "repo/user_repo.h"
#include "server/web_fixture.h"
#include "support/form_fields.h"
#include "support/status_matchers.h"

namespace brl::testing {

// Must not occur in any uploaded data, or the body would be split there.
inline constexpr std::string_view kBoundary = "brl-test-boundary-7f3a";

// A multipart body with one file part (and optional plain fields).
inline std::string MultipartBody(std::string_view field, std::string_view filename, std::string_view data,
                                 const Fields& values = {}) {
  // Plain fields come first and the file last. Names and values are inserted unescaped, so a quote
  // or line break in a name would spoil the part's header.
  std::string b;
  for (const auto& [k, v] : values)
    b += "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  b += "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + std::string(field) +
       "\"; filename=\"" + std::string(filename) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  b += data;
  // The two dashes after the boundary mark the end of the whole body.
  b += "\r\n--" + std::string(kBoundary) + "--\r\n";
  return b;
}
// Names the boundary without the leading dashes that the body puts before it.
inline std::string MultipartHeader() {
  return "Content-Type: multipart/form-data; boundary=" + std::string(kBoundary) + "\r\n";
}

class AdminWebTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be checked
    // here before signing in.
    if (HasFatalFailure()) return;
    admin = SignIn("admin", "admin-pw");
    ASSERT_FALSE(admin.empty());
  }

  server::RouteMounts Mounts() override {
    server::RouteMounts m;
    m.signedIn = [](http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
      g.Mount("/settings", admin::SettingsRoutes(t, d));
      g.Mount("/users", admin::UsersRoutes(t, d));
    };
    return m;
  }

  // A failed request is recorded as a test failure and an empty Resp comes back, so the caller can
  // go on without testing for an error.
  Resp Get(std::string_view target, const std::string& cookie) {
    auto r = Req("GET", target, CookieHeader(cookie));
    BRL_EXPECT_OK(r) << target;
    return r.value_or(Resp{});
  }
  Resp Post(std::string_view target, const Fields& fields, const std::string& cookie) {
    auto r = Req("POST", target, CookieHeader(cookie) + "Content-Type: application/x-www-form-urlencoded\r\n",
                 EncodeForm(fields));
    BRL_EXPECT_OK(r) << target;
    return r.value_or(Resp{});
  }
  Resp Get(std::string_view target) { return Get(target, admin); }
  Resp Post(std::string_view target, const Fields& fields) { return Post(target, fields, admin); }
  Resp Upload(std::string_view target, const std::string& body) {
    auto r = Req("POST", target, CookieHeader(admin) + MultipartHeader(), body);
    BRL_EXPECT_OK(r) << target;
    return r.value_or(Resp{});
  }

  repo::SettingsRepo Settings() { return repo::SettingsRepo(database); }
  repo::PricingTableRepo Tables() { return repo::PricingTableRepo(database); }
  repo::CollageRepo Collages() { return repo::CollageRepo(database); }
  repo::UserRepo Users() { return repo::UserRepo(database); }

  // A new table holding the given tiers; its id.
  int64_t MakeTable(std::string name, std::vector<models::Price> tiers = {}) {
    models::PricingTable t;
    t.Name = std::move(name);
    t.PricingData = std::move(tiers);
    // Kept in step with the tiers, so a table without any is stored as having no pricing data.
    t.HasPricingData = !t.PricingData.empty();
    BRL_EXPECT_OK(Tables().Create(t));
    auto all = Tables().GetAll();
    int64_t id = 0;
    // The id is found by name in the full list. Names should be unique within a test, as the last
    // match wins; 0 means the table was not found.
    for (const auto& x : *all)
      if (x.Name == t.Name) id = x.ID;
    return id;
  }

  std::string admin;
};

// The creation time is a fixed value, so expected records do not vary between runs.
inline models::Price Tier(int64_t id, std::string name, int64_t from, int64_t to, double price) {
  models::Price p;
  p.ID = id;
  p.Name = std::move(name);
  p.FromQuantity = from;
  p.ToQuantity = to;
  p.TotalPrice = price;
  p.DateCreated = timefmt::Time::Unix(1700000000);
  return p;
}

}  // namespace brl::testing
