// The tray store script run against a stand-in of Alpine.js (store
// registration calls the store's init, as does every x-data whose value is
// the store), an EventSource, fetch, timers and a document that holds the
// tray bar or not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../static/js/initTrayStore.js'), 'utf8');

function page({ alpineFirst = false, tray = true } = {}) {
  const listeners = { window: {}, document: {} };
  const on = (where) => (name, fn) => (listeners[where][name] ||= []).push(fn);
  const streams = [];
  const intervals = [];
  const fetches = [];
  const events = [];
  const stores = {};
  const Alpine = {
    store(name, value) {
      if (value === undefined) return stores[name];
      stores[name] = value;
      if (typeof value.init === 'function') stores[name].init();
    },
  };
  class EventSource {
    constructor(url) {
      this.url = url;
      streams.push(this);
    }
  }
  const window = {
    addEventListener: on('window'),
    dispatchEvent: (ev) => {
      events.push(ev.type);
      (listeners.window[ev.type] || []).forEach((fn) => fn(ev));
    },
  };
  // What the page shows of the status: the tray bar (and the sidebar badges) or nothing.
  const shown = { tray };
  const document = {
    addEventListener: on('document'),
    querySelector: (sel) => (sel.includes('#global-tray') && shown.tray ? {} : null),
  };
  const ctx = {
    window,
    document,
    console: { log() {}, warn() {}, error() {} },
    EventSource,
    CustomEvent: class {
      constructor(type, init = {}) {
        this.type = type;
        this.detail = init.detail;
      }
    },
    fetch: (url) => {
      fetches.push(url);
      return new Promise(() => {});
    },
    setInterval: (fn, ms) => intervals.push({ fn, ms }),
  };
  window.window = window;
  if (alpineFirst) window.Alpine = Alpine;
  vm.createContext(ctx);
  const load = () => vm.runInContext(source, ctx);
  const startAlpine = () => {
    window.Alpine = Alpine;
    (listeners.document['alpine:init'] || []).forEach((fn) => fn());
  };
  // The tray bar: x-data="$store.tray" runs the store's init once more.
  const mountTray = () => {
    shown.tray = true;
    stores.tray.init();
  };
  return { load, startAlpine, mountTray, stores, streams, intervals, fetches, events, window, listeners };
}

test('init runs once per page: one stream, one poll timer, one first fetch', () => {
  const p = page();
  p.load();
  assert.equal(p.stores.tray, undefined);
  p.startAlpine();
  p.mountTray();
  p.mountTray();
  assert.equal(p.streams.length, 1);
  assert.equal(p.streams[0].url, '/status-stream');
  assert.equal(p.intervals.length, 1);
  assert.equal(p.intervals[0].ms, 2000);
  assert.deepEqual(p.fetches, ['/system-status']);
});

test('loading the script twice registers the store and its listener once', () => {
  for (const alpineFirst of [false, true]) {
    const p = page({ alpineFirst });
    p.load();
    p.load();
    if (!alpineFirst) p.startAlpine();
    p.mountTray();
    assert.equal(p.streams.length, 1, `alpineFirst=${alpineFirst}`);
    assert.equal(p.intervals.length, 1);
    assert.equal((p.listeners.window.updateMonitorStatus || []).length, 1);
  }
});

test('the poll timer asks only while the stream is not healthy', () => {
  const p = page({ alpineFirst: true });
  p.load();
  const tick = () => p.intervals[0].fn();
  tick();
  assert.equal(p.fetches.length, 2);
  p.streams[0].onopen();
  tick();
  assert.equal(p.fetches.length, 2);
  p.streams[0].onerror({});
  assert.equal(p.stores.tray._streamHealthy, false);
  tick();
  assert.equal(p.fetches.length, 3);
  p.streams[0].onmessage({ data: '' });
  tick();
  assert.equal(p.fetches.length, 3);
});

test('updateState keeps absent keys, empties null lists and announces itself', () => {
  const p = page({ alpineFirst: true });
  p.load();
  const t = p.stores.tray;
  assert.equal(t.engineStatus, 'Ready');
  t.updateState({ monitorPath: 'Cards', recentFiles: [{ name: 'a.jpg' }], totalQueued: 10 });
  t.updateState({ totalQueued: 4, recentFiles: null, errorFiles: undefined, unknown: 1 });
  assert.equal(t.monitorPath, 'Cards');
  assert.equal(t.totalQueued, 4);
  assert.deepEqual([...t.recentFiles], []);
  assert.equal(t.unknown, undefined);
  assert.deepEqual(p.events, ['tray-store-updated', 'tray-store-updated']);
  t.updateState(null);
  assert.equal(p.events.length, 2);
  p.streams[0].onmessage({ data: '{"activeOrders":3}' });
  assert.equal(t.activeOrders, 3);
  p.streams[0].onmessage({ data: 'not json' });
  assert.equal(t.activeOrders, 3);
});

test('updateMonitorStatus shows the monitor at once, keeping what the detail leaves out', () => {
  const p = page({ alpineFirst: true });
  p.load();
  const t = p.stores.tray;
  const fire = (detail) => p.window.dispatchEvent({ type: 'updateMonitorStatus', detail });
  fire({ active: true, path: 'Cards' });
  assert.equal(t.isMonitoring, true);
  assert.equal(t.monitorPath, 'Cards');
  fire({ value: { active: false } });
  assert.equal(t.isMonitoring, false);
  assert.equal(t.monitorPath, 'Cards');
  fire(undefined);
  assert.equal(t.isMonitoring, false);
});

test('a page without the tray or badges makes no status requests until a tray arrives', () => {
  for (const alpineFirst of [false, true]) {
    const p = page({ alpineFirst, tray: false });
    p.load();
    if (!alpineFirst) p.startAlpine();
    assert.notEqual(p.stores.tray, undefined, 'the store is there for the page to read');
    assert.deepEqual(p.fetches, []);
    assert.equal(p.streams.length, 0);
    assert.equal(p.intervals.length, 0);
    // A swap that brings the tray bar in mounts it: the store starts then, once.
    p.mountTray();
    p.mountTray();
    assert.deepEqual(p.fetches, ['/system-status']);
    assert.equal(p.streams.length, 1);
    assert.equal(p.intervals.length, 1);
  }
});
