// Request targets through parsing, routing and the file server: never crash,
// never serve a file outside the served root, keep range answers consistent.
// Input lines: request target, Range header, Cookie header.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/paths.h"
#include "http/cookies.h"
#include "http/files.h"
#include "http/router.h"
#include "support/recorder.h"

using namespace brl::http;

namespace {

const Handler& App() {
  static Handler h = [] {
    auto mem = std::make_shared<MemFS>();
    mem->Add("static/js/cart.js", "function cart(){}");
    mem->Add("static/a/b/c.txt", "0123456789");
    mem->Add("static/index.html", "<p>home</p>");
    mem->Add("secret.txt", "SECRET");
    mem->Add("statics/x.txt", "SECRET");
    auto sub = mem->Sub("static");
    Router r;
    r.Get("/details/{number}", [](ResponseWriter& w, Request& q) { (void)w.Write("d:" + q.Param("number")); });
    Router orders;
    orders.Post("/remove-item/{number}/{index}", [](ResponseWriter& w, Request& q) { (void)w.Write("ok"); });
    r.Mount("/orders", orders.AsHandler());
    r.Handle("/static/*", StripPrefix("/static/", FileServer(*sub)));
    return r.AsHandler();
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string target = in, range, cookie;
  if (auto nl = in.find('\n'); nl != std::string::npos) {
    target = in.substr(0, nl);
    std::string rest = in.substr(nl + 1);
    auto nl2 = rest.find('\n');
    range = rest.substr(0, nl2);
    if (nl2 != std::string::npos) cookie = rest.substr(nl2 + 1);
  }
  auto t = ParseRequestTarget(target);
  if (!t) return 0;
  (void)ParseQuery(t->raw_query);
  if (t->path != "*" && (t->path.empty() || t->path.front() != '/')) abort();

  // The name a file server would look up must stay inside its root.
  std::string clean = brl::paths::Clean(t->path);
  std::string name = clean == "/" ? "." : clean.substr(1);
  auto full = brl::paths::SafeJoin("/srv/root", name);
  if (full && !brl::paths::IsInside("/srv/root", *full)) abort();

  Headers h;
  if (!range.empty()) h.Set("Range", range);
  if (!cookie.empty()) {
    h.Set("Cookie", cookie);
    for (auto& c : ReadCookies(h)) (void)c.String();
  }
  for (const char* method : {"GET", "HEAD", "POST"}) {
    auto rec = Serve(App(), method, target, "", h);
    std::string body = rec->body();
    // Only a file answer is exactly a secret file's bytes.
    if (body == "SECRET") abort();
    auto hs = rec->headers();
    if (rec->status() == 206 && !hs.Get("Content-Type").starts_with("multipart/") &&
        hs.Get("Content-Length") != std::to_string(body.size()) && std::string(method) == "GET")
      abort();
  }
  return 0;
}
