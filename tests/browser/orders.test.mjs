// The back office in Chromium over the real route table and a seeded database
// (brindlow_orders_server), signed in as a staff user through the login form:
// repricing in place, the paid toggle, taking a payment, the open carts'
// cards and sending one on, and the lists' re-fetch on orderUpdated.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startChild, stopChild, shoot, until, CHROMIUM } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const SERVER = process.env.BRINDLOW_ORDERS_SERVER || join(here, '../../build/tests/browser/brindlow_orders_server');
const skip = existsSync(CHROMIUM) && existsSync(SERVER) ? false : 'chromium or the orders server is missing';

const STAFF = { username: 'sam', password: 'sam-password' };
let dir, child, url, browser, page, errors;

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'brl-orders-'));
  const c = startChild(SERVER, [dir], {
    env: { PATH: process.env.PATH, LANG: 'C.UTF-8', TZ: 'UTC', TMPDIR: dir },
    match: /^listening on (http:\/\/127\.0\.0\.1:\d+)$/,
  });
  child = c.child;
  url = await c.found;
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await stopChild(child);
  if (dir) rmSync(dir, { recursive: true, force: true });
});
beforeEach(async () => {
  if (skip) return;
  page = await browser.newPage();
  errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await signIn(page, STAFF);
});
async function signIn(p, who) {
  await p.goto(url + '/login');
  await p.fill('input[name="username"]', who.username);
  await p.fill('input[name="password"]', who.password);
  await p.click('form[hx-post="/login"] button:has-text("Sign In")');
  await p.waitForURL((u) => u.pathname !== '/login');
}
afterEach(async () => {
  await page?.close();
  assert.deepEqual(errors, [], 'no script errors');
});

async function order(number) {
  const res = await fetch(url + '/__control/order?number=' + encodeURIComponent(number));
  assert.ok(res.ok, `order ${number}: ${res.status}`);
  return res.json();
}
const path = (n) => encodeURIComponent(n);
const toast = () => page.locator('[x-data*="show: false, success: true"]');
// Marks the current element so a swap that replaces it can be told apart.
const mark = (sel) => page.evaluate((s) => (document.querySelector(s).__old = true), sel);
const replaced = (sel) => page.evaluate((s) => !!document.querySelector(s) && !document.querySelector(s).__old, sel);
// Every photo on show has loaded (hidden ones are lazy and never load).
const loaded = () => page.evaluate(() => {
  const shown = [...document.images].filter((i) => i.checkVisibility());
  return shown.length > 0 && shown.every((i) => i.complete && i.naturalWidth > 0);
});

test('Active Orders lists the orders and re-fetches its list on orderUpdated', { skip }, async () => {
  await page.goto(url + '/orders');
  const list = page.locator('#order-list-content');
  for (const name of ['Ann', 'Bea', 'Cal', 'Dee']) assert.match(await list.innerText(), new RegExp(name));
  assert.doesNotMatch(await list.innerText(), /Zoë|Eve/, 'carts and unknown orders are not listed');
  await shoot(page, 'orders-active.png');

  // A tablet's order arrives; a route answering orderUpdated brings it in without a reload.
  const res = await fetch(url + '/__control/order', { method: 'POST', body: JSON.stringify({ number: 'Eve-1700000000005', name: 'Eve' }) });
  assert.ok(res.ok);
  await page.evaluate(() => (window.__samePage = true));
  await mark('#order-list-content');
  await page.evaluate(() => htmx.ajax('POST', '/orders/unassign/Eve-1700000000005', { source: document.body, swap: 'none' }));
  await until(() => replaced('#order-list-content'), { message: 'list re-fetched' });
  await until(async () => /Eve/.test(await list.innerText()), { message: 'new order listed' });
  assert.equal(await page.evaluate(() => window.__samePage), true, 'no reload');
  assert.equal(await page.locator('h1').count(), 1, 'the list alone was swapped');
});

