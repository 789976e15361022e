// The sign-in gate reads the same path the router serves: spellings of the
// admin routes over the wire, as a user and as an administrator.
#include "server/web_fixture.h"

#include <future>
#include <thread>

namespace brl::testing {
namespace {

// Each route answers its own name and parameter, so a test sees which one ran.
class GateTest : public WebTest {
 protected:
  server::RouteMounts Mounts() override {
    server::RouteMounts m;
    // Holds its request until the test lets it go, then writes the session.
    m.open = [this](http::Router& r, std::shared_ptr<const server::Templates>, const server::Deps& d) {
      auto sm = d.SessionManager;
      r.Post("/late-put", [this, sm](http::ResponseWriter& w, http::Request& req) {
        entered.set_value();
        release.wait();
        sm->Put(req, "order_number", "LATE-1");
        w.WriteHeader(200);
      });
    };
    m.signedIn = [](http::Router& g, std::shared_ptr<const server::Templates>, const server::Deps&) {
      auto echo = [](std::string name) {
        return [name](http::ResponseWriter& w, http::Request& r) {
          w.WriteHeader(200);
          (void)w.Write(name + (r.Param("id").empty() ? "" : " " + r.Param("id")));
        };
      };
      g.Route("/users", [&](http::Router& u) {
        u.Get("/", echo("admin:users"));
        u.Get("/{id}", echo("admin:user"));
      });
      g.Route("/events", [&](http::Router& e) {
        e.Get("/", echo("events"));
        e.Get("/past", echo("admin:past"));
        e.Get("/past/{id}", echo("admin:past"));
        e.Get("/all", echo("admin:all"));
        e.Get("/details/{id}", echo("admin:details"));
        e.Get("/{id}", echo("event"));
      });
      g.Route("/orders", [&](http::Router& o) { o.Get("/process/{id}", echo("process")); });
    };
    return m;
  }
  // "/late-put" tells it has begun, then waits for release.
  std::promise<void> entered;
  std::promise<void> release_promise;
  std::shared_future<void> release = release_promise.get_future().share();
};

TEST_F(GateTest, AdminRoutesAreJudgedOnThePathTheRouterServes) {
  struct Case {
    const char* target;
    int status;              // for the role "user"
    const char* text;        // Location of a 301, else the body for "user"
    const char* admin = "";  // the body for "admin" when it differs (a 403 for a user)
  } cases[] = {
      {"/users/..", 301, "/"},
      {"/users/%2e%2e", 301, "/"},
      {"/users/.", 301, "/users"},
      {"/users/./", 301, "/users/"},
      {"/events/past/..", 301, "/events"},
      {"/events/past/.%2E", 301, "/events"},
      {"/events/all/..", 301, "/events"},
      {"/events/all/%2E%2E", 301, "/events"},
      {"/events/details/%2e%2e", 301, "/events"},
      {"/events/details/..", 301, "/events"},
      {"/events/details/%2e", 301, "/events/details"},
      {"/events/x/../past", 301, "/events/past"},
      {"/events/%2e%2e/users", 301, "/users"},
      {"/events//past", 301, "/events/past"},
      {"/events/past//", 301, "/events/past/"},
      {"/users", 403, "Access denied\n", "admin:users"},
      {"/users/", 403, "Access denied\n", "admin:users"},
      {"/users/7", 403, "Access denied\n", "admin:user 7"},
      {"/%75sers", 403, "Access denied\n", "admin:users"},
      {"/users/%2e%2e%2f", 403, "Access denied\n", "admin:user ../"},
      {"/events/past", 403, "Access denied\n", "admin:past"},
      {"/events/%70ast", 403, "Access denied\n", "admin:past"},
      {"/events/past/3", 403, "Access denied\n", "admin:past 3"},
      {"/events/all", 403, "Access denied\n", "admin:all"},
      {"/events/%61ll", 403, "Access denied\n", "admin:all"},
      {"/events/details/3", 403, "Access denied\n", "admin:details 3"},
      {"/events/details/x%2F..%2F..%2Fy", 403, "Access denied\n", "admin:details x/../../y"},
      {"/events/details/%2e%2e%2f", 403, "Access denied\n", "admin:details ../"},
      // One segment that only looks like an admin path is an ordinary id.
      {"/events/past%2F..", 200, "event past/.."},
      {"/events/details%2F3", 200, "event details/3"},
      {"/events/7", 200, "event 7"},
      {"/events", 200, "events"},
      {"/orders/process/A%2FB-1", 200, "process A/B-1"},
  };
  std::string user = SignIn("uma", "user-pw");
  std::string admin = SignIn("admin", "admin-pw");
  ASSERT_FALSE(user.empty());
  ASSERT_FALSE(admin.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto u = Req("GET", c.target, CookieHeader(user));
    auto a = Req("GET", c.target, CookieHeader(admin));
    ASSERT_TRUE(u && a);
    EXPECT_EQ(u->status, c.status);
    EXPECT_EQ(u->body.find("admin:"), std::string::npos) << "an admin route ran for a user";
    if (c.status == 301) {
      EXPECT_EQ(u->headers.Get("Location"), c.text);
      EXPECT_EQ(a->status, 301);
      EXPECT_EQ(a->headers.Get("Location"), c.text);
    } else {
      EXPECT_EQ(u->body, c.text);
      EXPECT_EQ(a->status, 200);
      EXPECT_EQ(a->body, *c.admin ? c.admin : c.text);
    }
  }
  // Not signed in, the redirect comes first too, then the gate's.
  auto anon = Req("GET", "/users/..");
  EXPECT_EQ(anon->status, 301);
  EXPECT_EQ(Req("GET", "/users/%2e%2e%2f")->headers.Get("Location"), "/login");
}

TEST_F(GateTest, OpenFavouritesActionsAreExactSegments) {
  // Only the two actions themselves pass without a sign-in; the group is
  // mounted as a place (404 behind the gate) in this fixture.
  for (const char* p : {"/favourites/save", "/favourites/recall", "/favourites/sav%65"}) {
    auto r = Req("POST", p, "", "x=1");
    EXPECT_EQ(r->status, 404) << p;
  }
  for (const char* p : {"/favourites/save%2F", "/favourites/save/x", "/favourites/%2Fsave", "/favourites"}) {
    auto r = Req("POST", p, "", "x=1");
    EXPECT_EQ(r->status, 302) << p;
    EXPECT_EQ(r->headers.Get("Location"), "/login") << p;
  }
  // One segment "favourites/save" is no route at all.
  EXPECT_EQ(Req("POST", "/favourites%2Fsave", "", "x=1")->status, 404);
}

TEST_F(GateTest, ASaveAfterLogoutOrRenewalDoesNotReviveTheToken) {
  for (bool renew : {false, true}) {
    SCOPED_TRACE(renew ? "renewed" : "logged out");
    if (renew) {
      entered = std::promise<void>();
      release_promise = std::promise<void>();
      release = release_promise.get_future().share();
    }
    std::string token = SignIn("uma", "user-pw");
    ASSERT_FALSE(token.empty());
    auto entered_f = entered.get_future();
    std::thread late([&] { (void)Req("POST", "/late-put", CookieHeader(token), "x=1"); });
    ASSERT_EQ(entered_f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    if (renew) {
      EXPECT_FALSE(SignIn("uma", "user-pw", token).empty());
    } else {
      EXPECT_EQ(Req("POST", "/logout", CookieHeader(token))->status, 302);
    }
    release_promise.set_value();
    late.join();
    auto r = Req("GET", "/events", CookieHeader(token));
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->headers.Get("Location"), "/login");
  }
}

}  // namespace
}  // namespace brl::testing
