#include "http/router.h"

#include <map>
#include <mutex>

namespace brl::http {

struct Router::Group_ {
  std::shared_ptr<Group_> parent;
  std::vector<Middleware> mws;
};

namespace {

struct Endpoint {
  std::string method;  // "" for any
  Handler handler;
  std::shared_ptr<Router::Group_> group;
  Handler composed;
};

struct Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> params;
  std::unique_ptr<Node> wildcard;
  std::vector<Endpoint> endpoints;
};

// "/" -> [""], "/a" -> ["a"], "/a/" -> ["a", ""].
std::vector<std::string_view> Segments(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  size_t i = 0;
  for (;;) {
    size_t s = p.find('/', i);
    if (s == std::string_view::npos) {
      out.push_back(p.substr(i));
      break;
    }
    out.push_back(p.substr(i, s - i));
    i = s + 1;
  }
  return out;
}

void DefaultNotFound(ResponseWriter& w, Request&) { NotFound(w); }

// The raw rest of a wildcard match, for mounts; no route parameter is named so.
constexpr std::string_view kRawRest{"\0raw*", 5};

}  // namespace

struct Router::State {
  Node root;
  std::vector<Middleware> global;
  Handler not_found = DefaultNotFound;
  Handler method_not_allowed;
  std::once_flag once;
  Handler entry;

  void Add(std::string_view method, std::string_view pattern, Handler h, std::shared_ptr<Group_> g) {
    Node* n = &root;
    for (auto seg : Segments(pattern)) {
      if (seg == "*") {
        if (!n->wildcard) n->wildcard = std::make_unique<Node>();
        n = n->wildcard.get();
        break;
      }
      if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
        std::string name(seg.substr(1, seg.size() - 2));
        Node* found = nullptr;
        for (auto& [pn, child] : n->params)
          if (pn == name) found = child.get();
        if (!found) {
          n->params.emplace_back(name, std::make_unique<Node>());
          found = n->params.back().second.get();
        }
        n = found;
        continue;
      }
      auto it = n->statics.find(seg);
      if (it == n->statics.end()) it = n->statics.emplace(std::string(seg), std::make_unique<Node>()).first;
      n = it->second.get();
    }
    for (auto& e : n->endpoints)
      if (e.method == method) {
        e.handler = std::move(h);
        e.group = std::move(g);
        return;
      }
    n->endpoints.push_back(Endpoint{std::string(method), std::move(h), std::move(g), {}});
  }

  static void Compose(Node& n) {
    for (auto& e : n.endpoints) {
      std::vector<const Group_*> chain;
      for (const Group_* g = e.group.get(); g; g = g->parent.get()) chain.push_back(g);
      Handler h = e.handler;
      // Innermost group's middleware wraps the handler first.
      for (const Group_* g : chain) h = Chain(g->mws, std::move(h));
      e.composed = std::move(h);
    }
    for (auto& [_, c] : n.statics) Compose(*c);
    for (auto& [_, c] : n.params) Compose(*c);
    if (n.wildcard) Compose(*n.wildcard);
  }

  struct Match {
    const Endpoint* ep = nullptr;
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<std::string> allowed;  // when the path matched without the method
  };

  // HEAD is served by the GET route when it has none of its own; the
  // server sends the answer's head without its body.
  static const Endpoint* Pick(const Node& n, std::string_view method) {
    const Endpoint* any = nullptr;
    const Endpoint* get = nullptr;
    for (const auto& e : n.endpoints) {
      if (e.method == method) return &e;
      if (e.method.empty()) any = &e;
      if (e.method == "GET" && method == "HEAD") get = &e;
    }
    return get ? get : any;
  }

  // segs are the request's segments, each decoded on its own; raw the same as sent.
  bool Find(const Node& n, const std::vector<std::string>& segs, const std::vector<std::string_view>& raw, size_t i,
            std::string_view method, std::vector<std::pair<std::string, std::string>>& params, Match& m) const {
    if (i == segs.size()) {
      if (n.endpoints.empty()) return false;
      if (const Endpoint* e = Pick(n, method)) {
        m.ep = e;
        // A match ends the search: no caller looks at params after it.
        m.params = std::move(params);
        return true;
      }
      for (const auto& e : n.endpoints)
        if (std::find(m.allowed.begin(), m.allowed.end(), e.method) == m.allowed.end()) m.allowed.push_back(e.method);
      return false;
    }
    const std::string& seg = segs[i];
    auto it = n.statics.find(seg);
    if (it != n.statics.end() && Find(*it->second, segs, raw, i + 1, method, params, m)) return true;
    if (!seg.empty()) {
      for (const auto& [name, child] : n.params) {
        params.emplace_back(name, seg);
        if (Find(*child, segs, raw, i + 1, method, params, m)) return true;
        params.pop_back();
      }
    }
    if (n.wildcard) {
      // "*" is the decoded rest; a mount routes on the raw rest.
      std::string rest, raw_rest;
      for (size_t k = i; k < segs.size(); k++) {
        if (k > i) {
          rest += '/';
          raw_rest += '/';
        }
        rest += segs[k];
        raw_rest += raw[k];
      }
      params.emplace_back("*", std::move(rest));
      params.emplace_back(kRawRest, std::move(raw_rest));
      if (Find(*n.wildcard, segs, raw, segs.size(), method, params, m)) return true;
      params.pop_back();
      params.pop_back();
    }
    return false;
  }

  void Route(ResponseWriter& w, Request& r) const {
    auto raw = Segments(r.RoutePath());
    auto segs = PathSegments(r.RoutePath());
    Match m;
    std::vector<std::pair<std::string, std::string>> params;
    if (Find(root, segs, raw, 0, r.method, params, m)) {
      if (r.params.empty()) r.params = std::move(m.params);
      else
        for (auto& p : m.params) r.params.push_back(std::move(p));
      m.ep->composed(w, r);
      return;
    }
    if (!m.allowed.empty()) {
      if (method_not_allowed) {
        method_not_allowed(w, r);
        return;
      }
      for (const auto& a : m.allowed)
        if (!a.empty()) w.Header().Add("Allow", a);
      w.WriteHeader(405);
      return;
    }
    not_found(w, r);
  }

  const Handler& Entry() {
    std::call_once(once, [this] {
      Compose(root);
      Handler chain = Chain(global, [this](ResponseWriter& w, Request& r) { Route(w, r); });
      // The first router a request enters sends a path with "." or ".."
      // segments or "//" to its clean form, before any middleware or route
      // runs: the gate and the routes then read the same segments.
      entry = [chain = std::move(chain)](ResponseWriter& w, Request& r) {
        if (r.route_path.empty()) {
          if (auto clean = CleanRawPath(r.RoutePath())) {
            std::string target = *clean;
            if (!r.raw_query.empty()) target += "?" + r.raw_query;
            w.Header().Set("Location", target);
            w.WriteHeader(301);
            return;
          }
        }
        chain(w, r);
      };
    });
    return entry;
  }
};

