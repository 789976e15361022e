// Tablet document: htmx response handling and the idle return to the gallery.
(function () {
  'use strict';

  var DEFAULT_IDLE_LIMIT_MS = 60000;
  var WARNING_MS = 5000;

  // A 409 (for instance "name required" before the first cart item) carries
  // only trigger events: it swaps nothing and is not an error.
  function configureHtmx() {
    if (!window.htmx) return;
    window.htmx.config.selfRequestsOnly = false;
    window.htmx.config.responseHandling = [
      { code: '204', swap: false },
      { code: '409', swap: false, error: false },
      { code: '[23]..', swap: true },
      { code: '[45]..', swap: false, error: true },
    ];
  }
  configureHtmx();

  // A failed request is told on screen, with the server's reason when the
  // request itself was refused (a 4xx answered in plain text). The recall
  // tells its own failure ("No Favourites Found", cart.js).
  var FAILED_NOTICE_MS = 6000;
  var OWN_FAILURE_PATHS = ['/favourites/recall'];
  var failedTimer = null;

  function hideRequestFailed() {
    var n = document.getElementById('request-failed-notice');
    if (n) n.style.display = 'none';
    if (failedTimer !== null) {
      clearTimeout(failedTimer);
      failedTimer = null;
    }
  }

  function failureReason(xhr) {
    if (!xhr || xhr.status < 400 || xhr.status > 499) return '';
    if ((xhr.getResponseHeader('Content-Type') || '').indexOf('text/plain') !== 0) return '';
    return String(xhr.responseText || '').trim().slice(0, 200);
  }

  function showRequestFailed(e) {
    var d = (e && e.detail) || {};
    var path = d.requestConfig && d.requestConfig.path;
    if (path && OWN_FAILURE_PATHS.indexOf(path) >= 0) return;
    var n = document.getElementById('request-failed-notice');
    if (!n) return;
    var reason = document.getElementById('request-failed-reason');
    if (reason) reason.textContent = failureReason(d.xhr);
    n.style.display = 'block';
    if (failedTimer !== null) clearTimeout(failedTimer);
    failedTimer = setTimeout(hideRequestFailed, FAILED_NOTICE_MS);
  }

  ['htmx:responseError', 'htmx:sendError', 'htmx:timeout'].forEach(function (name) {
    document.addEventListener(name, showRequestFailed);
  });
  document.addEventListener('click', function (e) {
    if (e.target && e.target.closest && e.target.closest('#request-failed-notice')) hideRequestFailed();
  });

  var idleTimer = null;
  var countdownTimer = null;
  var countdown = 0;

  function idleLimitMs() {
    var el = document.querySelector('body[data-idle-limit]') || document.body;
    if (!el) return DEFAULT_IDLE_LIMIT_MS;
    var secs = parseInt(el.getAttribute('data-idle-limit'), 10);
    return secs > 0 ? secs * 1000 : DEFAULT_IDLE_LIMIT_MS;
  }

  function showCountdown() {
    var c = document.getElementById('idle-reload-countdown');
    if (c) c.textContent = String(countdown);
  }

  function hideWarning() {
    var notice = document.getElementById('idle-reload-notice');
    if (notice) notice.style.display = 'none';
    if (countdownTimer !== null) {
      clearInterval(countdownTimer);
      countdownTimer = null;
    }
  }

  // The idle return asks the program first: a tablet whose station does not
  // answer stays where it is, says so, and asks again.
  var PROBE_URL = '/static/manifest.json';
  var PROBE_TIMEOUT_MS = 5000;
  var RETRY_MS = 10000;
  var OFFLINE_TEXT = 'Cannot reach the station right now. Trying again shortly...';
  var retryTimer = null;
  var returnTry = 0;  // a reset makes every answer still on its way stale

  function probeServer(done) {
    if (!window.fetch) { done(true); return; }
    var finished = false;
    var finish = function (up) { if (!finished) { finished = true; done(up); } };
    var ctrl = window.AbortController ? new AbortController() : null;
    var timer = setTimeout(function () { if (ctrl) ctrl.abort(); finish(false); }, PROBE_TIMEOUT_MS);
    window.fetch(PROBE_URL, { cache: 'no-store', signal: ctrl ? ctrl.signal : undefined })
      .then(function (res) { clearTimeout(timer); finish(res.ok); })
      .catch(function () { clearTimeout(timer); finish(false); });
  }

  function offlineNotice(show) {
    var n = document.getElementById('idle-offline-notice');
    if (!show) { if (n) n.style.display = 'none'; return; }
    if (!n) {
      n = document.createElement('div');
      n.id = 'idle-offline-notice';
      n.className = 'idle-reload-notice';
      n.setAttribute('role', 'status');
      var box = document.createElement('div');
      box.className = 'idle-reload-box';
      var p = document.createElement('p');
      p.textContent = OFFLINE_TEXT;
      box.appendChild(p);
      n.appendChild(box);
      document.body.appendChild(n);
    }
    n.style.display = 'flex';
  }

  function stopReturning() {
    returnTry += 1;
    if (retryTimer !== null) {
      clearTimeout(retryTimer);
      retryTimer = null;
    }
    offlineNotice(false);
  }

  function returnToGallery() {
    var mine = returnTry;
    retryTimer = null;
    probeServer(function (up) {
      if (mine !== returnTry) return;
      if (up) {
        window.location.href = '/gallery';
        return;
      }
      var notice = document.getElementById('idle-reload-notice');
      if (notice) notice.style.display = 'none';
      offlineNotice(true);
      retryTimer = setTimeout(returnToGallery, RETRY_MS);
    });
  }

  function showWarning() {
    var notice = document.getElementById('idle-reload-notice');
    if (!notice) return;
    countdown = WARNING_MS / 1000;
    showCountdown();
    notice.style.display = 'flex';
    if (countdownTimer !== null) clearInterval(countdownTimer);
    countdownTimer = setInterval(function () {
      countdown -= 1;
      showCountdown();
      if (countdown <= 0) {
        clearInterval(countdownTimer);
        countdownTimer = null;
        returnToGallery();
      }
    }, 1000);
  }

  function resetIdleTimer() {
    hideWarning();
    stopReturning();
    if (idleTimer !== null) clearTimeout(idleTimer);
    idleTimer = setTimeout(showWarning, Math.max(idleLimitMs() - WARNING_MS, 1000));
  }

  ['mousemove', 'mousedown', 'keydown', 'touchstart', 'touchmove', 'scroll', 'click', 'wheel'].forEach(function (name) {
    document.addEventListener(name, resetIdleTimer, { capture: true, passive: true });
  });
  // A request the page repeats by itself (the empty gallery asking again),
  // and the header's refresh that follows every page answer, are no activity.
  document.addEventListener('htmx:afterOnLoad', function (e) {
    var d = (e && e.detail) || {};
    // The element that asked (the event's own element is the target once it was swapped out).
    var elt = (d.requestConfig && d.requestConfig.elt) || d.elt;
    if (elt && elt.hasAttribute && elt.hasAttribute('data-self-refresh')) return;
    if (elt && elt.classList && elt.classList.contains('main-header')) return;
    resetIdleTimer();
  });
  document.addEventListener('DOMContentLoaded', function () {
    configureHtmx();
    resetIdleTimer();
  });
})();
