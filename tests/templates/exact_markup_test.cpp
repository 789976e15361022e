// Exact markup of the components whose HTML is fixed: every expected text
// below is written out by hand (no production helper builds it), so a change
// of an attribute, its order, a class or a text shows here.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pages_test_util.h"
#include "support/icon_names.h"
#include "templates/components/buttons.h"
#include "templates/components/client_navbar.h"
#include "templates/components/icons.h"
#include "templates/components/modals.h"
#include "templates/components/stat_card.h"
#include "templates/components/text_box.h"
#include "templates/components/tooltip.h"
#include "templates/layout.h"
#include "templates/login.h"
#include "templates/navbar.h"
#include "templates/sidebar.h"

namespace brl::tpl {
namespace {

using namespace components;

// ---- icons: our own drawings, each in the standard frame ----

const std::vector<std::pair<std::string, std::string>> kDrawings = {
    {"setup", R"~(<path d="M13 21h8"/><path d="M17 3l4 4L9 19l-5 1 1-5z"/><path d="M15 5l4 4"/>)~"},
    {"search", R"~(<circle cx="10" cy="10" r="8"/><path d="M15.7 15.7L21 21"/>)~"},
    {"success", R"~(<circle cx="12" cy="12" r="10"/><path d="M7.5 12l3.5 3.5L22 4"/>)~"},
    {"shopping-cart",
     R"~(<path d="M2.5 4H5l2.5 11h11l2-7.5H6.2"/><circle cx="9" cy="19.5" r="1.5"/><circle cx="17" cy="19.5" r="1.5"/>)~"},
    {"heart",
     R"~(<path d="M12 20.5s-8.5-5.2-8.5-11A4.8 4.8 0 0 1 12 6.6a4.8 4.8 0 0 1 8.5 2.9c0 5.8-8.5 11-8.5 11z"/>)~"},
    {"upload",
     R"~(<path d="M4 14v5a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-5"/><path d="M12 15V4"/><path d="M8 8l4-4 4 4"/>)~"},
    {"settings",
     R"~(<circle cx="12" cy="12" r="3"/><circle cx="12" cy="12" r="7"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9L7 7M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"/>)~"},
    {"users",
     R"~(<circle cx="9" cy="7.5" r="3.5"/><path d="M3 20v-1.5A4.5 4.5 0 0 1 7.5 14h3a4.5 4.5 0 0 1 4.5 4.5V20"/><path d="M16 4.3a3.5 3.5 0 0 1 0 6.4"/><path d="M18.5 14.3a4.5 4.5 0 0 1 2.5 4.2V20"/>)~"},
    {"user-plus",
     R"~(<circle cx="9" cy="7.5" r="3.5"/><path d="M3 20v-1.5A4.5 4.5 0 0 1 7.5 14h3a4.5 4.5 0 0 1 4.5 4.5V20"/><path d="M19 8v6M16 11h6"/>)~"},
    {"help",
     R"~(<circle cx="12" cy="12" r="10"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6V14"/><circle cx="12" cy="17" r=".5"/>)~"},
    {"analytics",
     R"~(<path d="M2 21h20"/><rect x="4" y="13" width="4" height="8" rx=".5"/><rect x="10" y="4" width="4" height="17" rx=".5"/><rect x="16" y="9" width="4" height="12" rx=".5"/>)~"},
    {"clipboard-check",
     R"~(<path d="M9 4.5H7a1.5 1.5 0 0 0-1.5 1.5v13.5A1.5 1.5 0 0 0 7 21h10a1.5 1.5 0 0 0 1.5-1.5V6A1.5 1.5 0 0 0 17 4.5h-2"/><rect x="9" y="2.5" width="6" height="3.5" rx=".8"/><path d="M8.5 13.5l2.5 2.5 4.5-5"/>)~"},
    {"gallery",
     R"~(<rect x="3" y="3" width="18" height="18" rx="2"/><circle cx="8" cy="8" r="1.5"/><path d="M3 17l5-5 4 4 3-3 6 6"/>)~"},
    {"info",
     R"~(<circle cx="12" cy="12" r="10"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6V14"/><path d="M12 17h.01"/>)~"},
    {"plus", R"~(<path d="M12 5v14M5 12h14"/>)~"},
    {"edit", R"~(<path d="M16 3.5l4.5 4.5L8.5 20H4v-4.5z"/><path d="M13.5 6l4.5 4.5"/>)~"},
    {"trash",
     R"~(<path d="M3 6h18"/><path d="M9 6V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2"/><path d="M5 6l1 14a2 2 0 0 0 2 2h8a2 2 0 0 0 2-2l1-14"/><path d="M10 10v8M14 10v8"/>)~"},
    {"close", R"~(<path d="M6 18L18 6M6 6l12 12"/>)~"},
    {"check", R"~(<path d="M5 13l4 4L19 7"/>)~"},
    {"logout",
     R"~(<path d="M9 3.5H5.5A1.5 1.5 0 0 0 4 5v14a1.5 1.5 0 0 0 1.5 1.5H9"/><path d="M15.5 8l4 4-4 4"/><path d="M19.5 12h-10"/>)~"},
    {"save", R"~(<path d="M4 4h12.5L20 7.5V20H4z"/><path d="M8 4v4.5h7V4"/><path d="M7.5 20v-6h9v6"/>)~"},
    {"back", R"~(<circle cx="12" cy="12" r="10"/><path d="M12 8l-4 4 4 4"/><path d="M16 12H8"/>)~"},
    {"image-gallery",
     R"~(<rect x="2" y="2" width="20" height="20" rx="3"/><circle cx="8" cy="8" r="2"/><path d="M5 22l17-11"/>)~"},
    {"recall-cart", R"~(<path d="M4 4h12.5L20 7.5V20H4z"/><path d="M8 4v4.5h7V4"/><path d="M7.5 20v-6h9v6"/>)~"},
    {"delete-modal", R"~(<path d="M12 3.5L2.5 20h19z"/><path d="M12 16.5h.01"/>)~"},
    {"update", R"~(<path d="M13 21h8"/><path d="M17 3l4 4L9 19l-5 1 1-5z"/><path d="M15 5l4 4"/>)~"},
    {"open-in-external", R"~(<path d="M4 20L17 7"/><path d="M10 7h7v7"/><path d="M14 3h7v7"/>)~"},
    {"buy-round",
     R"~(<path d="M8 5V3a1 1 0 0 1 1-1h12a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1h-2"/><path d="M5 8V6a1 1 0 0 1 1-1h12a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1h-2"/><rect x="2" y="8" width="14" height="14" rx="2"/><circle cx="6.5" cy="12.5" r="1.5"/><path d="M16 16l-4-4-10 9"/>)~"},
    {"combine",
     R"~(<circle cx="6" cy="5" r="2.5"/><circle cx="18" cy="19" r="2.5"/><path d="M6 7.5V21"/><path d="M18 16.5V14a6 6 0 0 0-6-6H6"/>)~"},
};

// Just the opening tag: icon() adds the drawing and the closing tag. Drawings with another size or
// stroke, such as the warning sign in the delete dialog, cannot be built from it and are spelled
// out where they are needed.
const std::string kFrame =
    R"~(<svg xmlns="http://www.w3.org/2000/svg" class="h-4 w-4 shrink-0" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)~";

// Builds the expected icon from the hand-written table, so the larger comparisons below do not
// depend on GetIcon. The name must match an entry exactly. An entry changed in the table changes
// the expectation of each test that uses that icon.
std::string icon(const std::string& name) {
  for (const auto& [n, d] : kDrawings)
    if (n == name) return kFrame + d + "</svg>";
  // An unknown name marks the running test as failed but lets it go on, since FAIL cannot be used
  // in a function that returns a value. The empty result then usually makes the caller's
  // comparison fail as well, and this message tells the real cause.
  ADD_FAILURE() << "no drawing " << name;
  return {};
}

// Ties three things together: the list of registered names, the table above and what GetIcon
// draws. A new icon needs an entry in both lists, at the same position.
TEST(ExactIcons, EveryRegisteredDrawing) {
  // Must stop the test on a mismatch, because the loop indexes both lists with the same counter
  // and would otherwise read past the shorter one.
  ASSERT_EQ(brl::testing::kIconNames.size(), kDrawings.size());
  for (size_t i = 0; i < kDrawings.size(); ++i) {
    // Compares position by position, so the same names in another order fail too.
    EXPECT_EQ(brl::testing::kIconNames[i], kDrawings[i].first);
    EXPECT_EQ(Render(GetIcon(kDrawings[i].first)), icon(kDrawings[i].first)) << kDrawings[i].first;
  }
}

// ---- buttons in each variant and state ----

const std::string kBtn =
    "inline-flex items-center justify-center gap-2 px-4 py-2 rounded-lg text-sm font-medium transition-all "
    "focus:outline-none focus:ring-2 focus:ring-offset-2 disabled:opacity-50 disabled:cursor-not-allowed cursor-pointer";
// The first five names have full class sets. A name outside them falls back to the short blue pair
// without hover or focus classes, and the match is case-sensitive: "Primary" gets "bg-blue-600
// text-white" and not the entry of "primary".
const std::pair<std::string, std::string> kVariants[] = {
    {"primary", "bg-blue-600 text-white hover:bg-blue-700 focus:ring-blue-500"},
    {"secondary", "bg-gray-600 text-white hover:bg-gray-700 focus:ring-gray-500"},
    {"destructive", "bg-red-600 text-white hover:bg-red-700 focus:ring-red-500"},
    {"outline", "border border-gray-300 bg-transparent hover:bg-gray-50 text-gray-700"},
    {"icon", "bg-transparent hover:bg-gray-50 text-gray-700"},
    {"", "bg-blue-600 text-white"},
    {"Primary", "bg-blue-600 text-white"},
};
// The listeners sit on the window, so a button hears the htmx requests of the whole page. This
// condition lets it react just to requests started by itself, by an element inside it or by the
// form around it. Without it one request would set unrelated buttons spinning. The quotes around
// form are escaped because the text stands in an attribute value.
const std::string kOwn =
    "if ($event.detail.elt === $el || $el.contains($event.detail.elt) || $event.detail.elt === "
    "$el.closest(&#39;form&#39;))";

// Covers Button at two extremes for each variant. The idle one still writes an empty onclick and
// an empty loading span, but no id or name. The full one fixes the class order: base, full width,
// loading, variant, own class. Its action is wrapped so that loading is set before the call and
// reset in finally, which also runs when the action throws; the arrow of the wrapper appears as
// "=&gt;" in the attribute.
TEST(ExactButtons, ButtonPerVariantAndState) {
  for (const auto& [variant, entry] : kVariants) {
    // Both comparisons print long, similar HTML, so the trace adds the variant's name to a failure
    // message.
    SCOPED_TRACE(variant);
    // Idle, no click behaviour.
    EXPECT_EQ(Render(Button({.Base = {.Text = "Save", .Variant = variant, .Icon = "check"}})),
              "<button type=\"button\" class=\"" + kBtn + " " + entry +
                  "\" onclick=\"\" x-data=\"{ loading: false }\" @htmx:before-request.window=\"" + kOwn +
                  " loading = true\" @htmx:after-request.window=\"" + kOwn +
                  " loading = false\" @stop-loading.window=\"loading = false\"><span x-show=\"loading\" x-cloak "
                  "class=\"animate-spin inline-block w-4 h-4 border-2 border-current border-t-transparent "
                  "rounded-full\"></span> <span x-show=\"loading\" x-cloak></span> <span x-show=\"!loading\" "
                  "class=\"inline-flex items-center gap-2\">" +
                  icon("check") + "<span>Save</span></span></button>");
    // Loading from the start, full width, disabled expression, name, submit, a wrapped action.
    EXPECT_EQ(Render(Button({.Base = {.Id = "go",
                                      .Text = "Go",
                                      .Variant = variant,
                                      .DisabledExpr = "!ready",
                                      .Loading = true,
                                      .FullWidth = true,
                                      .Class = "mt-2"},
                             .Type = "submit",
                             .Action = "await send()",
                             .Name = "go",
                             .LoadingText = "Going..."})),
              "<button id=\"go\" type=\"submit\" name=\"go\" class=\"" + kBtn +
                  " w-full pointer-events-none opacity-75 " + entry +
                  " mt-2\" onclick=\"\" :disabled=\"!ready\" x-data=\"{ loading: true }\" "
                  "@htmx:before-request.window=\"" +
                  kOwn + " loading = true\" @htmx:after-request.window=\"" + kOwn +
                  " loading = false\" @stop-loading.window=\"loading = false\" @click=\"(async () =&gt; { loading = "
                  "true; try { await send() } finally { loading = false } })()\"><span x-show=\"loading\" x-cloak "
                  "class=\"animate-spin inline-block w-4 h-4 border-2 border-current border-t-transparent "
                  "rounded-full\"></span> <span x-show=\"loading\" x-cloak>Going...</span> <span x-show=\"!loading\" "
                  "class=\"inline-flex items-center gap-2\"><span>Go</span></span></button>");
  }
}

// HxButton differs from Button in what it leaves out: no onclick, and a type attribute just when
// one is given. Without a loading label there is no Alpine state at all. With one, the caller's
// disabled expression is combined with it, so "method === ''" becomes "loading || (method ===
// '')", in brackets to keep its own operators together. The htmx attributes have an order of their
// own: hx-confirm follows hx-vals and hx-indicator although the props name it earlier.
TEST(ExactButtons, HxButtonPerVariantAndState) {
  for (const auto& [variant, entry] : kVariants) {
    // The trace applies to both renderings of this round and ends with it, so the two comparisons
    // after the loop carry no variant name.
    SCOPED_TRACE(variant);
    // No loading label: no loading state, icon, blank, label, blank.
    EXPECT_EQ(Render(HxButton({.Base = {.Text = "Open", .Variant = variant, .Icon = "plus"},
                               .Method = "GET",
                               .URL = "/events/create",
                               .Target = "#modal-container"})),
              "<button class=\"" + kBtn + " " + entry + "\" hx-get=\"/events/create\" hx-target=\"#modal-container\">" +
                  icon("plus") + " <span>Open</span> </button>");
    // Loading label and a disabled expression; icon after the label.
    EXPECT_EQ(Render(HxButton({.Base = {.Id = "pay",
                                        .Text = "Pay",
                                        .Variant = variant,
                                        .Icon = "check",
                                        .DisabledExpr = "method === ''",
                                        .Type = "submit",
                                        .IconRight = true},
                               .Method = "POST",
                               .URL = "/orders/pay/A-1?paid=1",
                               .Swap = "none",
                               .LoadingText = "Paying..."})),
              "<button id=\"pay\" class=\"" + kBtn + " " + entry +
                  "\" :disabled=\"loading || (method === &#39;&#39;)\" type=\"submit\" x-data=\"{ loading: false }\" "
                  "@htmx:before-request.window=\"" +
                  kOwn + " loading = true\" @htmx:after-request.window=\"" + kOwn +
                  " loading = false\" @stop-loading.window=\"loading = false\" hx-post=\"/orders/pay/A-1?paid=1\" "
                  "hx-swap=\"none\"><span x-show=\"loading\" x-cloak class=\"animate-spin inline-block w-4 h-4 "
                  "border-2 border-current border-t-transparent rounded-full\"></span> <span x-show=\"loading\" "
                  "x-cloak>Paying...</span> <span x-show=\"!loading\" class=\"inline-flex items-center gap-2\">"
                  "<span>Pay</span> " +
                  icon("check") + "</span></button>");
  }
  // Loading label alone: :disabled is "loading"; a loading base adds the classes and starts true.
  EXPECT_EQ(
      Render(HxButton({.Base = {.Text = "U", .Loading = true}, .Method = "DELETE", .URL = "/x", .LoadingText = "..."})),
      "<button class=\"" + kBtn +
          " pointer-events-none opacity-75 bg-blue-600 text-white\" :disabled=\"loading\" x-data=\"{ loading: "
          "true }\" @htmx:before-request.window=\"" +
          kOwn + " loading = true\" @htmx:after-request.window=\"" + kOwn +
          " loading = false\" @stop-loading.window=\"loading = false\" hx-delete=\"/x\"><span x-show=\"loading\" "
          "x-cloak class=\"animate-spin inline-block w-4 h-4 border-2 border-current border-t-transparent "
          "rounded-full\"></span> <span x-show=\"loading\" x-cloak>...</span> <span x-show=\"!loading\" "
          "class=\"inline-flex items-center gap-2\"><span>U</span> </span></button>");
  // Every other htmx attribute, in order; a lower-case verb writes no request attribute.
  EXPECT_EQ(Render(HxButton({.Base = {.Text = "All"},
                             .Method = "put",
                             .URL = "/never",
                             .Target = "#t",
                             .Swap = "outerHTML",
                             .Include = "#f",
                             .Confirm = "Sure?",
                             .Vals = R"({"url":"/x"})",
                             .Indicator = "#spin",
                             .PushURL = "true"})),
            "<button class=\"" + kBtn +
                " bg-blue-600 text-white\" hx-target=\"#t\" hx-swap=\"outerHTML\" hx-include=\"#f\" "
                "hx-vals=\"{&#34;url&#34;:&#34;/x&#34;}\" hx-indicator=\"#spin\" hx-confirm=\"Sure?\" "
                "hx-push-url=\"true\"> <span>All</span> </button>");
}

// A link has no Alpine state, so Loading adds just the two classes that dim it and block clicks,
// without a spinner. Unlike the buttons, it writes the label straight after the icon, with no span
// and no blank.
TEST(ExactButtons, LinkButtonPerVariant) {
  for (const auto& [variant, entry] : kVariants) {
    EXPECT_EQ(
        Render(LinkButton({.Text = "Download", .Variant = variant, .Icon = "save", .Loading = true}, "/logs/download")),
        "<a href=\"/logs/download\" class=\"" + kBtn + " pointer-events-none opacity-75 " + entry + "\">" +
            icon("save") + "Download</a>")
        << variant;
  }
}

// ---- text box ----

TEST(ExactTextBox, EveryPart) {
  // Fixes where each part lands: Class goes on the outer div, InputClass at the end of the input's
  // classes, and the icon adds the "pl-10" padding that keeps text clear of it. The label's "for"
  // takes the ID, not the name. Among the extra attributes, true writes a bare name, false writes
  // nothing and text writes a quoted value; autofocus comes out before x-ref although it is listed
  // after it. An unset step is still written as an empty attribute.
  EXPECT_EQ(Render(TextBox({.Base = {.Label = "Search",
                                     .Placeholder = "Type...",
                                     .Icon = "search",
                                     .Description = "Help",
                                     .Variant = "grey",
                                     .Class = "mb-4",
                                     .InputClass = "tracking-wide"},
                            .Name = "q",
                            .Value = "abc",
                            .Type = "text",
                            .ID = "q-id",
                            .Autocomplete = "off",
                            .XModel = "query",
                            .XOnInput = "search()",
                            .Attributes = {{"x-ref", std::string("box")}, {"autofocus", true}, {"readonly", false}}})),
            "<div class=\"flex flex-col gap-1.5 mb-4\"><label for=\"q-id\" class=\"text-sm font-semibold "
            "text-gray-700\">Search</label><div class=\"relative flex items-center\"><div class=\"absolute left-3 "
            "text-gray-400 pointer-events-none\">" +
                icon("search") +
                "</div><input id=\"q-id\" name=\"q\" type=\"text\" value=\"abc\" placeholder=\"Type...\" "
                "autocomplete=\"off\" step=\"\" class=\"w-full px-4 py-2 border rounded-lg outline-none transition-all "
                "text-sm font-medium focus:ring-2 pl-10 border-gray-200 bg-gray-50 focus:ring-blue-500 "
                "focus:border-blue-500 text-gray-900 tracking-wide\" x-model=\"query\" @input=\"search()\" autofocus "
                "x-ref=\"box\"></div><p class=\"text-xs text-gray-500\">Help</p></div>");
  // With both a description and an error, the error text takes the description's place and "Help"
  // disappears. No label element is written when no label is given. The flags have fixed places:
  // disabled between placeholder and autocomplete, required after step.
  EXPECT_EQ(Render(TextBox({.Base = {.Description = "Help", .Error = "Wrong", .Variant = "error", .Disabled = true},
                            .Name = "n",
                            .Type = "number",
                            .Required = true,
                            .Step = "0.01"})),
            "<div class=\"flex flex-col gap-1.5\"><div class=\"relative flex items-center\"><input id=\"\" name=\"n\" "
            "type=\"number\" value=\"\" placeholder=\"\" disabled autocomplete=\"\" step=\"0.01\" required "
            "class=\"w-full px-4 py-2 border rounded-lg outline-none transition-all text-sm font-medium focus:ring-2 "
            "border-red-500 focus:ring-red-200 text-red-900 placeholder-red-300\"></div><p class=\"text-xs "
            "text-red-600 font-medium\">Wrong</p></div>");
}

// ---- administration sidebar for each role ----

std::string sidebarLink(const std::string& href, const std::string& iconName, const std::string& label,
                        const std::string& badge = "") {
  // Builds one sidebar entry. The href and label are inserted as they stand, so they must already
  // be in the form the page shows.
  std::string s =
      "<a href=\"" + href +
      "\" class=\"flex items-center gap-3 px-4 py-2.5 text-sm font-medium text-gray-600 hover:text-blue-600 "
      "hover:bg-blue-50 rounded-lg transition-all duration-200 group\"><span class=\"text-gray-400 "
      "group-hover:text-blue-500 transition-colors\">" +
      icon(iconName) + "</span> <span class=\"text-sm tracking-tight flex-1\">" + label + "</span>";
  // The badge is a field name in the tray store, not a number. "favourites" yields the expression
  // "$store.tray.favourites > 0", with the sign escaped in the attribute, so the browser fills in
  // the count and hides the badge at zero.
  if (!badge.empty())
    s += " <span x-text=\"$store.tray." + badge + "\" x-show=\"$store.tray." + badge +
         " &gt; 0\" x-cloak class=\"min-w-[20px] h-5 px-1.5 flex items-center justify-center rounded-full bg-blue-600 "
         "text-white text-xs font-bold\"></span>";
  return s + "</a>";
}

// Leaves its div open so that links can follow; the caller has to close it after the last link of
// the group.
std::string group(const std::string& heading) {
  return "<div><h3 class=\"px-4 text-xs font-bold text-gray-400 uppercase tracking-wider mb-2\">" + heading + "</h3>";
}

// Writes out the whole sidebar in page order. The role changes just the last group, while the
// initials and name change just the user button at the bottom. Both texts are inserted without
// escaping, so the table below gives them in escaped form.
std::string expectedSidebar(bool admin, const std::string& initials, const std::string& name) {
  std::string s =
      "<aside class=\"w-64 h-full bg-white border-r border-gray-200 flex flex-col shadow-sm\"><div class=\"px-6 h-16 "
      "flex items-center border-b border-gray-100\"><img src=\"/static/images/brindlow-short.png\" alt=\"Brindlow\" "
      "class=\"h-10 object-contain\"></div><div hx-boost=\"true\" hx-target=\"#main-content-swap\" "
      "hx-select=\"#main-content-swap > *\" hx-swap=\"innerHTML\" class=\"overflow-y-auto px-4 py-4 space-y-6\">";
  // Just the favourites link carries a counter in this group. The closing div ends the group that
  // group() opened.
  s += group("Event Management") + sidebarLink("/events", "setup", "Setup / Closedown") +
       sidebarLink("/imports", "upload", "Import Photos") +
       sidebarLink("/favourites", "heart", "View Favourites", "favourites") +
       sidebarLink("/analytics", "analytics", "Analytics") + "</div>";
  // Two links share the cart icon but count different things: activeOrders for orders in progress
  // and openCarts for carts.
  s += group("Order Management") + sidebarLink("/orders", "shopping-cart", "Active Orders", "activeOrders") +
       sidebarLink("/orders/open-carts", "shopping-cart", "Open Carts", "openCarts") +
       sidebarLink("/reports", "clipboard-check", "Fulfilled Orders") + "</div>";
  // This group is not closed here, because the administrator's links still have to fit inside it.
  // The first closing div of the next fixed piece ends it.
  s += group("App Management") + sidebarLink("/settings", "settings", "Settings");
  // These two links are the whole difference between the roles. They belong after Settings and
  // inside the same group.
  if (admin)
    s += sidebarLink("/users", "users", "View Users") + sidebarLink("/events/past", "image-gallery", "Past Events");
  // The first two closing tags end the last group and the scrolling list. The empty flex-1 div
  // then takes the free height and pushes the user area to the bottom. The menu opens upward from
  // the button and starts with "display: none", so it stays hidden until Alpine takes over.
  s += "</div></div><div class=\"flex-1\"></div><div class=\"p-4 border-t border-gray-100 flex items-center "
       "justify-between\"><div x-data=\"{ open: false }\" class=\"relative w-full\"><button @click=\"open = !open\" "
       "class=\"flex items-center gap-3 w-full p-2 rounded-lg hover:bg-gray-50 transition-colors focus:outline-none\" "
       ":class=\"{ 'bg-gray-50': open }\"><div class=\"w-8 h-8 rounded-full bg-blue-100 flex items-center "
       "justify-center text-blue-700 font-bold text-xs shrink-0\">" +
       initials + "</div><div class=\"flex-1 text-left\"><p class=\"text-sm font-semibold text-gray-700 truncate\">" +
       name +
       "</p></div><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 20 20\" fill=\"currentColor\" class=\"h-4 "
       "w-4 text-gray-400 transition-transform duration-200\" :class=\"{ 'rotate-180': open }\"><path d=\"M4.5 "
       "7.5l1.4-1.4L10 10.2l4.1-4.1 1.4 1.4L10 13z\"/></svg></button><div x-show=\"open\" "
       "style=\"display: none;\" @click.away=\"open = false\" x-transition:enter=\"transition ease-out duration-100\" "
       "x-transition:enter-start=\"transform opacity-0 scale-95\" x-transition:enter-end=\"transform opacity-100 "
       "scale-100\" class=\"absolute bottom-full left-0 mb-2 w-full min-w-[12rem] bg-gray-50 rounded-lg shadow-xl "
       "border py-1 z-50\">";
  // Holds the rest of the opening tag including its ">", so the icon can follow directly after it.
  const std::string navLink =
      "class=\"flex items-center px-4 py-2 gap-2 text-gray-600 hover:text-blue-600 transition-colors font-bold "
      "hover:bg-blue-50 hover:text-blue-500 w-full\">";
  s += "<a href=\"/whatsnew\" " + navLink + icon("update") + "What&#39;s New</a>";
  s += "<a href=\"/logs\" " + navLink + icon("info") + "View Logs</a>";
  // The logout entry is an htmx button and not a link, because it has to send a POST. It has no
  // loading label, so it follows the plain form: icon, blank, label, blank. Its own classes come
  // after those of the outline variant.
  s += "<button class=\"" + kBtn +
       " border border-gray-300 bg-transparent hover:bg-gray-50 text-gray-700 hover:bg-red-50 hover:text-red-500 "
       "w-full\" hx-post=\"/logout\">" +
       icon("logout") + " <span>Logout</span> </button>";
  // Closes the menu, the div that holds its open state and the bottom area, in that order, and
  // then the sidebar.
  return s + "</div></div></div></aside>";
}

// Renders the sidebar under different request contexts and compares the complete HTML, so a link
// shown to the wrong role fails even if the rest is right.
TEST(ExactSidebar, EachRole) {
  struct Case {
    const char* name;
    // The context is what the component reads the signed-in user from. The expected values beside
    // it are written by hand and are not derived from it.
    testing::Ctx ctx;
    bool admin;
    std::string initials, shown;
  };
  // Values are stored as std::any, which keeps the exact type. A bare literal would be stored as a
  // const char pointer, hence the explicit std::string in the rows.
  auto ctx = [](std::initializer_list<std::pair<const std::string, std::any>> v) {
    testing::Ctx c;
    for (const auto& [k, a] : v) c.m[k] = a;
    return c;
  };
  // The role is compared with exact case, so "Admin" gets no extra links, while the is_admin flag
  // is enough without a role. A missing name falls back to the username, and without either the
  // page shows "Admin User", which gives no rights. Initials come from the first two words: "Jo
  // Bloggs" gives "JB", and the single word "ada" gives its first two letters, "AD". In the last
  // row the words start with "<" and "&", so the initials need escaping too.
  const Case cases[] = {
      {"user", ctx({{"role", std::string("user")}, {"name", std::string("Jo Bloggs")}}), false, "JB", "Jo Bloggs"},
      {"admin", ctx({{"role", std::string("admin")}, {"name", std::string("Jo Bloggs")}}), true, "JB", "Jo Bloggs"},
      {"Admin is no admin", ctx({{"role", std::string("Admin")}, {"username", std::string("ada")}}), false, "AD",
       "ada"},
      {"is_admin flag", ctx({{"is_admin", true}}), true, "AU", "Admin User"},
      {"no identity", ctx({}), false, "AU", "Admin User"},
      {"markup in the name", ctx({{"name", std::string("<b>O'Neil & \"Co\"</b>")}}), false, "&lt;&amp;",
       "&lt;b&gt;O&#39;Neil &amp; &#34;Co&#34;&lt;/b&gt;"},
  };
  for (const auto& c : cases) {
    // The case name is added to the message because the HTML of two roles is hard to tell apart in
    // a failure.
    EXPECT_EQ(testing::RenderWith(c.ctx, AdminSidebar()), expectedSidebar(c.admin, c.initials, c.shown)) << c.name;
  }
}

// ---- top bar and status tray ----

class ExactFrame : public ::testing::Test {
 protected:
  // SetPageSources changes state shared by the whole process. Resetting it here, which also
  // happens after a failed check, keeps the update notice and version of one test out of the next.
  void TearDown() override { SetPageSources({}); }
};

// Expects a button that posts the path as JSON, with the quotes of the JSON escaped for the
// attribute. The path itself is not escaped here, so it must hold no special characters. The icon
// stands after the label, separated by a blank.
std::string openButton(const std::string& variantEntry, const std::string& text, const std::string& path) {
  return "<button class=\"" + kBtn + " " + variantEntry +
         "\" hx-post=\"/open-in-browser\" hx-swap=\"none\" hx-vals=\"{&#34;url&#34;:&#34;" + path + "&#34;}\"> <span>" +
         text + "</span> " + icon("open-in-external") + "</button>";
}

// The bar has a fixed right side and a left side that depends on the update status. Both states
// are checked in one test, the first before any source is set.
TEST_F(ExactFrame, TopBarWithAndWithoutUpdate) {
  // Ends with the closing header tag, so a test puts the start of the header and the left part in
  // front of it.
  const std::string buttons =
      "<div class=\"flex items-center gap-3\">" +
      openButton("bg-blue-600 text-white hover:bg-blue-700 focus:ring-blue-500", "Imports", "/imports") +
      openButton("bg-blue-600 text-white hover:bg-blue-700 focus:ring-blue-500", "Orders", "/orders") +
      openButton("bg-gray-600 text-white hover:bg-gray-700 focus:ring-gray-500", "Customer View", "/gallery") +
      "</div></header>";
  const std::string head =
      "<header class=\"bg-white border-b border-gray-200 h-16 flex items-center justify-between px-8 shrink-0\">";
  // The empty div is not a leftover: the header spreads its children apart, and with just one
  // child the buttons would move to the left edge.
  EXPECT_EQ(Render(AdminNavbar()), head + "<div></div>" + buttons);

  PageSources s;
  // The status comes from a callback. The version holds markup characters on purpose: "2.2.0<x>"
  // has to arrive as "2.2.0&lt;x&gt;".
  s.CurrentUpdateStatus = [] { return UpdateBannerState{true, "2.2.0<x>"}; };
  SetPageSources(s);
  // The update button has a loading label, so it carries the full loading state, and with no
  // disabled expression of its own the condition is simply "loading". Its own classes repeat a few
  // of the base ones, and the expected text keeps the repetition.
  EXPECT_EQ(Render(AdminNavbar()),
            head +
                "<div class=\"flex items-center gap-3\"><span class=\"font-bold text-sm tracking-tight\">Version "
                "2.2.0&lt;x&gt; available</span><button class=\"" +
                kBtn +
                " border border-gray-300 bg-transparent hover:bg-gray-50 text-gray-700 px-4 py-2 rounded-lg font-bold "
                "text-sm\" :disabled=\"loading\" x-data=\"{ loading: false }\" @htmx:before-request.window=\"" +
                kOwn + " loading = true\" @htmx:after-request.window=\"" + kOwn +
                " loading = false\" @stop-loading.window=\"loading = false\" hx-post=\"/update-app\" "
                "hx-swap=\"none\"><span x-show=\"loading\" x-cloak class=\"animate-spin inline-block w-4 h-4 border-2 "
                "border-current border-t-transparent rounded-full\"></span> <span x-show=\"loading\" "
                "x-cloak>Updating...</span> <span x-show=\"!loading\" class=\"inline-flex items-center gap-2\">" +
                icon("update") + "<span>Restart to Update</span> </span></button></div>" + buttons);
}

// The tray is drawn once, and Alpine switches its parts in the browser. The server's only variable
// input in this text is the version, so it is the one value set before rendering.
TEST_F(ExactFrame, StatusTray) {
  PageSources s;
  s.AppVersion = "2.1.1";
  SetPageSources(s);
  // The conditions decide what the user sees. With 4 of 10 images completed, the processing part
  // shows "4 / 10" and the progress bar is visible. With 10 of 10 it stays in processing while
  // batchActive is true. After that, no errors gives the done message, and one error gives "Import
  // finished with 1 error", without the plural s. Before the first image is completed it shows
  // "Processing..." and no bar. The signs > and && stand unescaped in these attributes, unlike
  // those of the buttons.
  EXPECT_EQ(
      Render(GlobalTray()),
      R"~(<div id="global-tray" x-data="$store.tray" class="w-full h-7 border-t font-sans select-none z-[9999] text-xs font-medium flex items-center justify-between px-4 transition-colors duration-300" :class="totalQueued > 0 ? 'border-blue-700 bg-blue-600 text-white' : 'border-gray-300'">)~"
      R"~(<div class="flex items-center min-w-0"><span class="font-bold tracking-wide ml-2" :class="totalQueued > 0 ? 'text-white' : 'text-black'">System Status: </span>)~"
      R"~(<div class="flex items-center gap-2 ml-3 w-100"><span x-show="!isMonitoring" class="flex items-center gap-2" data-tray="not-monitoring"><span class="w-2 h-2 text-black rounded-full bg-red-500 border border-red-400"></span><span>Not Monitoring</span></span>)~"
      R"~(<span x-show="isMonitoring" x-cloak class="flex items-center gap-2 min-w-0" data-tray="monitoring"><span class="relative flex h-2 w-2 shrink-0"><span class="animate-ping absolute inline-flex h-full w-full rounded-full bg-green-400 opacity-75"></span><span class="relative inline-flex rounded-full h-2 w-2 bg-green-500"></span></span><span :class="totalQueued > 0 ? 'text-white' : 'text-black'">Watching:</span><span class="font-mono text-[11px] truncate" x-text="monitorPath"></span></span></div>)~"
      R"~(<div x-show="totalQueued > 0" x-cloak class="flex items-center gap-2" data-tray="job"><span x-show="!(completed === totalQueued && !batchActive)" class="flex items-center gap-2" data-tray="processing">)~"
      R"~(<svg class="animate-spin h-3 w-3 text-white" xmlns="http://www.w3.org/2000/svg" fill="none" viewBox="0 0 24 24" stroke="currentColor" stroke-width="4"><circle cx="12" cy="12" r="9" opacity=".25"/><path d="M21 12a9 9 0 0 0-9-9" stroke-linecap="round"/></svg>)~"
      R"~(<span x-show="completed === 0">Processing...</span><span x-show="completed > 0" x-text="'Processing image ' + completed + ' of ' + totalQueued"></span><span x-show="completed > 0" class="font-bold bg-blue-700/50 px-1.5 py-0.5 rounded" x-text="completed + ' / ' + totalQueued"></span></span>)~"
      R"~(<span x-show="completed === totalQueued && !batchActive && !errorCount" class="flex items-center gap-2" data-tray="done"><span class="font-bold text-white"><svg xmlns="http://www.w3.org/2000/svg" class="h-4 w-4 shrink-0" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 13l4 4L19 7"/></svg></span><span>All Images processed</span></span>)~"
      R"~(<span x-show="completed === totalQueued && !batchActive && errorCount > 0" x-cloak class="flex items-center gap-2 font-bold" data-tray="failed" x-text="'Import finished with ' + errorCount + ' error' + (errorCount === 1 ? '' : 's')"></span></div></div>)~"
      R"~(<div x-show="totalQueued > 0 && completed > 0" x-cloak class="flex-1 max-w-md mx-6 flex items-center gap-3" data-tray="progress"><div class="flex-1 bg-blue-800/60 h-2 rounded-full overflow-hidden relative"><div class="absolute inset-y-0 left-0 bg-white rounded-full transition-all duration-300 ease-out" :style="'width: ' + progress + '%'"></div></div><span class="font-black text-[10px] text-blue-200 w-8 text-right" x-text="progress + '%'"></span></div>)~"
      R"~(<span x-show="diskFull" x-cloak class="mx-3 px-2 py-0.5 rounded bg-red-600 text-white font-bold" data-tray="disk-full" role="alert">Disk full: orders cannot be saved</span>)~"
      R"~(<span class="text-[10px] tracking-widest uppercase opacity-75 font-bold">Version: 2.1.1</span></div>)~");
}

// ---- dialogs ----

const std::string kCloseScript =
    "<script>function __brl_closeModal(){document.getElementById('modal').remove();}</script>";
// This sign has its own size and stroke and is not one of the registered drawings, so the delete
// dialog's expectation takes it from here and not from icon().
const std::string kWarning =
    R"~(<div class="w-20 h-20 bg-red-50 rounded-full flex items-center justify-center text-red-500 mx-auto border-4 border-white shadow-lg shadow-red-200/50"><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" class="h-10 w-10" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><path d="m12 9 0 4"/><path d="m12 17h.01"/><path d="m21.73 18-8-14a2 2 0 0 0-3.48 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.73-3Z"/></svg></div>)~";
// Expected form of a Button that is idle and has no loading label, id or name. The inner text must
// be finished HTML, including any icon. The extra attributes are placed between onclick and the
// Alpine state and have to start with a blank, because none is added before them.
std::string idleButton(const std::string& cls, const std::string& onclick, const std::string& inner,
                       const std::string& type = "button", const std::string& extra = "") {
  return "<button type=\"" + type + "\" class=\"" + kBtn + " " + cls + "\" onclick=\"" + onclick + "\"" + extra +
         " x-data=\"{ loading: false }\" @htmx:before-request.window=\"" + kOwn +
         " loading = true\" @htmx:after-request.window=\"" + kOwn +
         " loading = false\" @stop-loading.window=\"loading = false\"><span x-show=\"loading\" x-cloak "
         "class=\"animate-spin inline-block w-4 h-4 border-2 border-current border-t-transparent rounded-full\"></span> "
         "<span x-show=\"loading\" x-cloak></span> <span x-show=\"!loading\" class=\"inline-flex items-center gap-2\">" +
         inner + "</span></button>";
}

TEST(ExactDialogs, DeleteImportWithMarkupInThePath) {
  // A click on the backdrop closes the dialog, and the inner box stops its own clicks from
  // reaching it; without that, any click on the text would close it. The script with the close
  // function comes first, ahead of the elements that call it. In the JSON, current_path precedes
  // path although the arguments come the other way round.
  EXPECT_EQ(
      Render(DeleteImportModal("Round 1/<b>&\"'.jpg", "Round 1")),
      kCloseScript +
          R"~(<div id="modal" class="fixed inset-0 z-[999] flex items-center justify-center p-4 bg-black/50 backdrop-blur-sm animate-in fade-in duration-200" onclick="__brl_closeModal()"><div onclick="event.stopPropagation()" class="bg-white rounded-2xl shadow-2xl w-full max-w-md overflow-hidden animate-in zoom-in-95 duration-200"><div class="p-12 space-y-6 text-center">)~" +
          kWarning +
          R"~(<div class="space-y-2"><h2 class="text-2xl font-black text-gray-800 tracking-tight">Delete Item?</h2><p class="text-gray-500 font-medium">Are you sure you want to delete &lt;b&gt;&amp;&#34;&#39;.jpg? This action cannot be undone.</p></div><div class="space-y-4 pt-4 border-t border-gray-100"><div class="flex items-center justify-center gap-3">)~" +
          idleButton("bg-gray-600 text-white hover:bg-gray-700 focus:ring-gray-500 w-full", "__brl_closeModal()",
                     icon("close") + "<span>Cancel</span>") +
          "<button class=\"" + kBtn +
          " bg-red-600 text-white hover:bg-red-700 focus:ring-red-500 w-full\" hx-post=\"/imports/delete-item\" "
          "hx-vals=\"{&#34;current_path&#34;:&#34;Round 1&#34;,&#34;path&#34;:&#34;Round "
          "1/\\u003cb\\u003e\\u0026\\&#34;&#39;.jpg&#34;}\">" +
          icon("trash") + " <span>Confirm Delete</span> </button></div></div></div></div></div>");
}

// The form starts with an empty method, and Confirm is disabled while it stays empty, so an order
// cannot be submitted from here without choosing cash or card. The dialog is removed just after a
// successful request; after a failed one it stays open for another try. The order number appears
// both in the address and in the text.
TEST(ExactDialogs, PaymentMethod) {
  // Cancel cannot be built with idleButton because it closes the dialog through a wrapped action
  // and not through onclick. It has to be a plain button, since a submit button would send the
  // form.
  EXPECT_EQ(
      Render(PaymentMethodModal(OrderView{.Name = "Ann", .Number = "Ann-17"})),
      kCloseScript +
          R"~(<div id="modal" class="fixed inset-0 z-50 flex items-center justify-center p-4 bg-black/50 backdrop-blur-sm animate-in fade-in duration-200" onclick="__brl_closeModal()"><div onclick="event.stopPropagation()" class="bg-white rounded-2xl shadow-2xl w-full max-w-md overflow-hidden animate-in zoom-in-95 duration-200 text-center"><div class="p-12 space-y-6 text-center">)~"
          R"~(<h2 class="text-2xl font-black text-gray-800 tracking-tight">How Was This Paid?</h2><p class="text-gray-500 font-medium">Select a payment method to mark order Ann-17 as paid.</p>)~"
          R"~(<form hx-post="/orders/pay/Ann-17?paid=1" hx-target="#process-order-page" hx-select="#process-order-page" hx-swap="outerHTML" hx-on::after-request="if(event.detail.successful) document.getElementById(&#39;modal&#39;).remove()" class="space-y-6 pt-4 border-t border-gray-100" x-data="{ method: &#39;&#39; }">)~"
          R"~(<div class="grid grid-cols-2 gap-4"><label class="flex items-center justify-center gap-2 px-4 py-3 rounded-xl border-2 cursor-pointer font-bold transition-all" :class="method === &#39;cash&#39; ? &#39;border-blue-500 bg-blue-50 text-blue-700&#39; : &#39;border-gray-200 text-gray-500&#39;"><input type="radio" name="method" value="cash" x-model="method" class="sr-only"> Cash</label>)~"
          R"~(<label class="flex items-center justify-center gap-2 px-4 py-3 rounded-xl border-2 cursor-pointer font-bold transition-all" :class="method === &#39;card&#39; ? &#39;border-blue-500 bg-blue-50 text-blue-700&#39; : &#39;border-gray-200 text-gray-500&#39;"><input type="radio" name="method" value="card" x-model="method" class="sr-only"> Card</label></div>)~"
          R"~(<div class="flex items-center justify-center gap-3">)~" +
          "<button type=\"button\" class=\"" + kBtn +
          " border border-gray-300 bg-transparent hover:bg-gray-50 text-gray-700\" onclick=\"\" x-data=\"{ loading: "
          "false }\" @htmx:before-request.window=\"" +
          kOwn + " loading = true\" @htmx:after-request.window=\"" + kOwn +
          " loading = false\" @stop-loading.window=\"loading = false\" @click=\"(async () =&gt; { loading = true; try "
          "{ document.getElementById(&#39;modal&#39;).remove() } finally { loading = false } })()\"><span "
          "x-show=\"loading\" x-cloak class=\"animate-spin inline-block w-4 h-4 border-2 border-current "
          "border-t-transparent rounded-full\"></span> <span x-show=\"loading\" x-cloak></span> <span "
          "x-show=\"!loading\" class=\"inline-flex items-center gap-2\">" +
          icon("close") + "<span>Cancel</span></span></button>" +
          idleButton("bg-blue-600 text-white", "", "<span>Confirm</span>", "submit",
                     " :disabled=\"method === &#39;&#39;\"") +
          "</div></form></div></div></div>");
}

// The version from the first argument fills the sentence, and the one in the changelog entry heads
// its list. The entry's text is escaped, while the bullet is a fixed character reference and must
// not be escaped a second time.
TEST(ExactDialogs, UpdateSuccessAndTitle) {
  EXPECT_EQ(
      Render(UpdateSuccessModal("2.2.0", std::vector<ChangelogView>{{"2.2.0", {"Faster <imports>"}}})),
      kCloseScript +
          R"~(<div id="modal" class="fixed inset-0 z-[999] flex items-center justify-center p-4 bg-black/50 backdrop-blur-sm animate-in fade-in duration-200" onclick="__brl_closeModal()"><div onclick="event.stopPropagation()" class="bg-white rounded-2xl shadow-2xl w-full max-w-md overflow-hidden animate-in zoom-in-95 duration-200"><div class="p-12 space-y-6 text-center">)~"
          R"~(<div class="w-20 h-20 bg-green-50 rounded-full flex items-center justify-center text-green-500 mx-auto border-4 border-white shadow-lg shadow-green-200/50">)~" +
          icon("success") +
          R"~(</div><div class="space-y-2"><h2 class="text-2xl font-black text-gray-800 tracking-tight">Update Successful</h2><p class="text-gray-500 font-medium">Brindlow has been updated to version 2.2.0.</p></div>)~"
          R"~(<div class="space-y-4 pt-4 border-t border-gray-100 text-left max-h-64 overflow-y-auto"><div class="space-y-2"><h3 class="text-xs font-black text-gray-400 uppercase tracking-widest">Version 2.2.0</h3><ul class="space-y-1 text-sm text-gray-600"><li class="flex gap-2"><span class="text-green-500">&#8226;</span><span>Faster &lt;imports&gt;</span></li></ul></div></div>)~"
          R"~(<div class="pt-4 border-t border-gray-100">)~" +
          idleButton("bg-blue-600 text-white hover:bg-blue-700 focus:ring-blue-500 w-full", "__brl_closeModal()",
                     icon("check") + "<span>Got it</span>") +
          "</div></div></div></div>");
  // The blank at the end of the class list is part of the expected text and must stay, as the
  // comparison is exact.
  EXPECT_EQ(Render(ModalTitle("Edit <Event>", "")),
            "<h4 class=\"text-xl font-bold text-gray-800 \">Edit &lt;Event&gt;</h4>");
}

// ---- sign-in page: the error box and the hint's icon ----

TEST(ExactLogin, ErrorBoxAndHintIcon) {
  // Just two fragments of the page are pinned, so the rest of the sign-in page can change without
  // touching this test.
  std::string html = Render(LoginPage("Invalid <username> or password"));
  // The fragment starts at the form tag, which also proves that the error box is the first thing
  // inside the form. The message is escaped, so "<username>" is shown as text.
  EXPECT_NE(
      html.find(
          R"~(<form hx-post="/login" hx-target="body" class="space-y-6"><div class="p-3 rounded-lg bg-red-50 border border-red-100 text-red-600 text-sm flex items-center gap-2"><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20" fill="currentColor" class="h-4 w-4"><path fill-rule="evenodd" clip-rule="evenodd" d="M10 1.75a8.25 8.25 0 1 0 0 16.5 8.25 8.25 0 0 0 0-16.5zM9 5.5h2v6H9zm0 8h2v2H9z"/></svg> Invalid &lt;username&gt; or password</div>)~"),
      std::string::npos);
  // The button type matters: without it the browser would treat the hint as a submit button if it
  // stands inside a form.
  EXPECT_NE(
      html.find(
          R"~(<button type="button" class="flex items-center gap-1.5 text-xs text-gray-500 hover:text-gray-700 transition-colors"><svg xmlns="http://www.w3.org/2000/svg" fill="none" viewBox="0 0 24 24" stroke-width="1.5" stroke="currentColor" stroke-linecap="round" stroke-linejoin="round" class="h-4 w-4"><circle cx="12" cy="12" r="9"/><path d="M12 11v5.5"/><path d="M12 7.75h.01"/></svg><span class="underline">First time logging in?</span></button>)~"),
      std::string::npos);
}

// ---- escaping across the kit ----

TEST(ExactEscaping, TextWithMarkupCharactersStaysText) {
  // Contains the five characters that have a meaning in HTML: both angle brackets, both quotes and
  // the ampersand. The expected form uses numeric references for the quotes, so a named reference
  // such as "&quot;" would fail.
  const std::string evil = "<i>\"Tom\" & 'Jerry'</i>";
  const std::string esc = "&lt;i&gt;&#34;Tom&#34; &amp; &#39;Jerry&#39;&lt;/i&gt;";
  // Both arguments get the same text, so this shows that neither of them skips escaping, but it
  // does not tell which one goes where.
  EXPECT_EQ(Render(StatCard(evil, evil)),
            "<div class=\"bg-white rounded-2xl p-8 shadow-sm border border-gray-100 flex flex-col items-center "
            "justify-center text-center\"><div class=\"text-3xl font-extrabold text-green-600 mb-1\">" +
                esc + "</div><div class=\"text-gray-500 font-bold uppercase tracking-wider text-xs\">" + esc +
                "</div></div>");
  EXPECT_EQ(Render(recallerrorModal(evil)),
            "<div id=\"recallErrorModal\" class=\"modal-overlay\" style=\"display: none; z-index: 2000; align-items: "
            "center; justify-content: center;\"><div class=\"name-modal-content\"><h3 style=\"margin-top: 0;\">Error "
            "Recalling Order</h3><p id=\"recallErrorMessage\">" +
                esc +
                "</p><div style=\"display: flex; justify-content: flex-end; gap: 10px; margin-top: 20px;\"><button "
                "class=\"modal-btn btn-blue\" onclick=\"htmx.trigger(document.body, "
                "'closeRecallErrorModal')\">Close</button></div></div></div>");
  // The tooltip's full markup is not compared. One check finds the escaped text at its place, and
  // the next makes sure that the raw tag appears nowhere else.
  std::string tip = Render(Tooltip({.Text = evil}));
  EXPECT_NE(tip.find("leading-relaxed\">" + esc + " <span"), std::string::npos) << tip;
  EXPECT_EQ(tip.find("<i>"), std::string::npos);
  EXPECT_EQ(Render(UpdateBanner(evil)).find("<i>"), std::string::npos);
  // The class given here tries to end its attribute early. With the quote escaped, the "onload="
  // part stays inside the class value and does not become an attribute of its own.
  EXPECT_NE(Render(BuyRoundIcon("w-8\" onload=\"x")).find(" class=\"w-8&#34; onload=&#34;x\" width=\"100%\""),
            std::string::npos);
  // A text box label, value and attribute value.
  std::string tb = Render(TextBox({.Base = {.Label = evil}, .Value = evil, .Attributes = {{"title", evil}}}));
  // Label text, value and extra attribute are written in different places of the component, so
  // each is checked separately.
  EXPECT_NE(tb.find(">" + esc + "</label>"), std::string::npos);
  EXPECT_NE(tb.find(" value=\"" + esc + "\""), std::string::npos);
  // The closing bracket in the pattern shows that the extra attribute is the last one in the tag.
  EXPECT_NE(tb.find(" title=\"" + esc + "\">"), std::string::npos);
}

// Links must not run script when clicked. An address of such a kind is replaced as a whole, and
// ordinary addresses pass through with nothing changed but the HTML escaping.
TEST(ExactEscaping, ScriptAddressesAreNeutralised) {
  // Taken from the production constant, so the test checks that the replacement is used and leaves
  // its wording open.
  const std::string safe = std::string(kUnsafeURL);
  // Browsers ignore letter case, leading blanks and tabs inside a scheme, so the second, third and
  // fourth forms would still run as script. A plain comparison with "javascript:" at the start
  // would miss them.
  for (std::string bad : {"javascript:alert(1)", "JAVASCRIPT:alert(1)", " javascript:alert(1)", "java\tscript:alert(1)",
                          "vbscript:msgbox(1)", "data:text/html,<script>alert(1)</script>"}) {
    EXPECT_EQ(Render(LinkButton({.Text = "x", .Variant = "outline"}, bad)),
              "<a href=\"" + safe + "\" class=\"" + kBtn +
                  " border border-gray-300 bg-transparent hover:bg-gray-50 text-gray-700\">x</a>")
        << bad;
    // The same addresses go through the second link component, because each one writes its own
    // href.
    EXPECT_EQ(Render(NavLink({.Text = "x", .URL = bad})),
              "<a href=\"" + safe +
                  "\" class=\"flex items-center px-4 py-2 gap-2 text-gray-600 hover:text-blue-600 transition-colors "
                  "font-bold\">x</a>")
        << bad;
  }
  // The last entry has a colon after a slash, so it is a relative path and not a scheme. Treating
  // each colon as the end of a scheme would break it.
  for (std::string good : {"/orders/process/Ann-17", "https://example.test/?a=1&b=2", "mailto:help@example.test",
                           "tel:+441234", "ftp://files.test/a", "orders/relative:path"}) {
    std::string got = Render(NavLink({.Text = "x", .URL = good}));
    std::string esc = good;
    // Turns "?a=1&b=2" into "?a=1&amp;b=2". The search includes the letter b so that the loop
    // ends: after the replacement the ampersand is followed by "amp" and is not found again.
    // Searching for the ampersand alone would never finish.
    for (size_t p; (p = esc.find("&b")) != std::string::npos;) esc.replace(p, 1, "&amp;");
    EXPECT_NE(got.find("href=\"" + esc + "\""), std::string::npos) << got;
  }
}

}  // namespace
}  // namespace brl::tpl

