#pragma once
// The request router: patterns with "{name}" parameters and a trailing "/*"
// wildcard, mounted sub-handlers, groups with middleware of their own, and
// global middleware that runs for every request, matched or not (so 404 and
// 405 answers pass through it too). Build once, then serve from any thread.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace brl::http {

class Router {
 public:
  // An empty table: every path answers NotFound's handler. Filled on one
  // thread before serving; AsHandler's handler may then run on any thread.
  Router();

  // Global middleware (on the root) or group middleware (on a Group's router).
  void Use(Middleware m);

  // Any method.
  void Handle(std::string_view pattern, Handler h);
  void Method(std::string_view method, std::string_view pattern, Handler h);
  void Get(std::string_view pattern, Handler h) { Method("GET", pattern, std::move(h)); }
  void Post(std::string_view pattern, Handler h) { Method("POST", pattern, std::move(h)); }
  void Put(std::string_view pattern, Handler h) { Method("PUT", pattern, std::move(h)); }
  void Delete(std::string_view pattern, Handler h) { Method("DELETE", pattern, std::move(h)); }
  void Head(std::string_view pattern, Handler h) { Method("HEAD", pattern, std::move(h)); }

  // Serves prefix and everything below it with h, which routes on the rest:
  // Request::RoutePath() is "/x" for "<prefix>/x" and "/" for "<prefix>".
  // Request::path stays the full path. A Router is a Handler too (AsHandler).
  void Mount(std::string_view prefix, Handler h);
  // Mount of a new router filled by fn.
  void Route(std::string_view prefix, const std::function<void(Router&)>& fn);
  // Routes added to g share this router's table; middleware added with
  // g.Use wraps only them (inside any middleware this router applies).
  void Group(const std::function<void(Router&)>& fn);
  // A group router with the given middleware already in place.
  Router With(std::vector<Middleware> mws);

  // Answers for unmatched paths and wrong methods; defaults "404 page not
  // found\n" (404) and an empty 405 with "Allow" headers.
  void NotFound(Handler h);
  void MethodNotAllowed(Handler h);

  // A handler that shares this router (copies stay live).
  Handler AsHandler() const;

  struct State;
  struct Group_;

 private:
  Router(std::shared_ptr<State> s, std::shared_ptr<Group_> g);
  std::shared_ptr<State> s_;
  // Middleware of this group and its enclosing groups (nullptr for the root router).
  std::shared_ptr<Group_> group_;
};

}  // namespace brl::http
