/*
 * Builds the HTML of the cart page as components: each function returns a callable that writes its
 * markup when it is rendered. CartPage puts the dialogs, styles and scripts around CartContent,
 * and the cart routes also send CartContent alone as the answer to a change. Buttons and selects
 * inside it ask htmx to replace the whole #cart-container element, so a change redraws rows,
 * footer and total together. The other functions work out what a row shows: the currency, the
 * price of a whole session, its photo count and the sizes on offer.
 */
#include "customer/cart_page.h"

#include <filesystem>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/strings.h"
#include "common/uri_escape.h"
#include "common/walk.h"
#include "models/currency.h"
#include "models/gallery.h"
#include "templates/components/buttons.h"
#include "templates/components/client_navbar.h"
#include "templates/components/collage.h"
#include "templates/components/collage_picker.h"
#include "templates/components/icons.h"
#include "templates/components/modals.h"
#include "templates/page_helpers.h"
#include "templates/page_names.h"

namespace brl::customer {

using namespace tpl::page_names;
using models::OrderItem;
namespace fs = std::filesystem;

namespace {

// With no active event the cart counts as enabled. When it is disabled the page speaks of
// favourites and leaves out the size selects and the total.
bool CartDisabled(const CartView& v) { return v.Event && v.Event->DisableCart; }

// The answer replaces the whole container, not just the row, because removing a line shifts the
// index of the lines after it and those indexes are written into the other rows.
void RemoveBlock(Html& h, const std::string& url) {
  h << "<div class=\"remove-btn-container\""_h << attr("hx-post", url)
    << " hx-target=\"#cart-container\" hx-swap=\"outerHTML\"><div class=\"remove-icon\">"
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" "
       "stroke=\"#ef4444\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
       "<polyline points=\"3 6 5 6 21 6\"/><path d=\"M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6\"/>"
       "<path d=\"M10 11v6\"/><path d=\"M14 11v6\"/><path d=\"M9 6V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2\"/></svg>"
       "</div><div class=\"remove-text\">Remove</div></div>"_h;
}

// Two decimals with no currency sign, so 12.5 gives "12.50"; callers write the symbol before it.
std::string Money(double v) { return fmt::format("{:.2f}", v); }

}  // namespace

// Missing settings are passed on as no symbol at all, which ShownCurrency can tell apart from a
// symbol that is set but empty.
std::string getCurrency(const std::optional<models::Settings>& s) {
  return models::ShownCurrency(s ? std::optional<std::string_view>(s->CurrencySymbol) : std::nullopt);
}

// The price stored in the line wins, so a session added at one price keeps it when the setting
// changes later. A line price of zero or less falls back to the setting, and without settings the
// result is 0, which CartItemRow takes as no price to show.
double getRoundItemPrice(const std::optional<models::Settings>& s, const OrderItem& line) {
  if (line.Price > 0) return line.Price;
  return s ? s->BuyRoundPrice : 0;
}

// Looks at one level only and never throws for a folder it cannot open: that counts as 0, just
// like a folder without photos.
int countFilesInDir(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  int n = 0;
  // The error-code form of increment sets the iterator to the end when it fails, so a folder that
  // becomes unreadable midway ends the loop with the photos counted so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A separate error code for the entry: if its type cannot be read, is_directory answers false
    // and the entry is judged by its name alone.
    std::error_code sec;
    if (it->is_directory(sec)) continue;
    if (models::IsGalleryPhoto(it->path().filename().string())) ++n;
  }
  return n;
}

