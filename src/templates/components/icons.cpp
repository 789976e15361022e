/*
 * Turns icon names into svg markup. Small functions hold the drawings, the Registry maps names to
 * them, and the lookups read that one shared table: GetIcon adds the standard frame, IconDrawing
 * hands out the bare shapes. The table is filled once during program start and not changed
 * afterwards, so lookups need no lock. BuyRoundIcon stands apart with its own frame and fixed
 * colours.
 */
#include "templates/components/icons.h"

#include <map>
#include <utility>

namespace brl::tpl::components {

namespace {

// Each drawing writes only inner svg elements in a 24x24 box; the frame
// supplies size, stroke and fill.
#define BRL_DRAWING(fn, body)              \
  Component fn() {                         \
    return [](Html& h) { h << body##_h; }; \
  }

// A pen on a short writing line.
BRL_DRAWING(penOnLine, R"~(<path d="M13 21h8"/><path d="M17 3l4 4L9 19l-5 1 1-5z"/><path d="M15 5l4 4"/>)~")
Component setupPaths() { return penOnLine(); }
// The same pen as setupPaths, so editing penOnLine changes both the "setup" and the "update" icon.
Component UpdateAppIcon() { return penOnLine(); }
// The macro pastes _h onto the end of the raw string, so its second argument must be one single
// string literal. Commas inside the path data are harmless, as a string literal is a single token
// to the preprocessor.
BRL_DRAWING(searchPaths, R"~(<circle cx="10" cy="10" r="8"/><path d="M15.7 15.7L21 21"/>)~")
BRL_DRAWING(successPaths, R"~(<circle cx="12" cy="12" r="10"/><path d="M7.5 12l3.5 3.5L22 4"/>)~")
BRL_DRAWING(
    shoppingCartPaths,
    R"~(<path d="M2.5 4H5l2.5 11h11l2-7.5H6.2"/><circle cx="9" cy="19.5" r="1.5"/><circle cx="17" cy="19.5" r="1.5"/>)~")
BRL_DRAWING(heartPaths,
            R"~(<path d="M12 20.5s-8.5-5.2-8.5-11A4.8 4.8 0 0 1 12 6.6a4.8 4.8 0 0 1 8.5 2.9c0 5.8-8.5 11-8.5 11z"/>)~")
BRL_DRAWING(uploadPaths,
            R"~(<path d="M4 14v5a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-5"/><path d="M12 15V4"/><path d="M8 8l4-4 4 4"/>)~")
BRL_DRAWING(
    settingsPaths,
    R"~(<circle cx="12" cy="12" r="3"/><circle cx="12" cy="12" r="7"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9L7 7M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"/>)~")
BRL_DRAWING(
    usersPaths,
    R"~(<circle cx="9" cy="7.5" r="3.5"/><path d="M3 20v-1.5A4.5 4.5 0 0 1 7.5 14h3a4.5 4.5 0 0 1 4.5 4.5V20"/><path d="M16 4.3a3.5 3.5 0 0 1 0 6.4"/><path d="M18.5 14.3a4.5 4.5 0 0 1 2.5 4.2V20"/>)~")
BRL_DRAWING(
    userPlusPaths,
    R"~(<circle cx="9" cy="7.5" r="3.5"/><path d="M3 20v-1.5A4.5 4.5 0 0 1 7.5 14h3a4.5 4.5 0 0 1 4.5 4.5V20"/><path d="M19 8v6M16 11h6"/>)~")
BRL_DRAWING(
    helpPaths,
    R"~(<circle cx="12" cy="12" r="10"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6V14"/><circle cx="12" cy="17" r=".5"/>)~")
BRL_DRAWING(
    analyticsPaths,
    R"~(<path d="M2 21h20"/><rect x="4" y="13" width="4" height="8" rx=".5"/><rect x="10" y="4" width="4" height="17" rx=".5"/><rect x="16" y="9" width="4" height="12" rx=".5"/>)~")
BRL_DRAWING(
    clipboardCheckPaths,
    R"~(<path d="M9 4.5H7a1.5 1.5 0 0 0-1.5 1.5v13.5A1.5 1.5 0 0 0 7 21h10a1.5 1.5 0 0 0 1.5-1.5V6A1.5 1.5 0 0 0 17 4.5h-2"/><rect x="9" y="2.5" width="6" height="3.5" rx=".8"/><path d="M8.5 13.5l2.5 2.5 4.5-5"/>)~")
BRL_DRAWING(
    galleryPaths,
    R"~(<rect x="3" y="3" width="18" height="18" rx="2"/><circle cx="8" cy="8" r="1.5"/><path d="M3 17l5-5 4 4 3-3 6 6"/>)~")
BRL_DRAWING(
    infoPaths,
    R"~(<circle cx="12" cy="12" r="10"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6V14"/><path d="M12 17h.01"/>)~")
BRL_DRAWING(plusPaths, R"~(<path d="M12 5v14M5 12h14"/>)~")
BRL_DRAWING(editPaths, R"~(<path d="M16 3.5l4.5 4.5L8.5 20H4v-4.5z"/><path d="M13.5 6l4.5 4.5"/>)~")
BRL_DRAWING(
    trashPaths,
    R"~(<path d="M3 6h18"/><path d="M9 6V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2"/><path d="M5 6l1 14a2 2 0 0 0 2 2h8a2 2 0 0 0 2-2l1-14"/><path d="M10 10v8M14 10v8"/>)~")
BRL_DRAWING(closePaths, R"~(<path d="M6 18L18 6M6 6l12 12"/>)~")
BRL_DRAWING(checkPaths, R"~(<path d="M5 13l4 4L19 7"/>)~")
BRL_DRAWING(
    logoutPaths,
    R"~(<path d="M9 3.5H5.5A1.5 1.5 0 0 0 4 5v14a1.5 1.5 0 0 0 1.5 1.5H9"/><path d="M15.5 8l4 4-4 4"/><path d="M19.5 12h-10"/>)~")
// A floppy disk.
BRL_DRAWING(floppy, R"~(<path d="M4 4h12.5L20 7.5V20H4z"/><path d="M8 4v4.5h7V4"/><path d="M7.5 20v-6h9v6"/>)~")
Component savePaths() { return floppy(); }
// Shares the disk with savePaths, so "save" and "recall-cart" look alike and change together.
Component recallCartPaths() { return floppy(); }
// The same circle and arrow that NavbarInner draws inline at 40 px with a thicker stroke; a change
// here does not reach that copy.
BRL_DRAWING(backPaths, R"~(<circle cx="12" cy="12" r="10"/><path d="M12 8l-4 4 4 4"/><path d="M16 12H8"/>)~")
BRL_DRAWING(
    imageGalleryPaths,
    R"~(<rect x="2" y="2" width="20" height="20" rx="3"/><circle cx="8" cy="8" r="2"/><path d="M5 22l17-11"/>)~")
BRL_DRAWING(deleteModalIcon, R"~(<path d="M12 3.5L2.5 20h19z"/><path d="M12 16.5h.01"/>)~")
BRL_DRAWING(OpenInExternalPaths, R"~(<path d="M4 20L17 7"/><path d="M10 7h7v7"/><path d="M14 3h7v7"/>)~")
BRL_DRAWING(
    buyRoundPaths,
    R"~(<path d="M8 5V3a1 1 0 0 1 1-1h12a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1h-2"/><path d="M5 8V6a1 1 0 0 1 1-1h12a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1h-2"/><rect x="2" y="8" width="14" height="14" rx="2"/><circle cx="6.5" cy="12.5" r="1.5"/><path d="M16 16l-4-4-10 9"/>)~")
BRL_DRAWING(
    combinePaths,
    R"~(<circle cx="6" cy="5" r="2.5"/><circle cx="18" cy="19" r="2.5"/><path d="M6 7.5V21"/><path d="M18 16.5V14a6 6 0 0 0-6-6H6"/>)~")

#undef BRL_DRAWING

struct Registry {
  // std::less<> lets find take a std::string_view directly, without building a std::string for
  // each lookup.
  std::map<std::string, Component, std::less<>> byName;

  // emplace leaves an existing entry alone, so with a repeated name the first drawing stays and
  // the second is dropped silently.
  void add(std::string name, Component c) { byName.emplace(std::move(name), std::move(c)); }

  // A new icon needs a drawing above and a line here. The names are typed by hand and not derived
  // from the functions, so renaming a function leaves callers unaffected, while changing a name
  // here sends its callers to the placeholder.
  Registry() {
    add("setup", setupPaths());
    add("search", searchPaths());
    add("success", successPaths());
    add("shopping-cart", shoppingCartPaths());
    add("heart", heartPaths());
    add("upload", uploadPaths());
    add("settings", settingsPaths());
    add("users", usersPaths());
    add("user-plus", userPlusPaths());
    add("help", helpPaths());
    add("analytics", analyticsPaths());
    add("clipboard-check", clipboardCheckPaths());
    add("gallery", galleryPaths());
    add("info", infoPaths());
    add("plus", plusPaths());
    add("edit", editPaths());
    add("trash", trashPaths());
    add("close", closePaths());
    add("check", checkPaths());
    add("logout", logoutPaths());
    add("save", savePaths());
    add("back", backPaths());
    add("image-gallery", imageGalleryPaths());
    add("recall-cart", recallCartPaths());
    // A triangle with a dot, not the bin, which is "trash". The dot is a line of length 0.01 that
    // becomes visible through the frame's round line caps.
    add("delete-modal", deleteModalIcon());
    add("update", UpdateAppIcon());
    add("open-in-external", OpenInExternalPaths());
    add("buy-round", buyRoundPaths());
    add("combine", combinePaths());
  }
};

// Built before the first request and read-only afterwards.
const Registry& iconRegistry() {
  // Constructed on the first call, and the language guarantees this happens once even with several
  // threads. Static initialisers in other files can therefore ask for icons in whatever order they
  // run.
  static const Registry r;
  return r;
}
// Exists for its side effect: initialising it makes the first call above at program start, so no
// request pays for building the table.
[[maybe_unused]] const Registry& kBuiltAtStart = iconRegistry();

}  // namespace

// The class sizes it where the utility sheet is loaded; width and height
// keep it at 24 px where it is not (the tablet pages), never filling its box.
Component IconWrapper(Component icon) {
  return [icon = std::move(icon)](Html& h) {
    // currentColor draws the lines in the text colour of the surrounding element, so icons follow
    // a button's colour scheme. These attributes are inherited by the inner elements, which is why
    // the drawings carry no stroke or fill of their own.
    h << R"~(<svg xmlns="http://www.w3.org/2000/svg" class="h-4 w-4 shrink-0" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)~"_h
      << icon << "</svg>"_h;
  };
}

// A faint bordered box instead of an svg, so a misspelt name shows up on the page without breaking
// the layout around it.
Component DefaultIcon() {
  return [](Html& h) { h << R"~(<div class="h-4 w-4 rounded border border-current opacity-20 shrink-0"></div>)~"_h; };
}

// Serves callers that write their own svg element. The coordinates assume a viewBox of 0 0 24 24
// and inherited stroke settings, so the caller's frame has to supply both.
Component IconDrawing(std::string_view name) {
  const auto& reg = iconRegistry().byName;
  auto it = reg.find(name);
  return it == reg.end() ? Component() : it->second;
}

// The registry holds bare drawings and the frame is added here on each call, which lets
// IconDrawing share the same entries. Matching is case-sensitive: "heart" finds its drawing,
// "Heart" gets the placeholder.
Component GetIcon(std::string_view name) {
  const auto& reg = iconRegistry().byName;
  auto it = reg.find(name);
  if (it == reg.end()) return DefaultIcon();
  return IconWrapper(it->second);
}

// Not the registry's "buy-round", which is a plain stroke drawing. This one fills the width and
// height of its container, so the container has to limit its size.
Component BuyRoundIcon(std::string cls) {
  return [cls = std::move(cls)](Html& h) {
    // svg paints in document order, so the cards run from back to front: tilted 20 degrees, tilted
    // 10 degrees, then upright. Moving the upright card earlier would hide it behind the others.
    // The sun and mountains come last because they lie on its dark picture area, which spans 43.5
    // to 88.5 across and 33.5 to 77.5 down.
    h << R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100")~"_h << attr("class", cls)
      << R"~( width="100%" height="100%")~"_h
      << attr("style", style("display: block; max-width: 100%; max-height: 100%;")) << ">"_h
      << R"~(<g transform="rotate(-20 38 52)"><rect x="12" y="16" width="48" height="60" rx="4" fill="#ffffff"/><rect x="16.5" y="20.5" width="39" height="39" rx="2" fill="#1e293b"/></g>)~"_h
      << R"~(<g transform="rotate(-10 46 58)"><rect x="22" y="18" width="50" height="62" rx="4" fill="#ffffff"/><rect x="27" y="23" width="40" height="40" rx="2" fill="#1e293b"/></g>)~"_h
      << R"~(<rect x="38" y="28" width="56" height="68" rx="5" fill="#ffffff"/><rect x="43.5" y="33.5" width="45" height="44" rx="2" fill="#1e293b"/>)~"_h
      << R"~(<circle cx="76" cy="45" r="4.5" fill="#2dd4bf"/><polygon points="45,74 61,50 71,63 76,57 87,74" fill="#ffffff"/>)~"_h
      << "</svg>"_h;
  };
}

}  // namespace brl::tpl::components
