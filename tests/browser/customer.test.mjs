// The customers' pages on a touch tablet (1024 x 768), over the real gallery,
// cart and favourites routes with a seeded database and folder.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useTestServer, pauseClock, shoot, until, available, CUSTOMER_SERVER } from './harness.mjs';
import { existsSync } from 'node:fs';

const skip = available && existsSync(CUSTOMER_SERVER) ? false : 'chromium or the customer server is missing';
const TABLET = { width: 1024, height: 768 };
const TOUCH = { hasTouch: true };
let server, browser;
const pages = [];

useTestServer(
  (s, b) => {
    server = s;
    browser = b;
  },
  { binary: CUSTOMER_SERVER, control: false },
);
async function tablet() {
  const p = await browser.newPage(TABLET, TOUCH);
  pages.push(p);
  return p;
}
afterEach(async () => {
  while (pages.length) await pages.pop().close();
});

const text = (page, sel) => page.locator(sel).first().textContent();

// One horizontal swipe of dx pixels over the viewer's picture.
async function swipe(page, dx) {
  await page.evaluate((dx) => {
    const el = document.querySelector('.modal-image-container');
    const r = el.getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    const t = (cx) => new Touch({ identifier: 1, target: el, clientX: cx, clientY: y });
    el.dispatchEvent(new TouchEvent('touchstart', { touches: [t(x)], changedTouches: [t(x)], bubbles: true }));
    el.dispatchEvent(new TouchEvent('touchend', { touches: [], changedTouches: [t(x + dx)], bubbles: true }));
  }, dx);
}

// Adds the photo at the viewer's index to the cart, naming the cart when asked.
async function addPhoto(page, index, name) {
  await page.locator('.gallery-item-card').nth(index).click();
  await page.locator('#imageModal .modal-add').click();
  if (name) {
    await page.locator('#nameModal').waitFor({ state: 'visible' });
    await page.fill('#orderNameInput', name);
    await page.locator('#nameModal button', { hasText: 'Confirm' }).click();
  }
}

test('viewer wraps, skips folders and follows swipes over 40 px', { skip }, async () => {
  const page = await tablet();
  await page.goto(server.url + '/gallery?path=S1');
  // Listing order: A.jpg, B.jpg, M (a folder), Z.jpg.
  assert.deepEqual(await page.locator('.gallery-item-card .gallery-item-name').allTextContents(), ['A.jpg', 'B.jpg', 'M', 'Z.jpg']);
  await page.locator('.gallery-item-card').nth(0).click();
  assert.equal(await text(page, '#modalFilename'), 'Image: A');
  await page.locator('.modal-arrow.prev').click();
  assert.equal(await text(page, '#modalFilename'), 'Image: Z');
  await page.locator('.modal-arrow.next').click();
  assert.equal(await text(page, '#modalFilename'), 'Image: A');
  await page.locator('.modal-arrow.next').click();
  await page.locator('.modal-arrow.next').click();
  assert.equal(await text(page, '#modalFilename'), 'Image: Z');
  await swipe(page, -40);
  assert.equal(await text(page, '#modalFilename'), 'Image: Z');
  await swipe(page, -41);
  assert.equal(await text(page, '#modalFilename'), 'Image: A');
  await swipe(page, 41);
  assert.equal(await text(page, '#modalFilename'), 'Image: Z');
  await shoot(page, 'customer-viewer.png');
});

test('name prompt, toast and both cart buttons', { skip }, async () => {
  const page = await tablet();
  await page.goto(server.url + '/gallery?path=S1');
  await addPhoto(page, 0);
  await page.locator('#nameModal').waitFor({ state: 'visible' });
  await page.locator('#nameModal button', { hasText: 'Confirm' }).click();
  assert.equal(await page.locator('#nameError').isVisible(), true);
  assert.equal(await text(page, '#nameError'), 'Please enter a name.');
  await page.fill('#orderNameInput', 'Zoë');
  await page.locator('#nameModal button', { hasText: 'Confirm' }).click();
  await page.locator('#addToCartToast.show').waitFor({ state: 'visible' });
  await until(async () => (await text(page, '#modal-cart-count')) === 'View Cart [ 1 ]', { message: 'viewer button' });
  assert.equal(await text(page, '#cart-count'), 'View Cart [ 1 ]');
  await shoot(page, 'customer-added.png');
});

