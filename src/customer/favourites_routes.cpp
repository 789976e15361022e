// Favourites: saved carts. Save and recall come from the tablets without a
// sign-in; the page, the exports and the deletes are the staff's.
#include <fmt/format.h>

#include "common/json.h"
#include "common/uri_escape.h"
#include "customer/cart_common.h"
#include "customer/cart_left.h"
#include "customer/favourites_page.h"
#include "customer/routes.h"
#include "http/router.h"
#include "server/bind.h"
#include "server/route_error.h"
#include "server/session.h"
#include "services/fulfilment.h"
#include "templates/components/modals.h"
#include "templates/layout.h"
#include "templates/page_helpers.h"

namespace brl::customer {

namespace c = tpl::components;

namespace {

// One wording for an empty code, an unknown one and a failed lookup, so the answer does not tell
// them apart.
constexpr std::string_view kRecallFailed = "Order not found or could not be recalled.";
constexpr std::string_view kRecallWait = "Too many tries, please wait a minute and try again.";

// The state behind the handlers, shared by the routes bound to one object; the methods are const
// and keep nothing of a request in it. limiter may be null, and only Recall uses it.
struct Favourites {
  std::shared_ptr<const server::Templates> t;
  server::Deps d;
  std::shared_ptr<repo::Registry> reg;
  std::shared_ptr<GuessLimiter> limiter;

  // A failed read and the lack of an active event both come back as nullopt, so callers cannot
  // tell them apart and go on without an event.
  std::optional<models::Event> ActiveEvent() const {
    auto ev = reg->Events->GetActive();
    if (!ev || !*ev) return std::nullopt;
    return **ev;
  }

  void Save(http::ResponseWriter& w, http::Request& r) const {
    // A cart that left the tablet is refused, so no code that recalls nothing is shown.
    auto [cart, left] = CheckCart(d, *reg, r);
    if (left != CartLeft::No) return AnswerCartLeft(*t, w, r, left);
    if (cart) {
      auto st = reg->Orders->SaveFavourites(cart->Number);
      // An error other than "not found" ends here, before the order number is removed from the
      // session below, so the tablet still holds its cart and can try again.
      if (!st && !IsNotFound(st.error())) return http::Error(w, st.error().message(), 500);
      if (st) d.SessionManager->Put(r, std::string(kSavedCodeKey), RecallCode(cart->Number));
      // The cart was there for CheckCart but gone at the save, so LeftOf looks again to choose the
      // answer. No recall code has been stored on this path.
      if (!st) {
        d.SessionManager->Remove(r, kOrderNumberKey);
        if (auto now = LeftOf(*reg, cart->Number); now != CartLeft::No) return AnswerCartLeft(*t, w, r, now);
      }
    }
    d.SessionManager->Remove(r, kOrderNumberKey);
    StatusPoke();
    EndFlow(w, r, "/gallery?success=true");
  }

  void Recall(http::ResponseWriter& w, http::Request& r) const {
    std::string host = server::RemoteHost(r.remote_addr);
    // The try is counted before the code is looked up, so tries made at once
    // cannot pass the limits together.
    auto place = limiter->BeginRecall(host);
    if (!place) {
      server::Notify(w, false, kRecallWait);
      return http::WriteText(w, 429, std::string(kRecallWait));
    }
    std::string code = r.FormValue("number");
    // An empty code never reaches the database; it becomes the same "no rows" error as a code that
    // matches nothing. Its try has been counted by then like any other.
    auto number = code.empty() ? Result<std::string>(std::unexpected(NoRows())) : reg->Orders->RecallCart(code);
    if (!number) {
      server::Notify(w, false, kRecallFailed);
      w.WriteHeader(404);
      return;
    }
    // Reached only once a cart was recalled; failed tries return above without this call. It takes
    // the place that BeginRecall gave to this very try.
    limiter->Recalled(host, *place);
    // The cart is already recalled here, so a failed read of the order is not fatal: the name and
    // the event are left out, but the number still goes into the session and the answer is 200.
    if (auto o = reg->Orders->GetOrder(*number)) {
      w.Header().Set("X-Order-Number", *number);
      w.Header().Set("X-Order-Name", o->Name);
      d.SessionManager->Put(r, std::string(kOrderNameKey), o->Name);
      js::DumpOptions ascii;
      // The JSON travels in a response header, where bytes outside ASCII are not reliably read as
      // UTF-8, so such letters in a name go as escapes. The doubled braces in the format string
      // come out as single ones, giving an object with cartRecalled as its one key, which htmx
      // fires as an event after the swap.
      ascii.asciiOnly = true;
      w.Header().Set("HX-Trigger-After-Swap", fmt::format("{{\"cartRecalled\": {{\"number\": {}, \"name\": {}}}}}",
                                                          js::Quote(*number, ascii), js::Quote(o->Name, ascii)));
    }
    d.SessionManager->Put(r, std::string(kOrderNumberKey), *number);
    RememberCart(d, r, *number);
    StatusPoke();
    w.WriteHeader(200);
  }

