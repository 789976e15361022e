/*
 * Writes the tablets' gallery: breadcrumbs, the offer to buy a whole folder, the grid of cards,
 * and the hidden dialogs that the page's scripts open. GalleryPage asks GalleryCards for a drawing
 * first; when it gets none, writeGrid draws the cards straight into the page. The listing goes out
 * twice over, as visible cards and as JSON in a data attribute, and a photo's card opens the
 * viewer by its index in the listing. Whatever the cards are drawn from must also be in CardsKey,
 * or a kept drawing would go on showing old content.
 */
#include "customer/gallery_page.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/paths.h"
#include "common/uri_escape.h"
#include "templates/components/icons.h"
#include "templates/components/script.h"
#include "templates/page_helpers.h"
#include "templates/page_names.h"

namespace brl::customer {

using namespace tpl::page_names;
using models::GalleryFolder;

namespace {

// Turns the separators into slashes and strips them from both ends, so "/a/b/" becomes "a/b"
// (first kept index 1, last 3, length 3). A path of slashes alone gives "". Doubled slashes inside
// are left for the caller.
std::string Trimmed(std::string_view path) {
  std::string p = paths::ToSlash(path);
  size_t b = p.find_first_not_of('/');
  if (b == std::string::npos) return "";
  size_t e = p.find_last_not_of('/');
  return p.substr(b, e - b + 1);
}

std::string Quoted(std::string_view s) { return js::Quote(s); }

// Pairs a fixed function with a call that carries the index, so the definition is written once and
// each card holds only the short call. The index goes in as a bare number and needs no quoting.
c::Script openModalIndex(size_t index) {
  return c::Script{"__brl_openModalIndex", "function __brl_openModalIndex(i){openModal(i);}"_h,
                   c::ScriptCall("__brl_openModalIndex", {std::to_string(index)})};
}

// When the page has its own initiateAddRoundToCart, the call is handed to it. Otherwise the choice
// is put in window.pendingRoundAdd and posted to the cart at once, with "Session" for an empty
// name. Path and name are quoted as JavaScript strings, since they come from folder names and may
// hold quotes.
c::Script initiateAddRoundToCartJS(const std::string& path, const std::string& name) {
  return c::Script{
      "__brl_initiateAddRoundToCart",
      "function __brl_initiateAddRoundToCart(p,n){if(typeof window.initiateAddRoundToCart==='function'){"
      "window.initiateAddRoundToCart(p,n);return;}window.pendingRoundAdd={path:p,name:n};"
      "htmx.ajax('POST','/cart/add-round',{target:'#cart-count',swap:'innerHTML',values:{path:p,name:n||'Session'}});}"_h,
      c::ScriptCall("__brl_initiateAddRoundToCart", {Quoted(path), Quoted(name)})};
}

// The list travels in a data attribute; the script that stores it is fixed text.
void initGalleryData(Html& h, const std::vector<GalleryFolder>& items, const GalleryCards::Drawing* drawn) {
  // The call is left empty because the inline script below makes it. JSON that does not parse
  // leaves an empty list, so scripts that read galleryItems still find an array.
  c::WriteScriptOnce(h, c::Script{"__brl_initGalleryData",
                                  "function __brl_initGalleryData(t){try{window.galleryItems=JSON.parse(t);}"
                                  "catch(e){window.galleryItems=[];}}"_h,
                                  ""});
  h << "<div class=\"gallery-data\" hidden data-items=\""_h;
  // A kept drawing already holds this JSON escaped for an attribute, so it must go in as it is;
  // escaping it again would break the parse.
  if (drawn) h << drawn->Data;
  else tpl::PrepareGalleryJSON(h, items);
  // The script finds its data as the element just before itself, so nothing may be written between
  // the two. That also lets the block appear more than once in a page without needing an id.
  h << "\"></div><script>(function(){var s=document.currentScript;var d=s&&s.previousElementSibling;"
       "if(d&&d.dataset)__brl_initGalleryData(d.dataset.items);})();</script>"_h;
}

// True only when the event asks for a watermark and the settings name an image for it. Callers
// rely on this to read s->LogoPage without another check.
bool Watermarked(const std::optional<models::Settings>& s, const std::optional<models::Event>& ev) {
  return ev && ev->Watermark && s && !s->LogoPage.empty();
}

std::string CustomStatic(const std::string& name) { return tpl::url("/custom_static/" + uri::PathEscape(name)); }

// Used for photos and for folders that have a thumbnail; the caller checks the latter. What it
// reads from the settings and the event must be covered by CardsKey, since its output may be kept
// and shown to other tablets.
void CardImage(Html& h, const GalleryFolder& it, const std::optional<models::Settings>& s,
               const std::optional<models::Event>& ev) {
  h << "<div class=\"gallery-image-box\"><img class=\"gallery-image\""_h
    << attr("src", tpl::url("/additional_static/" + uri::PathEscape(it.ThumbnailPath))) << attr("alt", it.Name)
    << " loading=\"lazy\" decoding=\"async\" onload=\"handleImageOrientation(this)\">"_h;
  if (Watermarked(s, ev))
    h << "<img class=\"watermark-overlay-img\" alt=\"\""_h << attr("src", CustomStatic(s->LogoPage)) << ">"_h;
  h << "</div>"_h;
}

// The layers depend on their z-index: the viewer is at 1000, the name and success dialogs at 2000
// above it, and the toast at 3000 above them. The media queries stand after the plain rules
// because, at equal weight, the later rule wins; they run from wide to narrow for the same reason,
// so at 400px the 480px sizes override those for 768px and 1024px.
constexpr tpl::Raw kGalleryStyles =
    "<style>"
    ".gallery-page{width:100%;background:#fff;padding:80px 24px 32px;box-sizing:border-box}"
    ".gallery-grid{display:flex;flex-wrap:wrap;justify-content:center;gap:28px 24px}"
    ".gallery-item-card{width:240px;cursor:pointer;text-decoration:none;color:inherit;display:block}"
    ".gallery-image-box{position:relative;height:210px;display:flex;align-items:center;justify-content:center}"
    ".gallery-image{max-width:100%;max-height:100%;object-fit:contain;border-radius:8px;box-shadow:0 2px 8px rgba(0,0,0,.2)}"
    ".gallery-item-name{text-align:center;margin-top:8px;overflow:hidden;display:-webkit-box;-webkit-line-clamp:2;-webkit-box-orient:vertical}"
    ".watermark-overlay-img,.modal-watermark-img{position:absolute;top:50%;left:50%;transform:translate(-50%,-50%);"
    "max-width:80%;max-height:80%;opacity:1;pointer-events:none;z-index:2}"
    ".folder-placeholder{width:100%;height:100%;background:#e5e7eb;border-radius:8px;display:flex;align-items:center;justify-content:center}"
    ".folder-placeholder img{max-width:70%;max-height:70%}"
    ".folder-placeholder-plain svg{width:72px;height:72px;color:#9ca3af}"
    ".buy-round-banner{display:flex;align-items:center;gap:16px;background:linear-gradient(90deg,#1d4ed8,#3b82f6);color:#fff;"
    "border-radius:12px;padding:16px;margin:16px 0}"
    ".buy-round-banner>svg{flex:0 0 96px;width:96px;height:96px}"
    ".buy-round-banner button{font-size:16px;min-height:44px;padding:0 20px;border:none;border-radius:8px;background:#fff;color:#1d4ed8;font-weight:700}"
    ".image-modal{position:fixed;inset:0;background:rgba(0,0,0,.96);z-index:1000;display:none;align-items:center;justify-content:center;"
    "touch-action:pan-y;overscroll-behavior-x:none}"
    // While the viewer is open a sideways swipe is its own, never the browser's "back".
    "html.viewer-open,html.viewer-open body{overscroll-behavior-x:none}"
    ".modal-image-container{position:relative;max-width:90vw;max-height:80vh;display:flex;align-items:center;justify-content:center}"
    ".modal-image-container img#modalImage{max-width:90vw;max-height:80vh;object-fit:contain}"
    ".modal-arrow{position:absolute;top:50%;transform:translateY(-50%);width:56px;height:56px;border-radius:50%;"
    "background:rgba(255,255,255,.3);color:#fff;border:none;font-size:28px;z-index:3}"
    ".modal-arrow.prev{left:16px}.modal-arrow.next{right:16px}"
    ".modal-footer{position:absolute;left:0;right:0;bottom:0;display:flex;justify-content:space-between;align-items:center;"
    "gap:12px;padding:12px 24px;background:rgba(0,0,0,.6);color:#fff}"
    ".modal-footer button{font-size:16px;min-height:44px;padding:0 16px;border-radius:8px;border:none}"
    ".name-modal,.success-modal{position:fixed;inset:0;z-index:2000;display:none;align-items:center;justify-content:center;background:rgba(0,0,0,.6)}"
    ".name-modal-content{background:#fff;width:400px;max-width:90%;padding:30px;border-radius:12px;box-sizing:border-box}"
    ".name-modal-content input{width:100%;box-sizing:border-box;min-height:44px;font-size:18px;padding:8px}"
    ".name-error{color:#ef4444;display:none;margin-top:6px}"
    ".success-modal .name-modal-content{text-align:center}"
    ".success-icon{color:#16a34a;display:flex;justify-content:center}.success-icon svg{width:64px;height:64px}"
    ".saved-code{font-size:1.6em;font-weight:700;letter-spacing:.1em;white-space:nowrap}"
    ".add-to-cart-toast{position:fixed;top:50%;left:50%;transform:translate(-50%,-50%);z-index:3000;display:none;opacity:0;"
    "background:#16a34a;color:#fff;padding:16px 24px;border-radius:12px;font-weight:700}"
    ".add-to-cart-toast.show{animation:toastRise 2.5s ease forwards}"
    "@keyframes toastRise{0%{opacity:0;transform:translate(-50%,-30%)}15%{opacity:1;transform:translate(-50%,-50%)}"
    "85%{opacity:1;transform:translate(-50%,-50%)}100%{opacity:0;transform:translate(-50%,-70%)}}"
    ".breadcrumbs{white-space:nowrap;overflow-x:auto;scrollbar-width:none}.breadcrumbs::-webkit-scrollbar{display:none}"
    ".breadcrumbs ol{display:inline-flex;list-style:none;margin:0;padding:0;gap:6px;align-items:center}"
    "@media (max-width:1024px){.gallery-page{padding:75px 18px 24px}.gallery-grid{gap:22px 18px}.gallery-item-card{width:200px}.gallery-image-box{height:180px}}"
    "@media (max-width:768px){.gallery-page{padding:70px 14px 20px}.gallery-grid{gap:18px 14px}.gallery-item-card{width:160px}.gallery-image-box{height:155px}}"
    "@media (max-width:480px){.gallery-page{padding:65px 10px 16px}.gallery-grid{gap:16px 10px}.gallery-item-card{width:140px}.gallery-image-box{height:135px}}"
    "@media (max-width:700px){.modal-footer{flex-wrap:wrap;justify-content:center}#modalFilename{width:100%;text-align:center}"
    ".modal-arrow{width:40px;height:40px;font-size:20px}}"
    "@media (max-width:640px){.buy-round-banner{flex-direction:column}}"
    "</style>"_h;

}  // namespace

// Gives one entry for the gallery itself and one for each folder on the way down, each with the
// path up to that point. "a/b" gives Gallery with ".", then a with "a", then b with "a/b", the
// last one active. For the top folder the Gallery entry stands alone and is the active one.
std::vector<BreadcrumbItem> buildBreadcrumbs(std::string_view path) {
  std::string p = Trimmed(path);
  bool top = p.empty() || p == "." || p == "gallery" || p == "/gallery";
  std::vector<BreadcrumbItem> out{{"Gallery", ".", top}};
  if (top) return out;
  auto parts = str::Split(p, "/");
  std::vector<std::string> kept;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Empty and "." pieces make no crumb and stay out of the joined path, so "a//b" links to the
    // same folders as "a/b".
    if (parts[i].empty() || parts[i] == ".") continue;
    kept.push_back(parts[i]);
    out.push_back({parts[i], str::Join(kept, "/"), i + 1 == parts.size()});
  }
  return out;
}

