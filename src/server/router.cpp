#include "server/router.h"

#include "common/files.h"
#include "common/paths.h"
#include "http/files.h"
#include "http/router.h"
#include "repo/registry.h"
#include "server/auth.h"
#include "server/broadcast.h"
#include "server/login.h"
#include "server/middleware.h"
#include "server/navbar.h"
#include "server/open_browser.h"
#include "server/status.h"
#include "server/status_stream.h"
#include "services/import_tracker.h"
#include "services/monitor_service.h"

namespace brl::server {

namespace {
// The imported-images folder as served: a copy still being written (or left
// by a crash) under its temporary name is never listed nor served.
class WithoutTempFiles : public http::FileSystem {
 public:
  explicit WithoutTempFiles(std::shared_ptr<http::FileSystem> fs) : fs_(std::move(fs)) {}
  Result<http::FileInfo> Stat(std::string_view name) const override {
    if (hidden(name)) return Fail("file does not exist", ErrKind::NotFound);
    return fs_->Stat(name);
  }
  Result<std::vector<http::FileInfo>> ReadDir(std::string_view name) const override {
    auto entries = fs_->ReadDir(name);
    if (entries) std::erase_if(*entries, [](const http::FileInfo& e) { return files::IsOwnTempName(e.name); });
    return entries;
  }
  Result<std::unique_ptr<http::OpenFile>> Open(std::string_view name) const override {
    if (hidden(name)) return Fail("file does not exist", ErrKind::NotFound);
    return fs_->Open(name);
  }
  Result<http::Found> StatOpen(std::string_view name) const override {
    if (hidden(name)) return Fail("file does not exist", ErrKind::NotFound);
    return fs_->StatOpen(name);
  }