test('a size change reprices in place; Take Payment, Card, Confirm gives "Paid Card"; the toggle unpays', { skip }, async () => {
  const n = 'Ann-1700000000001';
  await page.goto(url + '/orders/process/' + path(n));
  const price = page.locator('#process-order-page input[name="price"]');
  assert.equal(await price.inputValue(), '10.00');
  await until(loaded, { message: 'thumbnails' });
  await shoot(page, 'orders-process.png');

  // 6x4 1+ at 5, A4 1+ at 12: one of each is 17.00; back to two 6x4 is 10.00.
  for (const [size, total] of [['A4', '17.00'], ['6x4', '10.00']]) {
    await mark('#process-order-page');
    await page.selectOption('select[name="item_0_size"]', size);
    await until(() => replaced('#process-order-page'), { message: `repriced for ${size}` });
    assert.equal(await price.inputValue(), total, size);
    assert.equal(await page.locator('select[name="item_0_size"]').inputValue(), size);
    assert.equal((await order(n)).price, total);
  }
  assert.equal(await page.locator('#process-order-page').count(), 1, 'one processing page after the swaps');

  await page.click('#process-order-page button:has-text("Take Payment")');
  const modal = page.locator('#modal');
  await until(() => modal.isVisible(), { message: 'payment dialog' });
  assert.match(await modal.innerText(), /How Was This Paid\?/);
  assert.equal(await modal.locator('button:has-text("Confirm")').isDisabled(), true, 'no method yet');
  await modal.locator('label:has-text("Card")').click();
  await modal.locator('button:has-text("Confirm")').click();
  const paidCard = page.locator('#process-order-page button:has-text("Paid Card")');
  await until(() => paidCard.isVisible(), { message: 'Paid Card' });
  await until(async () => (await page.locator('#modal').count()) === 0, { message: 'dialog closed' });
  assert.deepEqual(await order(n), { completed: (await order(n)).completed, paid: 1, method: 'card', price: '10.00' });
  assert.equal(await page.locator('#process-order-page button:has-text("Complete Order")').count(), 1);

  await paidCard.click();
  await until(() => page.locator('#process-order-page button:has-text("Take Payment")').isVisible(), { message: 'unpaid' });
  assert.equal((await order(n)).paid, 0);
});

test('the paid toggle reads as the payment method gives', { skip }, async () => {
  for (const [n, label] of [['Bea-1700000000002', 'Paid Card'], ['Cal-1700000000003', 'Paid Cash'], ['Dee-1700000000004', 'Mark Unpaid']]) {
    await page.goto(url + '/orders/process/' + path(n));
    const buttons = await page.locator('#process-order-page button').allInnerTexts();
    assert.ok(buttons.map((t) => t.trim()).includes(label), `${n}: ${buttons}`);
    assert.ok(!buttons.some((t) => /Take Payment/.test(t)), n);
  }
});

test('Open Carts: a card expands on click and "Send to Orders" sends it on and removes it', { skip }, async () => {
  await page.goto(url + '/orders/open-carts');
  const cards = page.locator('#open-carts-list > div');
  const zoe = cards.filter({ hasText: 'Client: Zoë' });
  assert.equal(await cards.count(), 2);
  const send = zoe.locator('button:has-text("Send to Orders")');
  assert.equal(await send.isVisible(), false, 'closed at first');
  await zoe.locator('span:has-text("Client:")').first().click();
  await until(() => send.isVisible(), { message: 'card expanded' });
  assert.match(await zoe.innerText(), /Image: p0\.jpg/);
  assert.match(await zoe.innerText(), /Product: A4/);
  assert.equal(await cards.filter({ hasText: 'Client: Yan' }).locator('button:has-text("Send to Orders")').isVisible(), false, 'the other stays closed');
  await until(loaded, { message: 'thumbnails' });
  await shoot(page, 'orders-open-carts.png');

  await send.click();
  await until(() => toast().isVisible(), { message: 'toast' });
  assert.equal((await toast().textContent()).trim(), 'Cart for Zoë sent to orders.');
  await until(async () => (await cards.filter({ hasText: 'Client: Zoë' }).count()) === 0, { message: 'card removed' });
  assert.equal(await cards.count(), 1);
  assert.match(await cards.first().innerText(), /Client: Yan/);
  assert.equal((await order('Zoë-1700000000010')).completed, (await order('Ann-1700000000001')).completed, 'now an active order');

  await page.goto(url + '/orders');
  assert.match(await page.locator('#order-list-content').innerText(), /Zoë/);
});