bool hasImageItems(const std::vector<GalleryFolder>& items) {
  return std::any_of(items.begin(), items.end(), [](const GalleryFolder& f) { return !f.IsDirectory; });
}

// Counts the photos directly in this listing; a folder adds nothing, whatever it holds.
int countGalleryPhotos(const std::vector<GalleryFolder>& items) {
  return static_cast<int>(
      std::count_if(items.begin(), items.end(), [](const GalleryFolder& f) { return !f.IsDirectory; }));
}

std::string calculatePricePerPhoto(int count, double price) {
  // Guards the division and leaves out a price that would mean nothing. Otherwise 12 photos at
  // 25.00 give 25 / 12 = 2.083, written as "2.08".
  if (count <= 0 || price <= 0) return "";
  return fmt::format("{:.2f}", price / count);
}

// The last part of the path: "day1/round 2/" gives "round 2". The top folder has no name of its
// own and becomes "Session", the same word the add-round script falls back to.
std::string getFolderName(std::string_view path) {
  std::string p = Trimmed(path);
  auto slash = p.rfind('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  return last.empty() || last == "." ? "Session" : last;
}

tpl::Component GalleryBreadcrumbs(std::string currentPath) {
  return [currentPath = std::move(currentPath)](Html& h) {
    h << "<nav class=\"breadcrumbs\" aria-label=\"Breadcrumb\"><ol>"_h;
    auto items = buildBreadcrumbs(currentPath);
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& b = items[i];
      h << "<li>"_h;
      if (i > 0) h << "<span aria-hidden=\"true\">&rsaquo;</span> "_h;
      // The folder being shown is plain text, as a link to it would only reload the page.
      if (b.IsActive) {
        h << "<span aria-current=\"page\">"_h;
        if (i == 0) h << "&#8962; "_h;
        h << b.Name << "</span>"_h;
      } else {
        // The path is escaped as a query value; a folder named "A&B" would otherwise end the
        // parameter after "A". The answer replaces the client content, and the address is pushed
        // so that the browser's back button works between folders.
        h << "<a"_h << attr("hx-get", "/gallery?path=" + uri::QueryValueEscape(b.Path))
          << " hx-target=\"#client-content\" hx-push-url=\"true\" hx-indicator=\"#loading-spinner\">"_h;
        if (i == 0) h << "&#8962; "_h;
        h << b.Name << "</a>"_h;
      }
      h << "</li>"_h;
    }
    h << "</ol></nav>"_h;
  };
}

