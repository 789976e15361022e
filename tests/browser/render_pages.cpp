// Writes the pages the browser tests open, rendered by the real components
// with canned data, and every embedded static file, into one folder:
//   <out>/pages/<name>.html   <out>/static/<name>
// The Node test server serves that folder (see server.mjs).
#include <any>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "assets/assets.h"
#include "templates/client_layout.h"
#include "templates/components/buttons.h"
#include "templates/components/icons.h"
#include "templates/components/modals.h"
#include "templates/components/stat_card.h"
#include "templates/context.h"
#include "templates/layout.h"
#include "templates/login.h"

namespace fs = std::filesystem;
using namespace brl::tpl;
using namespace brl::tpl::components;

namespace {

// The render context for the canned pages, a map from key to value. std::less<> lets Find look up
// a string_view without building a std::string. A missing key gives nullptr and adds nothing; a
// found one gives a pointer into the map, good only while this Ctx lives.
struct Ctx {
  std::map<std::string, std::any, std::less<>> m;
  const std::any* Find(std::string_view k) const {
    auto it = m.find(k);
    return it == m.end() ? nullptr : &it->second;
  }
};

// Both admin flags come from comparing role with "admin", so "user" and the empty role of the
// login page give false for each. The texts are stored as std::string and the flags as bool, and
// std::any gives a value back only under its exact type.
Ctx identity(std::string path, std::string role, std::string name, std::string username) {
  Ctx c;
  c.m["path"] = std::move(path);
  // Copied, not moved, because the next two lines still compare role.
  c.m["role"] = role;
  c.m["is_admin"] = role == "admin";
  c.m["admin"] = role == "admin";
  c.m["name"] = std::move(name);
  c.m["username"] = std::move(username);
  return c;
}

// Replaces an existing file and makes the folders above it first. A file that cannot be opened
// leaves the stream failed, so the write does nothing and the result is false.
bool write(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  return bool(f);
}

// Fills only what the dashboard's buttons have in common. Swap, Target, Vals and LoadingText keep
// their defaults until the caller sets them on the returned props.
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
  // The lambda captures nothing and builds its buttons on each render, so the component can
  // outlive this call.
  return [](Html& h) {
    auto save = hx("save-event", "Save Changes", "primary", "save", "POST", "/fixture/slow");
    save.Swap = "none";
    save.LoadingText = "Saving...";
    auto notify = hx("notify-btn", "Copy Tablet Address", "outline", "clipboard-check", "POST", "/fixture/toast");
    notify.Swap = "none";
    // Both toast buttons post to the same route and differ only in these values. "success" is the
    // text "true" or "false", not a JSON boolean.
    notify.Vals = R"({"message":"Tablet address copied.","success":"true"})";
    auto fail = hx("notify-fail-btn", "Test Printer", "outline", "info", "POST", "/fixture/toast");
    fail.Swap = "none";
    fail.Vals = R"({"message":"Printer not reachable.","success":"false"})";
    auto del = hx("delete-folder-btn", "Delete Folder", "destructive", "trash", "GET", "/fixture/dialog");
    // The answer replaces what is inside #modal-container, the same target that the "dialog" page
    // made in main uses for its own request.
    del.Target = "#modal-container";
    del.Swap = "innerHTML";
    // Neighbouring literals join into one at compile time, so << is needed only around a value.
    // The amounts are split after \xA3 because a hex escape takes in all hex digits that follow:
    // "\xA3612" would be read as one escape too large for a char. The figures agree with each
    // other: 612.50 over 37 orders is 16.55 when rounded.
    h << "<div class=\"space-y-6\">"_h
         "<div class=\"flex items-center justify-between\"><div>"_h
         "<p class=\"text-xs font-bold text-blue-600 uppercase tracking-widest\">Active Event</p>"_h
         "<h1 class=\"text-3xl font-black text-gray-900 tracking-tight mt-1\">Riverside Dance Championship</h1>"_h
         "<p class=\"text-sm text-gray-500 mt-1\">Riverside Leisure Centre &middot; opened 14 June 2026, 08:30</p></div>"_h
      << "<div class=\"flex items-center gap-3\">"_h << HxButton(notify) << HxButton(fail) << HxButton(save) << "</div></div>"_h
      << "<div class=\"grid\" style=\"grid-template-columns: repeat(4, minmax(0, 1fr)); gap: 1.5rem;\">"_h << StatCard("1,284", "Images Imported") << StatCard("37", "Orders")
      << StatCard("\xC2\xA3" "612.50", "Total Sales") << StatCard("\xC2\xA3" "16.55", "AOV") << "</div>"_h
      << "<div class=\"grid\" style=\"grid-template-columns: repeat(3, minmax(0, 1fr)); gap: 1.5rem;\">"_h
         "<div style=\"grid-column: span 2 / span 2;\" class=\"bg-white rounded-2xl border border-gray-200 shadow-sm p-6 space-y-4\">"_h
         "<div class=\"flex items-center justify-between\"><h2 class=\"text-lg font-bold text-gray-900\">Photo Sessions</h2>"_h
         "<span class=\"text-xs font-semibold text-gray-500\">4 folders</span></div>"_h
         "<ul class=\"divide-y divide-gray-100\">"_h;
    // Columns are name, photo count and camera, but the loop prints the camera (r[2]) under the
    // name and the count (r[1]) at the right. The counts add up to the "1,284" card above, 312 +
    // 268 + 401 + 303, and the four rows match "4 folders"; change them together.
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
    // The two closing tags after the button end its row and the wide card. The three at the very
    // end close the address card, the grid and the outer div opened before the rows.
    h << "</ul><div class=\"pt-2 flex justify-end\">"_h << HxButton(del) << "</div></div>"_h
      << "<div class=\"bg-white rounded-2xl border border-gray-200 shadow-sm p-6 space-y-4\">"_h
         "<h2 class=\"text-lg font-bold text-gray-900\">Tablet Address</h2>"_h
         "<p class=\"text-sm text-gray-500\">Open this address on each viewing tablet to show the gallery.</p>"_h
         "<p class=\"font-mono text-xs font-bold text-blue-700 bg-blue-50 border border-blue-100 rounded-xl px-4 py-3\" style=\"word-break: break-all;\">http://192.168.1.20:8080/gallery</p>"_h
         "<div class=\"flex items-center gap-2 text-sm text-gray-600\"><span class=\"w-2 h-2 rounded-full bg-green-500\"></span>Folder monitor ready</div>"_h
         "</div></div></div>"_h;
  };
}

