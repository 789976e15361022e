// The status tray and its Alpine store: progress from the status stream,
// polling while the stream is down, one stream and one timer per page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useServerPage, BASE_STATUS, pauseClock, shoot, until, available, instrument, pageFetches, pageSources,
} from './harness.mjs';

const skip = available ? false : 'chromium or the test server is missing';
let server, page;

useServerPage((s) => ({ server, page } = s), { signIn: true, prepare: instrument });

const tray = () => page.locator('#global-tray');
const shown = (sel) => page.locator(`#global-tray [data-tray="${sel}"]`).isVisible();
const store = (key) => page.evaluate((k) => Alpine.store('tray')[k], key);

async function openWithStream() {
  await page.goto(server.url + '/events');
  await until(async () => (await server.openStreams()) === 1, { message: 'stream open' });
  await until(() => page.evaluate(() => window.Alpine?.store('tray')?._streamHealthy === true), { message: 'healthy' });
}
const healthy = (v) => page.evaluate((want) => window.Alpine?.store('tray')?._streamHealthy === want, v);

test('tray follows the import job from the status stream', { skip }, async () => {
  await openWithStream();
  assert.equal(await shown('not-monitoring'), true);
  assert.equal(await shown('job'), false);

  await server.push({ ...BASE_STATUS, totalQueued: 10, completed: 0, progress: 0, batchActive: true, engineStatus: 'Processing' });
  await until(() => shown('job'), { message: 'job shown' });
  assert.match(await tray().textContent(), /Processing\.\.\./);
  assert.equal(await shown('progress'), false, 'no bar before the first file');

  await server.push({ ...BASE_STATUS, totalQueued: 10, completed: 4, progress: 40, batchActive: true, activeOrders: 3 });
  await until(() => shown('progress'), { message: 'bar shown' });
  const text = await page.locator('#global-tray [data-tray="processing"]').innerText();
  assert.match(text, /Processing image 4 of 10/);
  assert.match(text, /4 \/ 10/);
  const width = await page.locator('#global-tray [data-tray="progress"] [\\:style]').evaluate((e) => e.style.width);
  assert.equal(width, '40%');
  assert.match(await page.locator('#global-tray [data-tray="progress"]').innerText(), /40%/);
  // The sidebar badge follows the store.
  const badge = page.locator('aside span[x-text="$store.tray.activeOrders"]');
  assert.equal(await badge.textContent(), '3');
  assert.equal(await badge.isVisible(), true);
  assert.equal(await page.locator('aside span[x-text="$store.tray.openCarts"]').isVisible(), false);
  await shoot(page, 'desktop-tray-progress.png');

  await server.push({ ...BASE_STATUS, totalQueued: 10, completed: 10, progress: 100, batchActive: true });
  await until(async () => /Processing image 10 of 10/.test(await tray().innerText()), { message: '10 of 10' });
  assert.equal(await shown('done'), false, 'the batch is still open');

  await server.push({ ...BASE_STATUS, totalQueued: 10, completed: 10, progress: 100, batchActive: false, activeOrders: 0 });
  await until(() => shown('done'), { message: 'all processed' });
  assert.equal(await shown('processing'), false);
  assert.match(await tray().innerText(), /All Images processed/);
  await until(async () => !(await badge.isVisible()), { message: 'badge hidden at 0' });
});

test('a finished batch with failures never reads as all processed', { skip }, async () => {
  await openWithStream();
  await server.push({ ...BASE_STATUS, totalQueued: 5, completed: 5, progress: 100, batchActive: false, errorCount: 2,
    errorFiles: [{ name: 'a.jpg', relPath: 'a.jpg', status: 'error', reason: 'No space left on device' },
      { name: 'b.jpg', relPath: 'b.jpg', status: 'error', reason: 'No space left on device' }] });
  await until(() => shown('failed'), { message: 'failures shown' });
  assert.equal(await shown('done'), false);
  assert.equal(await shown('processing'), false);
  assert.match(await tray().innerText(), /Import finished with 2 errors/);
  assert.doesNotMatch(await tray().innerText(), /All Images processed/);
  await server.push({ ...BASE_STATUS, totalQueued: 5, completed: 5, progress: 100, batchActive: false, errorCount: 1 });
  await until(async () => /Import finished with 1 error(?!s)/.test(await tray().innerText()), { message: 'one error' });
  await shoot(page, 'desktop-tray-failed.png');
  await server.push({ ...BASE_STATUS, totalQueued: 5, completed: 5, progress: 100, batchActive: false, errorCount: 0 });
  await until(() => shown('done'), { message: 'all processed once none failed' });
});

test('merging keeps absent keys and empties null lists', { skip }, async () => {
  await openWithStream();
  await server.push({ isMonitoring: true, monitorPath: '.../Event/Cards', recentFiles: [{ name: 'a.jpg', relPath: 'a.jpg', status: 'completed' }] });
  await until(() => shown('monitoring'), { message: 'monitoring' });
  assert.match(await tray().innerText(), /Watching:\s*\.\.\.\/Event\/Cards/);
  await server.push({ totalQueued: 2 }); // no monitorPath, no lists
  await until(async () => (await store('totalQueued')) === 2, { message: 'merged' });
  assert.equal(await store('monitorPath'), '.../Event/Cards');
  assert.equal((await store('recentFiles')).length, 1);
  await server.push({ recentFiles: null });
  await until(async () => (await store('recentFiles')).length === 0, { message: 'list emptied' });
  assert.equal(await store('engineStatus'), 'Ready');
});

