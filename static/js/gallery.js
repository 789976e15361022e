// The tablet gallery: photo viewer with wrap-around and swipe, the loading
// spinner, adding photos and whole sessions to the cart, the name prompt,
// the "added" toast and the success notice.
(function () {
  'use strict';

  var SWIPE_THRESHOLD = 40;
  var currentModalIndex = -1;
  var pendingRoundAdd = null;
  var successModalTimeout = null;

  function byId(id) { return document.getElementById(id); }

  function jsPathEscape(path) {
    if (!path) return '';
    return String(path).replace(/\\/g, '/').split('/').map(encodeURIComponent).join('/');
  }

  function stripExtension(name) {
    if (!name) return '';
    var dot = name.lastIndexOf('.');
    return dot > 0 ? name.substring(0, dot) : name;
  }

  // "+" is a blank; text that is not valid percent-encoding stays as it is.
  function sanitizeString(s) {
    var t = String(s == null ? '' : s).replace(/\+/g, ' ');
    try { return decodeURIComponent(t); } catch (e) { return t; }
  }

  function getQueryParam(name) {
    var q = window.location.search.replace(/^\?/, '');
    if (!q) return null;
    var parts = q.split('&');
    for (var i = 0; i < parts.length; i++) {
      var eq = parts[i].indexOf('=');
      var k = eq < 0 ? parts[i] : parts[i].substring(0, eq);
      if (sanitizeString(k) === name) return sanitizeString(eq < 0 ? '' : parts[i].substring(eq + 1));
    }
    return null;
  }

  function items() { return Array.isArray(window.galleryItems) ? window.galleryItems : null; }

  function updateModal() {
    var list = items();
    if (!list || currentModalIndex < 0 || currentModalIndex >= list.length) return;
    var it = list[currentModalIndex];
    var img = byId('modalImage');
    if (img) img.src = '/additional_static/' + jsPathEscape(it.path);
    var fn = byId('modalFilename');
    if (fn) { var base = stripExtension(it.name); fn.textContent = base ? 'Image: ' + base : ''; }
  }

  function openModal(index) {
    currentModalIndex = index;
    updateModal();
    var m = byId('imageModal');
    if (m) m.style.display = 'flex';
    document.body.style.overflow = 'hidden';
    document.documentElement.classList.add('viewer-open');
  }

  function closeModal() {
    var m = byId('imageModal');
    if (m) m.style.display = 'none';
    document.body.style.overflow = '';
    document.documentElement.classList.remove('viewer-open');
  }

  function step(dir) {
    var list = items();
    if (!list || list.length === 0) return;
    var start = currentModalIndex;
    var i = start;
    do {
      i = (i + dir + list.length) % list.length;
    } while (list[i] && list[i].isDir && i !== start);
    currentModalIndex = i;
    updateModal();
  }
  function prevImage() { step(-1); }
  function nextImage() { step(1); }

  function initModalSwipe() {
    var els = document.getElementsByClassName('modal-image-container');
    for (var k = 0; k < els.length; k++) {
      var el = els[k];
      if (el.dataset.swipeReady) continue;
      el.dataset.swipeReady = '1';
      (function (el) {
        var sx = 0, sy = 0, tracking = false;
        el.addEventListener('touchstart', function (e) {
          tracking = e.touches.length === 1;
          if (tracking) { sx = e.touches[0].clientX; sy = e.touches[0].clientY; }
        }, { passive: true });
        el.addEventListener('touchend', function (e) {
          if (!tracking) return;
          tracking = false;
          var t = e.changedTouches[0];
          var dx = t.clientX - sx, dy = t.clientY - sy;
          if (Math.abs(dx) > SWIPE_THRESHOLD && Math.abs(dx) > Math.abs(dy)) {
            if (dx < 0) nextImage(); else prevImage();
          }
        }, { passive: true });
      })(el);
    }
  }

  function handleImageOrientation(img) {
    var apply = function () {
      if (!img.naturalWidth) return;
      var portrait = img.naturalHeight > img.naturalWidth;
      img.classList.add(portrait ? 'image-portrait' : 'image-landscape');
      img.classList.remove(portrait ? 'image-landscape' : 'image-portrait');
    };
    if (img.complete && img.naturalWidth) apply();
    else img.addEventListener('load', apply, { once: true });
  }

  function initImageOrientations() {
    var imgs = document.getElementsByClassName('gallery-image');
    for (var i = 0; i < imgs.length; i++) handleImageOrientation(imgs[i]);
  }

  function showLoadingSpinner(text) {
    var s = byId('loading-spinner');
    if (!s) return;
    if (text) { var p = s.querySelector('p'); if (p) p.textContent = text; }
    s.classList.add('active');
  }
  function hideLoadingSpinner() {
    var s = byId('loading-spinner');
    if (s) s.classList.remove('active');
  }

  // The overlay waits for what the first screen shows, and for at most this
  // many pictures of it: the grid's pictures load lazily, so those below the
  // fold load only when scrolled to and must not hold the session shut.
  var FIRST_SCREEN_MAX = 12;
  var OVERLAY_FALLBACK_MS = 3000;

  function inFirstScreen(im) {
    var r = im.getBoundingClientRect();
    var h = window.innerHeight || document.documentElement.clientHeight;
    var w = window.innerWidth || document.documentElement.clientWidth;
    return r.bottom >= 0 && r.top < h && r.right >= 0 && r.left < w;
  }

  function waitForGalleryImagesToLoad() {
    var c = byId('client-content');
    var imgs = c ? Array.prototype.slice.call(c.getElementsByClassName('gallery-image')) : [];
    var loading = imgs.filter(function (im) { return !im.complete && inFirstScreen(im); }).slice(0, FIRST_SCREEN_MAX);
    if (loading.length === 0) { hideLoadingSpinner(); return; }
    var left = loading.length, done = false;
    var finish = function () { if (!done) { done = true; hideLoadingSpinner(); } };
    var one = function () { if (--left <= 0) finish(); };
    loading.forEach(function (im) {
      im.addEventListener('load', one, { once: true });
      im.addEventListener('error', one, { once: true });
    });
    setTimeout(finish, OVERLAY_FALLBACK_MS);
  }

  // A request a page repeats by itself (the empty gallery asking again) is no navigation.
  function selfRefresh(e) {
    var d = (e && e.detail) || {};
    var elt = (d.requestConfig && d.requestConfig.elt) || d.elt;
    return !!(elt && elt.hasAttribute && elt.hasAttribute('data-self-refresh'));
  }

  function addValues(values) {
    return htmx.ajax('POST', values.url, { target: '#cart-count', swap: 'innerHTML', values: values.form });
  }

  function classFromAddress() {
    var q = window.location.search;
    var at = q.indexOf('path=');
    if (at < 0) return '';
    var rest = q.substring(at + 5);
    var amp = rest.indexOf('&');
    return sanitizeString(amp < 0 ? rest : rest.substring(0, amp));
  }

  function performAddToCart(orderName) {
    var list = items();
    if (!list || currentModalIndex === -1 || !list[currentModalIndex]) {
      console.log('No item selected to add to cart');
      return;
    }
    var it = list[currentModalIndex];
    var form = { name: it.name, path: it.path, 'class': classFromAddress() };
    if (orderName) form.order_name = orderName;
    addValues({ url: '/cart/add', form: form });
  }

  function performAddRoundToCart(path, name, orderName) {
    if (!path && pendingRoundAdd) { path = pendingRoundAdd.path; name = pendingRoundAdd.name; }
    if (!path) { console.log('No folder path provided for round'); return; }
    var form = { path: path, name: name || 'Session' };
    if (orderName) form.order_name = orderName;
    addValues({ url: '/cart/add-round', form: form });
  }

  function initiateAddToCart() {
    pendingRoundAdd = null;
    performAddToCart();
  }

  function initiateAddRoundToCart(path, name) {
    pendingRoundAdd = { path: path, name: name };
    performAddRoundToCart(path, name);
  }

  function closeNameModal() {
    var m = byId('nameModal');
    if (m) m.style.display = 'none';
  }

  function confirmNameAndAdd() {
    var input = byId('orderNameInput');
    var err = byId('nameError');
    var name = input ? input.value.trim() : '';
    if (!name) { if (err) err.style.display = 'block'; return; }
    if (err) err.style.display = 'none';
    closeNameModal();
    if (pendingRoundAdd) {
      var p = pendingRoundAdd;
      pendingRoundAdd = null;
      performAddRoundToCart(p.path, p.name, name);
    } else {
      performAddToCart(name);
    }
  }

  function navigateToCart() { window.location.href = '/cart'; }

  var toastTimers = [];
  function showAddToCartToast() {
    var t = byId('addToCartToast');
    if (!t) return;
    toastTimers.forEach(clearTimeout);
    t.style.display = 'block';
    t.className = 'add-to-cart-toast';
    void t.offsetWidth;
    t.className = 'add-to-cart-toast show';
    toastTimers = [setTimeout(function () {
      t.className = 'add-to-cart-toast';
      toastTimers.push(setTimeout(function () { t.style.display = 'none'; }, 600));
    }, 2500)];
  }

  function closeSuccessModal() {
    var m = byId('successModal');
    if (m) m.style.display = 'none';
    if (successModalTimeout) { clearTimeout(successModalTimeout); successModalTimeout = null; }
  }

  function checkSuccessParam() {
    if (getQueryParam('success') !== 'true') return;
    var m = byId('successModal');
    if (m) m.style.display = 'flex';
    successModalTimeout = setTimeout(closeSuccessModal, 10000);
    if (window.history && window.history.replaceState) window.history.replaceState(null, '', window.location.pathname);
  }

  if (typeof document !== 'undefined' && document.addEventListener) {
    document.addEventListener('cartNameRequired', function () {
      var m = byId('nameModal');
      if (m) m.style.display = 'flex';
      var input = byId('orderNameInput');
      if (input) input.focus();
    });
    document.addEventListener('cartUpdated', function (e) {
      showAddToCartToast();
      var d = e.detail || {};
      if (d.count === undefined || d.count === null) return;
      var text = (d.disableCart ? 'View Favourites [ ' : 'View Cart [ ') + d.count + ' ]';
      ['modal-cart-count', 'cart-count'].forEach(function (id) { var el = byId(id); if (el) el.textContent = text; });
    });
    document.addEventListener('click', function (e) {
      var a = e.target && e.target.closest ? e.target.closest('a.gallery-item-card, a.back-button, .gallery-item-card[hx-get], .back-button[hx-get]') : null;
      if (a && a.hasAttribute('hx-get')) showLoadingSpinner('Loading Images...');
    });
    document.addEventListener('htmx:beforeRequest', function (e) {
      var t = e.detail && e.detail.target;
      if (t && t.id === 'client-content' && !selfRefresh(e)) showLoadingSpinner('Loading Images...');
    });
    document.addEventListener('htmx:afterSwap', function (e) {
      initModalSwipe();
      initImageOrientations();
      var t = e.detail && e.detail.target;
      if (t && t.id === 'client-content') waitForGalleryImagesToLoad();
      // Search results are no session: the folder's whole-session offer goes.
      if (t && t.id === 'gallery-results') {
        var banner = byId('buy-round-banner');
        if (banner) banner.style.display = 'none';
      }
    });
    ['htmx:responseError', 'htmx:sendError', 'htmx:timeout'].forEach(function (n) {
      document.addEventListener(n, hideLoadingSpinner);
    });
    document.addEventListener('DOMContentLoaded', function () { initModalSwipe(); initImageOrientations(); });
    window.addEventListener('load', checkSuccessParam);
  }

  var api = {
    openModal: openModal, closeModal: closeModal, prevImage: prevImage, nextImage: nextImage,
    initiateAddToCart: initiateAddToCart, initiateAddRoundToCart: initiateAddRoundToCart,
    performAddToCart: performAddToCart, performAddRoundToCart: performAddRoundToCart,
    closeNameModal: closeNameModal, confirmNameAndAdd: confirmNameAndAdd, navigateToCart: navigateToCart,
    closeSuccessModal: closeSuccessModal, handleImageOrientation: handleImageOrientation,
    showLoadingSpinner: showLoadingSpinner, hideLoadingSpinner: hideLoadingSpinner,
    jsPathEscape: jsPathEscape, stripExtension: stripExtension, sanitizeString: sanitizeString,
    getQueryParam: getQueryParam
  };
  if (typeof window !== 'undefined') {
    Object.keys(api).forEach(function (k) { window[k] = api[k]; });
    Object.defineProperty(window, 'pendingRoundAdd', {
      configurable: true,
      get: function () { return pendingRoundAdd; },
      set: function (v) { pendingRoundAdd = v; }
    });
  }
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})();
