// The tablet gallery: one folder level of the imported-images folder, and a
// search over the session folders. Reads only.
#include <filesystem>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/strings.h"
#include "customer/cart_common.h"
#include "customer/gallery_page.h"
#include "customer/routes.h"
#include "http/router.h"
#include "logging/log.h"
#include "repo/gallery_repo.h"
#include "server/bind.h"
#include "server/session.h"

namespace brl::customer {

namespace fs = std::filesystem;

namespace {

bool IsDirectory(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

struct Gallery {
  std::shared_ptr<const server::Templates> t;
  server::Deps d;
  std::shared_ptr<repo::Registry> reg;
  std::shared_ptr<GalleryCards> cards;  // the session pages' photo cards, kept between requests

  const std::string& Root() const { return d.Paths->OneClickUpload; }
  std::optional<models::Settings> Settings() const { return SettingsOrNone(*reg); }

  void Page(http::ResponseWriter& w, http::Request& r) const {
    w.Header().Set("HX-Trigger", "{\"navbar-update\": {\"path\": \"/gallery\"}}");
    auto settings = Settings();
    int count = 0;
    std::string number = d.SessionManager->GetString(r, kOrderNumberKey);
    if (!number.empty()) count = static_cast<int>(reg->Orders->GetCartItemCount(number));
    tpl::ClientPageProps props;
    props.Title = "Gallery";
    props.CartCount = count;
    props.RefreshTimer = models::RefreshTimer(settings);
    auto ev = reg->Events->GetActive();
    if (!ev || !*ev) {
      props.CurrentPath = "/gallery";
      props.ParentPath = "/gallery";
      return t->RenderPage(w, r, NoEventPage(), props);
    }
    const models::Event& event = **ev;
    std::string folder = r.QueryValue("path");
    if (folder.empty() || folder == "/gallery" || folder == "/") folder = ".";
    auto items = reg->Gallery->ScanDirectory(Root(), folder);
    // Before the first import the imported-images folder may not be there
    // (made away, or a start that could not make it): an empty gallery.
    if (!items && folder == "." && !IsDirectory(Root())) items = std::make_shared<const models::GalleryListing>();
    if (!items) {
      // The error names the installation's folders: for the log, not the tablet.
      logging::L().Warn("gallery folder could not be listed", {{"path", folder}, {"err", items.error()}});
      return http::Error(w, "Folder not found", 404);
    }
    auto parts = str::Split(paths::ToSlash(folder), "/");
    std::string parent;
    if (parts.size() > 1) {
      parts.pop_back();
      parent = str::Join(parts, "/");
    }
    props.Event = tpl::components::NavbarEvent{event.Search, event.DisableCart};
    props.CurrentPath = folder;
    props.ParentPath = parent;
    // Shown once, by the page this session's save led to.
    std::string saved = d.SessionManager->GetString(r, kSavedCodeKey);
    d.SessionManager->Remove(r, kSavedCodeKey);
    t->RenderPage(w, r, GalleryPage(std::move(*items), folder, settings, event, count, std::move(saved), cards), props);
  }

  void Search(http::ResponseWriter& w, http::Request& r) const {
    auto found = reg->Gallery->Search(Root(), r.QueryValue("q"));
    std::optional<models::Event> event;
    if (auto ev = reg->Events->GetActive(); ev && *ev) event = **ev;
    t->RenderTempl(w, r, GalleryGrid({std::move(found.Folders), Settings(), event, r.QueryValue("q")}));
  }
};

}  // namespace

http::Handler GalleryRoutes(std::shared_ptr<const server::Templates> t, server::Deps d) {
  auto g = std::make_shared<Gallery>(Gallery{std::move(t), d, d.Registry, std::make_shared<GalleryCards>()});
  auto on = server::Bind(g);
  http::Router r;
  r.Get("/", on(&Gallery::Page));
  r.Get("/search", on(&Gallery::Search));
  return r.AsHandler();
}

}  // namespace brl::customer