// Each root gets three tries in turn: the line's path, its Event as a folder name, then a walk of
// the tree for a folder of either name. The first count above zero is the answer. With Src
// "day1/heat2" and Event "Heat 2" it tries day1/heat2, then "Heat 2", then any deeper folder named
// "heat2" or "Heat 2".
int countSessionPhotos(const std::optional<models::Event>& event, const OrderItem& line,
                       const std::string& galleryRoot) {
  if (line.Src.empty() && line.Event.empty()) return 0;
  std::string rel = paths::ToSlash(line.Src);
  std::string folderName = paths::Base(rel);
  // When the path yields no usable name, Event takes its place, so the walk below still has
  // something to match.
  if (rel.empty() || folderName == "." || folderName.empty()) folderName = line.Event;
  // The order here is the order of preference: a count found under the first root means the second
  // is not looked at.
  std::vector<std::string> roots;
  if (!galleryRoot.empty()) roots.push_back(galleryRoot);
  if (event && !event->ImagesLocation.empty()) roots.push_back(event->ImagesLocation);
  // Gives the folder's path, or none when the name is empty or does not resolve to a folder below
  // the root.
  auto inside = [](const std::string& root, const std::string& p) -> std::optional<std::string> {
    if (p.empty()) return std::nullopt;
    auto folder = paths::ResolveBelow(root, p, {.want = paths::Want::Folder});
    if (!folder) return std::nullopt;
    return folder->path;
  };
  for (const auto& root : roots) {
    if (auto d = inside(root, rel)) {
      // An empty folder is not taken as the answer; the search goes on, since the photos may lie
      // in another place or under the other root.
      if (int n = countFilesInDir(*d); n > 0) return n;
    }
    if (auto d = inside(root, line.Event)) {
      if (int n = countFilesInDir(*d); n > 0) return n;
    }
    // Stays 0 unless the walk finds a matching folder with photos. The walk's own result is
    // dropped, so a failed walk simply leaves the next root to be tried.
    int found = 0;
    (void)files::WalkTree(root, [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
      // The root is passed over even if its own name matches, so loose photos at the top are not
      // counted as a session.
      if (!isDir || p == root) return files::WalkStep::Continue;
      std::string name = paths::Base(p);
      bool match = (!folderName.empty() && folderName != "." && name == folderName) ||
                   (!line.Event.empty() && name == line.Event);
      // Names are compared exactly, case included. A match without photos does not stop the walk,
      // and where several folders share the name, the first one reached that holds photos decides.
      if (match) {
        if (int n = countFilesInDir(p); n > 0) {
          found = n;
          return files::WalkStep::Stop;
        }
      }
      return files::WalkStep::Continue;
    });
    if (found > 0) return found;
  }
  return 0;
}

// Keeps the order in which names first appear, so tiers named A, B, A give A, B and the select
// offers each size once.
std::vector<std::string> getUniquePriceNames(const std::vector<models::Price>& tiers) {
  std::vector<std::string> names;
  for (const auto& t : tiers)
    if (std::find(names.begin(), names.end(), t.Name) == names.end()) names.push_back(t.Name);
  return names;
}

// The index is the line's place in the full order, not among the visible rows: index 2 gives the
// field item_2_size and the address /cart/remove/2, which the routes use to find the line again.
// The line is moved into the component but the view is held by reference, so the view must outlive
// the rendering.
tpl::Component CartItemRow(int i, OrderItem line, const CartView& v) {
  return [i, line = std::move(line), &v](Html& h) {
    // A whole-session line names a folder in Src, so it gets an icon instead of an image, and a
    // price instead of a size select.
    const bool round = line.Size == models::kBuyYourRound;
    h << "<div class=\"cart-item-row\""_h << attr("id", fmt::format("cart-item-{}", i))
      << "><div class=\"item-thumbnail\">"_h;
    if (round) {
      h << "<div style=\"display:flex;align-items:center;justify-content:center;width:100px;height:100px;margin:auto;\">"_h
        << c::BuyRoundIcon("") << "</div>"_h;
    } else {
      h << "<img"_h << attr("src", tpl::url("/additional_static/" + uri::PathEscape(line.Src)))
        << attr("alt", line.ImgName) << ">"_h;
      // The logo is laid over the photo in the page only; the image file is not changed. It needs
      // the event's flag, the settings and a logo name, and it lets clicks through to what lies
      // below.
      if (v.Event && v.Event->Watermark && v.Settings && !v.Settings->LogoPage.empty())
        h << "<img class=\"cart-watermark\" alt=\"\""_h
          << attr("src", tpl::url("/custom_static/" + uri::PathEscape(v.Settings->LogoPage)))
          << " style=\"position:absolute;top:50%;left:50%;transform:translate(-50%,-50%);max-width:80%;max-height:80%;"
             "opacity:1;pointer-events:none;\">"_h;
    }
    h << "</div><div class=\"item-info\"><div class=\"info-line\"><span class=\"info-label\">"_h
      << (round ? "Package:" : "Name:") << "</span> "_h << line.ImgName
      << "</div><div class=\"info-line\"><span class=\"info-label\">Session:</span> "_h << line.Event
      << "</div><div class=\"info-line\">"_h;
    if (round) {
      h << "<span class=\"round-badge\">Full Digital Round</span>"_h;
      double p = getRoundItemPrice(v.Settings, line);
      // Without a price the photo count is skipped too, which spares the folder search.
      if (p > 0) {
        h << "<div class=\"info-line\"><span class=\"info-label\">Price:</span> "_h << getCurrency(v.Settings)
          << Money(p) << "</div>"_h;
        // Counted from disk at each rendering, so the figure follows the folder's present
        // contents.
        int n = countSessionPhotos(v.Event, line, v.GalleryRoot);
        // Keeps the division below from meeting a zero. A price of 30 with 40 photos shows "0.75 /
        // photo (40 photos)".
        if (n >= 1)
          h << "<div class=\"info-line per-photo\">"_h << getCurrency(v.Settings)
            << fmt::format("{:.2f} / photo ({} photos)", p / n, n) << "</div>"_h;
      }
    } else if (!CartDisabled(v)) {
      // The select posts itself as soon as it changes. Its empty "Select" option is a valid
      // answer: UpdateSize accepts an empty value and so clears the size.
      h << "<select class=\"product-select\""_h << attr("name", fmt::format("item_{}_size", i))
        << " hx-post=\"/cart/update-size\" hx-trigger=\"change\" hx-target=\"#cart-container\" hx-swap=\"outerHTML\">"
           "<option value=\"\">Select</option>"_h;
      // Only an exact name is marked as selected, so a stored size that no tier offers now leaves
      // the browser showing "Select".
      for (const auto& name : getUniquePriceNames(v.Tiers))
        h << "<option"_h << attr("value", name) << tpl::flag("selected", name == line.Size) << ">"_h << name
          << "</option>"_h;
      h << "</select>"_h;
    }
    h << "</div></div>"_h;
    RemoveBlock(h, fmt::format("/cart/remove/{}", i));
    h << "</div>"_h;
  };
}