test('cart: sizes reprice in place, the picker counts to 3, the save code shows twice', { skip }, async () => {
  const page = await tablet();
  await page.goto(server.url + '/gallery?path=S1');
  await addPhoto(page, 0, 'Ann');
  await until(async () => (await text(page, '#cart-count')) === 'View Cart [ 1 ]', { message: 'first add' });
  await page.locator('.modal-arrow.next').click();
  await page.locator('.modal-add').click();
  await until(async () => (await text(page, '#cart-count')) === 'View Cart [ 2 ]', { message: 'second add' });
  await page.locator('.modal-arrow.next').click();
  await page.locator('.modal-add').click();
  await until(async () => (await text(page, '#cart-count')) === 'View Cart [ 3 ]', { message: 'third add' });
  await page.goto(server.url + '/cart');
  const container = page.locator('#cart-container');
  await page.selectOption('select[name="item_0_size"]', '6x4');
  await until(async () => (await container.locator('.total-display').textContent()) === 'Total: $5.00', { message: 'total' });
  assert.equal(await page.locator('select[name="item_0_size"]').inputValue(), '6x4');

  await page.locator('button', { hasText: 'Add a Collage' }).click();
  await page.locator('#collage-picker-modal .cp-btn', { hasText: 'Select' }).click();
  const counter = page.locator('#collage-picker-counter');
  const confirm = page.locator('#collage-picker-confirm');
  await until(async () => (await counter.textContent()) === '0 of 3 selected', { message: 'counter' });
  const boxes = page.locator('.cp-grid-item input');
  for (let k = 0; k < 3; k++) {
    assert.equal(await confirm.isDisabled(), true);
    await boxes.nth(k).check();
    assert.equal(await counter.textContent(), `${k + 1} of 3 selected`);
  }
  assert.equal(await confirm.isDisabled(), false);
  await shoot(page, 'customer-picker.png');
  await confirm.click();
  await page.locator('.cart-collage-group').waitFor();
  await until(async () => (await page.locator('#collage-picker-modal').count()) === 0, { message: 'picker closed' });

  await page.locator('#saveForLaterBtn').click();
  await page.locator('#confirmModal').waitFor({ state: 'visible' });
  const head = await text(page, '#orderNum');
  const code = await text(page, '#favourites-text');
  assert.match(code, /^\d{4}$/);
  assert.equal(head, 'Order Number: ' + code);
  await shoot(page, 'customer-save.png');
});

