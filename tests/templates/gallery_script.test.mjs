// The gallery script's text helpers, run in a bare context.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../static/js/gallery.js'), 'utf8');

function load(search = '') {
  const window = { location: { search, pathname: '/gallery' }, addEventListener() {} };
  const document = { addEventListener() {}, getElementById: () => null, getElementsByClassName: () => [] };
  const ctx = { window, document, console, setTimeout, clearTimeout };
  vm.createContext(ctx);
  vm.runInContext(source, ctx);
  return window;
}

test('jsPathEscape escapes each segment', () => {
  const w = load();
  const cases = [
    ['', ''],
    ['Session 1/IMG 1.jpg', 'Session%201/IMG%201.jpg'],
    ['A\\B\\c#d.jpg', 'A/B/c%23d.jpg'],
    ['a/b?c&d', 'a/b%3Fc%26d'],
    ['Zoë/ü.png', 'Zo%C3%AB/%C3%BC.png'],
  ];
  for (const [input, want] of cases) assert.equal(w.jsPathEscape(input), want, input);
});

test('stripExtension drops the last extension only', () => {
  const w = load();
  const cases = [
    ['', ''],
    ['IMG_0001.jpg', 'IMG_0001'],
    ['a.b.c.jpeg', 'a.b.c'],
    ['.hidden', '.hidden'],
    ['noext', 'noext'],
  ];
  for (const [input, want] of cases) assert.equal(w.stripExtension(input), want, input);
});

test('sanitizeString decodes, keeping text that does not decode', () => {
  const w = load();
  const cases = [
    ['Session+1', 'Session 1'],
    ['A%26B', 'A&B'],
    ['100%', '100%'],
    ['%E0%A4%A', '%E0%A4%A'],
    ['Zo%C3%AB', 'Zoë'],
  ];
  for (const [input, want] of cases) assert.equal(w.sanitizeString(input), want, input);
});

test('getQueryParam keeps raw text when decoding throws', () => {
  assert.equal(load('?success=true&path=a').getQueryParam('success'), 'true');
  assert.equal(load('?path=S+1%2').getQueryParam('path'), 'S 1%2');
  assert.equal(load('').getQueryParam('success'), null);
});