namespace brl::tpl {
namespace {

// Escaping values does not help when the attribute name itself is bad, so a name that could break
// out of its place is dropped together with its value. The names used by htmx and Alpine contain
// colons, at signs, dots and hyphens and have to pass.
TEST(ExactWriter, AttributeNamesAndNullText) {
  Html h;
  // The first three calls must leave no trace, not even a blank. Text marked with the _h suffix is
  // written as it stands, while plain text such as "<&>" is escaped. The cast gives the null a
  // text type, so the test reaches the overload for C strings, which must write nothing.
  h << "<p"_h << attr("onx\"><script>alert(1)</script", "1") << attr("a b", "2") << attr("", "3")
    << attr("hx-on::after-request", "x") << attr("@click.away", "y") << attr(":class", "z") << flag("x-cloak", true)
    << opt("data-none", "") << ">"_h << static_cast<const char*>(nullptr) << "<&>" << 7 << "</p>"_h;
  // The missing 1, 2 and 3 show that the values were dropped with their names. The 7 directly
  // after the escaped text shows that the null pointer left nothing in between.
  EXPECT_EQ(h.str(), "<p hx-on::after-request=\"x\" @click.away=\"y\" :class=\"z\" x-cloak>&lt;&amp;&gt;7</p>");
}

}  // namespace
}  // namespace brl::tpl

