// The tablet document: idle return to the gallery and htmx response handling.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useTestServer, TestServer, pauseClock, shoot, until, available, instrument, pageFetches } from './harness.mjs';

const skip = available ? false : 'chromium or the test server is missing';
let server, browser, page;

useTestServer((s, b) => {
  server = s;
  browser = b;
});
beforeEach(async () => {
  if (skip) return;
  page = await browser.newPage({ width: 1280, height: 800 });
});
afterEach(async () => {
  await page?.close();
});

const notice = () => page.locator('#idle-reload-notice');
const countdown = () => page.locator('#idle-reload-countdown').textContent();

// Opens a tablet page under a paused fake clock.
async function openPaused(path) {
  await pauseClock(page);
  await page.goto(server.url + path);
}

test('document shows the header, content and a hidden notice', { skip }, async () => {
  await page.goto(server.url + '/tablet/60');
  assert.equal(await page.title(), 'Gallery - Brindlow Gallery');
  assert.equal(await page.locator('.main-header').count(), 1);
  assert.equal(await page.locator('#client-content .empty-gallery-title').textContent(), 'Photos are on their way');
  assert.equal(await notice().isVisible(), false);
  assert.equal(await page.locator('#loading-spinner').isVisible(), false);
  const manifest = await (await page.request.get(server.url + '/static/manifest.json')).json();
  assert.equal(manifest.start_url, '/gallery');
  assert.equal(manifest.icons[0].src, '/static/images/logo.png');
  const logo = await page.request.get(server.url + manifest.icons[1].src);
  assert.equal(logo.status(), 200);
  await shoot(page, 'tablet-document.png');
});

test('an untouched tablet warns at 55 s and returns to /gallery at 60 s', { skip }, async () => {
  await openPaused('/tablet/60');
  const galleryHits = await server.count('/gallery');
  await page.clock.runFor(54_900);
  assert.equal(await notice().isVisible(), false);
  await page.clock.runFor(200); // 55.1 s after the start
  assert.equal(await notice().isVisible(), true);
  assert.equal(await countdown(), '5');
  await page.clock.runFor(1_000);
  assert.equal(await countdown(), '4');
  await page.clock.runFor(3_000);
  assert.equal(await countdown(), '1');
  assert.equal(await server.count('/gallery'), galleryHits);
  const nav = page.waitForURL(server.url + '/gallery');
  await page.clock.runFor(1_000);
  await nav;
  assert.equal(await server.count('/gallery'), galleryHits + 1);
});

test('a limit of 3 s warns after 1 s and counts 5 to 0', { skip }, async () => {
  await openPaused('/tablet/3');
  await page.clock.runFor(900);
  assert.equal(await notice().isVisible(), false);
  await page.clock.runFor(200);
  assert.equal(await notice().isVisible(), true);
  const seen = [await countdown()];
  for (let i = 0; i < 4; i++) {
    await page.clock.runFor(1_000);
    seen.push(await countdown());
  }
  assert.deepEqual(seen, ['5', '4', '3', '2', '1']);
  await shoot(page, 'tablet-idle-notice.png');
  const nav = page.waitForURL(server.url + '/gallery');
  await page.clock.runFor(1_000);
  await nav;
});

for (const path of ['/tablet/0', '/tablet/-5']) {
  test(`an idle limit of ${path.slice(8)} falls back to 60 s`, { skip }, async () => {
    await openPaused(path);
    await page.clock.runFor(54_900);
    assert.equal(await notice().isVisible(), false);
    await page.clock.runFor(200);
    assert.equal(await notice().isVisible(), true);
  });
}

test('a limit that is not a number falls back to 60 s', { skip }, async () => {
  await openPaused('/tablet/3');
  await page.evaluate(() => document.body.setAttribute('data-idle-limit', 'soon'));
  await page.mouse.move(10, 400); // the limit is read anew at every reset
  await page.clock.runFor(10_000);
  assert.equal(await notice().isVisible(), false);
  await page.clock.runFor(46_000);
  assert.equal(await notice().isVisible(), true);
});

test('a tap during the countdown hides the notice and starts the wait anew', { skip }, async () => {
  await openPaused('/tablet/3');
  await page.clock.runFor(2_100); // notice shown at 1 s, now at 4
  assert.equal(await notice().isVisible(), true);
  assert.equal(await countdown(), '4');
  await page.mouse.click(640, 600);
  assert.equal(await notice().isVisible(), false);
  await page.clock.runFor(900);
  assert.equal(await notice().isVisible(), false);
  await page.clock.runFor(200);
  assert.equal(await notice().isVisible(), true);
  assert.equal(await countdown(), '5');
  // Scrolling inside an element counts too (capture phase).
  await page.evaluate(() => document.getElementById('client-content').dispatchEvent(new Event('scroll')));
  assert.equal(await notice().isVisible(), false);
});

