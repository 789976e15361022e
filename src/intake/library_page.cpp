/*
 * Renders the page for browsing one folder of the import library. The server writes the folder's
 * path and its two name lists into a single Alpine x-data object, and the browser builds the rows
 * from it, so a search filters names already loaded without another request. The parts are
 * appended to one HTML stream inside the element that holds this object. Their order matters,
 * because the last part closes elements that earlier ones opened.
 */
#include "common/json.h"
#include "common/paths.h"
#include "common/strings.h"
#include "common/uri_escape.h"
#include "http/values.h"
#include "intake/pages.h"
#include "templates/components/buttons.h"
#include "templates/components/icons.h"
#include "templates/components/text_box.h"
#include "templates/page_names.h"

namespace brl::intake {

using namespace tpl::page_names;

namespace {

// A JSON array is also a valid JavaScript literal, so it can stand inside the x-data expression.
// When it cannot be written the result is "[]", and the page still renders, only without those
// rows.
std::string jsonList(const std::vector<std::string>& v) {
  js::json a = js::json::array();
  for (const auto& s : v) a.push_back(s);
  return js::Dump(a).value_or("[]");
}

// Escaping keeps the path in one query value: unescaped, a folder named "A&B" would end it after
// "A".
std::string uploadFormURL(const std::string& path) {
  return "/imports/upload-form?path=" + uri::QueryValueEscape(path);
}

// The blue folder of a folder row.
constexpr tpl::Raw kFolderRowIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"h-8 w-8 text-blue-500\" viewBox=\"0 0 24 24\" fill=\"currentColor\">"
    "<path d=\"M10 4H4a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-8l-2-2z\"/></svg>"_h;

// The rows' behaviour: paths of items, the delete dialog appended to the body.
constexpr const char* kLibraryData =
    "searchQuery: '', "
    "get filteredFolders() { const q = this.searchQuery.toLowerCase(); return this.folders.filter(n => n.toLowerCase().includes(q)); }, "
    "get filteredFiles() { const q = this.searchQuery.toLowerCase(); return this.files.filter(n => n.toLowerCase().includes(q)); }, "
    "itemPath(name) { return this.currentPath === '.' || this.currentPath === '' ? name : this.currentPath + '/' + name; }, "
    "libraryURL(name) { return '/imports?path=' + encodeURIComponent(this.itemPath(name)); }, "
    "importURL(name) { return '/imports/upload-form?path=' + encodeURIComponent(this.itemPath(name)); }, "
    "thumbURL(name) { return '/imports/view/' + this.itemPath(name).split('/').map(encodeURIComponent).join('/'); }, "
    "askDelete(name) { htmx.ajax('GET', '/imports/delete-confirm?path=' + encodeURIComponent(this.itemPath(name)) + "
    "'&current_path=' + encodeURIComponent(this.currentPath), { target: 'body', swap: 'beforeend' }); }";

constexpr tpl::Raw kDeleteClasses =
    "px-4 py-2 bg-red-600 text-white rounded-lg font-black hover:bg-red-700 transition-all text-xs border-2 border-red-700"_h;

// The "Add Folder" button and the small form it opens.
void AddFolderMenu(Html& h) {
  c::ButtonProps add;
  add.Base.Text = "Add Folder";
  add.Base.Variant = "outline";
  add.Base.Icon = "plus";
  add.Base.Class = "flex items-center gap-2";
  add.Type = "button";
  // Flips the flag in the wrapper's own x-data below; a click outside sets it back to false.
  add.Action = "open = !open";
  add.Name = "create_folder";
  add.LoadingText = "Creating...";
  c::TextBoxProps name;
  name.Base.Placeholder = "New Folder Name...";
  name.Base.Variant = "default";
  name.Name = "folder_name";
  c::ButtonProps create;
  create.Base.Text = "Create";
  create.Base.Variant = "primary";
  create.Base.Class = "w-full";
  create.Type = "submit";
  create.Name = "create_folder";
  // This scope nests inside the page's: open stays private to the menu, while the hidden field can
  // still read currentPath and tell the server which folder is shown. With hx-swap none, the
  // response body does not replace the form.
  h << "<div class=\"relative\" x-data=\"{ open: false }\" @click.outside=\"open = false\">"_h << c::Button(add)
    << "<div x-show=\"open\" x-cloak class=\"absolute right-0 mt-2 w-72 bg-white rounded-xl shadow-2xl border border-gray-100 p-4 z-50\">"_h
       "<form hx-post=\"/imports/create\" hx-swap=\"none\" class=\"space-y-3\">"_h
       "<input type=\"hidden\" name=\"current_path\" :value=\"currentPath\">"_h
    << c::TextBox(name) << c::Button(create) << "</form></div></div>"_h;
}

// The header card: the title, the way back, adding a folder, importing and the search.
void HeaderCard(Html& h, const std::string& current, bool top) {
  h << "<div class=\"flex items-center justify-between bg-white p-6 rounded-2xl border-2 border-gray-100 shadow-sm\">"_h
       "<div class=\"flex items-center gap-6\">"_h
       "<h1 class=\"text-3xl font-black text-gray-800 tracking-tight shrink-0\">Import Library</h1>"_h;
  // The top has no parent and so gets no link; from "2024/May" the link leads to "2024".
  if (!top) {
    std::string parent = paths::Dir(current);
    h << "<a"_h << attr("href", tpl::url("/imports?path=" + uri::QueryValueEscape(parent)))
      << " class=\"flex items-center gap-1 text-gray-500 hover:text-gray-800 font-bold text-sm\" data-import=\"back\">"_h
      << c::GetIcon("back") << "<span>Back</span></a>"_h;
  }
  h << "</div><div class=\"flex items-center gap-3\">"_h;
  AddFolderMenu(h);

  c::ButtonBase importBtn;
  importBtn.Text = "Import Photos";
  importBtn.Variant = "primary";
  importBtn.Icon = "upload";
  h << c::LinkButton(importBtn, uploadFormURL(current));

  c::TextBoxProps search;
  search.Base.Placeholder = "Search library...";
  search.Base.Icon = "search";
  search.Base.Variant = "default";
  search.Name = "searchQuery";
  // Binds the box to searchQuery in the page's data, so typing re-evaluates filteredFolders and
  // filteredFiles and the rows follow.
  search.Attributes["x-model"] = std::string("searchQuery");
  h << "<div class=\"relative w-72\">"_h << c::TextBox(search) << "</div></div></div>"_h;
}

// The path line: ROOT and the folders down to this one.
void PathLine(Html& h, const std::string& current, bool top) {
  h << "<div class=\"flex items-center gap-2 text-sm font-bold text-gray-400 px-2 tracking-wide\" data-import=\"path\">"_h
       "<a href=\"/imports\" class=\"hover:text-blue-600\">ROOT</a>"_h;
  if (!top) {
    for (const auto& part : str::Split(current, "/")) {
      // An empty part, as from a doubled slash, would draw a separator with no name after it.
      if (part.empty()) continue;
      h << "<span class=\"text-gray-300\">/</span><span class=\"uppercase\">"_h << part << "</span>"_h;
    }
  }
  h << "</div>"_h;
}

// The rows, built in the browser from the page's data.
void Rows(Html& h) {
  // Each x-for template holds a single root element, as Alpine requires, and is keyed by name,
  // which is unique within a folder. The links come from the helpers in the page's data: with
  // currentPath "2024", the photo "a b.jpg" loads from "/imports/view/2024/a%20b.jpg", each
  // segment encoded apart so that the slashes stay separators. The grid opened here is left open
  // for EmptyFolder to close.
  h << "<div class=\"grid grid-cols-1 gap-3\">"_h
       "<template x-for=\"name in filteredFolders\" :key=\"'folder:' + name\">"_h
       "<div class=\"bg-white rounded-xl border-2 border-gray-100 p-4 flex items-center justify-between hover:border-blue-200 transition-all\" data-import=\"folder\">"_h
       "<a :href=\"libraryURL(name)\" class=\"flex items-center gap-4 min-w-0\">"_h
    << kFolderRowIcon
    << "<span class=\"text-xl font-extrabold text-gray-800 tracking-tight\" x-text=\"name\"></span></a>"_h
       "<div class=\"flex items-center gap-3\">"_h
       "<a :href=\"importURL(name)\" class=\"flex items-center gap-2 px-4 py-2 rounded-lg font-bold text-sm text-blue-700 bg-blue-50 hover:bg-blue-100 transition-all\" data-import=\"import\">"_h
    << c::GetIcon("upload") << "<span>Import</span></a>"_h
    << "<button type=\"button\" class=\""_h << kDeleteClasses
    << "\" @click=\"askDelete(name)\" data-import=\"delete\">"_h << c::GetIcon("trash")
    << "</button>"_h
       "</div></div></template>"_h
       "<template x-for=\"name in filteredFiles\" :key=\"'file:' + name\">"_h
       "<div class=\"bg-white rounded-xl border-2 border-gray-100 p-4 flex items-center justify-between hover:border-blue-200 transition-all\" data-import=\"file\">"_h
       "<div class=\"flex items-center gap-4 min-w-0\">"_h
       "<img :src=\"thumbURL(name)\" :alt=\"name\" loading=\"lazy\" class=\"w-16 h-16 object-contain rounded-lg bg-gray-50 border border-gray-100\">"_h
       "<span class=\"text-lg font-bold text-gray-700 tracking-tight\" x-text=\"name\"></span></div>"_h
       "<button type=\"button\" class=\""_h
    << kDeleteClasses
    << "\" @click=\"askDelete(name)\" data-import=\"delete\">DELETE IMAGE</button>"_h
       "</div></template>"_h;
}

// What an empty folder (or an empty search) shows, and the page's closing tags.
void EmptyFolder(Html& h, const std::string& current) {
  c::ButtonBase choose;
  choose.Text = "Choose Photos to Import";
  choose.Variant = "primary";
  choose.Icon = "upload";
  // The card is in the page only while both filtered lists are empty, and it sits in the grid that
  // Rows left open. The last two closing div tags end that grid and the page's outer element, so
  // this part must come after Rows and be the last.
  h << "<template x-if=\"filteredFolders.length === 0 && filteredFiles.length === 0\">"_h
       "<div class=\"bg-white rounded-2xl border-2 border-dashed border-gray-200 p-12 flex flex-col items-center text-center gap-4\" data-import=\"empty\">"_h
       "<div class=\"w-16 h-16 rounded-full bg-blue-50 text-blue-600 flex items-center justify-center\">"_h
    << c::GetIcon("upload")
    << "</div><h2 class=\"text-xl font-black text-gray-800\">No photos in this folder yet</h2>"_h
       "<p class=\"text-gray-500 font-medium\">Import images directly from your camera card, USB drive, or upload a session directory.</p>"_h
    << c::LinkButton(choose, uploadFormURL(current)) << "</div></template></div></div>"_h;
}

}  // namespace

// The arguments are moved into the returned component, which owns them and can render after the
// caller's own values are gone.
tpl::Component ImportPhotosPage(std::string current, std::vector<std::string> folders, std::vector<std::string> files) {
  return [current = std::move(current), folders = std::move(folders), files = std::move(files)](Html& h) {
    // Both "" and "." mean the library's top; itemPath in the page's script makes the same test,
    // so names there get no prefix.
    const bool top = current.empty() || current == ".";
    // Forms a JavaScript object literal, such as { currentPath: "2024", folders: [], files:
    // ["a.jpg"], followed by the members of kLibraryData. Those read the first three through this,
    // so the names must agree in both places.
    std::string data = "{ currentPath: " + js::Quote(current) + ", folders: " + jsonList(folders) +
                       ", files: " + jsonList(files) + ", " + kLibraryData + " }";
    h << "<div class=\"space-y-6 font-sans\""_h << attr("x-data", data) << ">"_h;

    HeaderCard(h, current, top);
    PathLine(h, current, top);
    Rows(h);
    EmptyFolder(h, current);
  };
}

}  // namespace brl::intake
