// The browser tests' server: the program's own HTTP layer and web core
// (server::Router with its sessions, sign-in, gate, identity and file routes,
// on a real database in a temporary folder) plus canned pages rendered by the
// real components and fixture routes the tests steer.
//
//   brindlow_browser_server <temp dir>
//
// Prints "listening on http://127.0.0.1:<port>" and serves until its standard
// input closes (the test runner going away ends it too).
//
// Steered from the tests (loopback only):
//   GET  /__control/state          {"hits":{path:n},"streams":n,"streamConnections":n}
//   POST /__control/reset          hits and counters cleared, stream mode "ok", base status
//   POST /__control/mode?stream=ok|fail|drop
//   POST /__control/status         the JSON body answers "/system-status" and opens each stream
//   POST /__control/push           the JSON body goes out on every open stream
//   POST /__control/break          ends every open stream
//   POST /__control/release-slow   answers the held "/fixture/slow" requests
// "/status-stream" and "/system-status" are the fixture's, so the tests can
// take the stream down; the real ones are tested against the program itself.
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "browser/control_io.h"
#include "browser/seeded_server.h"
#include "common/json.h"
#include "http/router.h"
#include "http/server.h"
#include "server/render.h"
#include "server/router.h"
#include "templates/client_layout.h"
#include "templates/components/buttons.h"
#include "templates/components/icons.h"
#include "templates/components/modals.h"
#include "templates/components/stat_card.h"
#include "templates/layout.h"

using namespace brl;
using namespace brl::tpl;
using namespace brl::tpl::components;
using brl::testing::readBody;
using brl::testing::writeJSON;

