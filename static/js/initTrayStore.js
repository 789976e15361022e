// The Alpine store "tray": the page's one copy of the live system status,
// filled from "/system-status" and the "/status-stream" event stream.
(function () {
  'use strict';

  var KEYS = [
    'isMonitoring', 'monitorPath', 'totalQueued', 'completed', 'progress', 'batchActive', 'engineStatus',
    'activeOrders', 'openCarts', 'favourites', 'succeededCount', 'duplicateCount', 'errorCount',
    'recentFiles', 'errorFiles', 'files', 'diskFull',
  ];
  var LIST_KEYS = { recentFiles: true, errorFiles: true, files: true };

  // Alpine.js calls a store's init when it is registered, and again for every
  // component whose x-data is the store itself (the tray bar). The stream and
  // the poll timer must exist once per page, so only the first call starts them.
  var STARTED = '__brindlowTrayStarted';

  // Whether the page shows any of the status: the tray bar or a sidebar badge.
  // The sign-in page shows none, so it asks for none (its polls would only be
  // sent on to the sign-in page). A tray that a swap brings in later calls
  // init again through its x-data, and the store starts then.
  function showsStatus() {
    return document.querySelector('#global-tray, [x-text^="$store.tray."]') !== null;
  }

  function tray() {
    return window.Alpine ? window.Alpine.store('tray') : undefined;
  }

  // Once signed out the page asks for no more status: the poll and the stream end.
  var stopped = false;
  var pollTimer = null;
  var streamSource = null;
  function stop() {
    stopped = true;
    if (pollTimer !== null) clearInterval(pollTimer);
    pollTimer = null;
    if (streamSource) streamSource.close();
    var store = tray();
    if (store) store._streamHealthy = false;
  }

  function initTrayStore() {
    if (!window.Alpine) return;
    if (window.Alpine.store('tray') !== undefined) return;
    console.log('[STORE-BOOT] Initializing Tray Store Setup...');

    window.Alpine.store('tray', {
      isMonitoring: false,
      monitorPath: '',
      totalQueued: 0,
      completed: 0,
      progress: 0,
      batchActive: false,
      engineStatus: 'Ready',
      activeOrders: 0,
      openCarts: 0,
      favourites: 0,
      succeededCount: 0,
      duplicateCount: 0,
      errorCount: 0,
      recentFiles: [],
      errorFiles: [],
      files: [],
      diskFull: false,

      init: function () {
        if (window[STARTED] || !showsStatus()) return;
        Object.defineProperty(window, STARTED, { value: true });
        console.log('[STORE-BOOT] Store mounted. Fetching data...');
        var store = tray() || this;
        store.refresh();
        store.connectToStream();
        pollTimer = setInterval(function () {
          // The sign-in page swapped in (a session that ended): nothing shows the status.
          if (!showsStatus()) return stop();
          if (store._streamHealthy !== true) store.refresh();
        }, 2000);
      },

      refresh: function () {
        var store = tray() || this;
        if (stopped) return Promise.resolve();
        return fetch('/system-status', { credentials: 'same-origin', headers: { Accept: 'application/json' } })
          .then(function (res) {
            // Not signed in (any more): the gate answers with the sign-in page.
            var type = res.headers.get('Content-Type') || '';
            if (res.redirected || type.indexOf('application/json') !== 0) {
              stop();
              return null;
            }
            return res.json();
          })
          .then(function (data) {
            if (data) store.updateState(data);
          })
          .catch(function (err) {
            console.error('[STORE-BOOT] Fetch crash:', err);
          });
      },

      connectToStream: function () {
        var store = tray() || this;
        if (stopped) return;
        var source = new EventSource('/status-stream');
        streamSource = source;
        source.onopen = function () {
          store._streamHealthy = true;
        };
        source.onmessage = function (ev) {
          store._streamHealthy = true;
          if (!ev.data) return;
          var data;
          try {
            data = JSON.parse(ev.data);
          } catch (err) {
            console.error('Failed to parse status SSE:', err);
            return;
          }
          store.updateState(data);
        };
        // The poll takes over while the stream is down; once it finds the
        // browser signed out it ends both. A warning, not an error: the
        // browser reconnects by itself, and a page signed out meanwhile is
        // no fault of the page.
        source.onerror = function (ev) {
          store._streamHealthy = false;
          if (!stopped) console.warn('EventSource failed:', ev);
        };
      },

      updateState: function (data) {
        if (data === null || data === undefined) return;
        var store = tray() || this;
        KEYS.forEach(function (key) {
          var v = data[key];
          if (v === undefined) return;
          if (LIST_KEYS[key] && v === null) v = [];
          store[key] = v;
        });
        console.log('[STORE-BOOT] State updated:', store);
        window.dispatchEvent(new CustomEvent('tray-store-updated'));
      },
    });

    window.addEventListener('updateMonitorStatus', function (ev) {
      var d = ev.detail;
      if (d && typeof d === 'object' && d.value !== undefined) d = d.value;
      var store = tray();
      if (!d || !store) return;
      store.updateState({ isMonitoring: d.active, monitorPath: d.path });
    });
  }

  window.initTrayStore = initTrayStore;
  if (window.Alpine) {
    initTrayStore();
  } else {
    document.addEventListener('alpine:init', initTrayStore);
  }
})();