test('recall from another tablet, checked codes, the success notice', { skip }, async () => {
  const first = await tablet();
  await first.goto(server.url + '/gallery?path=S1');
  await addPhoto(first, 1, 'Zoë');
  await until(async () => (await text(first, '#cart-count')) === 'View Cart [ 1 ]', { message: 'add' });
  await first.goto(server.url + '/cart');
  await first.locator('#saveForLaterBtn').click();
  await first.locator('#confirmModal').waitFor({ state: 'visible' });
  const code = await text(first, '#favourites-text');
  await first.locator('#confirmBtn').click();
  await first.waitForURL(/\/gallery/);
  // The saving tablet's own session tells it the code; the notice is no order's.
  await first.locator('#successModal').waitFor({ state: 'visible' });
  assert.equal(await text(first, '#successModal h3'), 'Saved for later');
  const told = await text(first, '#successModal p');
  assert.equal(told, `Your code is ${code}. Enter it on any tablet to continue.`);
  await shoot(first, 'customer-saved-notice.png');
  const toldCode = told.match(/^Your code is (\d{4})\./)[1];

  const other = await tablet();
  await other.addInitScript(() => {
    document.addEventListener('cartRecalled', (e) => {
      sessionStorage.setItem('recalled', JSON.stringify(e.detail));
    });
  });
  await other.goto(server.url + '/cart');
  await other.locator('button', { hasText: 'View Saved' }).click();
  await other.locator('#recallOrderInput').first().fill('12a4');
  await other.locator('button', { hasText: 'Recall Order' }).first().click();
  assert.equal(await other.locator('#recallError').first().isVisible(), true);
  assert.equal(await text(other, '#recallError'), 'Please enter exactly 4 digits.');
  await other.locator('#recallOrderInput').first().fill(toldCode);
  await other.locator('button', { hasText: 'Recall Order' }).first().click();
  await other.locator('#completeOrderBtn').waitFor();
  const detail = JSON.parse(await other.evaluate(() => sessionStorage.getItem('recalled')));
  assert.equal(detail.name, 'Zoë');
  assert.match(detail.number, /^Zoë-\d{13}$/);

  await other.locator('#completeOrderBtn').click();
  await other.locator('#confirmBtn').click();
  await other.waitForURL(/\/gallery/);
  await other.locator('#successModal').waitFor({ state: 'visible' });
  assert.equal(await text(other, '#successModal h3'), 'Order Submitted!');
  // The first tablet's code was told once: it is not shown again.
  await first.goto(server.url + '/gallery?success=true');
  await first.locator('#successModal').waitFor({ state: 'visible' });
  assert.equal(await text(first, '#successModal h3'), 'Order Submitted!');

  const last = await tablet();
  await pauseClock(last);
  await last.goto(server.url + '/gallery?success=true');
  await last.locator('#successModal').waitFor({ state: 'visible' });
  assert.equal(await text(last, '#successModal h3'), 'Order Submitted!');
  assert.equal(await last.locator('#successModal .saved-code').count(), 0);
  const other2 = last;
  assert.equal(await other2.evaluate(() => location.pathname + location.search), '/gallery');
  await shoot(other2, 'customer-success.png');
  await other2.clock.runFor(9_000);
  assert.equal(await other2.locator('#successModal').isVisible(), true);
  await other2.clock.runFor(1_100);
  assert.equal(await other2.locator('#successModal').isVisible(), false);
});

// On a touch screen every header control keeps to its 50 px row: the search
// box is 44 px with its padding inside, and the cart's header buttons keep
// their gap and read at least 16 px.
test('touch sizes: the search box and the header buttons', { skip }, async () => {
  const page = await tablet();
  await page.goto(server.url + '/gallery?path=S1');
  assert.equal(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), true);
  const inside = (box, row) => box.y >= row.y && box.y + box.height <= row.y + row.height;
  const row = await page.locator('.header-content').boundingBox();
  const search = await page.locator('#search-bar .search-input').boundingBox();
  assert.equal(row.height, 50);
  assert.equal(search.height, 44);
  assert.ok(inside(search, row), `search box ${JSON.stringify(search)} outside its row ${JSON.stringify(row)}`);
  const fontSize = (loc) => loc.evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
  assert.ok((await fontSize(page.locator('#cart-count'))) >= 16);

  await page.goto(server.url + '/cart');
  const buttons = page.locator('.header-right .cart-button');
  assert.deepEqual((await buttons.allTextContents()).map((t) => t.trim()), ['Add a Collage', 'View Saved']);
  const [a, b] = [await buttons.nth(0).boundingBox(), await buttons.nth(1).boundingBox()];
  assert.equal(b.x - (a.x + a.width), 8);
  const cartRow = await page.locator('.header-content').boundingBox();
  for (let k = 0; k < 2; k++) {
    assert.ok((await fontSize(buttons.nth(k))) >= 16, `button ${k} font size`);
    const box = await buttons.nth(k).boundingBox();
    assert.ok(box.height >= 44 && inside(box, cartRow), `button ${k} ${JSON.stringify(box)} in ${JSON.stringify(cartRow)}`);
  }
  await shoot(page, 'customer-touch-header.png');
});