// Fixed markup with no buttons, so unlike the dashboard it calls no fixture route itself.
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

// The refresh value goes through unchecked, so zero and negative limits reach the layout as given.
// The other fields are fixed, which leaves the timer as the only difference between the tablet
// pages.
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

}  // namespace

// Exits with 2 for a wrong argument count, 1 when a file could not be written and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <out-dir>\n", argv[0]);
    return 2;
  }
  fs::path out = argv[1];
  bool ok = true;

  // &= still calls write after an earlier failure, so one bad file does not stop the rest; the
  // result is looked at once, at the end.
  for (const auto& f : brl::assets::All()) ok &= write(out / "static" / std::string(f.name), f.data);

  // Set before the first page is rendered, so that the layouts find these sources. The offered
  // version, 2.2.0, differs from the running 2.1.1.
  SetPageSources(PageSources{
      .CurrentUpdateStatus = [] { return UpdateBannerState{true, "2.2.0"}; },
      .ConsumePendingUpdateNotice = {},
      .AppVersion = "2.1.1",
  });

  // Renders and writes at once, so the context may be a temporary that dies with the call. The
  // name "events" ends up as <out>/pages/events.html.
  auto page = [&](std::string name, const Ctx& ctx, Component c) {
    ok &= write(out / "pages" / (name + ".html"), Render(WithContext(ctx, std::move(c))));
  };
  // Nobody is signed in here: role and names are empty. The dialog and tablet pages reuse this
  // context, so their path is "/login" too.
  Ctx login = identity("/login", "", "", "");
  page("login", login, Layout("Login", LoginPage("")));
  page("login-error", login, Layout("Login", LoginPage("Invalid username or password")));
  page("events", identity("/events", "admin", "Ada Lovelace", "ada"), AdminLayout("Setup / Closedown", eventsContent()));
  page("orders", identity("/orders", "admin", "Ada Lovelace", "ada"), AdminLayout("Active Orders", ordersContent()));
  // The same content as "events", but for a non-admin whose display name is empty and who has only
  // a username.
  page("events-user", identity("/events", "user", "", "jo.bloggs"), AdminLayout("Setup / Closedown", eventsContent()));
  // Rendered without a layout around it, so the file holds just the modal's own markup.
  page("dialog", login,
       DeleteConfirmationModal({.Title = "Delete Folder?",
                                .Message = "Are you sure you want to delete Junior Pairs? This action cannot be undone.",
                                .PostURL = "/fixture/delete",
                                .Vals = std::nullopt,
                                .Target = "#modal-container",
                                .Swap = "innerHTML"}));
  // The limit becomes part of the file name, sign included: 60 gives tablet-60.html and -5 gives
  // tablet--5.html.
  for (int limit : {60, 3, 0, -5}) page("tablet-" + std::to_string(limit), login, ClientLayout(tabletProps(limit), galleryContent()));

  if (!ok) {
    std::fprintf(stderr, "failed to write into %s\n", out.c_str());
    return 1;
  }
  return 0;
}