namespace {

// The cards of a non-empty listing, drawn from it and from what they show
// over each photo and each empty folder alone (the key of GalleryCards).
void writeCards(Html& h, const std::vector<GalleryFolder>& items, const std::optional<models::Settings>& s,
                const std::optional<models::Event>& ev) {
  // i counts folders too, because it is the position in the whole listing: after two folders the
  // first photo opens with index 2. Skipping or reordering items here would make the cards open
  // the wrong photo.
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    if (it.IsDirectory) {
      h << "<a class=\"gallery-item-card\""_h << attr("hx-get", "/gallery?path=" + uri::QueryValueEscape(it.Path))
        << " hx-target=\"#client-content\" hx-push-url=\"true\" hx-indicator=\"#loading-spinner\""_h
        << attr("title", it.Name) << ">"_h;
      // A folder shows its thumbnail if it has one, watermark included; else the default logo
      // without a watermark; else the icon.
      if (!it.ThumbnailPath.empty()) {
        CardImage(h, it, s, ev);
      } else if (s && !s->DefaultLogo.empty()) {
        h << "<div class=\"gallery-image-box\"><div class=\"folder-placeholder\"><img alt=\"\""_h
          << attr("src", CustomStatic(s->DefaultLogo)) << "></div></div>"_h;
      } else {
        // No photo yet and no branding to show: a drawn folder, no file asked for.
        h << "<div class=\"gallery-image-box\"><div class=\"folder-placeholder folder-placeholder-plain\">"_h
          << c::GetIcon("image-gallery") << "</div></div>"_h;
      }
    } else {
      // Only the call is written here. The function it names is defined once by writeGrid after
      // the cards, because these cards may be a kept drawing and a definition inside it would
      // escape the page's own once-only bookkeeping.
      h << "<div class=\"gallery-item-card\""_h << attr("onclick", openModalIndex(i).Call) << attr("title", it.Name)
        << ">"_h;
      CardImage(h, it, s, ev);
    }
    // The closing tag has to match the element opened above: a link for a folder, a plain block
    // for a photo.
    h << "<div class=\"gallery-item-name\""_h << attr("title", it.Name) << ">"_h << it.Name << "</div>"_h
      << (it.IsDirectory ? "</a>"_h : "</div>"_h);
  }
}