// The drawn size of every svg that shows, with where it sits.
const shownIcons = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('svg')]
      .filter((el) => el.getClientRects().length > 0)
      .map((el) => {
        const r = el.getBoundingClientRect();
        const at = el.parentElement;
        return { at: at.id || String(at.className) || at.tagName, width: r.width, height: r.height };
      }),
  );
// No icon on a tablet page is larger than its largest place (the 100 px box
// of a whole-session line in the cart).
async function iconsFit(page, where) {
  const icons = await shownIcons(page);
  for (const i of icons) assert.ok(i.width <= 100 && i.height <= 100, `${where}: ${JSON.stringify(i)}`);
  return icons;
}

test('icons keep to their places: the first screen shows photos, the notice a 64 px check', { skip }, async () => {
  const page = await tablet();
  await page.goto(server.url + '/gallery?path=S1');
  const banner = await page.locator('#buy-round-banner svg').boundingBox();
  assert.ok(banner.width > 0 && banner.width <= 96 && banner.height <= 96, `banner icon ${JSON.stringify(banner)}`);
  // The first row of photos lies whole on the first screen.
  const first = await page.locator('.gallery-item-card .gallery-image-box').first().boundingBox();
  assert.ok(first.y >= 0 && first.y + first.height <= TABLET.height, `first photo ${JSON.stringify(first)}`);
  await iconsFit(page, 'session');
  await shoot(page, 'customer-first-screen.png');

  await addPhoto(page, 0, 'Ivy');
  await page.locator('#addToCartToast.show').waitFor({ state: 'visible' });
  const toast = await page.locator('#addToCartToast svg').boundingBox();
  assert.ok(toast.width <= 32 && toast.height <= 32, `toast icon ${JSON.stringify(toast)}`);

  await page.goto(server.url + '/gallery?success=true');
  await page.locator('#successModal').waitFor({ state: 'visible' });
  const check = await page.locator('#successModal svg').boundingBox();
  assert.deepEqual([check.width, check.height], [64, 64]);
  await iconsFit(page, 'success notice');
  await shoot(page, 'customer-success-icon.png');

  await page.goto(server.url + '/cart');
  await page.locator('#cart-container .cart-item-row').first().waitFor();
  await iconsFit(page, 'cart');
  await page.locator('#saveForLaterBtn').click();
  await page.locator('#confirmModal').waitFor({ state: 'visible' });
  await iconsFit(page, 'confirm dialog');
  await page.locator('#confirmCancelBtn').click();
  await page.locator('button', { hasText: 'View Saved' }).click();
  await iconsFit(page, 'recall dialog');

  const empty = await tablet();
  await empty.goto(server.url + '/cart');
  await empty.locator('.cart-empty-container').waitFor();
  const icons = await iconsFit(empty, 'empty cart');
  assert.ok(icons.length >= 2, 'both empty-cart buttons carry their icons');
  await shoot(empty, 'customer-cart-empty.png');
});

// Touches through the browser's own input pipeline (not synthetic events), so
// the page's touch-action and overscroll rules take part.
async function touchDrag(page, dx) {
  const cdp = await page.context().newCDPSession(page);
  const box = await page.locator('.modal-image-container').boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  const at = (px) => [{ x: px, y, id: 1 }];
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at(x) });
  for (let k = 1; k <= 10; k++) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: at(x + (dx * k) / 10) });
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

