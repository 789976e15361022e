/*
 * Builds one complete web application for each test and tears it down afterwards. SetUp goes from
 * logger to folders, database, users, shared dependencies, static files, handler and finally
 * listener, since each stage uses those before it. Tests then talk to it over TCP through Req, and
 * carry a session by passing the cookie value from SignIn back through CookieHeader. Derived
 * fixtures change the application by overriding MakeSessions, MakeSignIns or Mounts, which SetUp
 * calls while assembling it. Event streams stay open, so they are read through a Client with
 * OpenStream and WaitPayload instead.
 */
#pragma once
// The assembled handler over a real database file, served by the real
// listener on 127.0.0.1, with a few test routes mounted where the route
// groups of other modules go.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "config/paths.h"
#include "db/lifecycle.h"
#include "db/password.h"
#include "http/client.h"
#include "http/router.h"
#include "http/server.h"
#include "logging/log.h"
#include "repo/event_repo.h"
#include "repo/registry.h"
#include "repo/user_repo.h"
#include "server/broadcast.h"
#include "server/login.h"
#include "server/router.h"
#include "server/window.h"
#include "services/import_tracker.h"
#include "services/monitor_service.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

namespace brl::testing {

namespace fs = std::filesystem;
using http::testing::Client;
using http::testing::Fetch;
using http::testing::Resp;

// A cookie value from the answer's Set-Cookie headers ("" when absent).
inline std::string SetCookieLine(const Resp& r, std::string_view name) {
  // The "=" is part of the comparison so that a longer cookie name with the same beginning does
  // not match. The first matching header wins.
  for (const auto& v : r.headers.Values("Set-Cookie"))
    if (v.starts_with(std::string(name) + "=")) return v;
  return "";
}
inline std::string CookieValue(const Resp& r, std::string_view name) {
  std::string line = SetCookieLine(r, name);
  if (line.empty()) return "";
  // For "session=abc; Path=/" eq is 7 and semi is 11, so the value is the 3 characters from
  // position 8. Without a semicolon the rest of the line is the value.
  size_t eq = line.find('='), semi = line.find(';');
  return line.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
}

// Four thousand rows with text to escape: far past one piece of a tablet page.
inline tpl::Component LongPage() {
  // The component draws the same bytes on every run, so a test can render it directly and compare
  // that with what came over the wire.
  return [](tpl::Html& h) {
    using namespace tpl::literals;
    h << "<ul>"_h;
    for (int i = 0; i < 4000; ++i)
      h << "<li"_h << tpl::attr("title", "row \"" + std::to_string(i) + "\"") << ">"_h << i << " & <more></li>"_h;
    h << "</ul>"_h;
  };
}

class WebTest : public ::testing::Test {
 protected:
  // A fatal assertion in here skips the test body but not TearDown, which is why TearDown checks
  // its pointers.
  void SetUp() override {
    // The capture is installed before anything else runs, so that log lines from the database
    // start and the router are kept as well.
    logs = std::make_shared<brl::testing::LogCapture>();
    logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{logs}, true,
                                                         logging::Level::Debug));
    base = baseTmp.path();
    paths = config::ComputePaths(base.string());
    for (const auto& dir :
         {paths.BaseDir, paths.Logs, paths.Backups, paths.OneClickUpload, paths.CustomImages, paths.UploadTemp})
      fs::create_directories(dir);
    db::InitOptions opt;
    // The admin account is not created below; the database start makes it with this password, and
    // tests sign in as "admin" with it.
    opt.migrate.adminPassword = "admin-pw";
    auto d = db::Init(paths, opt);
    BRL_ASSERT_OK(d);
    database = *d;
    models::User u;
    u.Name = "Uma User";
    u.Username = "uma";
    u.PasswordHash = *db::HashPassword("user-pw");
    u.Role = "user";
    BRL_ASSERT_OK(repo::UserRepo(database).Create(u));
    // The copy keeps the password hash, so "cap" signs in with "user-pw" just as "uma" does.
    models::User cap = u;
    cap.Name = "Cap Admin";
    cap.Username = "cap";
    cap.Role = "Admin";  // not the admin role: the test is case-sensitive
    BRL_ASSERT_OK(repo::UserRepo(database).Create(cap));