test('a full database disk shows a red notice until a write is stored', { skip }, async () => {
  await openWithStream();
  const notice = page.locator('#global-tray [data-tray="disk-full"]');
  assert.equal(await notice.isVisible(), false);
  await server.push({ ...BASE_STATUS, diskFull: true });
  await until(() => notice.isVisible(), { message: 'notice shown' });
  assert.equal(await notice.innerText(), 'Disk full: orders cannot be saved');
  // Red on the bar whatever its own colour.
  assert.match(await notice.getAttribute('class'), /\bbg-red-600\b/);
  assert.notEqual(await notice.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgba(0, 0, 0, 0)');
  await shoot(page, 'desktop-tray-disk-full.png');
  await server.push({ ...BASE_STATUS, diskFull: false });
  await until(async () => !(await notice.isVisible()), { message: 'notice gone' });
});

test('updateMonitorStatus from an answer updates the tray at once', { skip }, async () => {
  await openWithStream();
  await page.evaluate(() => htmx.trigger(document.body, 'updateMonitorStatus', { active: true, path: '.../D:/Cards' }));
  await until(() => shown('monitoring'), { message: 'monitoring' });
  assert.equal(await store('monitorPath'), '.../D:/Cards');
  // A detail without "active" or "path" leaves each unchanged.
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('updateMonitorStatus', { detail: { path: '.../X/Y' } })));
  assert.equal(await store('isMonitoring'), true);
  assert.equal(await store('monitorPath'), '.../X/Y');
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('updateMonitorStatus', { detail: { active: false } })));
  await until(() => shown('not-monitoring'), { message: 'stopped' });
  assert.equal(await store('monitorPath'), '.../X/Y');
});

test('one stream and one poll timer per page, polling only while the stream is down', { skip }, async () => {
  await server.setStreamMode('fail');
  await pauseClock(page);
  await page.goto(server.url + '/events');
  await until(async () => (await server.count('/system-status')) >= 1, { message: 'first fetch' });
  await until(() => healthy(false), { message: 'stream down' });
  // The refused stream is closed for good: the browser does not reopen it.
  await until(async () => (await pageSources(page)).join() === '2', { message: 'stream closed' });
  assert.equal(await pageFetches(page, '/system-status'), 1, 'one fetch at start');
  assert.equal(await server.count('/status-stream'), 1, 'one stream per page');
  // Every 2 s exactly one poll: a second timer would double this.
  await page.clock.runFor(6_000);
  assert.equal(await pageFetches(page, '/system-status'), 4, 'three polls in 6 s');
  await until(async () => (await server.count('/system-status')) === 4, { message: 'three polls reach the server' });
  assert.equal((await pageSources(page)).length, 1, 'a failed stream is not reopened by the page');
  assert.equal(await server.count('/status-stream'), 1);
  await server.setStatus({ ...BASE_STATUS, favourites: 5 });
  await page.clock.runFor(2_000);
  const fav = page.locator('aside span[x-text="$store.tray.favourites"]');
  await until(async () => (await fav.textContent()) === '5', { message: 'polled status shown' });
});

test('polling stops once the stream delivers and resumes after a stream error', { skip }, async () => {
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  const failedLines = () => logs.filter((l) => l.startsWith('EventSource failed:')).length;
  await server.setStreamMode('drop'); // the stream opens and goes away; the browser reconnects
  await pauseClock(page);
  await page.goto(server.url + '/events');
  await until(async () => (await server.count('/status-stream')) >= 2, { message: 'browser reconnects the stream' });
  await until(
    async () => {
      await page.clock.runFor(2_000);
      return (await server.count('/system-status')) >= 2;
    },
    { message: 'polls while down' },
  );

  await server.setStreamMode('ok');
  await until(async () => (await server.openStreams()) === 1, { message: 'stream back' });
  await until(() => healthy(true), { message: 'healthy' });
  const polls = await pageFetches(page, '/system-status');
  await page.clock.runFor(10_000);
  assert.equal(await pageFetches(page, '/system-status'), polls, 'no polls while the stream is healthy');
  assert.equal((await pageSources(page)).length, 1, 'the browser reconnects the one stream');

  await server.setStreamMode('fail');
  const before = failedLines();
  assert.ok(before >= 1, 'each drop while down wrote its console line');
  await server.breakStreams(); // the stream ends; its reconnection is refused
  await until(() => healthy(false), { message: 'unhealthy' });
  await until(() => failedLines() > before, { message: 'the stream failure on the console' });
  await until(
    async () => {
      await page.clock.runFor(2_000);
      return (await server.count('/system-status')) >= polls + 2;
    },
    { message: 'polling resumed' },
  );
});

test('loading the store script twice registers the store once', { skip }, async () => {
  await openWithStream();
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  await page.addScriptTag({ url: '/static/js/initTrayStore.js' });
  await page.evaluate(() => window.initTrayStore());
  // Whatever a second start would do happens inside these calls: the counts are final.
  assert.equal(logs.filter((l) => l.includes('Initializing Tray Store Setup')).length, 0);
  assert.equal((await pageSources(page)).length, 1);
  assert.equal(await pageFetches(page, '/system-status'), 1);
  assert.equal(await server.count('/status-stream'), 1);
});