namespace brl::tpl {
namespace {

// On the login path the document contains just the page content and the fixed containers, with no
// sidebar, top bar or tray around it. The full text is compared because the order of the scripts
// matters as much as their presence.
TEST(ExactLayout, DesktopDocumentOnTheLoginPath) {
  testing::Ctx login;
  // The layout reads the path from the context, under the same kind of string key that the sidebar
  // uses for the user.
  login.m["path"] = std::string("/login");
  // Deferred scripts run in document order, so the tray store and the collapse plugin are loaded
  // before Alpine starts. The htmx settings wait for DOMContentLoaded and first check that htmx
  // exists. The last script sets a flag on the window before it adds its listeners, so running it
  // again does not register them twice. The listeners start Alpine on content that htmx has
  // swapped in.
  EXPECT_EQ(
      testing::RenderWith(login, Layout("Login", [](Html& h) { h << "x"; })),
      R"~(<!doctype html><html lang="en" class="h-screen w-screen m-0 p-0 overflow-hidden"><head><meta charset="UTF-8">)~"
      R"~(<meta name="viewport" content="width=device-width, initial-scale=1.0"><meta name="brindlow-window-options" content="enabled">)~"
      R"~(<title>Login - Brindlow</title><script src="/static/js/htmx-2.0.8.min.js"></script><script>window.addEventListener('DOMContentLoaded', function () { if (window.htmx) { htmx.config.selfRequestsOnly = false; htmx.config.historyCacheSize = 0; htmx.config.refreshOnHistoryMiss = true; } });</script>)~"
      R"~(<script defer src="/static/js/initTrayStore.js"></script><script defer src="/static/js/collapse.min.js">)~"
      R"~(</script><script defer src="/static/js/alpine-3.min.js"></script><script src="/static/js/chart-4.4.4.umd.min.js">)~"
      R"~(</script><script src="/static/js/analytics-charts.js"></script><link rel="stylesheet" href="/static/css/output.css">)~"
      R"~(<style>[x-cloak] { display: none !important; }</style></head><body class="bg-gray-50 text-gray-800 font-sans antialiased h-screen w-screen m-0 p-0 overflow-hidden grid grid-rows-[1fr_28px]" hx-target="#main-content-swap">)~"
      R"~(<div id="main-content-swap" class="w-full h-full min-h-0 overflow-hidden">x</div><div id="spinner" class="htmx-indicator" style="display: none;">Loading...</div>)~"
      R"~(<div id="modal-container"></div><script>if (!window.__brindlowSwapHooks) { window.__brindlowSwapHooks = true; document.body.addEventListener('htmx:afterSwap', function (e) { if (window.Alpine) { window.Alpine.initTree(e.detail.target); } }); document.body.addEventListener('htmx:load', function (e) { if (window.Alpine) { window.Alpine.initTree(e.detail.elt); } }); }</script>)~"
      R"~(</body></html>)~");
}

}  // namespace
}  // namespace brl::tpl