test('a right swipe shows the previous photo and the tablet stays on the gallery', { skip }, async () => {
  const page = await tablet();
  await page.goto(server.url + '/gallery?path=S1'); // the history holds the blank tab behind it
  const address = page.url();
  await page.locator('.gallery-item-card').nth(1).click();
  assert.equal(await text(page, '#modalFilename'), 'Image: B');
  const rules = await page.evaluate(() => {
    const v = getComputedStyle(document.getElementById('imageModal'));
    return [v.touchAction, v.overscrollBehaviorX, getComputedStyle(document.documentElement).overscrollBehaviorX];
  });
  assert.deepEqual(rules, ['pan-y', 'none', 'none']);
  await touchDrag(page, 300);
  await until(async () => (await text(page, '#modalFilename')) === 'Image: A', { message: 'previous photo' });
  await touchDrag(page, 300);
  await until(async () => (await text(page, '#modalFilename')) === 'Image: Z', { message: 'wrapped to the last photo' });
  await touchDrag(page, -300);
  await until(async () => (await text(page, '#modalFilename')) === 'Image: A', { message: 'next photo' });
  assert.equal(page.url(), address);
  assert.equal(await page.locator('#imageModal').isVisible(), true);
  await shoot(page, 'customer-swipe-back.png');
  await page.locator('#imageModal button', { hasText: 'Back to Images' }).click();
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('viewer-open')), false);
});

test('the collage picker lists photos only, never the whole-session package', { skip }, async () => {
  const page = await tablet();
  await page.goto(server.url + '/gallery?path=S1');
  await addPhoto(page, 0, 'Pia');
  await until(async () => (await text(page, '#cart-count')) === 'View Cart [ 1 ]', { message: 'photo added' });
  await page.locator('#imageModal button', { hasText: 'Back to Images' }).click();
  await page.locator('#buy-round-banner button').click();
  await until(async () => (await text(page, '#cart-count')) === 'View Cart [ 2 ]', { message: 'package added' });
  await page.goto(server.url + '/cart');
  assert.deepEqual(await page.locator('.cart-item-row .info-label').first().allTextContents(), ['Name:']);
  assert.equal(await page.locator('.cart-item-row', { hasText: 'Package:' }).count(), 1);

  await page.locator('button', { hasText: 'Add a Collage' }).click();
  await page.locator('#collage-picker-modal .cp-btn', { hasText: 'Select' }).click();
  const boxes = page.locator('.cp-grid-item input');
  await boxes.first().waitFor();
  const sources = await boxes.evaluateAll((els) => els.map((e) => e.dataset.src));
  assert.equal(sources.length, 1, JSON.stringify(sources));
  assert.match(sources[0], /\/A\.jpg$/);
  await until(
    () => page.locator('.cp-grid-item img').evaluateAll((imgs) => imgs.every((i) => i.complete && i.naturalWidth > 0)),
    { message: 'every picker picture drawn' },
  );
  await shoot(page, 'customer-picker-photos-only.png');
});

test('a search with no hits says so, and results show no folder offer', { skip }, async () => {
  const page = await tablet();
  await page.goto(server.url + '/gallery?path=S1');
  assert.equal(await page.locator('#buy-round-banner').isVisible(), true);
  const search = page.locator('#search-bar .search-input');
  const runSearch = async (q) => {
    const answered = page.waitForResponse((r) => r.url().includes('/gallery/search'));
    await search.fill(q);
    await search.press('End');
    await answered;
  };
  await runSearch('Nowhere');
  const title = page.locator('#gallery-results .empty-gallery-title');
  await title.waitFor();
  assert.equal(await title.textContent(), 'No photos or folders match \u201CNowhere\u201D.');
  assert.equal((await page.locator('#gallery-results').textContent()).includes('Gallery is Empty'), false);
  assert.equal(await page.locator('#buy-round-banner').isVisible(), false);
  await shoot(page, 'customer-search-no-hits.png');

  await runSearch('S2');
  await until(
    async () => JSON.stringify(await page.locator('#gallery-results .gallery-item-name').allTextContents()) === '["S2"]',
    { message: 'the hit S2' },
  );
  assert.equal(await page.locator('#buy-round-banner').isVisible(), false);
});

