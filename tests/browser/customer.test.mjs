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
  const code = await text(first, '#favourites-text');
  await first.locator('#confirmBtn').click();
  await first.waitForURL(/\/gallery/);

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
  await other.locator('#recallOrderInput').first().fill(code);
  await other.locator('button', { hasText: 'Recall Order' }).first().click();
  await other.locator('#completeOrderBtn').waitFor();
  const detail = JSON.parse(await other.evaluate(() => sessionStorage.getItem('recalled')));
  assert.equal(detail.name, 'Zoë');
  assert.match(detail.number, /^Zoë-\d{13}$/);

  await other.locator('#completeOrderBtn').click();
  await other.locator('#confirmBtn').click();
  await other.waitForURL(/\/gallery/);

  const last = await tablet();
  await pauseClock(last);
  await last.goto(server.url + '/gallery?success=true');
  await last.locator('#successModal').waitFor({ state: 'visible' });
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