namespace {

HxButtonProps hx(std::string id, std::string text, std::string variant, std::string icon, std::string method,
                 std::string url) {
  HxButtonProps p;
  p.Base.Id = std::move(id);
  p.Base.Text = std::move(text);
  p.Base.Variant = std::move(variant);
  p.Base.Icon = std::move(icon);
  p.Method = std::move(method);
  p.URL = std::move(url);
  return p;
}

// The event dashboard as staff see it; its buttons drive the fixture routes.
// Layout that the program's own pages do not use is written as inline style,
// since the utility sheet holds only the classes of the program's sources.
Component eventsContent() {
  return [](Html& h) {
    auto save = hx("save-event", "Save Changes", "primary", "save", "POST", "/fixture/slow");
    save.Swap = "none";
    save.LoadingText = "Saving...";
    auto notify = hx("notify-btn", "Copy Tablet Address", "outline", "clipboard-check", "POST", "/fixture/toast");
    notify.Swap = "none";
    notify.Vals = R"({"message":"Tablet address copied.","success":"true"})";
    auto fail = hx("notify-fail-btn", "Test Printer", "outline", "info", "POST", "/fixture/toast");
    fail.Swap = "none";
    fail.Vals = R"({"message":"Printer not reachable.","success":"false"})";
    auto del = hx("delete-folder-btn", "Delete Folder", "destructive", "trash", "GET", "/fixture/dialog");
    del.Target = "#modal-container";
    del.Swap = "innerHTML";
    h << "<div class=\"space-y-6\">"_h
         "<div class=\"flex items-center justify-between\"><div>"_h
         "<p class=\"text-xs font-bold text-blue-600 uppercase tracking-widest\">Active Event</p>"_h
         "<h1 class=\"text-3xl font-black text-gray-900 tracking-tight mt-1\">Riverside Dance Championship</h1>"_h
         "<p class=\"text-sm text-gray-500 mt-1\">Riverside Leisure Centre &middot; opened 14 June 2026, 08:30</p></div>"_h
      << "<div class=\"flex items-center gap-3\">"_h << HxButton(notify) << HxButton(fail) << HxButton(save)
      << "</div></div>"_h
      << "<div class=\"grid\" style=\"grid-template-columns: repeat(4, minmax(0, 1fr)); gap: 1.5rem;\">"_h
      << StatCard("1,284", "Images Imported") << StatCard("37", "Orders")
      << StatCard(
             "\xC2\xA3"
             "612.50",
             "Total Sales")
      << StatCard(
             "\xC2\xA3"
             "16.55",
             "AOV")
      << "</div>"_h
      << "<div class=\"grid\" style=\"grid-template-columns: repeat(3, minmax(0, 1fr)); gap: 1.5rem;\">"_h
         "<div style=\"grid-column: span 2 / span 2;\" class=\"bg-white rounded-2xl border border-gray-200 shadow-sm p-6 space-y-4\">"_h
         "<div class=\"flex items-center justify-between\"><h2 class=\"text-lg font-bold text-gray-900\">Photo Sessions</h2>"_h
         "<span class=\"text-xs font-semibold text-gray-500\">4 folders</span></div>"_h
         "<ul class=\"divide-y divide-gray-100\">"_h;
    const char* rows[][3] = {{"Under 12 Solo", "312 photos", "Camera A"},
                             {"Junior Pairs", "268 photos", "Camera B"},
                             {"Senior Latin", "401 photos", "Camera A"},
                             {"Formation Finals", "303 photos", "Camera C"}};
    for (auto& r : rows) {
      h << "<li class=\"flex items-center justify-between py-3\"><div class=\"flex items-center gap-3\">"_h
           "<span class=\"w-8 h-8 rounded-lg bg-blue-50 text-blue-600 flex items-center justify-center\">"_h
        << GetIcon("gallery") << "</span><div><p class=\"text-sm font-semibold text-gray-800\">"_h << r[0]
        << "</p><p class=\"text-xs text-gray-500\">"_h << r[2] << "</p></div></div>"_h
        << "<span class=\"text-sm font-medium text-gray-600\">"_h << r[1] << "</span></li>"_h;
    }
    h << "</ul><div class=\"pt-2 flex justify-end\">"_h << HxButton(del) << "</div></div>"_h
      << "<div class=\"bg-white rounded-2xl border border-gray-200 shadow-sm p-6 space-y-4\">"_h
         "<h2 class=\"text-lg font-bold text-gray-900\">Tablet Address</h2>"_h
         "<p class=\"text-sm text-gray-500\">Open this address on each viewing tablet to show the gallery.</p>"_h
         "<p class=\"font-mono text-xs font-bold text-blue-700 bg-blue-50 border border-blue-100 rounded-xl px-4 py-3\" style=\"word-break: break-all;\">http://192.168.1.20:8080/gallery</p>"_h
         "<div class=\"flex items-center gap-2 text-sm text-gray-600\"><span class=\"w-2 h-2 rounded-full bg-green-500\"></span>Folder monitor ready</div>"_h
         "</div></div></div>"_h;
  };
}

Component ordersContent() {
  return [](Html& h) {
    h << "<div id=\"orders-page\" class=\"space-y-6\"><h1 class=\"text-3xl font-black text-gray-900 tracking-tight\">Active Orders</h1>"_h
         "<div class=\"bg-white rounded-2xl border border-gray-200 shadow-sm p-6 text-sm text-gray-600\">No active orders yet. Orders sent from the tablets appear here.</div></div>"_h;
  };
}

// The gallery's empty state inside the tablet document.
Component galleryContent() {
  return [](Html& h) {
    h << "<div class=\"no-event-container\"><div class=\"empty-gallery-state\">"_h
         "<div class=\"empty-gallery-branding\"><img class=\"empty-gallery-logo\" src=\"/static/images/logo.png\" alt=\"Brindlow\"></div>"_h
         "<div class=\"empty-gallery-icon\"><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"><rect x=\"3\" y=\"3\" width=\"18\" height=\"18\" rx=\"2\"/><circle cx=\"9\" cy=\"9\" r=\"2\"/><path d=\"m21 15-3.086-3.086a2 2 0 0 0-2.828 0L6 21\"/></svg></div>"_h
         "<h2 class=\"empty-gallery-title\">Photos are on their way</h2>"_h
         "<p class=\"empty-gallery-subtitle\">Our photographers are busy capturing every moment. New sessions appear here automatically as soon as they are ready.</p>"_h
         "<p class=\"empty-gallery-message\">Welcome to the Riverside Dance Championship!</p>"_h
         "<span class=\"empty-gallery-badge\"><span class=\"pulse-dot\"></span>Gallery is live</span>"_h
         "</div></div>"_h;
  };
}

ClientPageProps tabletProps(int refresh) {
  ClientPageProps p;
  p.Title = "Gallery";
  p.Event = NavbarEvent(true, false);
  p.CurrentPath = ".";
  p.ParentPath = "";
  p.CartCount = 2;
  p.RefreshTimer = refresh;
  return p;
}

// What the tests steer and count. One lock; nothing slow runs under it.
struct Fixture {
  std::mutex mu;
  std::condition_variable slowCv;
  uint64_t slowReleases = 0;
  uint64_t slowArrivals = 0;
  std::map<std::string, int> hits;
  std::set<std::shared_ptr<http::EventStream>> streams;
  int streamConnections = 0;
  std::string streamMode = "ok";
  std::string status;