    deps.DB = database;
    deps.Registry = std::make_shared<repo::Registry>(repo::NewRegistry(database));
    deps.Paths = std::make_shared<const config::Paths>(paths);
    auto installation = std::make_shared<config::Installation>();
    installation->TempDir = spillTmp.path();  // uploads spill where the tests can look
    deps.Installation = installation;
    // These virtual calls reach a derived fixture's override because SetUp runs after
    // construction; from a constructor they would not.
    deps.SessionManager = MakeSessions();
    deps.SignIns = MakeSignIns();
    // The slot is left empty, so requests see no window context and "/whoami" reports window=no.
    deps.WindowCtx = std::make_shared<server::WindowCtxSlot>();
    deps.Logger = &logging::L();
    // Only a value handed to the handlers. The listener's real port is the one stored in port
    // further down.
    deps.ActivePort = 8080;
    tracker = std::make_shared<services::ImportTracker>(server::BroadcastSystemStatus);
    deps.Tracker = tracker;
    monitor = std::make_shared<services::MonitorService>(tracker);
    deps.Monitor = monitor;

    auto files = std::make_shared<http::MemFS>();
    // The fixed time gives a stable Last-Modified in November 2023, and the 21 bytes of content
    // are the total the range test expects.
    files->Add("js/app.js", "console.log('hello');", http::FileTime(std::chrono::seconds(1700000000)));
    // Two names that differ only in case can live side by side in memory, whatever the host's file
    // system does with case.
    files->Add("css/site.CSS", "body{}", http::FileTime(std::chrono::seconds(1700000000)));
    files->Add("css/site.css", "body{}", http::FileTime(std::chrono::seconds(1700000000)));
    staticFiles = files;

