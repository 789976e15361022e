/*
 * Builds the help page out of small components and renders it inside the admin layout. Each
 * builder returns a function that writes its markup when the page is rendered, and Troubleshooting
 * nests the sidebar entries and guide cards, which in turn nest their tags. The texts, the
 * highlighted category and the card list are fixed in the code, so a change of content is a change
 * here. Several builders open elements in one statement and close them in a later one, so the
 * pieces must keep their order.
 */
#include "system/troubleshooting.h"

#include <string_view>
#include <utility>

#include "system/handlers.h"
#include "templates/components/icons.h"
#include "templates/layout.h"

namespace brl::system {

using namespace tpl::literals;

namespace {

// The category drawings: outline, 24-unit view box, current-colour stroke.
tpl::Raw CategoryIcon(std::string_view key) {
  // This drawing has no text colour class, so its stroke takes the colour of the entry around it:
  // blue when active, grey otherwise. The other four bring their own colour and look the same in
  // both states.
  if (key == "hardware")
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"h-4 w-4\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
           "<polyline points=\"6 9 6 2 18 2 18 9\"></polyline>"
           "<path d=\"M6 18H4a2 2 0 0 1-2-2v-5a2 2 0 0 1 2-2h16a2 2 0 0 1 2 2v5a2 2 0 0 1-2 2h-2\"></path>"
           "<rect x=\"6\" y=\"14\" width=\"12\" height=\"8\"></rect></svg>"_h;
  if (key == "error")
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"h-4 w-4 text-orange-500\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
           "<path d=\"m21.73 18-8-14a2 2 0 0 0-3.48 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.73-3ZM12 9v4M12 17h.01\"></path></svg>"_h;
  if (key == "account")
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"h-4 w-4 text-green-600\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
           "<path d=\"M20 21v-2a4 4 0 0 0-4-4H8a4 4 0 0 0-4 4v2\"></path><circle cx=\"12\" cy=\"7\" r=\"4\"></circle></svg>"_h;
  if (key == "connectivity")
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"h-4 w-4 text-blue-500\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
           "<path d=\"M5 12.55a11 11 0 0 1 14.08 0\"></path><path d=\"M1.42 9a16 16 0 0 1 21.16 0\"></path>"
           "<path d=\"M8.53 16.11a6 6 0 0 1 6.95 0\"></path><line x1=\"12\" y1=\"20\" x2=\"12.01\" y2=\"20\"></line></svg>"_h;
  if (key == "fileserver")
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"h-4 w-4 text-gray-500\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
           "<rect x=\"2\" y=\"7\" width=\"20\" height=\"14\" rx=\"2\" ry=\"2\"></rect>"
           "<path d=\"M16 21V5a2 2 0 0 0-2-2h-4a2 2 0 0 0-2 2v16\"></path></svg>"_h;
  // An unknown key leaves the sidebar entry with its icon box drawn but empty.
  return ""_h;
}

// Every tag is the same pill; a known tag has colours of its own.
std::string TagClass(std::string_view tag) {
  // Ends in a space because the colours are appended straight after it.
  static constexpr std::string_view kPill = "px-4 py-1 rounded-full text-xs font-bold tracking-wide ";
  // The comparison counts case and spaces: "File Server" finds its row, while "file server" or
  // "Fileserver" keeps the grey default.
  static constexpr std::pair<std::string_view, std::string_view> kColours[] = {
      {"Error", "bg-orange-50 text-orange-500 border border-orange-100"},
      {"Login", "bg-blue-50 text-blue-400 border border-blue-100"},
      {"Upload", "bg-red-50 text-red-400 border border-red-100"},
      {"Network", "bg-green-50 text-green-600 border border-green-100"},
      {"Printer", "bg-blue-50 text-blue-500 border border-blue-100"},
      {"Password", "bg-green-50 text-green-400 border border-green-100"},
      {"File Server", "bg-gray-50 text-gray-500 border border-gray-100"},
  };
  // Stays in force when no row matches, so a new tag text still gives a readable pill before it
  // has a row above.
  std::string_view colours = "bg-gray-100 text-gray-600";
  // The loop runs on after a match, so with two rows of one name the later would win; the names
  // are distinct today.
  for (const auto& [name, own] : kColours)
    if (tag == name) colours = own;
  // For "Login" this gives the pill classes followed by "bg-blue-50 text-blue-400 border
  // border-blue-100".
  return std::string(kPill) + std::string(colours);
}

}  // namespace

tpl::Component TroubleTag(std::string tag) {
  // The text is moved into the function because that runs after TroubleTag has returned; a
  // reference to the parameter would dangle by then.
  return [tag = std::move(tag)](tpl::Html& h) {
    h << "<span"_h << tpl::attr("class", TagClass(tag)) << ">"_h << tag << "</span>"_h;
  };
}

// The category is plain text on the card and is not checked against the sidebar labels, so
// renaming a category means changing both places.
tpl::Component TroubleGuideItem(std::string title, std::string category, std::vector<std::string> tags,
                                bool hasSolution) {
  return [title = std::move(title), category = std::move(category), tags = std::move(tags), hasSolution](tpl::Html& h) {
    // Opens the card and its row, which stay open until the last statement, and further down the
    // box that holds the tags.
    h << "<div class=\"bg-white border border-gray-100 rounded-2xl p-6 transition-all hover:bg-gray-50 cursor-pointer\">"_h
         "<div class=\"flex items-center gap-4\">"_h
         "<div class=\"w-8 h-8 rounded-full bg-green-50 flex items-center justify-center text-green-500 border border-green-100 shrink-0\">"_h
      << tpl::components::GetIcon("check") << "</div>"_h
      << "<div class=\"flex-1 space-y-1\"><h4 class=\"text-base font-bold text-gray-900 leading-tight\">"_h << title
      << "</h4><p class=\"text-xs text-gray-400 font-medium tracking-wide\">Category: <span class=\"text-gray-900\">"_h
      << category << "</span></p></div><div class=\"flex items-center gap-3\">"_h;
    // Tags appear in the order given; an empty list leaves an empty box.
    for (const auto& t : tags) h << TroubleTag(t);
    h << "</div>"_h;
    // Decides just the right end of the card: a "View Solution" button, or a grey arrow pointing
    // down.
    if (hasSolution) {
      h << "<button class=\"ml-4 px-6 py-2.5 bg-gray-100 hover:bg-gray-200 text-gray-700 rounded-xl text-sm font-bold transition-colors\">View Solution</button>"_h;
    } else {
      h << "<div class=\"ml-4 text-gray-300\"><svg xmlns=\"http://www.w3.org/2000/svg\" class=\"h-6 w-6\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"_h
           "<path d=\"M19 9l-7 7-7-7\"></path></svg></div>"_h;
    }
    // Closes the row and the card, whichever branch ran; a branch that closed one of them itself
    // would break the page layout.
    h << "</div></div>"_h;
  };
}

tpl::Component TroubleSidebarItem(std::string label, std::string iconKey, bool active) {
  return [label = std::move(label), iconKey = std::move(iconKey), active](tpl::Html& h) {
    // Both branches open the same two elements, the entry and its icon box, and differ in classes
    // alone. The shared code below closes them, so a change to the nesting must be made in both.
    if (active) {
      h << "<div class=\"flex items-center gap-4 px-4 py-3 rounded-2xl cursor-pointer transition-all group bg-blue-50 text-blue-600 shadow-sm shadow-blue-100\">"_h
           "<div class=\"w-8 h-8 rounded-lg flex items-center justify-center transition-colors bg-blue-100\">"_h;
    } else {
      h << "<div class=\"flex items-center gap-4 px-4 py-3 rounded-2xl cursor-pointer transition-all group text-gray-600 hover:bg-gray-100\">"_h
           "<div class=\"w-8 h-8 rounded-lg flex items-center justify-center transition-colors bg-white border border-gray-100 group-hover:bg-gray-200\">"_h;
    }
    // The icon goes into the box left open above; the first closing tag ends that box and the last
    // one ends the entry.
    h << CategoryIcon(iconKey) << "</div><span class=\"font-bold text-sm tracking-tight\">"_h << label
      << "</span></div>"_h;
  };
}

tpl::Component Troubleshooting() {
  return [](tpl::Html& h) {
    // The nesting is a root that holds the intro, the search field and a white panel; the panel
    // holds the sidebar and the guide column, which stack on narrow screens and stand side by side
    // from the md width up. The four closing tags at the end close the card list, the guide
    // column, the panel and the root. Each tag text used on the cards has a colour row in
    // TagClass, so the grey default does not show here. The highlighted Hardware entry does not
    // filter the cards, which come from several categories.
    h << "<div class=\"space-y-12 pb-3\"><div class=\"text-center space-y-2 pt-2\">"_h
         "<p class=\"text-lg font-bold text-gray-500\">Find answers and solve common problems instantly.</p>"_h
         "<p class=\"text-lg font-bold text-gray-500\">COMING SOON</p></div>"_h
         "<div class=\"max-w-2xl mx-auto relative group\">"_h
         "<div class=\"absolute inset-y-0 left-0 pl-6 flex items-center pointer-events-none text-gray-400 group-focus-within:text-blue-500 transition-colors\">"_h
      << tpl::components::GetIcon("search") << "</div><input type=\"text\""_h
      << tpl::attr("placeholder",
                   "Search for an issue, error code, or keyword (e.g., 'printer offline', 'login error')..")
      << " class=\"w-full pl-14 pr-6 py-5 bg-white border border-gray-100 rounded-full shadow-md focus:ring-4 focus:ring-blue-100 focus:border-blue-400 transition-all outline-none text-gray-700 placeholder-gray-400\"></div>"_h
         "<div class=\"bg-white rounded-3xl shadow-xl border border-gray-100 overflow-hidden min-h-[600px] flex flex-col md:flex-row\">"_h
         "<div class=\"w-full md:w-64 bg-gray-50/50 border-r border-gray-100 p-8 space-y-8\"><div>"_h
         "<h3 class=\"text-sm font-bold text-gray-400 uppercase tracking-widest mb-6\">Category</h3><nav class=\"space-y-2\">"_h
      << TroubleSidebarItem("Hardware", "hardware", true) << TroubleSidebarItem("Error Messages", "error", false)
      << TroubleSidebarItem("Account", "account", false) << TroubleSidebarItem("Connectivity", "connectivity", false)
      << TroubleSidebarItem("File Server", "fileserver", false)
      << "</nav></div></div><div class=\"flex-1 p-8\"><div class=\"flex items-center justify-between mb-8\">"_h
         "<h2 class=\"text-2xl font-bold text-gray-900\">Popular Troubleshooting Guide</h2></div><div class=\"space-y-4\">"_h
      << TroubleGuideItem("Printer is showing \"offline\" status", "Hardware", {"Printer", "Network"}, true)
      << TroubleGuideItem("Received Error Code: BRD-404 during upload", "Error Messages", {"Upload", "Error"}, false)
      << TroubleGuideItem("How do I reset my user password?", "Account", {"Login", "Password"}, false)
      << TroubleGuideItem("Cannot connect to the event images directory", "Connectivity", {"Network", "File Server"},
                          false)
      << "</div></div></div></div>"_h;
  };
}

void TroubleshootingPage(const SystemPages& s, W& w, R& r) {
  s.t->RenderTempl(w, r, tpl::AdminLayout("Troubleshooting", Troubleshooting()));
}

}  // namespace brl::system