test('a cart action that fails tells the customer and clears the spinner', { skip }, async () => {
  const notice = (page) => page.locator('#request-failed-notice');
  const spinnerGone = (page) =>
    page.locator('#loading-spinner').evaluate((el) => getComputedStyle(el).display === 'none' && !el.classList.contains('active'));

  // 500: the cart "Disk Full" cannot be written; a server error's text is not shown.
  const full = await tablet();
  await full.goto(server.url + '/gallery?path=S1');
  assert.equal(await notice(full).isVisible(), false);
  const failed = full.waitForResponse((r) => r.url().endsWith('/cart/add') && r.status() === 500);
  await addPhoto(full, 0, 'Disk Full');
  await failed;
  await notice(full).waitFor({ state: 'visible' });
  assert.equal(await text(full, '#request-failed-notice p'), 'Something went wrong. Please ask a member of staff.');
  assert.equal(await text(full, '#request-failed-reason'), '');
  await until(() => spinnerGone(full), { message: 'spinner gone after the 500' });
  assert.equal((await text(full, '#cart-count')).trim(), 'View Cart [ 0 ]');
  await shoot(full, 'customer-failed-500.png');
  await full.locator('#request-failed-notice').click();
  assert.equal(await notice(full).isVisible(), false);

  // 4xx: the server's plain-text reason goes under the notice.
  const refused = await tablet();
  await refused.goto(server.url + '/gallery?path=S1');
  const answer = refused.waitForResponse((r) => r.url().endsWith('/cart/add') && r.status() === 400);
  await addPhoto(refused, 0, 'Ann\u0007');
  await answer;
  await notice(refused).waitFor({ state: 'visible' });
  assert.equal(await text(refused, '#request-failed-reason'), 'Invalid name');
  await until(() => spinnerGone(refused), { message: 'spinner gone after the 400' });
  await shoot(refused, 'customer-failed-400.png');
});

// The tablets of the venue: 1280 x 800 with touch.
const WIDE = { width: 1280, height: 800 };
async function wideTablet() {
  const p = await browser.newPage(WIDE, TOUCH);
  pages.push(p);
  return p;
}

// Opens the session S70 from the gallery's top level and gives the time, in
// the page, from the folder's request until the loading overlay went.
async function overlayTime(page) {
  await page.goto(server.url + '/gallery');
  await page.evaluate(() => {
    window.__overlay = null;
    let start = 0;
    let shown = false;
    document.body.addEventListener('htmx:beforeRequest', (e) => {
      if (e.detail.target && e.detail.target.id === 'client-content') start = performance.now();
    });
    const s = document.getElementById('loading-spinner');
    new MutationObserver(() => {
      if (s.classList.contains('active')) shown = true;
      else if (shown && start && window.__overlay === null) {
        window.__overlay = performance.now() - start;
        // When the first screen's pictures had arrived: the last of their responses.
        const inView = [...document.querySelectorAll('#client-content .gallery-image')]
          .filter((im) => {
            const r = im.getBoundingClientRect();
            return r.bottom >= 0 && r.top < innerHeight;
          })
          .map((im) => im.currentSrc || im.src);
        const ends = performance
          .getEntriesByType('resource')
          .filter((e) => inView.includes(e.name))
          .map((e) => e.responseEnd - start);
        window.__arrived = ends.length === inView.length && ends.length ? Math.max(...ends) : Infinity;
      }
    }).observe(s, { attributes: true, attributeFilter: ['class'] });
  });
  await page.locator('.gallery-item-card', { hasText: 'S70' }).click();
  await until(() => page.evaluate(() => window.__overlay), { message: 'the overlay hidden' });
  return page.evaluate(() => ({ hidden: window.__overlay, arrived: window.__arrived }));
}