 private:
  static bool hidden(std::string_view name) { return files::IsOwnTempName(paths::Base(name)); }
  std::shared_ptr<http::FileSystem> fs_;
};
}  // namespace

http::Handler ActiveEventFiles(Deps d, std::shared_ptr<http::FileSystem> images) {
  http::Handler files = http::StripPrefix("/additional_static/", http::FileServer(std::move(images)));
  return [d = std::move(d), files = std::move(files)](http::ResponseWriter& w, http::Request& r) {
    auto active = d.Registry->Events->GetActive();
    if (!active || !*active) {
      http::NotFound(w);
      return;
    }
    files(w, r);
  };
}

namespace {

// The dependencies as given, each one left out made: a program's own, or idle.
Deps WithDefaults(Deps d) {
  if (!d.SessionManager) d.SessionManager = std::make_shared<SessionManager>();
  if (!d.WindowCtx) d.WindowCtx = std::make_shared<WindowCtxSlot>();
  if (!d.Tracker) d.Tracker = std::make_shared<services::ImportTracker>(BroadcastSystemStatus);
  if (!d.Monitor) d.Monitor = std::make_shared<services::MonitorService>(d.Tracker);  // idle
  if (!d.Paths) d.Paths = std::make_shared<config::Paths>();
  if (!d.Installation) d.Installation = std::make_shared<config::Installation>();
  if (!d.Logger) d.Logger = &logging::L();
  return d;
}

// Where answers spill, and uploads too unless uploads is empty (a request
// without a body has no upload to spill).
http::Middleware SpillDirs(std::string answers, std::string uploads) {
  return [answers = std::move(answers), uploads = std::move(uploads)](http::Handler next) -> http::Handler {
    return [answers, uploads, next = std::move(next)](http::ResponseWriter& w, http::Request& q) {
      q.spill_dir = answers;
      if (!uploads.empty()) q.upload_dir = uploads;
      next(w, q);
    };
  };
}

// The global middleware, outermost first; it runs for every request, matched or not.
void UseGlobalMiddleware(http::Router& r, const Deps& d) {
  r.Use(Recoverer(d.Logger));
  r.Use(CrossSiteGuard(d.Logger));
  // Answers spill into the installation's temporary folder; uploads too
  // large for memory into the program's own, which start-up empties (one
  // program per application folder).
  r.Use(SpillDirs(d.Installation->TempDir, d.Paths->UploadTemp));
  // A tablet's cart and favourites actions read and write its cart number
  // in the session: one at a time per session, so a double tap cannot
  // leave a cart that no session holds.
  d.SessionManager->SerialiseWhen([](const http::Request& req) {
    const std::string& p = req.path;
    return p == "/cart" || p.starts_with("/cart/") || p == "/favourites/save" || p == "/favourites/recall";
  });
  r.Use(d.SessionManager->Middleware());
  r.Use(WindowContextMiddleware(d.WindowCtx));
  r.Use(IdentityMiddleware(d.SessionManager));
  r.Use(BodyLimit(d.SessionManager));
}

// The two file routes a page asks most of, served by the same handlers on
// the general path and on the direct one.
struct BusyFileRoutes {
  http::Handler statics;  // "/static/*"
  http::Handler imports;  // "/imports/view/*"
};

// The routes that serve files, for every method.
BusyFileRoutes FileRoutes(http::Router& r, const Deps& d, const std::shared_ptr<http::FileSystem>& staticFiles) {
  BusyFileRoutes busy;
  busy.statics = withCache(http::StripPrefix("/static/", FileServerWithMimeFS(http::FileServer(staticFiles))));
  r.Handle("/static/*", busy.statics);
  // Browsers ask for the icon at the root, signed in or not.
  r.Get("/favicon.ico", withCache([staticFiles](http::ResponseWriter& w, http::Request& q) {
          http::ServeFile(w, q, *staticFiles, "images/favicon.ico");
        }));
  auto images = std::make_shared<WithoutTempFiles>(http::DirFS(d.Paths->OneClickUpload));
  // Imported and uploaded files: typed by image extension only, sandboxed.
  busy.imports = withCache(http::UntrustedFiles(http::StripPrefix("/imports/view/", http::FileServer(images))));
  r.Handle("/imports/view/*", busy.imports);
  r.Handle("/additional_static/*", withCache(http::UntrustedFiles(ActiveEventFiles(d, images))));
  r.Handle("/custom_static/*", withCache(http::UntrustedFiles(http::StripPrefix(
                                   "/custom_static/", http::FileServer(http::DirFS(d.Paths->CustomImages))))));
  return busy;
}

// A request the general chain would hand, as it is, to one of the busy file
// routes, with nothing else of the chain reaching its answer: a GET or HEAD
// without a body (the cross-site guard refuses none, the body limit passes it)
// whose path needs no cleaning redirect. The session, window context and
// identity only read and note things for pages; a file handler reads none of
// them and never changes the session, so no cookie would go with the answer.
bool IsDirectFileRequest(const http::Request& q) {
  if (!q.route_path.empty() || q.content_length != 0 || (q.method != "GET" && q.method != "HEAD")) return false;
  const std::string& p = q.RoutePath();
  if (!(p.starts_with("/static/") || p.starts_with("/imports/view/"))) return false;
  return !http::CleanRawPath(p);
}

}  // namespace

http::Handler Router(std::shared_ptr<const Templates> t, std::shared_ptr<http::FileSystem> staticFiles, Deps deps,
                     RouteMounts mounts) {
  Deps d = WithDefaults(std::move(deps));
  if (!t) t = NewTemplates();
  if (!staticFiles) staticFiles = std::make_shared<http::MemFS>();

  http::Router r;
  UseGlobalMiddleware(r, d);
  const BusyFileRoutes busy = FileRoutes(r, d, staticFiles);

  // Open routes.
  r.Get("/", Root(t, d));
  r.Get("/login", Login(t));
  r.Post("/login", HandleLogin(t, d, d.Registry->Users));
  r.Post("/logout", HandleLogout(d));
  r.Get("/api/navbar", Navbar(t, d));
  // The customer groups "/gallery" and "/cart".
  if (mounts.open) mounts.open(r, t, d);

  // Signed-in routes. The groups "/events", "/imports", "/settings",
  // "/orders", "/reports", "/favourites", "/users", "/analytics" and the
  // system pages are mounted inside this group by their own modules.
  r.Group([&](http::Router& g) {
    g.Use(LoginGate(d));
    // The places of the signed-in groups and pages are held behind the gate
    // from the start: until their module mounts itself there (replacing the
    // place), a session that is not signed in is sent to "/login" and a
    // signed-in one gets 404, never an open 404 that skips the gate.
    http::Handler absent = [](http::ResponseWriter& w, http::Request&) { http::NotFound(w); };
    for (const char* prefix : kSignedInMounts) g.Mount(prefix, absent);
    for (const auto& [method, path] : kSignedInPages) g.Method(method, path, absent);
    g.Get("/system-status", GetSystemStatus(d));
    g.Get("/status-stream", SystemStatusStream(d));
    if (mounts.signedIn) mounts.signedIn(g, t, d);
  });

  r.Post("/open-in-browser", HandleOpenBrowser(d));

  // A page's scripts, sheets and photos skip the session, identity and
  // routing work, which adds nothing to their answers; the middleware that
  // does (the recoverer, the guard's headers, the spill folder) runs as on
  // the general path, in the same order.
  http::Handler direct =
      http::Chain({Recoverer(d.Logger), CrossSiteGuard(d.Logger), SpillDirs(d.Installation->TempDir, {})},
                  [busy](http::ResponseWriter& w, http::Request& q) {
                    if (q.RoutePath().starts_with("/static/")) busy.statics(w, q);
                    else busy.imports(w, q);
                  });
  return [general = r.AsHandler(), direct = std::move(direct)](http::ResponseWriter& w, http::Request& q) {
    if (IsDirectFileRequest(q)) direct(w, q);
    else general(w, q);
  };
}

}  // namespace brl::server
