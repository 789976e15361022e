/*
 * Checks the HTML that buttons, link buttons and text boxes render to, for the most part as exact
 * strings, so attribute order and even single spaces count. The expected text is built from shared
 * pieces: the base classes and the loading markup are spelled out here, while icons come from the
 * library's own renderer. The two class tables test the class functions by themselves, which lets
 * other tests use those functions for their expected values. The rest deals with escaping, refused
 * link addresses and scripts that must be written only once.
 */
#include <gtest/gtest.h>

#include "templates/components/buttons.h"
#include "templates/components/icons.h"
#include "templates/components/modals.h"
#include "templates/components/text_box.h"

namespace brl::tpl::components {
namespace {

// Every expected button class list starts with this text, so a change to the base look needs only
// one edit here.
const std::string kBase =
    "inline-flex items-center justify-center gap-2 px-4 py-2 rounded-lg text-sm font-medium transition-all "
    "focus:outline-none focus:ring-2 focus:ring-offset-2 disabled:opacity-50 disabled:cursor-not-allowed cursor-pointer";
// The request events are caught on the window, where each button hears the requests of all others.
// This condition lets a button react only when the request came from itself, from an element
// inside it or from the form around it. The quotes are entities because the text is compared as it
// stands inside an attribute.
const std::string kCond =
    "if ($event.detail.elt === $el || $el.contains($event.detail.elt) || $event.detail.elt === "
    "$el.closest(&#39;form&#39;))";
// The flag sets only the starting state in x-data; the three listeners are the same either way.
// The text begins with a space so that it can follow the attribute before it directly.
std::string loadingAttrs(bool on) {
  return std::string(" x-data=\"{ loading: ") + (on ? "true" : "false") + " }\" @htmx:before-request.window=\"" +
         kCond + " loading = true\" @htmx:after-request.window=\"" + kCond +
         " loading = false\" @stop-loading.window=\"loading = false\"";
}
// Leaves its last span open on purpose: the caller adds icon and label and then closes it. Of the
// two states, x-show lets only one be seen, and x-cloak keeps the spinner hidden until Alpine has
// started.
std::string loadingFace(const std::string& label) {
  return "<span x-show=\"loading\" x-cloak class=\"animate-spin inline-block w-4 h-4 border-2 border-current "
         "border-t-transparent rounded-full\"></span> <span x-show=\"loading\" x-cloak>" +
         label + "</span> <span x-show=\"!loading\" class=\"inline-flex items-center gap-2\">";
}
// Taken from the renderer the components are expected to match, so these tests check where an icon
// stands, not how it is drawn.
std::string icon(const std::string& name) { return Render(GetIcon(name)); }

// The order is base, full width, loading, variant, then the caller's own classes. Variants match
// by exact spelling: "Primary", "danger" and an empty name all fall back to plain blue without the
// hover and focus classes of "primary".
TEST(ButtonClasses, Table) {
  struct Case {
    ButtonBase base;
    std::string want;
  };
  const Case cases[] = {
      {{}, kBase + " bg-blue-600 text-white"},
      {{.Variant = "primary"}, kBase + " bg-blue-600 text-white hover:bg-blue-700 focus:ring-blue-500"},
      {{.Variant = "secondary"}, kBase + " bg-gray-600 text-white hover:bg-gray-700 focus:ring-gray-500"},
      {{.Variant = "destructive"}, kBase + " bg-red-600 text-white hover:bg-red-700 focus:ring-red-500"},
      {{.Variant = "outline"}, kBase + " border border-gray-300 bg-transparent hover:bg-gray-50 text-gray-700"},
      {{.Variant = "icon"}, kBase + " bg-transparent hover:bg-gray-50 text-gray-700"},
      {{.Variant = "Primary"}, kBase + " bg-blue-600 text-white"},
      {{.Variant = "danger"}, kBase + " bg-blue-600 text-white"},
      {{.Variant = "outline", .Loading = true, .FullWidth = true, .Class = "mt-2 x"},
       kBase + " w-full pointer-events-none opacity-75 border border-gray-300 bg-transparent hover:bg-gray-50 "
               "text-gray-700 mt-2 x"},
      {{.Loading = true}, kBase + " pointer-events-none opacity-75 bg-blue-600 text-white"},
      {{.FullWidth = true}, kBase + " w-full bg-blue-600 text-white"},
  };
  for (const auto& c : cases) EXPECT_EQ(getButtonClasses(c.base), c.want) << c.base.Variant;
}

TEST(HxButton, PlainWithoutLoadingOrDisabled) {
  // With neither a loading text nor a disabling expression, the button gets no Alpine attributes
  // at all. The spaces around the label's span are part of the expected text.
  auto got = Render(HxButton({.Base = {.Text = "Open", .Variant = "primary", .Icon = "plus"},
                              .Method = "GET",
                              .URL = "/events/create",
                              .Target = "#modal-container",
                              .Swap = "innerHTML"}));
  EXPECT_EQ(got, "<button class=\"" + getButtonClasses({.Variant = "primary"}) +
                     "\" hx-get=\"/events/create\" hx-target=\"#modal-container\" hx-swap=\"innerHTML\">" +
                     icon("plus") + " <span>Open</span> </button>");
}

TEST(HxButton, AllAttributesInOrder) {
  // The attributes are not written in the order of the fields: Confirm is set before Vals here but
  // comes after the indicator in the markup. The address and the JSON values are escaped, and with
  // no icon the space before the label remains.
  auto got = Render(HxButton({.Base = {.Id = "b1", .Text = "Send", .Type = "submit"},
                              .Method = "POST",
                              .URL = "/a?x=1&y=2",
                              .Target = "#t",
                              .Swap = "outerHTML",
                              .Include = "#f",
                              .Confirm = "Sure?",
                              .Vals = R"({"url":"/x"})",
                              .Indicator = "#spin",
                              .PushURL = "true"}));
  EXPECT_EQ(got, "<button id=\"b1\" class=\"" + kBase +
                     " bg-blue-600 text-white\" type=\"submit\" hx-post=\"/a?x=1&amp;y=2\" hx-target=\"#t\" "
                     "hx-swap=\"outerHTML\" hx-include=\"#f\" hx-vals=\"{&#34;url&#34;:&#34;/x&#34;}\" "
                     "hx-indicator=\"#spin\" hx-confirm=\"Sure?\" hx-push-url=\"true\"> <span>Send</span> </button>");
}

TEST(HxButton, MethodsMatchExactly) {
  struct Case {
    std::string method, attr;
  };
  const Case cases[] = {{"GET", "hx-get"}, {"POST", "hx-post"}, {"PUT", "hx-put"}, {"DELETE", "hx-delete"},
                        {"get", ""},       {"Post", ""},        {"PATCH", ""},     {"", ""}};
  // A method that is not one of the four upper-case names writes no request attribute, so the
  // address must be missing from the whole output, while the target is still written.
  for (const auto& c : cases) {
    auto got = Render(HxButton({.Base = {.Text = "x"}, .Method = c.method, .URL = "/u", .Target = "#t"}));
    if (c.attr.empty()) {
      EXPECT_EQ(got.find("/u"), std::string::npos) << c.method;
      EXPECT_NE(got.find(" hx-target=\"#t\""), std::string::npos) << c.method;
    } else {
      // The closing quote and bracket in the pattern also prove that the target directly follows
      // the address and is the last attribute.
      EXPECT_NE(got.find("\" " + c.attr + "=\"/u\" hx-target=\"#t\">"), std::string::npos) << c.method << got;
    }
  }
  // An empty address is still written.
  EXPECT_NE(Render(HxButton({.Base = {.Text = "x"}, .Method = "GET"})).find(" hx-get=\"\">"), std::string::npos);
}

TEST(HxButton, LoadingStateAndDisabledCombinations) {
  // A loading text alone is enough to add the loading state and to disable the button while it is
  // on.
  auto got = Render(HxButton({.Base = {.Text = "Update", .Icon = "update"},
                              .Method = "POST",
                              .URL = "/update-app",
                              .LoadingText = "Updating..."}));
  EXPECT_EQ(got, "<button class=\"" + kBase + " bg-blue-600 text-white\" :disabled=\"loading\"" + loadingAttrs(false) +
                     " hx-post=\"/update-app\">" + loadingFace("Updating...") + icon("update") +
                     "<span>Update</span> </span></button>");

  // The caller's expression is put in brackets behind the loading flag. Without them an expression
  // such as "a ? b : c" would be read as "(loading || a) ? b : c". Loading set to true also starts
  // the state as on and adds the faded classes.
  got = Render(HxButton({.Base = {.Text = "Pay", .DisabledExpr = "method === ''", .Loading = true},
                         .Method = "POST",
                         .URL = "/p",
                         .LoadingText = "Paying..."}));
  EXPECT_EQ(got, "<button class=\"" + kBase + " pointer-events-none opacity-75 bg-blue-600 text-white\"" +
                     " :disabled=\"loading || (method === &#39;&#39;)\"" + loadingAttrs(true) + " hx-post=\"/p\">" +
                     loadingFace("Paying...") + "<span>Pay</span> </span></button>");

  // An expression without a loading text stands alone, with no loading flag to join it to and no
  // Alpine state.
  got = Render(HxButton({.Base = {.Text = "x", .DisabledExpr = "busy"}, .Method = "GET", .URL = "/u"}));
  EXPECT_EQ(got, "<button class=\"" + kBase +
                     " bg-blue-600 text-white\" :disabled=\"busy\" hx-get=\"/u\"> "
                     "<span>x</span> </button>");
}

TEST(HxButton, IconRight) {
  // On the right, the icon follows the label after one space, and no space comes after it.
  auto got = Render(HxButton({.Base = {.Text = "Open", .Icon = "open-in-external", .IconRight = true},
                              .Method = "POST",
                              .URL = "/open-in-browser"}));
  EXPECT_EQ(got, "<button class=\"" + kBase +
                     " bg-blue-600 text-white\" hx-post=\"/open-in-browser\"> <span>Open</span> " +
                     icon("open-in-external") + "</button>");
  // With a loading text the icon sits inside the face's last span, so it is hidden together with
  // the label while loading.
  got = Render(HxButton({.Base = {.Text = "Open", .Icon = "open-in-external", .IconRight = true},
                         .Method = "POST",
                         .URL = "/o",
                         .LoadingText = "..."}));
  EXPECT_NE(got.find("<span>Open</span> " + icon("open-in-external") + "</span></button>"), std::string::npos);
}

TEST(Button, DefaultsAndEmptyOnclick) {
  // Unlike HxButton, Button writes the loading state and both faces even when no loading text is
  // given. It also names its type, because a button inside a form submits it by default, and it
  // writes onclick even when there is nothing to run.
  auto got = Render(Button({.Base = {.Text = "Save"}}));
  EXPECT_EQ(got, "<button type=\"button\" class=\"" + kBase + " bg-blue-600 text-white\" onclick=\"\"" +
                     loadingAttrs(false) + ">" + loadingFace("") + "<span>Save</span></span></button>");
}

TEST(Button, AllAttributesInOrder) {
  // The outer Type wins over the one in Base, and IconRight has no effect here: the icon is
  // expected on the left. The disabling expression is used as it is, not joined with the loading
  // flag as in HxButton.
  auto got = Render(Button({.Base = {.Id = "s",
                                     .Text = "Save",
                                     .Variant = "primary",
                                     .Icon = "save",
                                     .DisabledExpr = "!ok",
                                     .Loading = true,
                                     .Type = "reset",  // not read by Button
                                     .IconRight = true},
                            .Type = "submit",
                            .Name = "action",
                            .LoadingText = "Saving..."}));
  EXPECT_EQ(got, "<button id=\"s\" type=\"submit\" name=\"action\" class=\"" + kBase +
                     " pointer-events-none opacity-75 bg-blue-600 text-white hover:bg-blue-700 focus:ring-blue-500\" "
                     "onclick=\"\" :disabled=\"!ok\"" +
                     loadingAttrs(true) + ">" + loadingFace("Saving...") + icon("save") +
                     "<span>Save</span></span></button>");
}

TEST(Button, ClickActions) {
  // This assignment is written unchanged, so a click that only toggles something shows no spinner.
  auto toggle = Render(Button({.Base = {.Text = "Menu"}, .Action = "open = !open"}));
  EXPECT_NE(toggle.find(" @stop-loading.window=\"loading = false\" @click=\"open = !open\">"), std::string::npos);
  // This call is wrapped so that loading is on while it runs; the finally part turns it off again
  // even if the call throws. The arrow's '>' appears as an entity because the code stands in an
  // attribute.
  auto wrapped = Render(Button({.Base = {.Text = "Reload"}, .Action = "window.location.reload()"}));
  EXPECT_NE(wrapped.find(" @click=\"(async () =&gt; { loading = true; try { window.location.reload() } finally { "
                         "loading = false } })()\">"),
            std::string::npos)
      << wrapped;
  // Without an action the attribute is left out, in contrast to onclick.
  auto none = Render(Button({.Base = {.Text = "x"}}));
  EXPECT_EQ(none.find("@click"), std::string::npos);
}

TEST(Button, ScriptDefinitionWrittenOncePerResponse) {
  // Both buttons go into one Html, which stands for one response and has to remember which script
  // definitions it already holds.
  Html h;
  h << Button({.Base = {.Text = "A", .OnClick = CloseModal()}})
    << Button({.Base = {.Text = "B", .OnClick = CloseModal()}});
  const std::string& out = h.str();
  const std::string def = "<script>function __brl_closeModal(){document.getElementById('modal').remove();}</script>";
  EXPECT_EQ(out.find(def), 0u);
  // Searching from 1 skips the script at the very start, so any match would be a second
  // definition.
  EXPECT_EQ(out.find("<script", 1), std::string::npos);
  size_t first = out.find("onclick=\"__brl_closeModal()\"");
  // Stops here if the first call is missing; otherwise first + 1 would wrap to 0 and the next
  // search would start over.
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("onclick=\"__brl_closeModal()\"", first + 1), std::string::npos);
  // A fresh response writes the definition again.
  EXPECT_EQ(Render(Button({.Base = {.Text = "C", .OnClick = CloseModal()}})).find(def), 0u);
}

TEST(LinkButton, AddressKeptOrNeutralised) {
  // The Id is given but not written for a link, and the label follows the icon directly, without a
  // span of its own.
  auto got =
      Render(LinkButton({.Id = "ignored", .Text = "Process", .Variant = "outline", .Icon = "edit", .Class = "w-32"},
                        "/orders/process/Ann-17"));
  EXPECT_EQ(got, "<a href=\"/orders/process/Ann-17\" class=\"" + kBase +
                     " border border-gray-300 bg-transparent hover:bg-gray-50 text-gray-700 w-32\">" + icon("edit") +
                     "Process</a>");
  // These schemes would run or show content of their own when clicked, so the whole address is
  // replaced. The second entry shows that upper and lower case make no difference.
  for (std::string bad : {"javascript:alert(1)", "JavaScript:alert(1)", "data:text/html,x", "vbscript:x"}) {
    auto h = Render(LinkButton({.Text = "x"}, bad));
    EXPECT_NE(h.find("href=\"" + std::string(kUnsafeURL) + "\""), std::string::npos) << bad;
  }
  // An ordinary web address is kept, with only its ampersand escaped for the attribute.
  auto ok = Render(LinkButton({.Text = "x"}, "https://example.test/a?b=1&c=2"));
  EXPECT_NE(ok.find("href=\"https://example.test/a?b=1&amp;c=2\""), std::string::npos);
}

TEST(Escaping, LabelsAndValuesNeverInjectMarkup) {
  // Holds all five characters that matter in markup: both angle brackets, both kinds of quote and
  // the ampersand.
  const std::string evil = "<b>\"Tom & Jerry's\"</b>";
  const std::string esc = "&lt;b&gt;&#34;Tom &amp; Jerry&#39;s&#34;&lt;/b&gt;";
  auto hx = Render(HxButton({.Base = {.Id = evil, .Text = evil, .Class = evil},
                             .Method = "GET",
                             .URL = evil,
                             .Confirm = evil,
                             .LoadingText = evil}));
  // The missing tag shows that nothing got through raw in any field; the checks after it show that
  // the text was escaped and not simply left out.
  EXPECT_EQ(hx.find("<b>"), std::string::npos);
  EXPECT_NE(hx.find("<span>" + esc + "</span>"), std::string::npos);
  EXPECT_NE(hx.find("hx-get=\"" + esc + "\""), std::string::npos);
  auto b = Render(Button({.Base = {.Text = evil}, .Name = evil, .LoadingText = evil}));
  EXPECT_EQ(b.find("<b>"), std::string::npos);
  // Label, placeholder, error, name, value and an extra attribute all take the same text, so one
  // search covers each of them.
  auto t = Render(TextBox({.Base = {.Label = evil, .Placeholder = evil, .Error = evil},
                           .Name = evil,
                           .Value = evil,
                           .Attributes = {{"data-x", evil}}}));
  EXPECT_EQ(t.find("<b>"), std::string::npos);
  EXPECT_NE(t.find("value=\"" + esc + "\""), std::string::npos);
  EXPECT_NE(t.find("data-x=\"" + esc + "\""), std::string::npos);
}

// ---- text box ----

const std::string kInput =
    "w-full px-4 py-2 border rounded-lg outline-none transition-all text-sm font-medium focus:ring-2";

// Only the variant "error" gives the red look; an error text alone does not, as the last case
// shows. That case also fixes the order: room for the icon, then the variant, then the caller's
// classes. "Grey" with a capital falls back to the default.
TEST(TextBoxClasses, Table) {
  struct Case {
    TextBoxProps p;
    std::string want;
  };
  const std::string def = "border-gray-200 bg-white focus:ring-blue-500 focus:border-blue-500 text-gray-900";
  const Case cases[] = {
      {{}, kInput + " " + def},
      {{.Base = {.Variant = "grey"}},
       kInput + " border-gray-200 bg-gray-50 focus:ring-blue-500 focus:border-blue-500 text-gray-900"},
      {{.Base = {.Variant = "error"}}, kInput + " border-red-500 focus:ring-red-200 text-red-900 placeholder-red-300"},
      {{.Base = {.Variant = "Grey"}}, kInput + " " + def},
      {{.Base = {.Icon = "search", .Error = "ignored", .InputClass = "tracking-wide"}},
       kInput + " pl-10 " + def + " tracking-wide"},
  };
  for (const auto& c : cases) EXPECT_EQ(getTextBoxClasses(c.p), c.want);
}

TEST(TextBox, FullMarkup) {
  // The extra attributes show three rules: a text value is written in quotes, true leaves just the
  // name, and false drops the attribute. They are also not written in the order given here, as
  // autofocus comes before x-ref in the markup.
  TextBoxProps p{.Base = {.Label = "Search",
                          .Placeholder = "Type...",
                          .Icon = "search",
                          .Description = "Help",
                          .Variant = "grey",
                          .Class = "mb-4"},
                 .Name = "q",
                 .Value = "abc",
                 .Type = "text",
                 .ID = "q-id",
                 .Autocomplete = "off",
                 .XModel = "query",
                 .XOnInput = "search()",
                 .Attributes = {{"x-ref", "box"}, {"autofocus", true}, {"readonly", false}}};
  // The step is written even when empty, and the icon stands before the input in the same box,
  // which is why the input's classes need the extra left padding.
  EXPECT_EQ(
      Render(TextBox(p)),
      "<div class=\"flex flex-col gap-1.5 mb-4\"><label for=\"q-id\" class=\"text-sm font-semibold text-gray-700\">"
      "Search</label><div class=\"relative flex items-center\"><div class=\"absolute left-3 text-gray-400 "
      "pointer-events-none\">" +
          icon("search") +
          "</div><input id=\"q-id\" name=\"q\" type=\"text\" value=\"abc\" placeholder=\"Type...\" "
          "autocomplete=\"off\" step=\"\" class=\"" +
          getTextBoxClasses(p) +
          "\" x-model=\"query\" @input=\"search()\" autofocus x-ref=\"box\"></div><p class=\"text-xs "
          "text-gray-500\">Help</p></div>");
}

TEST(TextBox, MinimalDisabledRequiredAndError) {
  // Has both a help text and an error, but only the error may be shown. The model is passed as an
  // extra attribute here and not through XModel, and it lands after the class all the same.
  TextBoxProps p{.Base = {.Description = "Help", .Error = "Wrong", .Variant = "error", .Disabled = true},
                 .Name = "n",
                 .Type = "number",
                 .Required = true,
                 .Step = "0.01",
                 .Attributes = {{"x-model", "searchQuery"}}};
  EXPECT_EQ(Render(TextBox(p)),
            "<div class=\"flex flex-col gap-1.5\"><div class=\"relative flex items-center\"><input id=\"\" name=\"n\" "
            "type=\"number\" value=\"\" placeholder=\"\" disabled autocomplete=\"\" step=\"0.01\" required class=\"" +
                getTextBoxClasses(p) +
                "\" x-model=\"searchQuery\"></div><p class=\"text-xs text-red-600 font-medium\">Wrong</p></div>");
  // Neither error nor help: no line at all.
  auto bare = Render(TextBox({.Name = "n"}));
  // The patterns leave the tags open, so an empty paragraph or label with classes would be caught
  // as well.
  EXPECT_EQ(bare.find("<p"), std::string::npos);
  EXPECT_EQ(bare.find("<label"), std::string::npos);
}

TEST(TextBox, AttributeNamesThatCouldBreakMarkupAreDropped) {
  // Escaping protects values but cannot make a name with quotes, brackets or spaces valid, so such
  // an attribute is dropped whole.
  auto got = Render(
      TextBox({.Attributes = {{"onx\"><script>", std::string("1")}, {"a b", true}, {"data-ok", std::string("1")}}}));
  EXPECT_EQ(got.find("<script>"), std::string::npos);
  EXPECT_EQ(got.find(" a b"), std::string::npos);
  // A good attribute in the same list must survive its dropped neighbours.
  EXPECT_NE(got.find(" data-ok=\"1\">"), std::string::npos);
}

}  // namespace
}  // namespace brl::tpl::components
