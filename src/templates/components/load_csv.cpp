/*
 * Writes a collapsible panel whose behaviour runs in the browser: the C++ side only emits fixed
 * markup and the Alpine state object. Choosing a file fills headers, previewRows and, through
 * processNames, allFolderNames. Ticking a column runs generateAllNames, which goes back to the
 * same file input and rebuilds the list. A hidden field holds that list as JSON, so submitting the
 * form sends the names and not the file.
 */
#include "templates/components/load_csv.h"

namespace brl::tpl::components {

namespace {

// The panel's browser state. The whole file is read again on every change of
// the column choice; only the header and three preview lines stay in the page.
constexpr const char* kState = R"~({
  open: false,
  fileName: '',
  headers: [],
  previewRows: [],
  selectedCols: [],
  allFolderNames: [],
  get example() {
    if (this.previewRows.length === 0) return '';
    const row = this.previewRows[0];
    return this.sortedCols().map(i => row[i]).filter(c => c !== undefined && c !== '').join('-');
  },
  sortedCols() { return this.selectedCols.map(Number).sort((a, b) => a - b); },
  splitLines(text) {
    return text.split('\n')
      .map(l => l.endsWith('\r') ? l.slice(0, -1) : l)
      .filter(l => l.trim() !== '')
      .map(l => l.split(','));
  },
  handleFileSelect(event) {
    const file = event.target.files[0];
    if (!file) return;
    this.fileName = file.name;
    const reader = new FileReader();
    reader.onload = (e) => {
      const lines = this.splitLines(e.target.result);
      if (lines.length === 0) return;
      this.headers = lines[0];
      this.previewRows = lines.slice(1, 4);
      this.processNames(lines);
    };
    reader.readAsText(file);
  },
  generateAllNames() {
    const input = document.getElementById('csv_file');
    const file = input && input.files[0];
    if (!file) return;
    const reader = new FileReader();
    reader.onload = (e) => this.processNames(this.splitLines(e.target.result));
    reader.readAsText(file);
  },
  processNames(lines) {
    const cols = this.sortedCols();
    const names = [];
    for (const cells of lines.slice(1)) {
      const parts = cols.map(i => cells[i]).filter(c => c !== undefined && c !== '');
      if (parts.length === 0) continue;
      const n = Number(parts[0]);
      if (!Number.isNaN(n)) parts[0] = (n < 10 ? '00' : n < 100 ? '0' : '') + String(n);
      names.push(parts.join(' - '));
    }
    this.allFolderNames = names;
  }
})~";

}  // namespace

// The first non-blank line is the header and gives no name. From each later line the cells of the
// ticked columns are taken in column order, missing and empty cells are dropped, and a line left
// with none is skipped. A first part that reads as a number is padded to three digits: 7 becomes
// 007, 42 becomes 042 and 123 stays, so the cells 7 and Red give "007 - Red".
Component Load_CSV() {
  // sortedCols turns the ticked indexes into numbers before sorting, because as text 10 would come
  // before 2. With no column ticked the list stays empty, and the submit button is hidden.
  return [](Html& h) {
    // The div tag is left open here so that x-data lands on it, and all the markup below must stay
    // inside that div to see the state. The id csv_file is used by generateAllNames and by the
    // label that stands in for the hidden file input, so these must change together.
    h << R"~(<div class="bg-white rounded-xl shadow-sm border border-gray-200 overflow-hidden")~"_h
      << attr("x-data", kState)
      << R"~(><div class="flex items-center justify-between p-6 border-b border-gray-100 cursor-pointer" @click="open = !open"><h2 class="text-xl font-bold text-gray-800">Create Folders</h2></div>)~"_h
      << R"~(<div class="p-8 space-y-6" x-show="open"><form hx-post="/events/bulk-folders" hx-target="body" hx-swap="beforeend">)~"_h
      << R"~(<input type="hidden" name="folder_names" :value="JSON.stringify(allFolderNames)">)~"_h
      << R"~(<div class="flex items-center gap-4 mb-6"><input type="file" id="csv_file" class="hidden" @change="handleFileSelect($event)"><label for="csv_file" class="bg-gray-100 hover:bg-gray-200 text-gray-700 px-4 py-2 rounded-lg cursor-pointer text-sm font-medium">Choose File</label><span class="text-gray-500 text-sm" x-text="fileName || 'no file selected'"></span></div>)~"_h
      << R"~(<template x-if="headers.length > 0"><div class="space-y-4 mb-6">)~"_h
      << R"~(<div class="bg-blue-50 border border-blue-100 rounded-lg p-4 flex items-center gap-3"><div class="px-2 py-1 bg-blue-600 text-white text-[10px] font-black uppercase tracking-widest rounded">Example</div><div class="text-blue-800 font-bold tracking-tight" x-text="example || 'Select columns below...'"></div></div>)~"_h
      << R"~(<div class="overflow-x-auto rounded-xl border border-gray-100 bg-gray-50/30"><table class="w-full text-left border-collapse"><thead><tr class="bg-gray-50 border-b border-gray-100"><template x-for="(header, index) in headers" :key="index"><th class="px-4 py-4 text-center"><div class="flex flex-col items-center gap-3"><input type="checkbox" class="h-5 w-5 rounded border-gray-300 text-blue-600" :value="index" x-model="selectedCols" @change="generateAllNames()"><span class="text-[10px] font-black text-gray-400 uppercase tracking-widest" x-text="header.toUpperCase()"></span></div></th></template></tr></thead>)~"_h
      << R"~(<tbody class="divide-y divide-gray-100 text-sm"><template x-for="(row, r) in previewRows" :key="r"><tr class="hover:bg-white/50"><template x-for="(cell, c) in row" :key="c"><td class="px-4 py-3 text-gray-600 font-medium" x-text="cell"></td></template></tr></template></tbody></table></div>)~"_h
      << R"~(</div></template><div class="w-[150px]"><button type="submit" x-show="allFolderNames.length > 0" class="bg-blue-600 hover:bg-blue-700 text-white font-medium py-2 px-4 rounded-lg w-full">Create folders</button></div></form></div></div>)~"_h;
  };
}

}  // namespace brl::tpl::components
