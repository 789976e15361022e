#include <gtest/gtest.h>

#include <atomic>

#include "http/live.h"
#include "http/recorder.h"
#include "http/router.h"

namespace brl::http {
namespace {

using testing::Fetch;
using testing::Live;

Handler Text(std::string s) {
  return [s](ResponseWriter& w, Request& r) { (void)w.Write(s); };
}

Middleware SetHeader(std::string name, std::string value) {
  return [=](Handler next) {
    return [=](ResponseWriter& w, Request& r) {
      w.Header().Add(name, value);
      next(w, r);
    };
  };
}

Router BuildOrders() {
  Router sub;
  sub.Get("/", [](ResponseWriter& w, Request& r) { (void)w.Write("orders index path=" + r.path + " route=" + r.RoutePath()); });
  sub.Get("/details/{number}", [](ResponseWriter& w, Request& r) {
    (void)w.Write("details " + r.Param("number") + " path=" + r.path);
  });
  sub.Post("/remove-item/{number}/{index}", [](ResponseWriter& w, Request& r) {
    (void)w.Write("remove " + r.Param("number") + "/" + r.Param("index"));
  });
  return sub;
}

struct Case {
  std::string method, target;
  int status;
  std::string body;
  std::string allow = {};
};

TEST(Router, ParamsMountsGroupsAndDefaults) {
  std::atomic<int> global_runs{0};
  Router r;
  r.Use([&](Handler next) {
    return [&, next](ResponseWriter& w, Request& req) {
      global_runs++;
      w.Header().Set("X-Global", "1");
      next(w, req);
    };
  });
  r.Get("/", Text("root"));
  r.Get("/details/{number}", [](ResponseWriter& w, Request& req) { (void)w.Write("d=" + req.Param("number")); });
  r.Get("/events/past", Text("static wins"));
  r.Get("/events/{id}", [](ResponseWriter& w, Request& req) { (void)w.Write("event " + req.Param("id")); });
  r.Handle("/static/*", [](ResponseWriter& w, Request& req) { (void)w.Write("file " + req.Param("*")); });
  r.Mount("/orders", BuildOrders().AsHandler());
  r.Route("/cart", [](Router& c) { c.Post("/add", Text("added")); });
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
    ASSERT_TRUE(resp);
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
  EXPECT_EQ(global_runs.load(), expected_runs);

  auto g = Fetch(live.port, "GET", "/logs");
  EXPECT_EQ(g->headers.Values("X-Group"), std::vector<std::string>{"signed-in"});
  auto u = Fetch(live.port, "GET", "/users");
  EXPECT_EQ(u->headers.Values("X-Group"), (std::vector<std::string>{"signed-in", "admin"}));
  auto root = Fetch(live.port, "GET", "/");
  EXPECT_FALSE(root->headers.Has("X-Group"));
  EXPECT_EQ(Fetch(live.port, "POST", "/update-app")->headers.Get("X-With"), "yes");
}

TEST(Router, CustomAnswersAndAllowList) {
  Router r;
  r.Get("/x", Text("get"));
  r.Post("/x", Text("post"));
  auto rec = Serve(r.AsHandler(), "DELETE", "/x");
  EXPECT_EQ(rec->status(), 405);
  EXPECT_EQ(rec->headers().Values("Allow"), (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(rec->body(), "");

  r.NotFound([](ResponseWriter& w, Request&) { Error(w, "nothing here", 404); });
  r.MethodNotAllowed([](ResponseWriter& w, Request&) { WriteText(w, 405, "wrong method"); });
  EXPECT_EQ(Serve(r.AsHandler(), "GET", "/y")->body(), "nothing here\n");
  EXPECT_EQ(Serve(r.AsHandler(), "PUT", "/x")->body(), "wrong method");
}

TEST(Router, GroupMiddlewareDoesNotLeakAndOrderIsOutermostFirst) {
  std::vector<std::string> trace;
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
  Serve(r.AsHandler(), "GET", "/missing");
  EXPECT_EQ(trace, (std::vector<std::string>{"global1", "global2"}));
}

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
  r.Get("/", [](ResponseWriter& w, Request& req) {
    (void)w.Write(req.ctx.String("role") + (req.ctx.Bool("is_admin") ? " yes" : " no") + "|" + req.ctx.String("missing"));
  });
  EXPECT_EQ(Serve(r.AsHandler(), "GET", "/")->body(), "admin yes|");
}

}  // namespace
}  // namespace brl::http
