// The desktop document as a whole: Back and Forward after boosted navigation
// load the page afresh with a live tray, its inline listeners exist once and
// the sign-in page asks for no status.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useTestServer, BASE_STATUS, pauseClock, until, available, instrument, pageFetches, pageSources } from './harness.mjs';

const skip = available ? false : 'chromium or the test server is missing';
let server, browser, page, errors;

useTestServer((s, b) => {
  server = s;
  browser = b;
});
beforeEach(async () => {
  if (skip) return;
  await server.reset();
  page = await browser.newPage();
  errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
});
afterEach(async () => {
  await page?.close();
  assert.deepEqual(errors, [], 'no script errors');
});

const trayText = () => page.locator('#global-tray').innerText();
const healthy = () => page.evaluate(() => window.Alpine?.store('tray')?._streamHealthy === true);

// Marks the current document, so a test can tell when a new one replaced it.
const markDocument = () => page.evaluate(() => (window.__oldDocument = true));
const newDocument = () => page.evaluate(() => window.__oldDocument !== true && document.readyState === 'complete');

async function openEvents() {
  await server.signIn(page);
  await page.goto(server.url + '/events');
  await until(healthy, { message: 'stream healthy' });
}

test('Back and Forward after boosted navigation load the page afresh and the tray follows the stream', { skip }, async () => {
  await openEvents();
  await server.push({ ...BASE_STATUS, totalQueued: 10, completed: 4, progress: 40, batchActive: true });
  await until(async () => /Processing image 4 of 10/.test(await trayText()), { message: '4 of 10' });
  await page.click('aside a[href="/orders"]');
  await page.waitForURL(server.url + '/orders');
  await until(() => page.locator('#orders-page').isVisible(), { message: 'orders page' });
  await server.push({ ...BASE_STATUS, totalQueued: 10, completed: 6, progress: 60, batchActive: true });
  await until(async () => /Processing image 6 of 10/.test(await trayText()), { message: '6 of 10' });

  for (const [move, path, marker] of [
    [() => page.goBack(), '/events', '#save-event'],
    [() => page.goForward(), '/orders', '#orders-page'],
  ]) {
    await markDocument();
    await move();
    await until(newDocument, { message: `a new document for ${path}` });
    assert.equal(new URL(page.url()).pathname, path);
    await until(() => page.locator(marker).isVisible(), { message: path });
    await until(healthy, { message: `stream healthy on ${path}` });
    for (const sel of ['#global-tray', 'aside', '#main-content-swap']) assert.equal(await page.locator(sel).count(), 1, sel);
    // The new document starts from the server's status, then follows pushes.
    const done = path === '/events' ? 8 : 9;
    await server.push({ ...BASE_STATUS, totalQueued: 10, completed: done, progress: done * 10, batchActive: true });
    await until(async () => new RegExp(`Processing image ${done} of 10`).test(await trayText()), {
      message: `tray follows on ${path}`,
    });
    const width = await page.locator('#global-tray [data-tray="progress"] [\\:style]').evaluate((e) => e.style.width);
    assert.equal(width, `${done * 10}%`);
  }
  // No snapshot of a page is kept for later restores.
  assert.equal(await page.evaluate(() => sessionStorage.getItem('htmx-history-cache')), null);
});

test('the document inline listeners are added once, however often their script runs', { skip }, async () => {
  await openEvents();
  const calls = await page.evaluate(async () => {
    // A whole document swapped into the page brings its inline script along:
    // run it again the way htmx would.
    const code = [...document.body.querySelectorAll('script:not([src])')]
      .map((s) => s.textContent)
      .find((t) => t.includes('htmx:afterSwap'));
    (0, eval)(code);
    (0, eval)(code);
    const area = document.getElementById('main-content-swap');
    let n = 0;
    const real = window.Alpine.initTree;
    window.Alpine.initTree = function (el, ...rest) {
      if (el === area) n++;
      return real.call(this, el, ...rest);
    };
    await new Promise((resolve) => {
      document.body.addEventListener('htmx:afterSettle', resolve, { once: true });
      document.querySelector('aside a[href="/orders"]').click();
    });
    return n;
  });
  assert.equal(calls, 1, 'one afterSwap listener initialises the swap area');
});

test('the sign-in page makes no status request in 10 s', { skip }, async () => {
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));
  await instrument(page);
  await pauseClock(page);
  await page.goto(server.url + '/login');
  await until(() => page.evaluate(() => window.Alpine?.store('tray') !== undefined), { message: 'store registered' });
  assert.equal(await page.locator('#global-tray').count(), 0);
  await page.clock.runFor(10_000);
  // Page-side counts are exact at once; the server's and the browser's agree.
  assert.equal(await pageFetches(page, '/system-status'), 0);
  assert.deepEqual(await pageSources(page), []);
  assert.equal(await server.count('/system-status'), 0);
  assert.equal(await server.count('/status-stream'), 0);
  assert.deepEqual(
    requests.filter((p) => p === '/system-status' || p === '/status-stream'),
    [],
  );
  assert.equal(new URL(page.url()).pathname, '/login');
});
