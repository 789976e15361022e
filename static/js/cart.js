// The cart page's dialogs: confirm an action, recall a saved cart by its code.
(function () {
  'use strict';

  function byId(id) { return document.getElementById(id); }

  function showRecallModal() {
    var m = byId('recallModal');
    if (m) m.style.display = 'flex';
    var i = byId('recallOrderInput');
    if (i) i.focus();
  }
  function closeRecallModal() {
    var m = byId('recallModal');
    if (m) m.style.display = 'none';
  }

  function submitRecallOrder() {
    var input = byId('recallOrderInput');
    var code = input ? input.value : '';
    var err = byId('recallError');
    if (!/^[0-9]{4}$/.test(code)) { if (err) err.style.display = 'block'; return; }
    if (err) err.style.display = 'none';
    closeRecallModal();
    var onEnd = function (e) {
      var cfg = e.detail && e.detail.requestConfig;
      var path = cfg ? cfg.path : (e.detail && e.detail.pathInfo && e.detail.pathInfo.requestPath);
      if (path !== '/favourites/recall') return;
      document.body.removeEventListener('htmx:afterRequest', onEnd);
      if (e.detail.successful) return;
      if (e.detail.xhr && e.detail.xhr.status === 429) {
        showConfirmModal('Please Wait', 'Too many tries, please wait a minute and try again.', '', '');
      } else {
        showConfirmModal('No Favourites Found',
          'No favourites were found for that number. Please check the code and try again.', '', '');
      }
    };
    document.body.addEventListener('htmx:afterRequest', onEnd);
    htmx.ajax('POST', '/favourites/recall', { target: '#cart-container', swap: 'innerHTML', values: { number: code },
      indicator: '#loading-spinner' });
  }

  function closeConfirmModal() {
    var m = byId('confirmModal');
    if (m) m.style.display = 'none';
    var fav = byId('favourites-number');
    if (fav) fav.style.display = 'none';
    var msg = byId('confirmMessage');
    if (msg) msg.style.display = '';
    var cancel = byId('confirmCancelBtn');
    if (cancel) cancel.style.display = '';
    var btn = byId('confirmBtn');
    if (btn) btn.textContent = 'Confirm';
  }

  // The cart page's place for what the server answers instead of the cart.
  function replaceCart(html) {
    var old = byId('cart-container');
    var holder = document.createElement('div');
    holder.innerHTML = html;
    var fresh = holder.querySelector('#cart-container');
    if (!old || !fresh) { window.location.href = '/cart'; return; }
    old.parentNode.replaceChild(fresh, old);
    if (window.htmx) window.htmx.process(fresh);
  }

  // Saving and completing ask the server first whether the cart is still
  // this tablet's open cart: one that staff sent to the orders or removed is
  // told in its place, before any code or question is shown.
  function whenCartOpen(then) {
    var failed = function () {
      showQuestion('Please Try Again', 'The station could not be reached. Please try again.', '', '');
    };
    if (!window.fetch) { then(); return; }
    window.fetch('/cart/check', { headers: { 'HX-Request': 'true' }, cache: 'no-store', credentials: 'same-origin' })
      .then(function (res) {
        if (res.status === 204) { then(); return; }
        if (res.status !== 200) { failed(); return; }
        return res.text().then(replaceCart);
      })
      .catch(failed);
  }

  function showConfirmModal(title, message, action, orderNumber) {
    if (action && orderNumber) {
      whenCartOpen(function () { showQuestion(title, message, action, orderNumber); });
      return;
    }
    showQuestion(title, message, action, orderNumber);
  }

  function showQuestion(title, message, action, orderNumber) {
    var set = function (id, t) { var el = byId(id); if (el) el.textContent = t; };
    set('confirmTitle', title);
    set('confirmMessage', message);
    var last4 = orderNumber ? String(orderNumber).slice(-4) : '';
    set('orderNum', orderNumber ? 'Order Number: ' + last4 : '');
    var fav = byId('favourites-number');
    var msg = byId('confirmMessage');
    if (title === 'Save For Later') {
      if (fav) fav.style.display = 'block';
      set('favourites-text', last4);
      if (msg) msg.style.display = 'none';
    }
    var cancel = byId('confirmCancelBtn');
    var btn = byId('confirmBtn');
    if (cancel) cancel.style.display = action ? '' : 'none';
    if (btn) {
      btn.textContent = action ? 'Confirm' : 'OK';
      btn.onclick = function () {
        if (action) htmx.ajax('POST', action, { swap: 'none' });
        closeConfirmModal();
      };
    }
    var m = byId('confirmModal');
    if (m) m.style.display = 'flex';
  }

  document.addEventListener('cartRecalled', function (e) {
    if (e.detail && e.detail.number) window.location.href = '/cart';
  });
  // Triggered on the body; it bubbles up to the document.
  document.addEventListener('closeRecallErrorModal', function () {
    var m = byId('recallErrorModal');
    if (m) m.style.display = 'none';
  });

  window.showRecallModal = showRecallModal;
  window.closeRecallModal = closeRecallModal;
  window.submitRecallOrder = submitRecallOrder;
  window.showConfirmModal = showConfirmModal;
  window.closeConfirmModal = closeConfirmModal;
})();
