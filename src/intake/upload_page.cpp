/*
 * Renders the import page as static markup whose live parts are Alpine expressions over the shared
 * tray store. ImportUploadPage writes the script, the header with its folder control and the
 * progress panel, in which PanelTop, ReadyState, RunningState and DoneState are all present at
 * once and shown or hidden in the browser. Choosing a folder raises awaitingJob, the request
 * starts the job on the server, and the store's counts then move the panel from ready to running
 * to done. The desktop flag selects between a form that asks the server for a folder dialog and a
 * file input that uploads the folder.
 */
#include "common/json.h"
#include "common/uri_escape.h"
#include "http/values.h"
#include "intake/pages.h"
#include "templates/components/buttons.h"
#include "templates/components/icons.h"
#include "templates/page_names.h"

namespace brl::intake {

using namespace tpl::page_names;

namespace {

// The clear-results beacon goes when the page is left: on pagehide, or on
// the first htmx swap started from outside the page (the page's own
// requests, "Select Folder" and "Retry Failed", never send it).
// submitBrowserImport sends a chosen folder as one upload.
constexpr tpl::Raw kPageScript =
    "<script>(function () {"
    "var sent = false;"
    "function clearResults() { if (sent) return; sent = true; navigator.sendBeacon('/imports/clear-results'); }"
    "function onSwap(e) {"
    "var root = document.getElementById('import-upload-page');"
    "var from = e.detail && (e.detail.requestConfig && e.detail.requestConfig.elt || e.detail.elt);"
    "if (root && from && root.contains(from)) return;"
    "document.body.removeEventListener('htmx:beforeSwap', onSwap);"
    "window.removeEventListener('pagehide', clearResults);"
    "clearResults();"
    "}"
    "window.addEventListener('pagehide', clearResults);"
    "document.body.addEventListener('htmx:beforeSwap', onSwap);"
    "})();"
    "function submitBrowserImport(input, target) {"
    "var files = Array.from(input.files || []);"
    "if (files.length === 0) return Promise.resolve();"
    "var form = new FormData();"
    "form.append('path', target);"
    "files.forEach(function (f) {"
    "var parts = (f.webkitRelativePath || f.name).split('/');"
    "if (parts.length > 1) parts.shift();"
    "form.append('file', f, f.name);"
    "form.append('relative_path', parts.join('/'));"
    "});"
    "input.value = '';"
    "return fetch('/imports/upload-batch', { method: 'POST', body: form, credentials: 'same-origin' })"
    ".then(function (res) {"
    "if (res.ok) return;"
    "return res.text().then(function (text) {"
    "window.dispatchEvent(new CustomEvent('notify', { detail: { success: false, message: text.trim() || ('Upload failed (' + res.status + ')') } }));"
    "});"
    "})"
    ".catch(function (err) { console.error('[IMPORT] browser upload failed:', err); });"
    "}"
    "</script>"_h;

// The overlay shows from the choice of a folder until the store counts a first file. Writing
// !(totalQueued > 0) instead of totalQueued <= 0 also covers a count that is still undefined,
// because each comparison with undefined is false.
constexpr const char* kRootData =
    "{ awaitingJob: false, get loadingImport() { return this.awaitingJob && !(this.$store.tray.totalQueued > 0); } }";
// Getters, so the values follow the store as it changes, with 0 or an empty list until it has
// them. isDone needs totalQueued above 0, or an idle page with 0 of 0 would count as finished.
// With 10 queued, 7 completed is running and 10 completed is done.
constexpr const char* kPanelData =
    "{ get succeeded() { return this.$store.tray.succeededCount || 0; }, "
    "get duplicates() { return this.$store.tray.duplicateCount || 0; }, "
    "get errors() { return this.$store.tray.errorCount || 0; }, "
    "get errorFiles() { return this.$store.tray.errorFiles || []; }, "
    "get recentFiles() { return this.$store.tray.recentFiles || []; }, "
    "get isDone() { const t = this.$store.tray; return t.totalQueued > 0 && t.completed >= t.totalQueued; } }";

// Shown inside the launching overlay only. The transparent top border leaves the gap that makes
// the turning visible.
constexpr tpl::Raw kSpinner =
    "<span class=\"animate-spin inline-block w-8 h-8 border-4 border-blue-600 border-t-transparent rounded-full\"></span>"_h;
constexpr tpl::Raw kFolderPickIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"h-10 w-10\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
    "<path d=\"M10 4H4a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-8l-2-2z\"/></svg>"_h;
constexpr tpl::Raw kImageIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"h-4 w-4 text-gray-400 shrink-0\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
    "<rect x=\"3\" y=\"3\" width=\"18\" height=\"18\" rx=\"2\"/><circle cx=\"9\" cy=\"9\" r=\"2\"/><path d=\"m21 15-3.086-3.086a2 2 0 0 0-2.828 0L6 21\"/></svg>"_h;
// Both outcome icons draw with currentColor, so they take the green or amber that DoneState binds
// on the circle around them.
constexpr tpl::Raw kCheckIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"h-10 w-10\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"3\" stroke-linecap=\"round\" stroke-linejoin=\"round\"><path d=\"M20 6 9 17l-5-5\"/></svg>"_h;
constexpr tpl::Raw kExclamationIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"h-10 w-10\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"3\" stroke-linecap=\"round\" stroke-linejoin=\"round\"><path d=\"M12 8v5\"/><path d=\"M12 17h.01\"/></svg>"_h;

// The launching overlay and the header bar: the title and the progress bar.
void PanelTop(Html& h) {
  // Launching overlay.
  h << "<div x-show=\"loadingImport\" x-cloak class=\"absolute inset-0 z-20 bg-white/90 backdrop-blur-sm flex flex-col items-center justify-center gap-3\" data-import=\"overlay\">"_h
    << kSpinner
    << "<p class=\"text-lg font-black text-gray-800\">Launching import...</p>"_h
       "<p class=\"text-sm text-gray-500 font-medium\">Preparing files and worker queue</p></div>"_h;
  // Header bar: title and progress bar.
  h << "<div class=\"flex items-center justify-between gap-6 px-6 py-4 border-b border-gray-100 bg-gray-50\">"_h
       "<h2 class=\"text-lg font-black text-gray-800 shrink-0\" data-import=\"title\">"_h
       "<span x-show=\"!isDone\" x-text=\"$store.tray.totalQueued > 0 ? 'Importing ' + $store.tray.completed + ' of ' + $store.tray.totalQueued : 'No import in progress'\"></span>"_h
       "<span x-show=\"isDone\" x-cloak>"_h
       "<span class=\"text-green-600\" x-text=\"succeeded + ' Success'\"></span> <span class=\"text-gray-300\">|</span> "_h
       "<span class=\"text-gray-500\" x-text=\"duplicates + ' Duplicates'\"></span> <span class=\"text-gray-300\">|</span> "_h
       "<span class=\"text-red-600\" x-text=\"errors + ' Failed'\"></span></span></h2>"_h
       "<div class=\"relative flex-1 max-w-xl h-8 bg-gray-100 rounded-full overflow-hidden\" data-import=\"bar\">"_h
       "<div class=\"absolute inset-y-0 left-0 bg-blue-600 transition-all duration-300\" :style=\"'width: ' + $store.tray.progress + '%'\"></div>"_h
       "<span class=\"absolute inset-0 flex items-center justify-center text-xs font-black\" :class=\"$store.tray.progress > 50 ? 'text-white' : 'text-gray-700'\" x-text=\"$store.tray.progress + '%'\"></span>"_h
       "</div></div>"_h;
}

// What the panel shows before any job: the folder pick.
void ReadyState(Html& h, bool desktop) {
  // The three states exclude one another: ready needs no queued files, running needs some but not
  // all completed, and done needs all completed. A change to one x-show condition must keep that,
  // or two states or none would appear.
  h << "<div x-show=\"!isDone && !($store.tray.totalQueued > 0)\" class=\"flex flex-col items-center text-center gap-4 py-10\" data-import=\"ready\">"_h
       "<div class=\"w-20 h-20 rounded-full bg-blue-50 text-blue-600 flex items-center justify-center\">"_h
    << kFolderPickIcon
    << "</div><h3 class=\"text-2xl font-black text-gray-800\">Ready to ingest session photos</h3>"_h
       "<p class=\"text-gray-500 font-medium\">Sub-folders and photographer names will be indexed automatically during import.</p>"_h;
  c::ButtonProps pick;
  pick.Base.Text = "Select Photo Directory";
  pick.Base.Variant = "outline";
  pick.Type = "button";
  // This button only passes the click on to the real control in the page header, so both start an
  // import the same way. The id select_folder and the ref browserFolderInput must match those
  // written by ImportUploadPage, and each exists only in its own mode.
  pick.Action = desktop ? "document.getElementById('select_folder').click()" : "$refs.browserFolderInput.click()";
  h << c::Button(pick) << "</div>"_h;
}

// A running job: its counts and the files being processed.
void RunningState(Html& h) {
  // "Processed" counts successes alone, with duplicates and errors beside it, while the remaining
  // count uses completed: 12 queued and 5 completed leaves 7 items. Rows are keyed by relPath,
  // since two sub-folders may each hold a photo of the same name, and by the plain name only when
  // there is no path. A status outside the class list still shows its text, just without a colour.
  h << "<div x-show=\"!isDone && $store.tray.totalQueued > 0\" x-cloak class=\"space-y-6\" data-import=\"running\">"_h
       "<div class=\"grid grid-cols-4 gap-4\">"_h
       "<div class=\"bg-gray-50 rounded-xl p-4\"><p class=\"text-xs font-bold text-gray-400 uppercase tracking-widest\">Total Queued</p><p class=\"text-3xl font-black text-gray-800\" x-text=\"$store.tray.totalQueued\"></p></div>"_h
       "<div class=\"bg-gray-50 rounded-xl p-4\"><p class=\"text-xs font-bold text-gray-400 uppercase tracking-widest\">Processed</p><p class=\"text-3xl font-black text-green-600\" x-text=\"succeeded\"></p></div>"_h
       "<div class=\"bg-gray-50 rounded-xl p-4\"><p class=\"text-xs font-bold text-gray-400 uppercase tracking-widest\">Duplicates</p><p class=\"text-3xl font-black text-amber-500\" x-text=\"duplicates\"></p></div>"_h
       "<div class=\"bg-gray-50 rounded-xl p-4\"><p class=\"text-xs font-bold text-gray-400 uppercase tracking-widest\">Errors</p><p class=\"text-3xl font-black text-red-600\" x-text=\"errors\"></p></div>"_h
       "</div>"_h
       "<div class=\"flex items-center justify-between\">"_h
       "<h3 class=\"flex items-center gap-3 text-sm font-black text-gray-800 uppercase tracking-widest\">"_h
       "<span class=\"relative flex h-3 w-3\"><span class=\"animate-ping absolute inline-flex h-full w-full rounded-full bg-blue-400 opacity-75\"></span><span class=\"relative inline-flex rounded-full h-3 w-3 bg-blue-500\"></span></span>"_h
       "Live Processing Activity</h3>"_h
       "<span class=\"text-sm font-bold text-gray-400\" x-text=\"($store.tray.totalQueued - $store.tray.completed) + ' items remaining'\"></span></div>"_h
       "<ul class=\"divide-y divide-gray-100 border border-gray-100 rounded-xl\" data-import=\"recent\">"_h
       "<template x-for=\"f in recentFiles\" :key=\"f.relPath || f.name\">"_h
       "<li class=\"flex items-center justify-between gap-3 px-4 py-3\">"_h
       "<span class=\"flex items-center gap-3 min-w-0\">"_h
    << kImageIcon
    << "<span class=\"text-sm font-bold text-gray-700 truncate\" x-text=\"f.relPath || f.name\"></span></span>"_h
       "<span class=\"flex items-center gap-2 px-3 py-1 rounded-full text-xs font-black uppercase tracking-wide\" :class=\"{"
       "'bg-blue-50 text-blue-700': f.status === 'processing', 'bg-green-50 text-green-700': f.status === 'completed', "
       "'bg-amber-50 text-amber-700': f.status === 'duplicate', 'bg-red-50 text-red-700': f.status === 'error', "
       "'bg-yellow-50 text-yellow-700': f.status === 'pending' }\">"_h
       "<span x-show=\"f.status === 'processing'\" class=\"animate-spin inline-block w-3 h-3 border-2 border-current border-t-transparent rounded-full\"></span>"_h
       "<span x-text=\"f.status\"></span></span></li></template>"_h
       "<li x-show=\"recentFiles.length === 0\" class=\"px-4 py-3 text-sm text-gray-400 font-medium\">Processing workers started...</li>"_h
       "</ul></div>"_h;
}

// A finished job: its outcome and the files that failed.
void DoneState(Html& h) {
  // The outcome rests on the error count alone, so a job of nothing but duplicates also ends with
  // the green check. The heading handles the plural: 1 gives "1 error" and 2 gives "2 errors". The
  // retry button swaps nothing into the page, as progress comes back through the store. A reason
  // or detail line appears only for files that have one.
  h << "<div x-show=\"isDone\" x-cloak class=\"flex flex-col items-center text-center gap-4 py-8\" data-import=\"done\">"_h
       "<div class=\"w-20 h-20 rounded-full flex items-center justify-center\" :class=\"errors === 0 ? 'bg-green-50 text-green-600' : 'bg-amber-50 text-amber-500'\">"_h
       "<span x-show=\"errors === 0\">"_h
    << kCheckIcon << "</span><span x-show=\"errors > 0\">"_h << kExclamationIcon
    << "</span></div>"_h
       "<h3 class=\"text-2xl font-black text-gray-800\" x-text=\"errors === 0 ? 'All images imported successfully!' : 'Import finished with ' + errors + ' error' + (errors === 1 ? '' : 's')\"></h3>"_h
       "<div x-show=\"errors > 0\" class=\"w-full max-w-lg space-y-3 text-left\">"_h
       "<div class=\"flex items-center justify-between\"><p class=\"text-sm font-bold text-gray-700\">Files that failed:</p>"_h
       "<button type=\"button\" hx-post=\"/imports/retry-failed\" hx-swap=\"none\" class=\"px-4 py-2 bg-amber-500 text-white rounded-lg font-black hover:bg-amber-600 transition-all text-xs\" data-import=\"retry\" x-text=\"'Retry Failed (' + errors + ')'\"></button></div>"_h
       "<ul class=\"list-disc pl-6 text-sm text-red-600 font-medium max-h-40 overflow-y-auto\" data-import=\"failed\">"_h
       "<template x-for=\"f in errorFiles\" :key=\"f.relPath || f.name\"><li><span x-text=\"f.relPath || f.name\"></span>"_h
       "<span x-show=\"f.reason\" class=\"block text-xs text-gray-500 font-normal break-words\" data-import=\"reason\" x-text=\"f.reason\"></span>"_h
       "<span x-show=\"f.detail\" class=\"block text-[11px] text-gray-400 font-mono font-normal break-words\" data-import=\"detail\" x-text=\"f.detail\"></span></li></template>"_h
       "</ul></div></div>"_h;
}

// Wraps the three states in one scrolling box under a fixed header. The returned function runs
// when the page is rendered, after this call has ended, so it captures desktop by value.
tpl::Component progressPanel(bool desktop) {
  return [desktop](Html& h) {
    // This inner Alpine scope adds the counts, while loadingImport in PanelTop still comes from
    // the page root around it. The panel therefore works only inside that root. It is positioned
    // relative so that the overlay covers the panel and not the whole page.
    h << "<div class=\"bg-white rounded-2xl shadow-xl border border-gray-100 overflow-hidden relative\""_h
      << attr("x-data", kPanelData) << " data-import=\"panel\">"_h;
    PanelTop(h);
    h << "<div class=\"p-8 max-h-[600px] overflow-y-auto\">"_h;
    ReadyState(h, desktop);
    RunningState(h);
    DoneState(h);
    h << "</div></div>"_h;
  };
}

}  // namespace

tpl::Component ImportUploadPage(std::string target, bool desktop) {
  // Owns its copy of target, because the markup is written only when the component is rendered,
  // after the caller's string may be gone.
  return [target = std::move(target), desktop](Html& h) {
    // The script's outside-the-page test looks for the id import-upload-page, so the root below
    // must keep it. On leaving, the script takes its listeners off, or they would pile up on the
    // body with each visit. submitBrowserImport drops the chosen folder's name, so "Trip/a/b.jpg"
    // is sent as "a/b.jpg", while a bare "b.jpg" stays. It appends each file and its path
    // together, since the server pairs them by position, and empties the input last so that the
    // same folder can be chosen again.
    h << kPageScript;
    // The watcher lowers awaitingJob once files are counted. If it stayed raised, the overlay
    // would come back when the count returns to 0.
    h << "<div id=\"import-upload-page\" class=\"space-y-8 font-sans relative\""_h << attr("x-data", kRootData)
      << " x-init=\"$watch('$store.tray.totalQueued', v => { if (v > 0) awaitingJob = false })\">"_h;
    // The route passes "." for the top level, and an empty target is read the same way. Both get
    // wording that does not print the bare dot as a folder name.
    const bool top = target.empty() || target == ".";
    h << "<div class=\"flex items-center justify-between\"><div class=\"space-y-2\">"_h
         "<h1 class=\"text-4xl font-black text-gray-800 tracking-tight\">"_h;
    if (top) h << "Import to: <span class=\"text-blue-600\">top level</span>"_h;
    else h << "Import to <span class=\"text-blue-600\">"_h << target << "</span>"_h;
    // The chosen folder's own name is dropped: its photos land in the target itself.
    h << "</h1><p class=\"text-gray-500 font-medium max-w-2xl\" data-import=\"hint\">"_h;
    if (top)
      h << "Photos of the folder you choose land here at the top level, beside the sessions, not in a session of "
           "their own. To make a session, create its folder first (Back to Library, Add Folder) and import into it."_h;
    else
      h << "Photos of the folder you choose land in "_h << target
        << " (its sub-folders are kept below it). To make a new session, create its folder first and import into it."_h;
    // The target is escaped as a query value, so a folder name with a space or "&" leads back to
    // that same folder.
    h << "</p></div><div class=\"flex items-center gap-4\">"_h
      << "<a"_h << attr("href", tpl::url("/imports?path=" + uri::QueryValueEscape(target)))
      << " class=\"flex items-center gap-1 text-gray-500 hover:text-gray-800 font-bold text-sm\" data-import=\"back\">"_h
      << c::GetIcon("back") << "<span>Back to Library</span></a>"_h;
    // The header's main control. Text and look are common to both modes, and the branches below
    // decide what a click does.
    c::ButtonProps select;
    select.Base.Text = "Select Folder";
    select.Base.Variant = "primary";
    select.LoadingText = "Launching...";
    if (desktop) {
      // The id is what the panel's own button clicks in desktop mode.
      select.Base.Id = "select_folder";
      select.Type = "submit";
      // The overlay goes up before the request and stays while the server's folder dialog is open.
      // After the answer it is lowered if nothing is queued, which covers a cancelled dialog, an
      // empty folder and an error. With files already queued, the watcher on the root lowers it.
      h << "<form hx-post=\"/imports/import-native\" hx-swap=\"none\" x-on:htmx:before-request=\"awaitingJob = true\""_h
           " x-on:htmx:after-request=\"if (!($store.tray.totalQueued > 0)) awaitingJob = false\">"_h
           "<input type=\"hidden\" name=\"path\""_h
        << attr("value", target) << ">"_h << c::Button(select) << "</form>"_h;
    } else {
      select.Type = "button";
      select.Action = "$refs.browserFolderInput.click()";
      // The file input is hidden and opened through its ref by either button. The target passes
      // through two layers, a JavaScript string made by js::Quote and then the HTML attribute, so
      // a quote in a folder name does not end the call early. submitBrowserImport returns a
      // promise even for an empty choice and catches network errors, so finally runs in each case
      // and the overlay does not stay up when nothing was queued.
      h << "<input type=\"file\" webkitdirectory multiple class=\"hidden\" x-ref=\"browserFolderInput\" data-import=\"folder-input\""_h
        << attr("@change", "awaitingJob = true; submitBrowserImport($event.target, " + js::Quote(target) +
                               ").finally(() => { if (!($store.tray.totalQueued > 0)) awaitingJob = false })")
        << ">"_h << c::Button(select);
    }
    // The panel is written before the root closes, because its overlay and its folder button use
    // the root's state and refs.
    h << "</div></div>"_h << progressPanel(desktop) << "</div>"_h;
  };
}

}  // namespace brl::intake