test('a completed htmx request counts as activity', { skip }, async () => {
  await openPaused('/tablet/3');
  await page.clock.runFor(1_100);
  assert.equal(await notice().isVisible(), true);
  await page.evaluate(() => {
    const b = document.createElement('button');
    b.setAttribute('hx-post', '/fixture/status/200');
    b.setAttribute('hx-target', '#modal-container');
    b.id = 'bg-request';
    document.body.appendChild(b);
    htmx.process(b);
    htmx.trigger(b, 'click');  // started by the page, not by a touch
  });
  await until(async () => !(await notice().isVisible()), { message: 'notice hidden by the request' });
});

test('answers: 409 swaps nothing and raises no error, 500 raises one, 204 swaps nothing', { skip }, async () => {
  await page.goto(server.url + '/tablet/60');
  await page.evaluate(() => {
    window.__seen = [];
    for (const ev of ['htmx:responseError', 'cartNameRequired', 'htmx:afterRequest'])
      document.body.addEventListener(ev, () => window.__seen.push(ev));
    for (const code of [409, 500, 204, 200]) {
      const b = document.createElement('button');
      b.id = 'b' + code;
      b.setAttribute('hx-post', '/fixture/status/' + code);
      b.setAttribute('hx-target', '#client-content');
      document.body.appendChild(b);
      htmx.process(b);
    }
  });
  const before = await page.locator('#client-content').innerHTML();
  const run = async (code) => {
    await page.evaluate(() => (window.__seen = []));
    await page.evaluate((c) => htmx.trigger('#b' + c, 'click'), code);
    await until(() => page.evaluate(() => window.__seen.includes('htmx:afterRequest')), { message: `request ${code}` });
    return page.evaluate(() => window.__seen);
  };
  const failed = page.locator('#request-failed-notice');
  let seen = await run(409);
  assert.ok(seen.includes('cartNameRequired'), 'trigger event still reaches the page');
  assert.ok(!seen.includes('htmx:responseError'));
  assert.equal(await page.locator('#client-content').innerHTML(), before);
  assert.equal(await failed.isVisible(), false, 'a 409 is no failure');

  seen = await run(500);
  assert.ok(seen.includes('htmx:responseError'));
  assert.equal(await page.locator('#client-content').innerHTML(), before);
  assert.equal(await failed.isVisible(), true, 'a 500 is told');
  // An answer that is not plain text gives no reason line.
  assert.equal(await page.locator('#request-failed-reason').isVisible(), false);
  await shoot(page, 'tablet-request-failed.png');
  await failed.click();
  assert.equal(await failed.isVisible(), false);

  seen = await run(204);
  assert.ok(!seen.includes('htmx:responseError'));
  assert.equal(await page.locator('#client-content').innerHTML(), before);
  assert.equal(await failed.isVisible(), false);

  seen = await run(200);
  assert.equal(await page.locator('#client-content #swapped').textContent(), 'answer 200');
});

// The idle return asks the program first: with the program stopped the
// tablet stays on its page, says so, and asks again.
test('the idle return with the server stopped stays on the page', { skip }, async () => {
  const own = await new TestServer().start();
  const p = await browser.newPage({ width: 1280, height: 800 }, { hasTouch: true });
  try {
    await instrument(p);
    await pauseClock(p);
    await p.goto(own.url + '/tablet/3');
    const address = p.url();
    await own.stop();
    await p.clock.runFor(1_100);
    assert.equal(await p.locator('#idle-reload-notice').isVisible(), true);
    await p.clock.runFor(5_000); // the countdown ends
    const offline = p.locator('#idle-offline-notice');
    await offline.waitFor({ state: 'visible' });
    assert.equal(await offline.textContent(), 'Cannot reach the station right now. Trying again shortly...');
    assert.equal(p.url(), address);
    assert.equal(await p.locator('#client-content').count(), 1);
    assert.equal(await p.locator('#idle-reload-notice').isVisible(), false);
    await shoot(p, 'tablet-idle-offline.png');
    const tries = await pageFetches(p, '/static/manifest.json');
    assert.ok(tries >= 1);
    await p.clock.runFor(10_000);
    await until(async () => (await pageFetches(p, '/static/manifest.json')) > tries, { message: 'a second try' });
    await until(() => offline.isVisible(), { message: 'still told' });
    assert.equal(p.url(), address);
    // A touch ends the wait; the tablet is in use again.
    await p.mouse.click(640, 600);
    assert.equal(await offline.isVisible(), false);
  } finally {
    await p.close();
    await own.stop();
  }
});