    handler = server::Router(server::NewTemplates(), staticFiles, deps, Mounts());
    // Port 0 lets the system pick a free port, so test programs running at the same time do not
    // collide.
    auto s = http::Server::Listen("127.0.0.1", 0, handler);
    BRL_ASSERT_OK(s);
    srv = std::move(*s);
    srv->Start();
    port = srv->Port();
  }

  void TearDown() override {
    // The server stops before the database closes, so that requests still being answered do not
    // lose the database under them.
    if (srv) srv->Shutdown(std::chrono::seconds(2));
    if (database) database->Close();
    logging::SetLogger(nullptr);
  }

  virtual std::shared_ptr<server::SessionManager> MakeSessions() { return std::make_shared<server::SessionManager>(); }
  // The sign-in's count of failures per address (none: the sign-in's own default).
  virtual std::shared_ptr<server::SignInThrottle> MakeSignIns() { return nullptr; }

  // Test routes where the other modules' groups go.
  virtual server::RouteMounts Mounts() {
    server::RouteMounts m;
    m.open = [](http::Router& r, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
      using namespace tpl::literals;
      // Handlers hold the templates by value as a shared pointer, because they run long after this
      // mounting function has returned.
      r.Get("/page", [t](http::ResponseWriter& w, http::Request& req) {
        tpl::ClientPageProps props;
        props.Title = "Gallery";
        t->RenderPage(
            w, req, [](tpl::Html& h) { h << "<p id=\"bare\">hi</p>"_h; }, props);
      });
      // A tablet page of many pieces.
      r.Get("/long-page", [t](http::ResponseWriter& w, http::Request& req) {
        t->RenderPage(w, req, LongPage(), tpl::ClientPageProps{});
      });
      // Half a paragraph is drawn before the throw, so a test can tell whether any of an
      // unfinished page gets out.
      r.Get("/render-fail", [t](http::ResponseWriter& w, http::Request& req) {
        t->RenderTempl(w, req, [](tpl::Html& h) {
          h << "<p>half"_h;
          throw std::runtime_error("template exploded");
        });
      });
      r.Get("/boom", [](http::ResponseWriter&, http::Request&) { throw std::runtime_error("kaboom"); });
      // Echoes the identity that the middleware put in the request's context. Tests compare this
      // line as a whole, so its order and spacing are fixed.
      r.Get("/whoami", [](http::ResponseWriter& w, http::Request& req) {
        std::string out = "path=" + req.ctx.String("path") + " role=" + req.ctx.String("role") +
                          " is_admin=" + (req.ctx.Bool("is_admin") ? "true" : "false") +
                          " admin=" + (req.ctx.Bool("admin") ? "true" : "false") + " name=" + req.ctx.String("name") +
                          " username=" + req.ctx.String("username") +
                          " window=" + (server::GetWindowCtx(req) ? "yes" : "no");
        w.WriteHeader(200);
        (void)w.Write(out);
      });
      auto sm = d.SessionManager;
      r.Post("/put-cart", [sm](http::ResponseWriter& w, http::Request& req) {
        sm->Put(req, "order_number", req.FormValue("number"));
        w.WriteHeader(200);
      });
      r.Get("/get-cart", [sm](http::ResponseWriter& w, http::Request& req) {
        w.WriteHeader(200);
        (void)w.Write("cart=" + sm->GetString(req, "order_number"));
      });
      // The toast is a header, so it has to be set before http::Error writes the status.
      r.Get("/toast-error", [](http::ResponseWriter& w, http::Request&) {
        server::Notify(w, false, "Bad <b>thing</b>");
        http::Error(w, "Bad request", 400);
      });
      // The "HX-Trigger" sequences handlers use, chosen by "case".
      r.Get("/trigger", [](http::ResponseWriter& w, http::Request& req) {
        // Each branch finishes its header changes before WriteHeader below. An unknown case sets
        // no header and still answers 200.
        const std::string c = req.QueryValue("case");
        if (c == "notify-then-event") {
          server::Notify(w, true, "Sent to orders");
          server::mergeHXTrigger(w, "orderUpdated", "");
        } else if (c == "notify-twice") {
          server::Notify(w, true, "first");
          server::Notify(w, false, "second");
        } else if (c == "plain-then-notify") {
          // Set directly, past the merge, to leave a plain event name for Notify to find.
          w.Header().Set("HX-Trigger", "cartUpdated");
          server::Notify(w, true, "x");
        } else if (c == "nan-after-notify") {
          server::Notify(w, true, "kept");
          server::mergeHXTrigger(w, "bad", std::nan(""));
        }
        w.WriteHeader(200);
      });
      // A fault after the session changed: the recovery sits outside the session's save.
      r.Get("/boom-after-put", [sm](http::ResponseWriter&, http::Request& req) {
        sm->Put(req, "order_number", "X-1");
        throw std::runtime_error("after put");
      });
    };
    m.signedIn = [](http::Router& g, std::shared_ptr<const server::Templates>, const server::Deps&) {
      // Each route answers with its own fixed text, so the body tells a test which route was
      // reached.
      auto ok = [](std::string text) {
        return [text](http::ResponseWriter& w, http::Request&) {
          w.WriteHeader(200);
          (void)w.Write(text);
        };
      };
      g.Route("/favourites", [&](http::Router& f) {
        f.Post("/save", ok("saved"));
        f.Post("/recall", ok("recalled"));
        f.Get("/", ok("favourites list"));
      });
      g.Get("/users", ok("users"));
      g.Get("/events", ok("events"));
      g.Get("/events/past", ok("past"));
      g.Get("/events/details/{id}", ok("details"));
      g.Get("/settings", ok("settings"));
    };
    return m;
  }

  Result<Resp> Req(std::string_view method, std::string_view target, std::string headers = "",
                   std::string_view body = "") {
    // The form type is added only when there is a body and the caller named no type. Callers end
    // each header with "\r\n", since the lines are simply joined.
    if (!body.empty() && headers.find("Content-Type") == std::string::npos)
      headers += "Content-Type: application/x-www-form-urlencoded\r\n";
    return Fetch(port, method, target, headers, body);
  }
  // An event marked active, as the gallery's file route needs.
  void ActivateEvent() {
    models::Event e;
    e.EventName = "Gala";
    e.IsActive = true;
    BRL_ASSERT_OK(repo::EventRepo(database).Create(e));
  }
  // Signs in and returns the session cookie value.
  std::string SignIn(std::string_view user, std::string_view pw, std::string cookie = "") {
    // Passing an existing cookie signs in from that session, which is how tests see a token being
    // renewed.
    std::string h = cookie.empty() ? "" : "Cookie: session=" + cookie + "\r\n";
    // The values go into the form as they are, so a name or password containing "&", "+" or "%"
    // would have to be encoded by the caller.
    auto r = Req("POST", "/login", h, "username=" + std::string(user) + "&password=" + std::string(pw));
    // Any other status gives "", so callers check for an empty cookie. An htmx sign-in answers 200
    // and therefore cannot go through this helper.
    if (!r || r->status != 302) return "";
    return CookieValue(*r, "session");
  }
  static std::string CookieHeader(const std::string& v) { return "Cookie: session=" + v + "\r\n"; }

  // Opens "/status-stream" for the signed-in cookie and reads its head.
  std::unique_ptr<Client> OpenStream(const std::string& cookie) {
    auto c = std::make_unique<Client>(port);
    // CookieHeader already ends its own line; the extra "\r\n" is the blank line that ends the
    // request head.
    EXPECT_TRUE(c->Send("GET /status-stream HTTP/1.1\r\nHost: t\r\n" + CookieHeader(cookie) + "\r\n"));
    auto head = c->ReadHead();
    BRL_EXPECT_OK(head);
    // Fatal gtest assertions need a void function, so a failed head is only recorded above and
    // must be guarded against here.
    if (head) {
      EXPECT_EQ(head->status, 200);
      EXPECT_EQ(head->headers.Get("Content-Type"), "text/event-stream");
      EXPECT_EQ(head->headers.Get("Cache-Control"), "no-cache");
      EXPECT_EQ(head->headers.Get("Connection"), "keep-alive");
    }
    return c;
  }
  // The stream's payload so far with any chunk framing removed.
  static std::string Payload(Client& c) {
    // Works on everything received so far and starts from the beginning each time, so it keeps no
    // position between calls.
    std::string out, b = c.buffer();
    // Chunked framing: "<hex>\r\n<data>\r\n".
    size_t i = 0;
    while (i < b.size()) {
      // With "5\r\nhello\r\n" nl is 1 and n is 5; the data starts at 3 and the next chunk at 1 + 2
      // + 5 + 2 = 10.
      size_t nl = b.find("\r\n", i);
      if (nl == std::string::npos) break;
      size_t n = std::stoul(b.substr(i, nl - i), nullptr, 16);
      // A chunk that has only partly arrived is left out; a later call picks it up whole once more
      // bytes are in the buffer.
      if (nl + 2 + n > b.size()) break;
      out += b.substr(nl + 2, n);
      i = nl + 2 + n + 2;
    }
    return out;
  }
  static bool WaitPayload(Client& c, std::string_view s) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The text is looked for before the clock is checked, so bytes from the last Fill still count.
    // Short fills keep the five-second limit close.
    while (Payload(c).find(s) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      c.Fill(std::chrono::milliseconds(200));
    }
    return true;
  }

  // Members are destroyed in reverse order, so these two folders, declared first, outlive the
  // server and the database that use them.
  brl::testing::TempDir baseTmp{"web"};
  brl::testing::TempDir spillTmp{"web-spill"};
  fs::path base;
  config::Paths paths;
  db::DB database;
  server::Deps deps;
  std::shared_ptr<http::FileSystem> staticFiles;
  http::Handler handler;
  std::unique_ptr<http::Server> srv;
  uint16_t port = 0;
  std::shared_ptr<brl::testing::LogCapture> logs;
  std::shared_ptr<services::ImportTracker> tracker;
  std::shared_ptr<services::MonitorService> monitor;
};

}  // namespace brl::testing