  void Page(http::ResponseWriter& w, http::Request& r) const {
    auto favs = reg->Orders->GetFavourites();
    if (!favs) return http::Error(w, favs.error().message(), 500);
    std::string folder = services::FavouritesRoot(ActiveEvent());
    // The exported marks are worked out against the folder, so without one the orders keep the
    // flag they were read with.
    if (!folder.empty()) services::MarkExportedFavourites(*favs, folder);
    t->RenderTempl(w, r, tpl::AdminLayout("View Favourites", FavouritesPage(std::move(*favs), folder)));
  }

  void Export(http::ResponseWriter& w, http::Request& r) const {
    std::string number = r.Param("number");
    // Looked up first so that an unknown number gets a route error and not a failed-export notice.
    if (auto known = reg->Orders->GetOrder(number); !known) return server::RouteError(w, known.error());
    if (auto st = services::ExportFavourite(number, *reg); !st) {
      server::Notify(w, false, "Failed to export favourite: " + st.error().message());
      // The empty body holds no card, so the one on the page stays as it was and the notice alone
      // tells of the failure.
      return http::WriteText(w, 200, "");
    }
    server::Notify(w, true, "Favourite exported successfully.");
    auto o = reg->Orders->GetOrder(number);
    // The export is done by now; if the order cannot be read again the success notice stands and
    // the old card is left in place.
    if (!o) return http::WriteText(w, 200, "");
    // Set by hand because this order was read without MarkExportedFavourites, and the export has
    // just succeeded.
    o->Exported = true;
    t->RenderTempl(w, r, FavouriteCard(true, std::move(*o)));
  }

  void ExportAll(http::ResponseWriter& w, http::Request& r) const {
    if (auto st = services::ExportAllFavourites(*reg); !st) {
      server::Notify(w, false, "Failed to export favourites: " + st.error().message());
      return http::WriteText(w, 200, "");
    }
    server::Notify(w, true, "All favourites exported successfully.");
    auto favs = reg->Orders->GetFavourites();
    if (!favs) return http::WriteText(w, 200, "");
    std::string folder = services::FavouritesRoot(ActiveEvent());
    // Marked from the folder as in Page, so the redrawn cards show the same badges a reload would.
    if (!folder.empty()) services::MarkExportedFavourites(*favs, folder);
    t->RenderTempl(w, r, FavouriteCardsOOB(std::move(*favs)));
  }

  void DeleteConfirm(http::ResponseWriter& w, http::Request& r) const {
    std::string number = r.Param("number");
    if (auto known = reg->Orders->GetOrder(number); !known) return server::RouteError(w, known.error());
    // The modal's target must be the id FavouriteCard wrote, hence the same function for both. For
    // "A.1" it is "#favourite-A_2E1"; a bare dot would be read as a class selector.
    t->RenderTempl(
        w, r,
        c::DeleteConfirmationModal({.Title = "Delete Favourite: " + number,
                                    .Message = fmt::format("Are you sure you want to delete favourite {}?", number),
                                    .PostURL = "/favourites/delete/" + uri::SegmentEscape(number),
                                    .Target = "#" + FavouriteCardID(number),
                                    .Swap = "outerHTML"}));
  }

  void Delete(http::ResponseWriter& w, http::Request& r) const {
    // A favourite already gone deletes nothing and is no error: its card goes.
    if (auto st = reg->Favourites->DeleteFavourite(r.Param("number")); !st)
      return http::Error(w, st.error().message(), 500);
    StatusPoke();
    // Once htmx takes the out-of-band element away to remove the modal, nothing is left of the
    // body, so the outerHTML swap set up by DeleteConfirm replaces the card with nothing.
    http::WriteText(w, 200, "<div id=\"modal\" hx-swap-oob=\"delete\"></div>");
  }
};

}  // namespace

// The handlers here, for the staff's copies of the export routes under "/orders".
http::Handler HandleExportFavourites(std::shared_ptr<const server::Templates> t, server::Deps d) {
  // The limiter is null because Export never touches it; Recall must not be bound to an object
  // made this way. d is copied, not moved, as d.Registry is read right after it.
  auto f = std::make_shared<Favourites>(Favourites{std::move(t), d, d.Registry, nullptr});
  return server::Bind(f)(&Favourites::Export);
}
http::Handler HandleExportAllFavourites(std::shared_ptr<const server::Templates> t, server::Deps d) {
  auto f = std::make_shared<Favourites>(Favourites{std::move(t), d, d.Registry, nullptr});
  return server::Bind(f)(&Favourites::ExportAll);
}

http::Handler FavouritesRoutes(std::shared_ptr<const server::Templates> t, server::Deps d, CustomerOptions opt) {
  // One object serves these routes, with a limiter taken from SharedLimits because Recall is among
  // them.
  auto f = std::make_shared<Favourites>(Favourites{std::move(t), d, d.Registry, SharedLimits(std::move(opt)).Guesses});
  auto on = server::Bind(f);
  http::Router r;
  r.Get("/", on(&Favourites::Page));
  r.Post("/save", on(&Favourites::Save));
  r.Post("/recall", on(&Favourites::Recall));
  r.Post("/export/{number}", on(&Favourites::Export));
  r.Post("/export-all", on(&Favourites::ExportAll));
  r.Get("/delete-confirm/{number}", on(&Favourites::DeleteConfirm));
  r.Post("/delete/{number}", on(&Favourites::Delete));
  return r.AsHandler();
}

}  // namespace brl::customer