  void reset(std::string base) {
    std::lock_guard lk(mu);
    hits.clear();
    streamConnections = 0;
    streamMode = "ok";
    status = std::move(base);
  }
};

const char* kBaseStatus =
    R"({"isMonitoring":false,"monitorPath":"","totalQueued":0,"completed":0,"progress":0,"batchActive":false,)"
    R"("engineStatus":"Ready","activeOrders":0,"openCarts":0,"favourites":0,"succeededCount":0,)"
    R"("duplicateCount":0,"errorCount":0,"diskFull":false})";

// Compact JSON of a posted body; empty when it does not parse.
std::string compact(const std::string& body) {
  auto v = js::Parse(body);
  if (!v) return {};
  auto s = js::Dump(*v);
  return s ? *s : std::string();
}

http::Handler controlRoutes(std::shared_ptr<Fixture> fx) {
  http::Router c;
  c.Get("/state", [fx](http::ResponseWriter& w, http::Request&) {
    std::lock_guard lk(fx->mu);
    js::json hits = js::json::object();
    for (auto& [p, n] : fx->hits) hits[p] = n;
    js::json s = {{"hits", hits}, {"streams", fx->streams.size()}, {"streamConnections", fx->streamConnections}};
    writeJSON(w, 200, s.dump());
  });
  c.Post("/reset", [fx](http::ResponseWriter& w, http::Request&) {
    fx->reset(kBaseStatus);
    w.WriteHeader(204);
  });
  c.Post("/mode", [fx](http::ResponseWriter& w, http::Request& r) {
    std::string m = r.QueryValue("stream");
    if (m != "ok" && m != "fail" && m != "drop") return http::Error(w, "unknown mode", 400);
    std::lock_guard lk(fx->mu);
    fx->streamMode = m;
    w.WriteHeader(204);
  });
  c.Post("/status", [fx](http::ResponseWriter& w, http::Request& r) {
    std::string s = compact(readBody(r));
    if (s.empty()) return http::Error(w, "bad json", 400);
    std::lock_guard lk(fx->mu);
    fx->status = s;
    w.WriteHeader(204);
  });
  c.Post("/push", [fx](http::ResponseWriter& w, http::Request& r) {
    std::string s = compact(readBody(r));
    if (s.empty()) return http::Error(w, "bad json", 400);
    std::lock_guard lk(fx->mu);
    for (auto& st : fx->streams) st->Send("data: " + s + "\n\n");
    w.WriteHeader(204);
  });
  c.Post("/break", [fx](http::ResponseWriter& w, http::Request&) {
    std::set<std::shared_ptr<http::EventStream>> open;
    {
      std::lock_guard lk(fx->mu);
      open.swap(fx->streams);
    }
    for (auto& st : open) st->Close();
    w.WriteHeader(204);
  });
  c.Post("/release-slow", [fx](http::ResponseWriter& w, http::Request&) {
    {
      std::lock_guard lk(fx->mu);
      ++fx->slowReleases;
    }
    fx->slowCv.notify_all();
    w.WriteHeader(204);
  });
  return c.AsHandler();
}

// "/status-stream": "ok" stays open and sends the current status first;
// "fail" answers 500; "drop" asks for a quick reconnection and ends.
void statusStream(Fixture& fx, http::ResponseWriter& w) {
  std::string mode, status;
  {
    std::lock_guard lk(fx.mu);
    ++fx.streamConnections;
    mode = fx.streamMode;
    status = fx.status;
  }
  if (mode == "fail") return http::Error(w, "down", 500);
  w.Header().Set("Content-Type", "text/event-stream");
  w.Header().Set("Cache-Control", "no-cache");
  if (mode == "drop") {
    w.WriteHeader(200);
    (void)w.Write("retry: 300\n\n");
    return;
  }
  auto st = w.StartStream();
  if (!st) return;
  std::weak_ptr<http::EventStream> weak = st;
  Fixture* f = &fx;
  {
    std::lock_guard lk(fx.mu);
    st->Send("data: " + status + "\n\n");
    fx.streams.insert(st);
  }
  st->OnClose([f, weak] {
    std::lock_guard lk(f->mu);
    if (auto s = weak.lock()) f->streams.erase(s);
  });
}

void fixtureRoutes(http::Router& r, std::shared_ptr<const server::Templates> t, std::shared_ptr<Fixture> fx) {
  // Answers with the toast event; the real Notify writes the header.
  r.Post("/fixture/toast", [](http::ResponseWriter& w, http::Request& req) {
    server::Notify(w, req.FormValue("success") == "true", req.FormValue("message"));
    w.WriteHeader(200);
  });
  // Held until the test releases it (bounded, so nothing hangs for ever).
  r.Post("/fixture/slow", [fx](http::ResponseWriter& w, http::Request& req) {
    (void)readBody(req);
    std::unique_lock lk(fx->mu);
    // Each held request has its ticket: a release that came before the request
    // (the test is quicker than a busy server) still lets it go.
    const uint64_t ticket = fx->slowArrivals++;
    fx->slowCv.wait_for(lk, std::chrono::seconds(60), [&] { return fx->slowReleases > ticket; });
    lk.unlock();
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(200);
  });
  r.Get("/fixture/dialog", [t](http::ResponseWriter& w, http::Request& req) {
    t->RenderTempl(w, req,
                   DeleteConfirmationModal({.Title = "Delete Folder?",
                                            .Message = "Are you sure you want to delete Junior Pairs? This action "
                                                       "cannot be undone.",
                                            .PostURL = "/fixture/delete",
                                            .Vals = std::nullopt,
                                            .Target = "#modal-container",
                                            .Swap = "innerHTML"}));
  });
  r.Handle("/fixture/status/{code}", [](http::ResponseWriter& w, http::Request& req) {
    int code = std::atoi(req.Param("code").c_str());
    if (code < 200 || code > 599) return http::NotFound(w);
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    if (code == 409) w.Header().Set("HX-Trigger", "cartNameRequired");
    w.WriteHeader(code);
    if (code != 204) (void)w.Write("<p id=\"swapped\">answer " + std::to_string(code) + "</p>");
  });
}

}  // namespace