GalleryCards::Key CardsKey(const models::GalleryListing& l, const std::optional<models::Settings>& s,
                           const std::optional<models::Event>& ev) {
  // The values stand in the order of the Key's fields. The watermark's name goes in only while it
  // is shown, so switching it on or off changes the key, while changing the logo of a hidden
  // watermark does not throw away good drawings. Missing settings count as an empty default logo.
  return {l.Serial, Watermarked(s, ev) ? s->LogoPage : std::string(), s ? s->DefaultLogo : std::string()};
}

std::optional<GalleryCards::Drawing> DrawCards(const Html& page, const std::vector<GalleryFolder>& items,
                                               const std::optional<models::Settings>& s,
                                               const std::optional<models::Event>& ev) {
  // The cards and the JSON are drawn from the same items, so that the indexes in the cards fit the
  // data kept with them.
  auto grid = tpl::Drawn::Draw(page, [&](Html& h) { writeCards(h, items, s, ev); });
  auto data = tpl::Drawn::Draw(page, [&](Html& h) { tpl::PrepareGalleryJSON(h, items); });
  // Both parts or nothing: with nullopt GalleryCards keeps no drawing and returns null, and the
  // page then writes the cards itself.
  if (!grid || !data) return std::nullopt;
  return GalleryCards::Drawing{std::move(*grid), std::move(*data)};
}