// The overlay waits for the first screen's pictures, never for those the
// browser loads lazily below it: a 70-photo session opens well before the
// fallback, measured here on a session whose pictures never arrive.
test('a session of 70 photos opens well before the overlay fallback', { skip }, async (t) => {
  const stalled = await wideTablet();
  await stalled.route('**/additional_static/S70/**', () => {}); // never answered
  const fallback = (await overlayTime(stalled)).hidden;
  await stalled.unrouteAll({ behavior: 'ignoreErrors' });

  const page = await wideTablet();
  const { hidden: opened, arrived } = await overlayTime(page);
  const seen = await page.evaluate(() => {
    const imgs = [...document.querySelectorAll('#client-content .gallery-image')];
    const inView = imgs.filter((im) => {
      const r = im.getBoundingClientRect();
      return r.bottom >= 0 && r.top < innerHeight;
    });
    return { all: imgs.length, inView: inView.length, drawn: inView.filter((im) => im.complete).length };
  });
  assert.equal(seen.all, 70);
  assert.ok(seen.inView > 0 && seen.inView < 70, JSON.stringify(seen));
  assert.equal(seen.drawn, seen.inView, 'the first screen is drawn when the overlay goes');
  t.diagnostic(
    `opened after ${Math.round(opened)} ms, its first screen arrived after ${Math.round(arrived)} ms, ` +
      `the fallback after ${Math.round(fallback)} ms`,
  );
  if (arrived < fallback / 4) {
    // A machine that serves the first screen quickly: the session opens well before the fallback.
    assert.ok(opened < fallback / 2, `opened after ${opened} ms, the fallback after ${fallback} ms`);
  } else {
    // A busy one: it opens as its first screen arrives (or at the fallback, the bound), not later.
    assert.ok(opened < Math.min(fallback, arrived) + fallback / 4, `opened after ${opened} ms, arrived ${arrived}`);
  }
  await shoot(page, 'customer-session-70.png');
});

// An empty gallery asks again by itself, as the no-event screen does.
test('the empty gallery shows photos imported after it was opened, without a tap', { skip }, async () => {
  const page = await wideTablet();
  await pauseClock(page);
  await page.goto(server.url + '/gallery?path=Later');
  await page.locator('#client-content .empty-gallery-state').waitFor();
  await shoot(page, 'customer-empty-gallery.png');
  await server.control('/import-later');
  await page.clock.runFor(10_500);
  await until(async () => (await page.locator('#client-content .gallery-item-card').count()) === 3, {
    message: 'the imported photos shown',
  });
  assert.equal(new URL(page.url()).search, '?path=Later');
  assert.equal(await page.locator('#loading-spinner').evaluate((el) => el.classList.contains('active')), false);
  // The photos open in the viewer: the page's own list came with them.
  await page.locator('.gallery-item-card').first().click();
  assert.equal(await text(page, '#modalFilename'), 'Image: L1');
});

// Its asking again is no activity: the untouched tablet still returns to the
// gallery's start at its idle time.
test('an empty gallery that asks again still idles out', { skip }, async () => {
  const page = await wideTablet();
  await pauseClock(page);
  await page.goto(server.url + '/gallery?path=Waiting');
  await page.locator('#client-content .empty-gallery-state').waitFor();
  let ran = 0; // page time since the load, the last activity
  const run = async (ms) => {
    await page.clock.runFor(ms);
    ran += ms;
  };
  for (let k = 1; k <= 4; k++) {
    const asked = page.waitForResponse((r) => r.url().includes('/gallery?path=Waiting'));
    await run(10_200);
    await asked;
    // The page has taken the answer in (its request is over) before the clock
    // moves on: on a loaded machine the answer's handler can run late, and its
    // swap would then wait for the next ask's stretch of time.
    await until(() => page.evaluate(() => !document.querySelector('.htmx-request')), { message: 'the answer taken in' });
    await run(200); // the swap, its settling and the header's refresh
  }
  await run(55_100 - ran);
  assert.equal(await page.locator('#idle-reload-notice').isVisible(), true);
});

// A session folder with no photo yet ("Waiting") draws a plain placeholder:
// no picture that cannot load, no request for a file that is not there, and
// nothing in the server's log.
test('an empty session folder draws a plain placeholder and asks for no missing file', { skip }, async () => {
  const page = await tablet();
  const asked = [];
  const failed = [];
  page.on('request', (r) => asked.push(new URL(r.url()).pathname));
  page.on('response', (r) => {
    if (r.status() >= 400) failed.push(`${r.status()} ${r.url()}`);
  });
  await page.goto(server.url + '/gallery');
  const card = page.locator('.gallery-item-card[title="Waiting"]');
  await card.waitFor();
  assert.equal(await card.locator('.folder-placeholder svg').count(), 1, 'a drawn placeholder');
  assert.equal(await card.locator('img').count(), 0, 'no picture to load');
  const box = await card.locator('.folder-placeholder').boundingBox();
  assert.ok(box && box.width > 100 && box.height > 100, 'the placeholder fills the card');
  await page.waitForLoadState('networkidle');
  assert.deepEqual(asked.filter((p) => p.startsWith('/custom_static/')), []);
  assert.deepEqual(failed, []);
  assert.doesNotMatch(server.output(), /custom_static/);
  await shoot(page, 'customer-empty-session.png');
});