// Shows all photos of one collage as a single row with one price and one remove button. Its
// arguments are held by value, so unlike CartItemRow it does not depend on the view staying alive.
tpl::Component CartCollageGroupRow(std::string groupID, std::vector<OrderItem> members, std::string currency) {
  return [groupID = std::move(groupID), members = std::move(members), currency = std::move(currency)](Html& h) {
    h << "<div class=\"cart-item-row cart-collage-group\""_h << attr("id", "cart-collage-" + groupID)
      << "><div class=\"item-thumbnail collage-tiles\">"_h;
    for (const auto& m : members)
      h << "<div class=\"collage-tile\"><img"_h << attr("src", tpl::url("/additional_static/" + uri::PathEscape(m.Src)))
        << attr("alt", m.ImgName) << "></div>"_h;
    h << "</div><div class=\"item-info\"><div class=\"info-line\"><span class=\"info-label\">Collage:</span> "_h
      << c::collageGroupName(members) << "</div><div class=\"info-line\"><span class=\"info-label\">Images:</span> "_h
      << static_cast<unsigned long>(members.size())
      << "</div><div class=\"info-line\"><span class=\"info-label\">Price:</span> "_h << currency
      << Money(c::collageGroupPrice(members)) << "</div></div>"_h;
    // The group ID goes into the address as it is; the keys CollageAdd makes hold only letters,
    // digits and hyphens.
    RemoveBlock(h, "/cart/collage/remove/" + groupID);
    h << "</div>"_h;
  };
}