// Two staff members at the desk: one opens an order and leaves it, the other
// sees who holds it, releases it and combines it into another order.
test('a second user sees who holds an order, releases it and combines it', { skip }, async () => {
  const kit = 'Kit-1700000000020';
  const lou = 'Lou-1700000000021';
  for (const [number, name] of [[kit, 'Kit'], [lou, 'Lou']]) {
    const res = await fetch(url + '/__control/order', { method: 'POST', body: JSON.stringify({ number, name }) });
    assert.ok(res.ok);
  }
  const lock = async (n) => (await fetch(url + '/__control/lock?number=' + path(n))).json();
  const desk = { width: 1300, height: 800 };
  const signedIn = async (who) => {
    const p = await browser.newPage(desk);
    p.on('pageerror', (e) => errors.push(e.message));
    await signIn(p, who);
    return p;
  };

  // Sam opens Lou's order and walks away from it.
  const sam = await signedIn(STAFF);
  await sam.goto(url + '/orders/process/' + path(lou));
  const own = sam.locator('#order-lock');
  assert.match(await own.innerText(), /You are processing this order\./);
  assert.equal(await own.locator('button:has-text("Release")').count(), 1, 'the holder can release it too');
  assert.equal((await lock(lou)).holder, 'sam');
  await shoot(sam, 'orders-lock-own.png');

  // Lee tries to combine it into Kit's order: refused, and told by whom.
  const lee = await signedIn({ username: 'lee', password: 'lee-password' });
  const combine = async () => {
    await lee.goto(url + '/orders');
    await lee.locator('#order-list-content > div', { hasText: 'Kit' }).locator('button:has-text("Combine")').click();
    const modal = lee.locator('#modal');
    await modal.waitFor();
    await modal.locator('select[name="secondary_number"]').selectOption(lou);
    await modal.locator('button:has-text("Combine Orders")').click();
  };
  await combine();
  const refusal = lee.locator('[x-data*="show: false, success: true"]');
  await until(async () => /being processed by sam/.test(await refusal.innerText()), { message: 'refusal names sam' });
  assert.match(await refusal.innerText(), new RegExp(`Order ${lou} is being processed by sam\\.`));
  await shoot(lee, 'orders-combine-refused.png');
  assert.equal((await lock(kit)).items, 1, 'nothing combined');

  // Lee opens Lou's order: it says who holds it and offers Release.
  await lee.goto(url + '/orders/process/' + path(lou));
  const held = lee.locator('#order-lock');
  assert.match(await held.innerText(), /This order is being processed by sam\./);
  assert.equal((await lock(lou)).holder, 'sam', 'opening it took nothing from sam');
  await shoot(lee, 'orders-lock-held.png');
  await held.locator('button:has-text("Release")').click();
  await until(async () => (await lee.locator('#order-lock').count()) === 0, { message: 'notice gone' });
  assert.equal((await lock(lou)).holder, '');
  await shoot(lee, 'orders-lock-released.png');

  // Now the combination goes through.
  await combine();
  await lee.waitForURL((u) => u.pathname === '/orders');
  await until(async () => !/Lou/.test(await lee.locator('#order-list-content').innerText()), { message: 'Lou merged' });
  assert.equal((await lock(kit)).items, 2);
  assert.equal((await fetch(url + '/__control/lock?number=' + path(lou))).status, 404, 'the secondary is gone');
  await shoot(lee, 'orders-combined.png');
  await sam.close();
  await lee.close();
});
