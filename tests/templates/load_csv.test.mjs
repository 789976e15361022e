// The browser state of the "Create Folders" panel, taken from the component's
// source and run with a stand-in FileReader and file input.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const cpp = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../src/templates/components/load_csv.cpp'), 'utf8');
const state = cpp.match(/kState = R"~\(([\s\S]*?)\)~";/)[1];

function panel() {
  const input = { files: [] };
  const ctx = {
    document: { getElementById: (id) => (id === 'csv_file' ? input : null) },
    // Reads complete at once, as the browser's would a little later.
    FileReader: class {
      readAsText(file) {
        this.onload({ target: { result: file.text } });
      }
    },
  };
  vm.createContext(ctx);
  const p = vm.runInContext(`(${state})`, ctx);
  const choose = (name, text) => {
    const file = { name, text };
    input.files = [file];
    p.handleFileSelect({ target: { files: input.files } });
  };
  const tick = (...cols) => {
    p.selectedCols = cols.map(String); // check box values arrive as text
    p.generateAllNames();
  };
  return { p, choose, tick };
}

test('initial state', () => {
  const { p } = panel();
  assert.equal(p.open, false);
  assert.equal(p.fileName, '');
  assert.equal(JSON.stringify([p.headers, p.previewRows, p.selectedCols, p.allFolderNames]), '[[],[],[],[]]');
  assert.equal(p.example, '');
});

test('columns ticked as 2 then 0 give 007 - Jones; the example shows 7-Jones', () => {
  const { p, choose, tick } = panel();
  choose('list.csv', 'Num,First,Last\n7,Smith,Jones\n');
  tick(2, 0);
  assert.deepEqual([...p.allFolderNames], ['007 - Jones']);
  assert.equal(p.example, '7-Jones');
});

test('first parts are zero-filled numbers; other parts and texts stay', () => {
  const { p, choose, tick } = panel();
  choose('n.csv', 'A,B\n12,x\n0042,x\n100,x\n2024,x\n5.5,x\nSmith,x\n   ,x\n');
  tick(0, 1);
  assert.deepEqual([...p.allFolderNames], ['012 - x', '042 - x', '100 - x', '2024 - x', '005.5 - x', 'Smith - x', '000 - x']);
  assert.equal(JSON.stringify(p.previewRows), '[["12","x"],["0042","x"],["100","x"]]');
});

test('Windows line ends and blank lines give one name per data line', () => {
  const { p, choose, tick } = panel();
  choose('w.csv', 'H1,H2\r\n\r\na,1\r\n   \r\nb,2\r\n');
  tick(0);
  assert.deepEqual([...p.allFolderNames], ['a', 'b']);
  assert.deepEqual([...p.headers], ['H1', 'H2']);
});

test('empty and missing cells are left out; a line with nothing gives no name', () => {
  const { p, choose, tick } = panel();
  choose('e.csv', 'A,B,C\n,7,z\n,,\nq\n');
  tick(0, 1, 2);
  assert.deepEqual([...p.allFolderNames], ['007 - z', 'q']);
});

test('nothing ticked gives no names; no quoting, cells not trimmed', () => {
  const { p, choose, tick } = panel();
  choose('q.csv', 'A,B\n"Smith, Jo", x \n');
  assert.deepEqual([...p.allFolderNames], []);
  tick(0, 1, 2);
  assert.deepEqual([...p.allFolderNames], ['"Smith -  Jo" -  x ']);
  tick();
  assert.deepEqual([...p.allFolderNames], []);
});

test('a header-only file shows headers without preview; an empty file changes only the name', () => {
  const { p, choose, tick } = panel();
  choose('h.csv', 'A,B\n');
  assert.deepEqual([...p.headers], ['A', 'B']);
  assert.deepEqual([...p.previewRows], []);
  assert.equal(p.example, '');
  tick(0);
  assert.deepEqual([...p.allFolderNames], []);
  choose('blank.csv', '\n  \n');
  assert.equal(p.fileName, 'blank.csv');
  assert.deepEqual([...p.headers], ['A', 'B']);
});

test('a second file keeps the ticked positions', () => {
  const { p, choose, tick } = panel();
  choose('1.csv', 'A,B\n1,x\n');
  tick(1);
  choose('2.csv', 'C,D\n2,y\n3,z\n');
  assert.deepEqual([...p.allFolderNames], ['y', 'z']);
});