// The component owns the view, which is what keeps the reference held by each CartItemRow valid
// while the rows are written.
tpl::Component CartContent(CartView v) {
  return [v = std::move(v)](Html& h) {
    const auto& items = v.Order.Items;
    const bool disabled = CartDisabled(v);
    // This id is the target of the swaps and has to be on the outermost element, for an empty cart
    // as well, or the next change would find nothing to replace.
    h << "<div class=\"cart-container\" id=\"cart-container\">"_h;
    if (!items.empty()) {
      h << "<div class=\"cart-items\">"_h;
      auto groups = c::groupCollageItems(items);
      // Collages come first, in the order of the ID list, because the map is used only to look up
      // each group's members.
      for (const auto& id : c::orderedCollageGroupIDs(items))
        h << CartCollageGroupRow(id, groups[id], getCurrency(v.Settings));
      for (size_t i = 0; i < items.size(); ++i)
        if (items[i].Collage.empty()) h << CartItemRow(static_cast<int>(i), items[i], v);
      h << "</div>"_h;
    } else {
      h << "<div class=\"cart-empty-container\"><h1 class=\"cart-empty-title\">"_h
        << (disabled ? "Your favourites are empty" : "Your cart is empty")
        << "</h1><div class=\"cart-empty-buttons\">"_h
        << c::LinkButton({.Text = "Go To Gallery",
                          .Variant = "secondary",
                          .Icon = "gallery",
                          .Class = "cart-empty-button cart-empty-image cart-empty-text"},
                         "/gallery")
        << c::Button({.Base = {.Text = disabled ? "Recall Favourites" : "Recall Cart",
                               .Variant = "outline",
                               .Icon = "recall-cart",
                               .Class = "cart-empty-button cart-empty-image cart-empty-text",
                               .OnClick = c::ShowRecallModal()}})
        << "</div></div>"_h;
    }
    // An empty cart gets no footer, so the page offers no way to cancel, save or complete it.
    if (!items.empty()) {
      const std::string& number = v.Order.Number;
      // Each button only opens the confirm dialog with the address to act on. The order number is
      // escaped for the save address because it contains the name the customer gave.
      h << "<div class=\"cart-footer\"><div class=\"footer-content\">"_h
        << c::Button({.Base = {.Text = "Cancel Order",
                               .Class = "footer-btn btn-ghost",
                               .OnClick = c::ShowConfirmationModal(
                                   {.Title = "Cancel Order",
                                    .Message = "Are you sure you want to cancel the entire order right now?",
                                    .ActionUrl = "/cart/cancel"})}})
        << c::Button({.Base = {.Id = "saveForLaterBtn",
                               .Text = "Save For Later",
                               .DisabledExpr = "false",
                               .Class = "footer-btn btn-grey",
                               .OnClick = c::ShowConfirmationModal(
                                   {.Title = "Save For Later",
                                    .Message = "Save your selected photos so you can resume your order later?",
                                    .ActionUrl = "/favourites/save?number=" + uri::QueryValueEscape(number),
                                    .OrderNumber = number})}});
      // One button finishes the flow: favourites are submitted, an order completed.
      const std::string finish = disabled ? "Submit Favourites" : "Complete Order";
      // Both wordings lead to the same address, /cart/complete; only the texts differ.
      h << c::Button({.Base = {.Id = "completeOrderBtn",
                               .Text = finish,
                               .DisabledExpr = "false",
                               .Class = "footer-btn btn-blue-primary",
                               .OnClick = c::ShowConfirmationModal(
                                   {.Title = finish,
                                    .Message = disabled ? "Submit your favourites?" : "Finalize your order?",
                                    .ActionUrl = "/cart/complete",
                                    .OrderNumber = number})}});
      // The total is printed as stored, already a string with two decimals, and is not worked out
      // here. A route that changes lines must therefore reprice the order before it renders this.
      if (!disabled) {
        h << "<div class=\"total-display\">Total: "_h << getCurrency(v.Settings) << v.Order.OrderPrice << "</div>"_h;
      }
      h << "</div></div>"_h;
    }
    h << "</div>"_h;
  };
}

// One dialog shared by the page's confirmations, hidden at first and with placeholder texts. The
// ids are the handles by which a script can fill in title, message and number, so renaming one
// here means renaming it there. It stands outside #cart-container and so survives the swaps.
tpl::Component CartConfirmationModal() {
  return [](Html& h) {
    h << "<div id=\"confirmModal\" class=\"modal-overlay\" style=\"display:none;z-index:2000;\">"
         "<div class=\"name-modal-content\"><div class=\"confirm-head\"><h3 id=\"confirmTitle\">Confirm Action</h3>"
         "<h3 id=\"orderNum\"></h3></div>"
         "<div id=\"favourites-number\" class=\"favourites-number\" style=\"display:none;\">"
         "<p>Please remember this number to recall your favourites later.</p>"
         "<div id=\"favourites-text\" class=\"favourites-text\"></div></div>"
         "<p id=\"confirmMessage\">Are you sure you want to proceed?</p><div class=\"modal-buttons\">"
         "<button id=\"confirmCancelBtn\" class=\"modal-btn btn-secondary\" onclick=\"closeConfirmModal()\">Cancel</button>"
         "<button id=\"confirmBtn\" class=\"modal-btn btn-blue\">Confirm</button></div></div></div>"_h;
  };
}