int main(int argc, char** argv) {
  auto s = testing::OpenSeededServer(argc, argv);
  if (!s) return 1;
  // The staff the pages show: an administrator and a plain user without a name.
  for (auto st : {testing::AddUser(s->database, "ada", "Ada Lovelace", "admin", "ada-password"),
                  testing::AddUser(s->database, "jo.bloggs", "", "user", "jo-password")}) {
    if (!st) return testing::SetupFailed("user", st.error());
  }

  SetPageSources(PageSources{
      .CurrentUpdateStatus =
          [] {
            return UpdateBannerState{true, "2.2.0"};
          },
      .ConsumePendingUpdateNotice = {},
      .AppVersion = "2.1.1",
  });

  auto fx = std::make_shared<Fixture>();
  fx->reset(kBaseStatus);

  server::RouteMounts mounts;
  mounts.open = [fx](http::Router& r, std::shared_ptr<const server::Templates> tt, const server::Deps&) {
    auto tablet = [tt](int limit) {
      return [tt, limit](http::ResponseWriter& w, http::Request& req) {
        tt->RenderPage(w, req, galleryContent(), tabletProps(limit));
      };
    };
    r.Get("/gallery", tablet(60));
    r.Get("/tablet/{limit}", [tt](http::ResponseWriter& w, http::Request& req) {
      tt->RenderPage(w, req, galleryContent(), tabletProps(std::atoi(req.Param("limit").c_str())));
    });
    fixtureRoutes(r, tt, fx);
  };
  mounts.signedIn = [](http::Router& g, std::shared_ptr<const server::Templates> tt, const server::Deps&) {
    g.Get("/events", [tt](http::ResponseWriter& w, http::Request& req) {
      tt->RenderTempl(w, req, AdminLayout("Setup / Closedown", eventsContent()));
    });
    g.Get("/orders", [tt](http::ResponseWriter& w, http::Request& req) {
      tt->RenderTempl(w, req, AdminLayout("Active Orders", ordersContent()));
    });
  };
  http::Handler app = server::Router(server::NewTemplates(), s->files, s->Deps(), mounts);

  // Counted, and the fixture's own status routes in front of the program's.
  http::Handler counted = [fx, app](http::ResponseWriter& w, http::Request& r) {
    {
      std::lock_guard lk(fx->mu);
      ++fx->hits[r.path];
    }
    if (r.path == "/status-stream") return statusStream(*fx, w);
    if (r.path == "/system-status") {
      std::string body;
      {
        std::lock_guard lk(fx->mu);
        body = fx->status;
      }
      return writeJSON(w, 200, body);
    }
    app(w, r);
  };

  testing::ServeOptions opt;
  // Held "/fixture/slow" requests end with the runner.
  opt.onStdinClosed = [fx] {
    {
      std::lock_guard lk(fx->mu);
      fx->slowReleases = std::numeric_limits<uint64_t>::max();  // every ticket
    }
    fx->slowCv.notify_all();
  };
  return testing::ServeUntilStdinCloses(testing::WithControl(counted, controlRoutes(fx)), opt);
}
