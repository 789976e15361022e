/*
 * Draws saved orders as cards, either as a whole page or as fragments that htmx puts in place of
 * cards already shown. Each component owns its data by move and writes HTML only when it is run.
 * FavouriteCard is the shared building block: FavouritesPage calls it for a first drawing,
 * FavouriteCardsOOB for a refresh of cards already there. The refresh relies on FavouriteCardID
 * giving the same id for the same number, since that id is how a new card finds the old one.
 */
#include "customer/favourites_page.h"

#include <fmt/format.h>

#include "common/uri_escape.h"
#include "templates/components/buttons.h"
#include "templates/components/icons.h"
#include "templates/page_helpers.h"
#include "templates/page_names.h"

namespace brl::customer {

using namespace tpl::page_names;

std::string FavouriteCardID(std::string_view number) {
  std::string id = "favourite-";
  // The byte is unsigned, so one of 0x80 or more prints as two hex digits and not as a negative
  // number. "12/3" gives "favourite-12_2F3"; a two-byte UTF-8 letter gives two "_XX" groups.
  for (unsigned char ch : number) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-')
      id += static_cast<char>(ch);
    else id += fmt::format("_{:02X}", ch);
  }
  return id;
}

tpl::Component FavouriteCard(bool oob, models::OrderData f) {
  return [oob, f = std::move(f)](Html& h) {
    // With oob set, htmx replaces the element that has this id wherever it stands on the page;
    // without it the card is ordinary content of the page being drawn.
    h << "<div class=\"bg-white rounded-xl shadow p-6 space-y-4\""_h << attr("id", FavouriteCardID(f.Number))
      << tpl::opt("hx-swap-oob", oob ? "true" : "")
      << "><div class=\"flex items-center justify-between gap-4\"><div class=\"space-y-1\"><div>"
         "<span class=\"font-semibold\">Name:</span> "_h
      << f.Name << "</div><div><span class=\"font-semibold\">Number:</span> "_h << f.Number;
    // Exported is not worked out here: the caller must set it before handing the order over.
    if (f.Exported)
      h << " <span class=\"ml-2 px-2 py-0.5 rounded-full bg-green-100 text-green-700 text-xs font-semibold\">Exported</span>"_h;
    // The export button swaps nothing itself; its answer brings an out-of-band card, which htmx
    // still places by id. The bin only fetches a confirmation into the modal container. The number
    // is escaped as one path segment, so a slash in it cannot split the route.
    h << "</div></div><div class=\"flex items-center gap-2\">"_h
      << c::HxButton({.Base = {.Text = "Export", .Variant = "icon", .Class = "max-h-10"},
                      .Method = "POST",
                      .URL = "/orders/export-favourites/" + uri::SegmentEscape(f.Number),
                      .Swap = "none"})
      << c::HxButton({.Base = {.Variant = "icon", .Icon = "trash", .Class = "max-h-10 text-red-500 hover:text-red-600"},
                      .Method = "GET",
                      .URL = "/favourites/delete-confirm/" + uri::SegmentEscape(f.Number),
                      .Target = "#modal-container",
                      .Swap = "innerHTML"})
      << "</div></div><div class=\"grid grid-cols-1 md:grid-cols-2 gap-4\">"_h;
    for (const auto& it : f.Items) {
      h << "<div class=\"flex items-center gap-3\"><img class=\"w-20 h-20 object-cover rounded\""_h
        << attr("src", tpl::url("/additional_static/" + uri::PathEscape(it.Src))) << attr("alt", it.ImgName)
        << "><div><div><span class=\"font-semibold\">Image:</span> "_h << it.ImgName
        << "</div><div><span class=\"font-semibold\">Class:</span> "_h << it.Event << "</div></div></div>"_h;
    }
    h << "</div></div>"_h;
  };
}

tpl::Component FavouriteCardsOOB(std::vector<models::OrderData> favourites) {
  return [favourites = std::move(favourites)](Html& h) {
    // The captured list is const in here, so each order is copied into its card. An empty list
    // writes nothing.
    for (const auto& f : favourites) h << FavouriteCard(true, f);
  };
}

tpl::Component FavouritesPage(std::vector<models::OrderData> favourites, std::string folder) {
  return [favourites = std::move(favourites), folder = std::move(folder)](Html& h) {
    h << "<div class=\"flex flex-col gap-6 p-6\">"_h;
    // Without an export folder the bar with "Export All" is left out, while the cards keep their
    // own export buttons.
    if (!folder.empty()) {
      h << "<div class=\"flex items-center justify-between bg-white rounded-xl shadow p-4 gap-4\"><div>Export Location: "
           "<span class=\"font-mono bg-gray-100 px-2 py-1 rounded\">"_h
        << folder << "</span></div>"_h
        << c::HxButton({.Base = {.Text = "Export All", .Variant = "primary", .Class = "max-h-10"},
                        .Method = "POST",
                        .URL = "/orders/export-all-favourites",
                        .Swap = "none"})
        << "</div>"_h;
    }
    if (favourites.empty()) {
      h << "<div class=\"bg-white rounded-xl shadow p-12 text-center space-y-4\">"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"mx-auto w-12 h-12 text-pink-400\" viewBox=\"0 0 24 24\" "
           "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\"><path d=\"M20.8 4.6a5.5 5.5 0 0 0-7.8 0L12 5.7l-1-1.1"
           "a5.5 5.5 0 0 0-7.8 7.8l1 1.1L12 21l7.8-7.5 1-1.1a5.5 5.5 0 0 0 0-7.8z\"/></svg>"
           "<h2 class=\"text-xl font-semibold\">No Saved Favourites Yet</h2><p class=\"text-gray-500\">When clients "
           "bookmark images or save carts on viewing screens, they will appear here for management and export.</p></div>"_h;
    } else {
      for (const auto& f : favourites) h << FavouriteCard(false, f);
    }
    h << "</div>"_h;
  };
}

}  // namespace brl::customer
