// The desktop document as a whole: Back and Forward after boosted navigation
// load the page afresh with a live tray, its inline listeners exist once, the
// sign-in page asks for no status, the tray stays readable while files are
// queued, the base border and ring colours, and the program's icon.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useServerPage, BASE_STATUS, pauseClock, until, available, instrument, pageFetches, pageSources } from './harness.mjs';

const skip = available ? false : 'chromium or the test server is missing';
let server, page;

useServerPage((s) => ({ server, page } = s));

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

// WCAG contrast of two CSS colours as the page computes them (any colour
// syntax: the canvas turns it into sRGB bytes).
function contrastIn(page, fg, bg) {
  return page.evaluate(
    ([fg, bg]) => {
      const ctx = document.createElement('canvas').getContext('2d');
      const lum = (css) => {
        ctx.clearRect(0, 0, 1, 1);
        ctx.fillStyle = css;
        ctx.fillRect(0, 0, 1, 1);
        const [r, g, b] = ctx.getImageData(0, 0, 1, 1).data;
        const lin = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
        return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
      };
      const [a, b] = [lum(fg), lum(bg)];
      return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    },
    [fg, bg],
  );
}

// The computed colour of a theme colour variable, in the page's own notation.
const themeColour = (name) =>
  page.evaluate((n) => {
    const probe = document.createElement('span');
    probe.style.color = `var(--color-${n})`;
    document.body.appendChild(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  }, name);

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

test('the tray text and icons stay readable on the blue bar while files are queued', { skip }, async () => {
  await openEvents();
  const tray = page.locator('#global-tray');
  const label = tray.locator('span', { hasText: /^System Status:\s*$/ });
  const watching = tray.locator('span', { hasText: /^Watching:$/ });
  const colourOf = (loc, prop = 'color') => loc.evaluate((e, p) => getComputedStyle(e)[p], prop);
  const blue = await themeColour('blue-600');
  // The bar's colours move over 300 ms: wait until it is blue.
  const settled = async () => (await colourOf(tray, 'backgroundColor')) === blue;

  assert.ok((await contrastIn(page, await colourOf(label), await themeColour('gray-50'))) >= 4.5, 'label while idle');

  await server.push({ ...BASE_STATUS, isMonitoring: true, monitorPath: '.../Cards', totalQueued: 10, completed: 4, progress: 40, batchActive: true });
  await until(() => tray.locator('[data-tray="processing"]').isVisible(), { message: 'processing' });
  await until(settled, { message: 'blue bar' });
  const spinner = tray.locator('[data-tray="processing"] svg');
  for (const [name, loc] of [['label', label], ['Watching:', watching], ['spinner', spinner]]) {
    const ratio = await contrastIn(page, await colourOf(loc), blue);
    assert.ok(ratio >= 4.5, `${name}: ${ratio.toFixed(2)}:1`);
  }

  await server.push({ ...BASE_STATUS, totalQueued: 10, completed: 10, progress: 100, batchActive: false });
  const check = tray.locator('[data-tray="done"] svg');
  await until(() => check.isVisible(), { message: 'all processed' });
  const ratio = await contrastIn(page, await colourOf(check), blue);
  assert.ok(ratio >= 4.5, `check: ${ratio.toFixed(2)}:1`);
  assert.ok((await contrastIn(page, await colourOf(label), blue)) >= 4.5, 'label once done');
});

test('borders default to light grey and focus rings to blue', { skip }, async () => {
  await openEvents();
  // The user menu's pop-up names no border colour.
  await page.click('aside button:has-text("Ada Lovelace")');
  const menu = page.locator('aside a[href="/logs"]');
  await until(() => menu.isVisible(), { message: 'user menu' });
  const grey = await themeColour('gray-200');
  const border = () => menu.evaluate((a) => getComputedStyle(a.closest('.border')).borderTopColor);
  // Its colours may move in its entrance transition; they end on the base grey.
  await until(async () => (await border()) === grey, { message: 'grey border' }).catch(async (e) => {
    throw new Error(`${e.message}: ${await border()}`);
  });
  // An outline button names no ring colour.
  const button = page.locator('#notify-btn');
  assert.doesNotMatch((await button.getAttribute('class')) || '', /ring-(?!offset|2)/);
  await button.focus();
  const blue = await themeColour('blue-500');
  const ring = () => button.evaluate((b) => getComputedStyle(b).boxShadow);
  // The button's transition moves the ring in.
  await until(async () => (await ring()).includes(`${blue} 0px 0px 0px 4px`), { message: 'blue ring' }).catch(async (e) => {
    throw new Error(`${e.message}: ${await ring()}`);
  });
});

test('/favicon.ico is the program icon', { skip }, async () => {
  const res = await page.request.get(server.url + '/favicon.ico');
  assert.equal(res.status(), 200);
  assert.equal(res.headers()['content-type'], 'image/x-icon');
  assert.match(res.headers()['cache-control'], /max-age=/);
  const body = await res.body();
  assert.deepEqual([...body.subarray(0, 4)], [0, 0, 1, 0]);
  await page.goto(server.url + '/login');
  const size = await page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
        img.onerror = () => reject(new Error('the icon does not decode'));
        img.src = '/favicon.ico';
      }),
  );
  assert.ok(size[0] >= 16 && size[0] === size[1], String(size));
});
