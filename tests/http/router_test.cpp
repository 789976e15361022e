/*
 * Checks which route a request reaches, what its handler is given and which middleware runs, by
 * having handlers write their path and parameters into the body. Two tests put the router behind a
 * live server and fetch one target for each table row; the others pass a handler, method and
 * target to Serve and inspect the recorded answer. Middleware leaves its mark in response headers,
 * the request context, or counters and lists owned by the test. Those variables are captured by
 * reference, so they are declared before the router and server that use them.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "http/live.h"
#include "http/router.h"
#include "support/recorder.h"
#include "support/status_matchers.h"

namespace brl::http {
namespace {

using testing::Fetch;
using testing::Live;

// The text is captured by value because the handler is stored in a router and runs long after this
// call has returned.
Handler Text(std::string s) {
  return [s](ResponseWriter& w, Request& r) { (void)w.Write(s); };
}

// Uses Add rather than Set, so nested groups that use the same name each leave a value and their
// order can be compared. Both closures copy what they need, since they outlive this call, and the
// header goes in before next can write a body.
Middleware SetHeader(std::string name, std::string value) {
  return [=](Handler next) {
    return [=](ResponseWriter& w, Request& r) {
      w.Header().Add(name, value);
      next(w, r);
    };
  };
}

// The handlers report both path and RoutePath because mounting treats them differently: path stays
// as requested, while RoutePath is relative to the mount. Under /orders, a request for /orders/
// gives path=/orders/ and route=/.
Router BuildOrders() {
  Router sub;
  sub.Get("/", [](ResponseWriter& w, Request& r) {
    (void)w.Write("orders index path=" + r.path + " route=" + r.RoutePath());
  });
  sub.Get("/details/{number}",
          [](ResponseWriter& w, Request& r) { (void)w.Write("details " + r.Param("number") + " path=" + r.path); });
  sub.Post("/remove-item/{number}/{index}", [](ResponseWriter& w, Request& r) {
    (void)w.Write("remove " + r.Param("number") + "/" + r.Param("index"));
  });
  return sub;
}

// The allow field has a default so that rows can leave it out; it is compared for 405 answers and
// ignored for the rest.
struct Case {
  std::string method, target;
  int status;
  std::string body;
  std::string allow = {};
};

TEST(Router, ParamsMountsGroupsAndDefaults) {
  // Atomic because the middleware runs on the server's threads while the test reads the count on
  // its own.
  std::atomic<int> global_runs{0};
  Router r;
  // The inner lambda copies next, a parameter that is gone once the middleware has been applied,
  // but refers to the counter, which lives as long as the test.
  r.Use([&](Handler next) {
    return [&, next](ResponseWriter& w, Request& req) {
      global_runs++;
      w.Header().Set("X-Global", "1");
      next(w, req);
    };
  });
  r.Get("/", Text("root"));
  r.Get("/details/{number}", [](ResponseWriter& w, Request& req) { (void)w.Write("d=" + req.Param("number")); });
  // Both this pattern and the next one match /events/past. The fixed segment must win there, while
  // /events/7 falls through to the parameter.
  r.Get("/events/past", Text("static wins"));
  r.Get("/events/{id}", [](ResponseWriter& w, Request& req) { (void)w.Write("event " + req.Param("id")); });
  // The star takes the rest of the path, slashes included: /static/js/cart.js gives js/cart.js and
  // /static/ gives an empty string. Without the trailing slash, /static does not match and gets a
  // 404.
  r.Handle("/static/*", [](ResponseWriter& w, Request& req) { (void)w.Write("file " + req.Param("*")); });
  r.Mount("/orders", BuildOrders().AsHandler());
  r.Route("/cart", [](Router& c) { c.Post("/add", Text("added")); });
  // The inner group inherits the outer one's middleware, so /users carries both X-Group values,
  // signed-in first, while /logs carries signed-in alone.
  r.Group([](Router& g) {
    g.Use(SetHeader("X-Group", "signed-in"));
    g.Get("/logs", Text("logs"));
    g.Group([](Router& inner) {
      inner.Use(SetHeader("X-Group", "admin"));
      inner.Get("/users", Text("users"));
    });
  });
  r.With({SetHeader("X-With", "yes")}).Post("/update-app", Text("updating"));

  Live live(r.AsHandler());
  // A path known under another method gives 405 with an Allow header, not 404: GET on
  // /orders/remove-item/17/2 is told POST, even through the mount. A parameter takes exactly one
  // segment that is not empty, so /details/ and /details/1/2 both miss.
  std::vector<Case> cases = {
      {"GET", "/", 200, "root"},
      {"GET", "/details/42", 200, "d=42"},
      {"GET", "/details/a%20b", 200, "d=a b"},
      {"GET", "/events/past", 200, "static wins"},
      {"GET", "/events/7", 200, "event 7"},
      {"GET", "/static/js/cart.js", 200, "file js/cart.js"},
      {"GET", "/static/", 200, "file "},
      {"GET", "/static", 404, "404 page not found\n"},
      {"GET", "/orders", 200, "orders index path=/orders route=/"},
      {"GET", "/orders/", 200, "orders index path=/orders/ route=/"},
      {"GET", "/orders/details/17", 200, "details 17 path=/orders/details/17"},
      {"POST", "/orders/remove-item/17/2", 200, "remove 17/2"},
      {"GET", "/orders/remove-item/17/2", 405, "", "POST"},
      {"GET", "/orders/unknown", 404, "404 page not found\n"},
      {"POST", "/cart/add", 200, "added"},
      {"GET", "/logs", 200, "logs"},
      {"GET", "/users", 200, "users"},
      {"POST", "/update-app", 200, "updating"},
      {"POST", "/", 405, "", "GET"},
      {"GET", "/nope", 404, "404 page not found\n"},
      {"GET", "/details/", 404, "404 page not found\n"},
      {"GET", "/details/1/2", 404, "404 page not found\n"},
  };
  int expected_runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto resp = Fetch(live.port, c.method, c.target);
    BRL_ASSERT_OK(resp);
    expected_runs++;
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->body, c.body);
    EXPECT_EQ(resp->headers.Get("X-Global"), "1") << "global middleware must run for every answer";
    if (c.status == 404) {
      EXPECT_EQ(resp->headers.Get("Content-Type"), "text/plain; charset=utf-8");
    }
    if (c.status == 405) {
      EXPECT_EQ(resp->headers.Get("Allow"), c.allow);
      EXPECT_EQ(resp->headers.Get("Content-Length"), "0");
    }
  }
  // Compared before the fetches below, which would raise the count further. Rows answered with 404
  // or 405 count too, as the global middleware wraps them as well.
  EXPECT_EQ(global_runs.load(), expected_runs);

  auto g = Fetch(live.port, "GET", "/logs");
  // The whole list of values is compared, so a value leaking out of the inner group would fail
  // here.
  EXPECT_EQ(g->headers.Values("X-Group"), std::vector<std::string>{"signed-in"});
  auto u = Fetch(live.port, "GET", "/users");
  EXPECT_EQ(u->headers.Values("X-Group"), (std::vector<std::string>{"signed-in", "admin"}));
  auto root = Fetch(live.port, "GET", "/");
  EXPECT_FALSE(root->headers.Has("X-Group"));
  EXPECT_EQ(Fetch(live.port, "POST", "/update-app")->headers.Get("X-With"), "yes");
}

// DELETE has no route on /x, but GET and POST do, so the answer is 405 with one Allow value for
// each method.
TEST(Router, CustomAnswersAndAllowList) {
  Router r;
  r.Get("/x", Text("get"));
  r.Post("/x", Text("post"));
  auto rec = Serve(r.AsHandler(), "DELETE", "/x");
  EXPECT_EQ(rec->status(), 405);
  EXPECT_EQ(rec->headers().Values("Allow"), (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(rec->body(), "");

  // The handlers are set after the routes, and AsHandler is called again for each request below,
  // so they apply to paths registered earlier. Error ends its text with a newline and WriteText
  // does not, hence the different bodies.
  r.NotFound([](ResponseWriter& w, Request&) { Error(w, "nothing here", 404); });
  r.MethodNotAllowed([](ResponseWriter& w, Request&) { WriteText(w, 405, "wrong method"); });
  EXPECT_EQ(Serve(r.AsHandler(), "GET", "/y")->body(), "nothing here\n");
  EXPECT_EQ(Serve(r.AsHandler(), "PUT", "/x")->body(), "wrong method");
}

TEST(Router, GroupMiddlewareDoesNotLeakAndOrderIsOutermostFirst) {
  std::vector<std::string> trace;
  // Each mark records its name before calling next, so the trace reads from the outermost
  // middleware inwards.
  auto mark = [&](std::string name) -> Middleware {
    return [&trace, name](Handler next) {
      return [&trace, name, next](ResponseWriter& w, Request& r) {
        trace.push_back(name);
        next(w, r);
      };
    };
  };
  Router r;
  r.Use(mark("global1"));
  r.Use(mark("global2"));
  r.Group([&](Router& g) {
    g.Use(mark("group"));
    g.Get("/in", Text("in"));
  });
  r.Get("/out", Text("out"));
  Serve(r.AsHandler(), "GET", "/in");
  EXPECT_EQ(trace, (std::vector<std::string>{"global1", "global2", "group"}));
  trace.clear();
  Serve(r.AsHandler(), "GET", "/out");
  EXPECT_EQ(trace, (std::vector<std::string>{"global1", "global2"}));
  trace.clear();
  // A path without a route still passes through the global middleware, but not through the
  // group's, which belongs to the group's own routes.
  Serve(r.AsHandler(), "GET", "/missing");
  EXPECT_EQ(trace, (std::vector<std::string>{"global1", "global2"}));
}

// The prefix includes its trailing slash, so the handler sees js/a.js with no leading slash. A
// path outside the prefix gets the default 404 without reaching the handler, whose brackets would
// otherwise show in the body.
TEST(Router, StripPrefix) {
  auto h = StripPrefix("/static/", [](ResponseWriter& w, Request& r) { (void)w.Write("[" + r.path + "]"); });
  EXPECT_EQ(Serve(h, "GET", "/static/js/a.js")->body(), "[js/a.js]");
  auto miss = Serve(h, "GET", "/other/a.js");
  EXPECT_EQ(miss->status(), 404);
  EXPECT_EQ(miss->body(), "404 page not found\n");
}

TEST(Router, ContextCarriesValuesBetweenMiddlewareAndHandlers) {
  Router r;
  r.Use([](Handler next) {
    return [next](ResponseWriter& w, Request& req) {
      req.ctx.Set("role", std::string("admin"));
      req.ctx.Set("is_admin", true);
      next(w, req);
    };
  });
  // String gives an empty string for a key that was not set, so nothing follows the bar.
  r.Get("/", [](ResponseWriter& w, Request& req) {
    (void)w.Write(req.ctx.String("role") + (req.ctx.Bool("is_admin") ? " yes" : " no") + "|" +
                  req.ctx.String("missing"));
  });
  EXPECT_EQ(Serve(r.AsHandler(), "GET", "/")->body(), "admin yes|");
}

TEST(Router, DotSegmentsRedirectAndParamsDecodePerSegment) {
  Router r;
  std::atomic<int> middleware_runs{0};
  r.Use([&](Handler next) {
    return [&, next](ResponseWriter& w, Request& req) {
      middleware_runs++;
      next(w, req);
    };
  });
  r.Get("/a/b", Text("ab"));
  r.Get("/p/{x}", [](ResponseWriter& w, Request& req) { (void)w.Write("p=" + req.Param("x")); });
  // RoutePath keeps the escapes that Param decodes: A%2FB-1 stays as sent in the route but arrives
  // as A/B-1 in the parameter.
  r.Route("/orders", [](Router& o) {
    o.Get("/process/{number}", [](ResponseWriter& w, Request& req) {
      (void)w.Write("process " + req.Param("number") + " route=" + req.RoutePath());
    });
  });
  r.Handle("/files/*", [](ResponseWriter& w, Request& req) { (void)w.Write("files " + req.Param("*")); });
  Live live(r.AsHandler());

  struct C {
    std::string target;
    int status;
    std::string body_or_location;
  };
  // Dot segments are recognised even when escaped, so /a/.%2e climbs to the root, and climbing
  // stops there. Other escapes are kept in the Location as sent. An escaped slash does not split a
  // segment: /p/..%2F..%2Fa is a single parameter rather than a climb, and /a%2Fb does not match
  // /a/b, though /%61/b does.
  std::vector<C> cases = {
      // Cleaned before routing, trailing slash and query kept.
      {"/a/./b", 301, "/a/b"},
      {"/a/x/../b?q=1&r", 301, "/a/b?q=1&r"},
      {"//a/b", 301, "/a/b"},
      {"/a//b", 301, "/a/b"},
      {"/a/b/./", 301, "/a/b/"},
      {"/a/%2e%2E/a/b", 301, "/a/b"},
      {"/a/.%2e", 301, "/"},
      {"/..", 301, "/"},
      {"/../../a/b", 301, "/a/b"},
      {"/p/%41%2F/./", 301, "/p/%41%2F/"},
      // Clean paths route; each parameter is its own segment, decoded.
      {"/a/b", 200, "ab"},
      {"/%61/b", 200, "ab"},
      {"/p/A%2FB-1", 200, "p=A/B-1"},
      {"/p/..%2F..%2Fa", 200, "p=../../a"},
      {"/p/%2e%2e%2fx", 200, "p=../x"},
      {"/p/a%20b", 200, "p=a b"},
      {"/p/.x", 200, "p=.x"},
      {"/p/..x", 200, "p=..x"},
      {"/p/a/b", 404, "404 page not found\n"},
      {"/a%2Fb", 404, "404 page not found\n"},
      {"/orders/process/A%2FB-1", 200, "process A/B-1 route=/process/A%2FB-1"},
      {"/files/x/y%20z", 200, "files x/y z"},
  };
  int routed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto resp = Fetch(live.port, "GET", c.target);
    BRL_ASSERT_OK(resp);
    EXPECT_EQ(resp->status, c.status);
    if (c.status == 301) {
      EXPECT_EQ(resp->headers.Get("Location"), c.body_or_location);
    } else {
      EXPECT_EQ(resp->body, c.body_or_location);
      // Counts 404 rows as well as matched ones, because the middleware runs for both.
      routed++;
    }
  }
  // A redirect runs no middleware and no route.
  EXPECT_EQ(middleware_runs.load(), routed);
}

}  // namespace
}  // namespace brl::http