Router::Router() : s_(std::make_shared<State>()) {}
Router::Router(std::shared_ptr<State> s, std::shared_ptr<Group_> g) : s_(std::move(s)), group_(std::move(g)) {}

void Router::Use(Middleware m) {
  if (group_) group_->mws.push_back(std::move(m));
  else s_->global.push_back(std::move(m));
}

void Router::Handle(std::string_view pattern, Handler h) { s_->Add("", pattern, std::move(h), group_); }

void Router::Method(std::string_view method, std::string_view pattern, Handler h) {
  s_->Add(method, pattern, std::move(h), group_);
}

void Router::Mount(std::string_view prefix, Handler h) {
  std::string p(prefix);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto mounted = std::make_shared<Handler>(std::move(h));
  Handler sub = [mounted](ResponseWriter& w, Request& r) {
    std::string rest;
    for (auto it = r.params.begin(); it != r.params.end();) {
      if (it->first == kRawRest) {
        rest = it->second;
        it = r.params.erase(it);
      } else if (it->first == "*") {
        it = r.params.erase(it);
      } else {
        ++it;
      }
    }
    r.route_path = "/" + rest;
    (*mounted)(w, r);
  };
  if (p == "/") {
    s_->Add("", "/*", sub, group_);
    return;
  }
  s_->Add("", p, sub, group_);
  s_->Add("", p + "/*", sub, group_);
}

void Router::Route(std::string_view prefix, const std::function<void(Router&)>& fn) {
  Router sub;
  fn(sub);
  Mount(prefix, sub.AsHandler());
}

void Router::Group(const std::function<void(Router&)>& fn) {
  Router g(s_, std::make_shared<Group_>(Group_{group_, {}}));
  fn(g);
}

Router Router::With(std::vector<Middleware> mws) {
  return Router(s_, std::make_shared<Group_>(Group_{group_, std::move(mws)}));
}

void Router::NotFound(Handler h) { s_->not_found = std::move(h); }
void Router::MethodNotAllowed(Handler h) { s_->method_not_allowed = std::move(h); }

Handler Router::AsHandler() const {
  auto s = s_;
  return [s](ResponseWriter& w, Request& r) { s->Entry()(w, r); };
}

}  // namespace brl::http
