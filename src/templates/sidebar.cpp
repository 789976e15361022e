/*
 * Renders the administration sidebar: grouped navigation links, count badges and the user menu.
 * AdminSidebar takes the role and display name from the request context of the Html it writes to,
 * leaves out entries marked for administrators when the role does not fit, and hands the name and
 * its initials to UserMenu. The link and menu records are constant lists built on first use and
 * shared by later renders. Initials are worked out on code points, not bytes, so a small UTF-8
 * decoder and encoder sit in between.
 */
#include "templates/sidebar.h"

#include <locale.h>
#include <clocale>
#include <cwctype>

#include "models/settings.h"
#include "templates/components/icons.h"
#include "templates/context.h"

namespace brl::tpl {

using components::GetIcon;

// The first source with an answer decides. A non-empty role settles it alone, so role "user" gives
// false even when the is_admin flag is true. With no role, a present is_admin ends the search even
// if it is false, and "admin" is read only when is_admin is absent. No information at all means no
// administrator rights.
bool isAdmin(const Html& h) {
  if (auto role = ContextText(h, "role"); role && !role->empty()) return *role == models::kRoleAdmin;
  if (auto f = ContextFlag(h, "is_admin")) return *f;
  if (auto f = ContextFlag(h, "admin")) return *f;
  return false;
}

// An empty value counts like an absent one, so the result is never empty and getInitials has at
// least one character to work with.
std::string getDisplayName(const Html& h) {
  if (auto n = ContextText(h, "name"); n && !n->empty()) return *n;
  if (auto n = ContextText(h, "username"); n && !n->empty()) return *n;
  return "Admin User";
}

namespace {

// UTF-8 to code points; a malformed byte becomes U+FFFD.
std::u32string decode(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes; 0xE2
    // >> 4 is 14, so three; 0xF0 >> 3 is 30, so four. A stray continuation byte such as 0x82
    // matches none and gives 0.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length check also keeps the reads of s[i + k] below inside the text. Only one byte is
    // skipped, so a text ending in E2 82 gives two U+FFFD, one for each byte.
    if (len == 0 || i + len > s.size()) {
      out += char32_t(0xFFFD);
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte; the loop then adds six bits per continuation byte.
    // For C3 A9 that is 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Steps over the lead byte alone, so a valid character right after it survives: C3 41 gives
    // U+FFFD and then "A".
    if (!ok) {
      out += char32_t(0xFFFD);
      ++i;
      continue;
    }
    out += cp;
    i += len;
  }
  return out;
}

// Appends cp to out as UTF-8, the reverse of decode: 0xE9 is below 0x800 and becomes C3 A9. The
// U+FFFD that decode puts in for bad bytes takes three bytes.
void encode(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Unicode case mapping through the C library's UTF-8 tables (independent of
// the process locale).
locale_t utf8Locale() {
  // Created once, on the first call, and kept for the life of the process. It is null if the C
  // library has no such locale, so callers must test it.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return loc;
}

// ASCII is mapped by hand and needs no locale. Other characters map one to one through the C
// library, and stay unchanged when the locale could not be created.
char32_t upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  locale_t loc = utf8Locale();
  return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

// U+0085 and the no-break space U+00A0 are named outright, so they split words whatever the
// library's table says and even without the locale.
bool space(char32_t c) {
  if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0xA0) return true;
  locale_t loc = utf8Locale();
  return c >= 0x80 && loc && iswspace_l(static_cast<wint_t>(c), loc);
}

}  // namespace

// Takes the first letters of the first two words, not of the first and last: "ada king byron"
// gives "AK". A single word gives its first two letters, so "ada" gives "AD" and "x" gives "X".
std::string initialsOf(std::string_view name) {
  std::u32string cps = decode(name);
  std::vector<std::u32string> words;
  std::u32string cur;
  for (char32_t c : cps) {
    if (space(c)) {
      // Only non-empty words are stored, so runs of spaces add nothing and words[0][0] below can
      // be read without a check.
      if (!cur.empty()) words.push_back(std::move(cur));
      // A moved-from string has an unspecified value; clearing it makes cur a known empty word
      // again.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  std::string out;
  if (words.size() >= 2) {
    encode(out, upper(words[0][0]));
    encode(out, upper(words[1][0]));
    return out;
  }
  // Reached only for an empty name, as decode gives at least one code point for any other input.
  if (cps.empty()) return "AU";
  for (size_t i = 0; i < cps.size() && i < 2; ++i) encode(out, upper(cps[i]));
  return out;
}

std::string getInitials(const Html& h) { return initialsOf(getDisplayName(h)); }

// The list is built once and handed out by reference, so callers must copy an item before changing
// it. The last argument of item names the store count shown as a badge, and the bool after it
// keeps the entry for administrators.
const std::vector<SidebarGroup>& sidebarGroups() {
  static const std::vector<SidebarGroup> groups = [] {
    auto item = [](std::string label, std::string href, std::string icon, std::string badge) {
      SidebarItemProps p;
      p.Label = std::move(label);
      p.Href = std::move(href);
      p.Icon = std::move(icon);
      p.BadgeKey = std::move(badge);
      return p;
    };
    return std::vector<SidebarGroup>{
        {"Event Management",
         {{item("Setup / Closedown", "/events", "setup", ""), false},
          {item("Import Photos", "/imports", "upload", ""), false},
          {item("View Favourites", "/favourites", "heart", "favourites"), false},
          {item("Analytics", "/analytics", "analytics", ""), false}}},
        {"Order Management",
         {{item("Active Orders", "/orders", "shopping-cart", "activeOrders"), false},
          {item("Open Carts", "/orders/open-carts", "shopping-cart", "openCarts"), false},
          {item("Fulfilled Orders", "/reports", "clipboard-check", ""), false}}},
        {"App Management",
         {{item("Settings", "/settings", "settings", ""), false},
          {item("View Users", "/users", "users", ""), true},
          {item("Past Events", "/events/past", "image-gallery", ""), true}}},
    };
  }();
  return groups;
}

// Logout is the one entry with IsPost set, so UserMenu makes it a posting button and the others
// plain links.
const std::vector<MenuItem>& userMenuItems() {
  static const std::vector<MenuItem> items = {
      {"What's New", "/whatsnew", "update", "hover:bg-blue-50 hover:text-blue-500 w-full", false},
      {"View Logs", "/logs", "info", "hover:bg-blue-50 hover:text-blue-500 w-full", false},
      {"Logout", "/logout", "logout", "hover:bg-red-50 hover:text-red-500 w-full", true},
  };
  return items;
}

Component sidebarItem(SidebarItemProps p) {
  return [p = std::move(p)](Html& h) {
    h << "<a"_h << opt("hx-method", p.Hx.Method) << opt("hx-get", p.Hx.URL) << opt("hx-target", p.Hx.Target)
      << opt("hx-swap", p.Hx.Swap) << opt("hx-push-url", p.Hx.PushURL) << attr("href", p.Href)
      << " class=\"flex items-center gap-3 px-4 py-2.5 text-sm font-medium text-gray-600 hover:text-blue-600 hover:bg-blue-50 rounded-lg transition-all duration-200 group\">"_h
         "<span class=\"text-gray-400 group-hover:text-blue-500 transition-colors\">"_h
      << GetIcon(p.Icon) << "</span> <span class=\"text-sm tracking-tight flex-1\">"_h << p.Label << "</span>"_h;
    if (!p.BadgeKey.empty()) {
      // BadgeKey becomes part of a script expression, so it must be a valid property name.
      // "favourites" gives $store.tray.favourites as the text and "$store.tray.favourites > 0" as
      // the condition, which hides the pill at zero.
      std::string expr = "$store.tray." + p.BadgeKey;
      // x-cloak keeps the empty pill hidden until Alpine.js has applied x-show.
      h << " <span"_h << attr("x-text", expr) << attr("x-show", expr + " > 0")
        << " x-cloak class=\"min-w-[20px] h-5 px-1.5 flex items-center justify-center rounded-full bg-blue-600 text-white text-xs font-bold\"></span>"_h;
    }
    h << "</a>"_h;
  };
}

Component NavLink(LinkProps p) {
  return [p = std::move(p)](Html& h) {
    // Written ahead of the link, so the function is already defined when the link's onclick calls
    // it.
    components::WriteScriptOnce(h, p.OnClick);
    std::string cls = "flex items-center px-4 py-2 gap-2 text-gray-600 hover:text-blue-600 transition-colors font-bold";
    if (!p.Class.empty()) cls += " " + p.Class;
    h << "<a"_h << attr("href", url(p.URL));
    if (!p.OnClick.empty()) h << attr("onclick", p.OnClick.Call);
    h << opt("id", p.ID) << attr("class", cls) << ">"_h;
    if (!p.Icon.empty()) h << GetIcon(p.Icon);
    h << p.Text << "</a>"_h;
  };
}

// The open state lives in the browser, in the x-data of the root element. The inline display: none
// keeps the panel closed until Alpine.js takes over, and a click outside closes it again.
Component UserMenu(UserMenuProps p) {
  return [p = std::move(p)](Html& h) {
    std::string rootClass = "relative";
    if (!p.Class.empty()) rootClass += " " + p.Class;
    h << "<div x-data=\"{ open: false }\""_h << attr("class", rootClass)
      << ">"_h
         "<button @click=\"open = !open\" class=\"flex items-center gap-3 w-full p-2 rounded-lg hover:bg-gray-50 transition-colors focus:outline-none\" :class=\"{ 'bg-gray-50': open }\">"_h
         "<div class=\"w-8 h-8 rounded-full bg-blue-100 flex items-center justify-center text-blue-700 font-bold text-xs shrink-0\">"_h
      << p.Initials
      << "</div><div class=\"flex-1 text-left\"><p class=\"text-sm font-semibold text-gray-700 truncate\">"_h
      << p.Username
      << "</p></div>"_h
         "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 20 20\" fill=\"currentColor\" class=\"h-4 w-4 text-gray-400 transition-transform duration-200\" :class=\"{ 'rotate-180': open }\">"_h
         "<path d=\"M4.5 7.5l1.4-1.4L10 10.2l4.1-4.1 1.4 1.4L10 13z\"/></svg>"_h
         "</button>"_h
         "<div x-show=\"open\" style=\"display: none;\" @click.away=\"open = false\""_h
         " x-transition:enter=\"transition ease-out duration-100\" x-transition:enter-start=\"transform opacity-0 scale-95\" x-transition:enter-end=\"transform opacity-100 scale-100\""_h
         " class=\"absolute bottom-full left-0 mb-2 w-full min-w-[12rem] bg-gray-50 rounded-lg shadow-xl border py-1 z-50\">"_h;
    // The records are copied, not moved out of p, so the same component can be rendered again.
    for (const auto& it : p.Items) {
      if (it.IsPost) {
        components::HxButtonProps b;
        b.Base.Text = it.Label;
        b.Base.Icon = it.Icon;
        b.Base.Variant = "outline";
        b.Base.Class = it.Class;
        b.Method = "POST";
        b.URL = it.Href;
        h << components::HxButton(std::move(b));
      } else {
        // The fields are filled by position: text, address, icon, class, script, id. Nearly all
        // are strings, so reordering LinkProps would compile and put values in the wrong place.
        h << NavLink(LinkProps{it.Label, it.Href, it.Icon, it.Class, {}, ""});
      }
    }
    h << "</div></div>"_h;
  };
}

Component AdminSidebar() {
  return [](Html& h) {
    // Read while rendering, because the role belongs to the request h is written for and not to
    // the component.
    bool admin = isAdmin(h);
    h << "<aside class=\"w-64 h-full bg-white border-r border-gray-200 flex flex-col shadow-sm\">"_h
         "<div class=\"px-6 h-16 flex items-center border-b border-gray-100\">"_h
         "<img src=\"/static/images/brindlow-short.png\" alt=\"Brindlow\" class=\"h-10 object-contain\"></div>"_h
         // Boosted links load whole administration pages; only the inside of
         // the swap area is taken from the answer, so the page keeps one frame,
         // one status tray and one set of listeners.
         "<div hx-boost=\"true\" hx-target=\"#main-content-swap\" hx-select=\"#main-content-swap > *\" hx-swap=\"innerHTML\" class=\"overflow-y-auto px-4 py-4 space-y-6\">"_h;
    for (const auto& g : sidebarGroups()) {
      h << "<div><h3 class=\"px-4 text-xs font-bold text-gray-400 uppercase tracking-wider mb-2\">"_h << g.Heading
        << "</h3>"_h;
      // A non-administrator sees only "Settings" under "App Management"; an administrator also
      // sees "View Users" and "Past Events". sidebarItem takes its own copy, so the shared list
      // stays unchanged.
      for (const auto& [item, adminOnly] : g.Items)
        if (!adminOnly || admin) h << sidebarItem(item);
      h << "</div>"_h;
    }
    // The user menu sits outside the boosted element, so its links do not inherit that element's
    // target and swap. The growing spacer pushes it to the bottom.
    h << "</div><div class=\"flex-1\"></div>"_h
         "<div class=\"p-4 border-t border-gray-100 flex items-center justify-between\">"_h
      << UserMenu(UserMenuProps{getDisplayName(h), getInitials(h), userMenuItems(), "w-full"}) << "</div></aside>"_h;
  };
}

}  // namespace brl::tpl