// The grid of a listing; the page and the search answer both draw it from
// the listing they hold, never from a copy of it. drawn: its cards drawn
// before, when kept.
void writeGrid(Html& h, const std::vector<GalleryFolder>& items, const std::optional<models::Settings>& s,
               const std::optional<models::Event>& ev, const std::optional<std::string>& query,
               const GalleryCards::Drawing* drawn) {
  if (items.empty()) {
    h << "<div class=\"empty-gallery-state\">"_h;
    if (s && !s->DefaultLogo.empty())
      h << "<img class=\"empty-gallery-logo\""_h << attr("src", CustomStatic(s->DefaultLogo))
        << " alt=\"Studio Branding\">"_h;
    else h << "<div class=\"empty-gallery-icon\">&#128247;</div>"_h;
    // A search without hits is tested first, since it does not mean the gallery is empty. After
    // that comes the message from the settings, and the built-in text only when there is none.
    if (query && !query->empty())
      h << "<h2 class=\"empty-gallery-title\">No photos or folders match “"_h << *query << "”.</h2>"_h;
    else if (s && !s->NoFolderMessage.empty())
      h << "<p class=\"empty-gallery-message\">"_h << s->NoFolderMessage << "</p>"_h;
    else
      h << "<h2 class=\"empty-gallery-title\">Gallery is Empty</h2><p class=\"empty-gallery-subtitle\">No photos or "
           "folders have been uploaded to this event yet. Once images are imported, they will appear here "
           "automatically.</p>"_h;
    h << "</div>"_h;
  } else {
    h << "<div class=\"gallery-grid\">"_h;
    // A kept drawing holds just the cards, so the surrounding element is written here in both
    // cases.
    if (drawn) h << drawn->Grid;
    else writeCards(h, items, s, ev);
    h << "</div>"_h;
    // Only the definition is wanted, so the index 0 has no meaning here. An empty grid has no
    // photo cards and needs no such function.
    c::WriteScriptOnce(h, openModalIndex(0));
  }
  // Written for an empty listing as well, so that the scripts drop the photos of the folder or
  // search shown before.
  initGalleryData(h, items, drawn);
}

}  // namespace

tpl::Component GalleryGrid(GalleryGridData data) {
  // Passes no drawing, so a search result is always drawn from its own items and neither reads nor
  // fills GalleryCards.
  return
      [data = std::move(data)](Html& h) { writeGrid(h, data.Items, data.Settings, data.Event, data.Query, nullptr); };
}