// Also used by the page that tells what became of a cart that left the tablet, so a change here
// shows there too.
tpl::Component CartStyles() {
  return [](Html& h) {
    // The narrow-screen block comes last because its rules are as specific as those above and win
    // only by order; there the thumbnail shrinks from 140px to 120px. The footer is fixed over the
    // page, and the 220px of padding below the rows lets the last one scroll clear of it.
    h << "<style>"
         // The header's utility classes, which the tablet does not load otherwise.
         ".header-right .flex{display:flex}.header-right .flex-row{flex-direction:row}"
         ".header-right .items-center{align-items:center}.header-right .gap-2{gap:0.5rem}"
         ".header-right .cart-button,.header-right button{font-size:16px}"
         ".cart-container{padding-top:80px;min-height:100vh;display:flex;flex-direction:column;box-sizing:border-box}"
         ".cart-items{max-width:1000px;width:100%;margin:0 auto;padding-bottom:220px}"
         ".cart-item-row{display:flex;flex-wrap:wrap;align-items:center;gap:20px;padding:16px;border-bottom:1px solid #e5e7eb}"
         ".item-thumbnail{position:relative;width:140px;height:140px;flex:0 0 auto;display:flex;align-items:center;justify-content:center}"
         ".item-thumbnail img{max-width:100%;max-height:100%;object-fit:contain}"
         ".collage-tiles{flex-wrap:wrap;max-width:140px;gap:4px;background:transparent}"
         ".collage-tile{width:40px;height:40px;background:#e5e7eb;display:flex;align-items:center;justify-content:center}"
         ".collage-tile img{max-width:100%;max-height:100%}"
         ".item-info{flex:1 1 200px}.info-line{margin:4px 0}.info-label{font-weight:600;margin-right:4px}"
         ".round-badge{display:inline-block;background:#dbeafe;color:#1e40af;font-weight:700;padding:2px 8px;border-radius:6px}"
         ".per-photo{font-size:0.85em;color:#6b7280}"
         ".product-select{font-size:16px;padding:8px;min-height:44px;box-sizing:border-box}"
         ".remove-btn-container{display:flex;flex-direction:column;align-items:center;cursor:pointer;min-width:44px;min-height:44px}"
         ".remove-text{color:#ef4444;font-size:14px}"
         ".cart-empty-container{display:flex;flex-direction:column;align-items:center;justify-content:center;height:60vh}"
         ".cart-empty-buttons{display:flex;flex-direction:row;gap:5em}"
         ".cart-empty-button{width:12em;height:12em;border:5px dashed #9ca3af;display:flex;flex-direction:column;"
         "align-items:center;justify-content:center}"
         ".modal-overlay{position:fixed;inset:0;background:rgba(0,0,0,0.85);align-items:center;justify-content:center}"
         ".name-modal-content{background:#fff;width:400px;max-width:90%;padding:30px;border-radius:12px;box-sizing:border-box}"
         ".confirm-head{display:flex;justify-content:space-between;gap:10px}"
         ".favourites-number{background:#dcfce7;border-radius:8px;padding:12px;margin:10px 0}"
         ".favourites-text{font-size:2em;font-weight:700;text-align:center}"
         ".modal-buttons{display:flex;gap:10px;margin-top:20px}"
         ".modal-btn{flex:1;font-weight:700;border-radius:8px;padding:12px;font-size:16px;border:none;min-height:44px}"
         ".btn-blue{background:#2563eb;color:#fff}.btn-secondary{background:#e5e7eb}"
         ".cart-footer{position:fixed;bottom:20px;left:50%;transform:translateX(-50%);width:90%;max-width:1000px;"
         "background:#fff;box-shadow:0 4px 20px rgba(0,0,0,0.15);border-radius:12px;z-index:100;max-height:100vh;overflow-y:auto}"
         ".footer-content{display:flex;flex-wrap:wrap;align-items:center;gap:12px;padding:16px}"
         ".footer-btn{font-size:16px;min-height:44px}"
         ".total-display{margin-left:auto;font-size:1.25em;font-weight:700}"
         "@media (max-width:700px){.item-thumbnail{width:120px;height:120px}.cart-item-row{flex-direction:column;"
         "justify-content:center;text-align:center}.cart-footer{bottom:0;width:100%;border-radius:0}"
         ".total-display{order:-1;width:100%;margin-left:0}}"
         "</style>"_h;
  };
}

tpl::Component CartPage(CartView v) {
  return [v = std::move(v)](Html& h) {
    // The dialogs, styles and scripts are written beside the container rather than inside it, so
    // replacing the cart leaves them in place. The view is copied into CartContent, which leaves
    // this component able to render again.
    h << c::RecallOrderModal() << CartConfirmationModal() << CartStyles() << c::CollagePickerScripts()
      << CartContent(v);
  };
}

}  // namespace brl::customer