// A cart that staff sent to the orders says so when the customer saves it,
// and no recall code is shown.
test('a cart sent by staff shows its notice and refuses Save For Later without a code', { skip }, async () => {
  const page = await wideTablet();
  await page.goto(server.url + '/gallery?path=S1');
  await addPhoto(page, 0, 'Sent');
  await until(async () => (await text(page, '#cart-count')) === 'View Cart [ 1 ]', { message: 'added' });
  await page.goto(server.url + '/cart');
  await page.locator('#saveForLaterBtn').waitFor();
  await server.control('/send-carts');
  await page.locator('#saveForLaterBtn').click();
  const notice = page.locator('#cart-container .cart-left-notice');
  await notice.waitFor();
  assert.equal(await text(page, '.cart-left-notice h1'), 'This cart has been sent to the orders');
  assert.equal(
    await text(page, '.cart-left-notice p'),
    'It can no longer be changed on this tablet. Please speak to a member of staff about it.',
  );
  assert.equal(await page.locator('#confirmModal').isVisible(), false);
  assert.equal(await text(page, '#favourites-text'), '');
  assert.equal(await page.locator('#saveForLaterBtn').count(), 0);
  await shoot(page, 'customer-cart-sent.png');
  // The new cart is offered as the tablet's buttons are drawn, not as a bare link.
  const start = page.locator('.cart-left-notice a.cart-left-new');
  const look = await start.evaluate((e) => {
    const s = getComputedStyle(e);
    return {
      line: s.textDecorationLine, display: s.display, background: s.backgroundColor, color: s.color,
      radius: s.borderTopLeftRadius, height: e.getBoundingClientRect().height,
    };
  });
  assert.equal(look.line, 'none', 'not underlined');
  assert.match(look.display, /flex/, 'laid out as a button');
  assert.equal(look.background, 'rgb(0, 123, 255)', 'the filled blue of the primary button');
  assert.equal(look.color, 'rgb(255, 255, 255)');
  assert.equal(look.radius, '10px');
  assert.ok(look.height >= 44, `a touch-sized button (${look.height} px)`);
  // The notice offers a new cart: the next photo asks for its name.
  await start.click();
  await page.waitForURL(/\/gallery$/);
  await page.goto(server.url + '/gallery?path=S1');
  await addPhoto(page, 1);
  await page.locator('#nameModal').waitFor({ state: 'visible' });
});

// Past its own tries an address is told to wait, not that nothing was found.
test('a recall past the tries of the address asks to wait', { skip }, async () => {
  const page = await wideTablet();
  await page.goto(server.url + '/cart');
  const attempt = async () => {
    await page.locator('button', { hasText: 'View Saved' }).click();
    await page.locator('#recallOrderInput').first().fill('0000');
    await page.locator('button', { hasText: 'Recall Order' }).first().click();
    await page.locator('#confirmModal').waitFor({ state: 'visible' });
    const title = await text(page, '#confirmTitle');
    const message = await text(page, '#confirmMessage');
    await page.locator('#confirmBtn').click();
    await page.locator('#confirmModal').waitFor({ state: 'hidden' });
    return { title, message };
  };
  for (let i = 0; i < 10; i++) assert.equal((await attempt()).title, 'No Favourites Found', `try ${i + 1}`);
  assert.deepEqual(await attempt(), {
    title: 'Please Wait',
    message: 'Too many tries, please wait a minute and try again.',
  });
});