// listing must not be null, as it is read without a check. cards may be null, and the page is then
// drawn without any kept drawing. The settings and the event may be missing too; each use below
// tests for that.
tpl::Component GalleryPage(std::shared_ptr<const models::GalleryListing> listing, std::string currentPath,
                           std::optional<models::Settings> s, std::optional<models::Event> ev, int cartCount,
                           std::string savedCode, std::shared_ptr<GalleryCards> cards) {
  // The listing is shared, as the gallery keeps it, never copied.
  return [listing = std::move(listing), currentPath = std::move(currentPath), s = std::move(s), ev = std::move(ev),
          cartCount, savedCode = std::move(savedCode), cards = std::move(cards)](Html& h) {
    // The reference stays good for the whole drawing because the component holds the shared
    // listing.
    const std::vector<GalleryFolder>& items = listing->Items;
    // Held until the page is written, so the drawing lives on even if another request pushes it
    // out of GalleryCards meanwhile.
    std::shared_ptr<const GalleryCards::Drawing> drawn;
    // Get calls the lambda before it returns, or not at all, so capturing by reference is enough.
    // A null result is normal, as on the first request for a key, and writeGrid then draws the
    // cards in place.
    if (cards && !items.empty())
      drawn = cards->Get(CardsKey(*listing, s, ev), [&] { return DrawCards(h, items, s, ev); });
    // With the cart switched off the same dialogs and buttons stay, but speak of favourites.
    // Without an event the cart wording is used.
    const bool disabled = ev && ev->DisableCart;
    h << "<div class=\"gallery-page\""_h;
    // An empty gallery asks again, as the no-event screen does, until photos
    // are there; the tablet's idle watch and overlay leave these requests be.
    if (items.empty())
      h << attr("hx-get", "/gallery?path=" + uri::QueryValueEscape(currentPath))
        << " hx-trigger=\"every 10s\" hx-target=\"#client-content\" hx-swap=\"innerHTML\" data-self-refresh=\"true\""_h;
    h << ">"_h << GalleryBreadcrumbs(currentPath);
    // Offered only where this folder has photos of its own; one that holds nothing but folders
    // gets no banner. An event is required as well, since it decides whether the cart is on.
    if (s && s->BuyRoundEnabled && ev && !ev->DisableCart && hasImageItems(items)) {
      // The space belongs to the symbol, so "$" gives "$ 25.00" and a missing symbol leaves the
      // amount without a gap in front.
      std::string symbol = s->CurrencySymbol.empty() ? std::string() : s->CurrencySymbol + " ";
      std::string folderName = getFolderName(currentPath);
      auto add = initiateAddRoundToCartJS(currentPath, folderName);
      // The definition goes out before the button whose onclick carries the call.
      c::WriteScriptOnce(h, add);
      h << "<div id=\"buy-round-banner\" class=\"buy-round-banner\">"_h << c::BuyRoundIcon("")
        << "<div class=\"buy-round-text\"><h3>Buy All Images</h3><p>"_h;
      if (!s->BuyRoundDescription.empty()) h << s->BuyRoundDescription;
      else h << "Get all digital photos from this session (" << folderName << ")";
      h << "</p></div><div class=\"buy-round-price\"><div class=\"price\">"_h << symbol
        << fmt::format("{:.2f}", s->BuyRoundPrice) << "</div>"_h;
      int n = countGalleryPhotos(items);
      // A price of zero still shows as the total, but gets no line per photo, because
      // calculatePricePerPhoto has nothing to give for it. With 12 photos at 25.00 and "$" the
      // line reads "$ 2.08 / photo".
      if (n >= 1 && s->BuyRoundPrice > 0)
        h << "<div class=\"per-photo\">"_h << symbol << calculatePricePerPhoto(n, s->BuyRoundPrice)
          << " / photo</div>"_h;
      h << "</div><button type=\"button\""_h << attr("onclick", add.Call) << ">Add to Cart</button></div>"_h;
    }
    h << "<div id=\"gallery-results\">"_h;
    // No query is passed, so an empty folder gets the empty-gallery text and not the one for a
    // search without hits.
    writeGrid(h, items, s, ev, std::nullopt, drawn.get());
    h << "</div>"_h;

    // The viewer is written hidden and without an image source; scripts fill it when a card is
    // tapped.
    h << "<div id=\"imageModal\" class=\"image-modal\" style=\"display:none\">"
         "<button type=\"button\" class=\"modal-arrow prev\" onclick=\"prevImage()\">&#10094;</button>"
         "<div class=\"modal-image-container\"><img id=\"modalImage\" alt=\"Zoomed view\">"_h;
    // The same test as for the cards, so a photo marked in the grid is not shown unmarked when
    // enlarged.
    if (Watermarked(s, ev))
      h << "<img class=\"modal-watermark-img\" alt=\"\""_h << attr("src", CustomStatic(s->LogoPage)) << ">"_h;
    // The number is the cart's count at the time of drawing, as in "View Cart [ 3 ]"; the button
    // has an id so that it can be found and updated later.
    h << "</div><button type=\"button\" class=\"modal-arrow next\" onclick=\"nextImage()\">&#10095;</button>"
         "<div class=\"modal-footer\"><button type=\"button\" class=\"modal-add\" onclick=\"initiateAddToCart()\">"_h
      << (disabled ? "Add to Favorites" : "Add to Cart") << "</button><div id=\"modalFilename\"></div>"_h
      << "<button type=\"button\" id=\"modal-cart-count\" onclick=\"navigateToCart()\">"_h
      << (disabled ? "View Favourites [ " : "View Cart [ ") + std::to_string(cartCount) + " ]"
      << "</button><button type=\"button\" onclick=\"closeModal()\">Back to Images</button></div></div>"_h;

    // Orders and favourites share this dialog and its ids, so one set of scripts serves both and
    // only the wording differs. The error line is hidden by the styles until a script shows it.
    h << "<div id=\"nameModal\" class=\"name-modal\" style=\"display:none\"><div class=\"name-modal-content\"><h3>"_h
      << (disabled ? "Save to Favorites" : "Start New Order") << "</h3><p>"_h
      << (disabled ? "Please enter a name to save Favourites:" : "Please enter a name for this order:")
      << "</p><input type=\"text\" id=\"orderNameInput\" placeholder=\"e.g. John Doe\" maxlength=\"100\">"
         "<div id=\"nameError\" class=\"name-error\">Please enter a name.</div><div class=\"modal-buttons\">"
         "<button type=\"button\" class=\"modal-btn btn-secondary\" onclick=\"closeNameModal()\">Cancel</button>"
         "<button type=\"button\" class=\"modal-btn btn-blue\" onclick=\"confirmNameAndAdd()\">Confirm</button>"
         "</div></div></div>"_h;

    h << "<div id=\"successModal\" class=\"success-modal\" style=\"display:none\"><div class=\"name-modal-content\">"_h
      << "<div class=\"success-icon\">"_h << c::GetIcon("success") << "</div>"_h;
    // The text is settled while the page is drawn, not when the dialog opens. A saved code means
    // the cart was put aside and can be recalled with it; without one the dialog speaks of a
    // submitted order.
    if (savedCode.empty())
      h << "<h3>Order Submitted!</h3><p>Your order has been successfully submitted.<br>Please speak to the sales rep to "
           "finalize payment.</p>"_h;
    else
      h << "<h3>Saved for later</h3><p>Your code is <span class=\"saved-code\">"_h << savedCode
        << "</span>. Enter it on any tablet to continue.</p>"_h;
    h << "<button type=\"button\" class=\"modal-btn btn-blue\" onclick=\"closeSuccessModal()\">"
         "Back to Gallery</button></div></div>"_h;

    h << "<div id=\"addToCartToast\" class=\"add-to-cart-toast\">"_h << c::GetIcon("check") << " "_h
      << (disabled ? "Item added to favourites" : "Item added to cart") << "</div>"_h;
    // The styles are written inside the page's own element, so they arrive and leave with it when
    // htmx swaps the content.
    h << kGalleryStyles << "</div>"_h;
    initGalleryData(h, items, drawn.get());
  };
}

tpl::Component NoEventPage() {
  return [](Html& h) {
    // Asks for the gallery every ten seconds and replaces itself with the answer. Since the whole
    // element is swapped, its timer goes with it, and asking continues only if the new content
    // polls too.
    h << "<div class=\"no-event-container\" hx-get=\"/gallery\" hx-trigger=\"every 10s\" hx-swap=\"outerHTML\">"
         "<div class=\"empty-gallery-badge-icon\">&#128247;</div><h2>No Active Event</h2><p>Waiting for an event "
         "session to be opened by the administrator. This screen will automatically update when photos are ready.</p>"
         "<div class=\"empty-gallery-badge\"><span class=\"pulse-dot\"></span> Connected to Station</div></div>"_h;
  };
}

}  // namespace brl::customer
