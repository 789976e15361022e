// The import pages in Chromium over the real route table, image pool and
// status stream (brindlow_intake_server): the library and its filter, the
// browser folder upload with its live progress, the desktop folder dialog
// through the window's own listener, and the clearing of a finished job.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startChild, stopChild, shoot, until, USERS, CHROMIUM } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const SERVER = process.env.BRINDLOW_INTAKE_SERVER || join(here, '../../build/tests/browser/brindlow_intake_server');
const skip = existsSync(CHROMIUM) && existsSync(SERVER) ? false : 'chromium or the intake server is missing';

let dir, child, url, winURL, secret, browser, page, errors, images;

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'brl-intake-'));
  const c = startChild(SERVER, [dir], {
    env: { PATH: process.env.PATH, LANG: 'C.UTF-8', TZ: 'UTC', TMPDIR: dir },
    match: /^listening on (http:\/\/127\.0\.0\.1:\d+)$/,
  });
  child = c.child;
  url = await c.found;
  [, winURL, secret] = c.output().match(/window (http:\/\/127\.0\.0\.1:\d+) (\S+)/);
  images = (await state()).images;
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await stopChild(child);
  if (dir) rmSync(dir, { recursive: true, force: true });
});

let cardN = 0;
beforeEach(async () => {
  if (skip) return;
  // Each test starts from an empty library and no job.
  rmSync(images, { recursive: true, force: true, maxRetries: 10 });
  mkdirSync(images, { recursive: true });
  await fetch(url + '/imports/clear-results', { method: 'POST', headers: { Cookie: await sessionCookie() } });
  page = await browser.newPage();
  errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await signIn(page, url);
});
afterEach(async () => {
  await page?.close();
  assert.deepEqual(errors, [], 'no script errors');
});

async function state() {
  return (await fetch(url + '/__control/state')).json();
}
async function control(path, body) {
  const res = await fetch(url + '/__control' + path, { method: 'POST', body: JSON.stringify(body) });
  assert.ok(res.ok, `control ${path}: ${res.status}`);
}
// A folder of real photos (and corrupt ones) made by the server's image library.
async function card(files, name = 'photo') {
  const d = join(dir, `card-${++cardN}`, name);
  mkdirSync(d, { recursive: true });
  await control('/card', { dir: d, files });
  return d;
}
let cookie;
async function sessionCookie() {
  if (cookie) return cookie;
  const res = await fetch(url + '/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: `username=${USERS.admin.username}&password=${USERS.admin.password}`,
    redirect: 'manual',
  });
  cookie = res.headers.get('set-cookie').split(';')[0];
  return cookie;
}
async function signIn(p, base) {
  const res = await p.request.post(base + '/login', { form: USERS.admin, maxRedirects: 0 });
  assert.equal(res.status(), 302, 'signed in');
}
const storeReady = (p = page) => p.waitForFunction(() => window.Alpine && window.Alpine.store('tray')?._streamHealthy === true);
const panelText = (p = page) => p.locator('[data-import="panel"]').innerText();


test('library: one level, filter, path line, Back and awkward names', { skip }, async () => {
  const odd = "Odd ' & # + name";
  mkdirSync(join(images, 'Img-Session'), { recursive: true });
  mkdirSync(join(images, odd, 'a', 'b'), { recursive: true });
  await control('/card', { dir: images, files: [{ rel: 'img_001.jpg' }, { rel: 'DSC_002.jpg' }, { rel: `${odd}/inside #1.jpg` }] });
  await page.goto(url + '/imports');
  await storeReady();
  // Read between navigations too: a page being replaced reads as no rows.
  const rows = () =>
    Promise.race([
      page.locator('[data-import="folder"], [data-import="file"]').allInnerTexts().catch(() => []),
      new Promise((r) => setTimeout(() => r([]), 2000)),
    ]);
  assert.deepEqual((await rows()).map((t) => t.split('\n')[0].trim()), ['Img-Session', odd, 'DSC_002.jpg', 'img_001.jpg']);
  assert.equal(await page.locator('[data-import="back"]').count(), 0, 'no Back at the top');
  assert.equal((await page.locator('[data-import="path"]').innerText()).trim(), 'ROOT');

  await page.fill('input[name="searchQuery"]', 'IMG');
  await until(async () => (await rows()).length === 2, { message: 'filtered' });
  assert.deepEqual((await rows()).map((t) => t.split('\n')[0].trim()), ['Img-Session', 'img_001.jpg']);
  await page.fill('input[name="searchQuery"]', 'nothing-like-this');
  await until(() => page.locator('[data-import="empty"]').isVisible(), { message: 'empty card' });
  assert.equal(await page.locator('[data-import="empty"] a').getAttribute('href'), '/imports/upload-form?path=.');
  await page.fill('input[name="searchQuery"]', '');
  await until(async () => (await rows()).length === 4, { message: 'all again' });
  await shoot(page, 'imports-library.png');

  // Into the awkward folder: its thumbnail loads, its path line and Back.
  await page.click(`[data-import="folder"] a:has-text("${odd}")`);
  await page.waitForURL(/path=/);
  await storeReady();
  assert.equal(await page.evaluate(() => decodeURIComponent(new URL(location.href).searchParams.get('path'))), odd);
  assert.equal((await page.locator('[data-import="path"]').innerText()).replace(/\s+/g, ' ').trim(), `ROOT / ${odd.toUpperCase()}`);
  await until(() => page.evaluate(() => [...document.querySelectorAll('[data-import="file"] img')].every((i) => i.complete && i.naturalWidth > 0)), { message: 'thumbnail' });
  await page.click('[data-import="folder"] a:has-text("a")');
  await page.waitForURL(/path=.*%2Fa$/);
  await page.click('[data-import="folder"] a:has-text("b")');
  await page.waitForURL(/%2Fa%2Fb$/);
  await storeReady();
  assert.equal((await page.locator('[data-import="path"]').innerText()).replace(/\s+/g, ' ').trim(), `ROOT / ${odd.toUpperCase()} / A / B`);
  await page.click('[data-import="back"]');
  await page.waitForURL(/%2Fa$/);
  await page.click('[data-import="back"]');
  await page.waitForURL((u) => u.searchParams.get('path') === odd);
  await page.click('[data-import="back"]');
  await page.waitForURL((u) => u.searchParams.get('path') === '.');

  // The import page of the awkward folder.
  await page.click(`[data-import="folder"]:has-text("${odd}") [data-import="import"]`);
  await page.waitForURL(/upload-form/);
  assert.equal((await page.locator('h1').innerText()).trim(), `Import to ${odd}`);

  // Creating a folder and deleting it through its dialog.
  await page.goto(url + '/imports');
  await storeReady();
  await page.click('button[name="create_folder"]:has-text("Add Folder")');
  await page.fill('input[name="folder_name"]', 'New & #1');
  // Both answers redirect: the library loads again.
  await Promise.all([page.waitForEvent('load'), page.click('button[type="submit"]:has-text("Create")')]);
  await storeReady();
  await until(async () => (await rows()).some((t) => t.startsWith('New & #1')), { message: 'new folder listed' });
  await page.click('[data-import="folder"]:has-text("New & #1") [data-import="delete"]');
  await until(() => page.locator('#modal').isVisible(), { message: 'delete dialog' });
  assert.match(await page.locator('#modal').innerText(), /Are you sure you want to delete New & #1\?/);
  await Promise.all([page.waitForEvent('load'), page.click('#modal button:has-text("Confirm Delete")')]);
  await storeReady();
  await until(async () => (await rows()).length === 4, { message: 'deleted' });
  assert.ok(!(await rows()).some((t) => t.startsWith('New & #1')));
  assert.equal(existsSync(join(images, 'New & #1')), false);
});

test('browser upload: a chosen folder, its relative paths and live progress to the summary', { skip }, async () => {
  const small = await card([{ rel: 'x.jpg' }, { rel: 'day1/y.jpg' }]);
  mkdirSync(join(images, 'Target'), { recursive: true });
  await page.goto(url + '/imports/upload-form?path=Target');
  await storeReady();
  assert.equal(await page.locator('#select_folder').count(), 0, 'no desktop dialog from the LAN');
  assert.match(await panelText(), /No import in progress/);
  assert.match(await panelText(), /Ready to ingest session photos/);
  await page.setInputFiles('[data-import="folder-input"]', small);
  await until(async () => /All images imported successfully!/.test(await panelText()), { message: 'done', timeout: 30_000 });
  assert.ok(existsSync(join(images, 'Target', 'x.jpg')) && existsSync(join(images, 'Target', 'day1', 'y.jpg')));
  // The paths sent are relative to the chosen folder, without its own name.
  const rels = await page.evaluate(() => Alpine.store('tray').recentFiles.map((f) => f.relPath).sort());
  assert.deepEqual(rels, ['day1/y.jpg', 'x.jpg']);

  // A larger folder: every state the panel passes through is recorded.
  const files = [];
  for (let i = 0; i < 40; i++) files.push({ rel: `day2/p${String(i).padStart(2, '0')}.jpg`, w: 2400, h: 1600 });
  const big = await card(files, 'session');
  await page.goto(url + '/imports/upload-form?path=Target');
  await storeReady();
  await page.evaluate(() => {
    window.__seen = [];
    const panel = document.querySelector('[data-import="panel"]');
    const q = (s) => panel.querySelector(s);
    const note = () => {
      const running = q('[data-import="running"]');
      window.__seen.push({
        title: q('[data-import="title"]').innerText.trim(),
        width: q('[data-import="bar"] div').style.width,
        label: q('[data-import="bar"] span').innerText.trim(),
        running: running.style.display !== 'none',
        recent: running.querySelectorAll('[data-import="recent"] li span[x-text="f.status"]').length,
      });
    };
    new MutationObserver(note).observe(panel, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.setInputFiles('[data-import="folder-input"]', big);
  await until(() => page.evaluate(() => window.__seen.some((s) => s.running)), { message: 'running', timeout: 30_000 });
  if (await page.locator('[data-import="running"]').isVisible()) await shoot(page, 'imports-upload-progress.png');
  await until(async () => /All images imported successfully!/.test(await panelText()), { message: 'done', timeout: 60_000 });
  const seen = await page.evaluate(() => window.__seen);
  const live = seen.filter((s) => s.running && /^Importing \d+ of 40$/.test(s.title));
  assert.ok(live.length > 0, JSON.stringify(seen.slice(0, 5)));
  assert.ok(live.some((s) => s.recent > 0), 'recent rows while running');
  assert.ok(live.every((s) => s.label === s.width), 'the bar label is its width');
  assert.match(await page.locator('[data-import="title"]').innerText(), /40 Success\s*\|\s*0 Duplicates\s*\|\s*0 Failed/);
  assert.equal(await page.locator('[data-import="bar"] div').evaluate((e) => e.style.width), '100%');
  assert.equal((await page.locator('[data-import="bar"] span').innerText()).trim(), '100%');
  await shoot(page, 'imports-upload-done.png');
});

test('browser upload: one corrupt file, then 500 files refused with a toast', { skip }, async () => {
  const folder = await card([{ rel: 'a.jpg' }, { rel: 'b.jpg' }, { rel: 'broken.jpg', kind: 'corrupt' }]);
  await page.goto(url + '/imports/upload-form?path=.');
  await storeReady();
  await page.setInputFiles('[data-import="folder-input"]', folder);
  await until(async () => /Import finished with 1 error(?!s)/.test(await panelText()), { message: 'one error', timeout: 30_000 });
  assert.equal((await page.locator('[data-import="retry"]').innerText()).trim(), 'Retry Failed (1)');
  assert.deepEqual(await page.locator('[data-import="failed"] li > span:first-child').allInnerTexts(), ['broken.jpg']);
  // Plain words for staff; the decoder's own text beside them.
  assert.equal((await page.locator('[data-import="failed"] [data-import="reason"]').innerText()).trim(),
    'Not a readable photo (damaged, or not an image)');
  assert.match(await page.locator('[data-import="failed"] [data-import="detail"]').innerText(), /image decode failed/);
  await shoot(page, 'imports-upload-one-error.png');
  // An upload keeps no copies: its retry says so instead of doing nothing.
  await page.click('[data-import="retry"]');
  await until(async () => /Please upload the files listed again\./.test(await page.innerText('body')), { message: 'retry notice' });
  assert.deepEqual(await page.locator('[data-import="failed"] li > span:first-child').allInnerTexts(), ['broken.jpg']);

  // 500 files are more than one upload carries.
  const many = join(dir, 'many', 'big');
  mkdirSync(many, { recursive: true });
  for (let i = 0; i < 500; i++) writeFileSync(join(many, `f${i}.jpg`), 'x');
  await page.goto(url + '/imports/upload-form?path=.');
  await storeReady();
  await page.setInputFiles('[data-import="folder-input"]', many);
  await until(async () => /Failed to parse form: multipart: message too large/.test(await page.innerText('body')), { message: 'toast' });
  await until(async () => !(await page.locator('[data-import="overlay"]').isVisible()), { message: 'overlay closed' });
  await shoot(page, 'imports-upload-too-many.png');
  assert.equal((await state()).total, 0, 'the finished job was cleared when the page opened, none started');
});

test('desktop window: the scripted folder dialog, its cancel, and clearing when the page is left', { skip }, async () => {
  const folder = await card([{ rel: 'c1.jpg' }, { rel: 'Day1/c2.jpg' }, { rel: 'bad.jpg', kind: 'corrupt' }], 'DCIM');
  const ctx = page.context();
  await ctx.addCookies([{ name: 'brl_window', value: secret, url: winURL }]);
  await signIn(page, winURL);
  await page.goto(winURL + '/imports/upload-form?path=.');
  await storeReady();
  assert.equal(await page.locator('[data-import="folder-input"]').count(), 0, 'no browser upload in the window');

  await control('/dialog', { folder: '' });
  await page.click('#select_folder');
  await until(async () => (await state()).titles.length === 1, { message: 'dialog asked' });
  assert.deepEqual((await state()).titles, ['Select Folder to Import']);
  await until(async () => !(await page.locator('[data-import="overlay"]').isVisible()), { message: 'overlay closed on cancel' });
  assert.match(await panelText(), /No import in progress/);

  await control('/dialog', { folder });
  await page.click('#select_folder');
  await until(async () => /Import finished with 1 error(?!s)/.test(await panelText()), { message: 'imported', timeout: 30_000 });
  assert.ok(existsSync(join(images, 'c1.jpg')) && existsSync(join(images, 'Day1', 'c2.jpg')));
  await shoot(page, 'imports-desktop-done.png');

  // The page's own "Retry Failed" leaves the finished job in place.
  const retried = page.waitForResponse((r) => r.url().endsWith('/imports/retry-failed'));
  await page.click('[data-import="retry"]');
  await retried;
  await until(async () => (await state()).completed === 3, { message: 'retried' });
  await new Promise((r) => setTimeout(r, 300));  // a beacon would have reached the server by now
  assert.equal((await state()).total, 3, 'Retry Failed does not clear the job');
  assert.match(await panelText(), /Import finished with 1 error/);

  // Leaving through the sidebar (an htmx swap) clears it.
  await page.click('aside a[href="/imports"]');
  await until(async () => (await state()).total === 0, { message: 'cleared on leaving' });
});

test('desktop window: a chosen folder that cannot be read, or holds no photo, says so', { skip }, async () => {
  const empty = join(dir, `card-${++cardN}`, 'Notes');
  mkdirSync(empty, { recursive: true });
  writeFileSync(join(empty, 'readme.txt'), 'no photos here');
  const ctx = page.context();
  await ctx.addCookies([{ name: 'brl_window', value: secret, url: winURL }]);
  await signIn(page, winURL);
  await page.goto(winURL + '/imports/upload-form?path=.');
  await storeReady();
  const cases = [
    { folder: empty, says: /The chosen folder holds no photos \(JPEG, PNG or WebP files\), so nothing was imported\./ },
    { folder: join(dir, 'no-such-card'), says: /The chosen folder could not be read, so nothing was imported: .+\./ },
  ];
  for (const c of cases) {
    await control('/dialog', { folder: c.folder });
    const answered = page.waitForResponse((r) => r.url().endsWith('/imports/import-native'));
    await page.click('#select_folder');
    assert.equal((await answered).status(), 200);
    await until(async () => c.says.test(await page.innerText('body')), { message: `notice for ${c.folder}` });
    await until(async () => !(await page.locator('[data-import="overlay"]').isVisible()), { message: 'no waiting' });
    assert.equal((await state()).total, 0, 'no job started');
  }
  await shoot(page, 'imports-desktop-nothing.png');
});

test('leaving by a full page load clears a finished job', { skip }, async () => {
  const folder = await card([{ rel: 'z.jpg' }]);
  await page.goto(url + '/imports/upload-form?path=.');
  await storeReady();
  await page.setInputFiles('[data-import="folder-input"]', folder);
  await until(async () => /All images imported successfully!/.test(await panelText()), { message: 'done', timeout: 30_000 });
  assert.equal((await state()).total, 1);
  await page.click('[data-import="back"]');
  await page.waitForURL(/\/imports\?path=/);
  await until(async () => (await state()).total === 0, { message: 'cleared on pagehide' });
});

test('the import page at the top says so, and says where the chosen folder\'s photos land', { skip }, async () => {
  const desk = await browser.newPage({ width: 1300, height: 800 });
  desk.on('pageerror', (e) => errors.push(e.message));
  await signIn(desk, url);
  await desk.goto(url + '/imports/upload-form?path=.');
  await storeReady(desk);
  assert.equal((await desk.locator('h1').innerText()).trim(), 'Import to: top level');
  const hint = desk.locator('[data-import="hint"]');
  assert.ok(await hint.isVisible());
  assert.match(await hint.innerText(), /Photos of the folder you choose land here at the top level, beside the sessions/);
  assert.match(await hint.innerText(), /To make a session, create its folder first/);
  await shoot(desk, 'imports-upload-top.png');

  // As the page says: the photos land at the top, not in a folder named after the chosen one.
  const gala = await card([{ rel: 'x.jpg' }], 'Gala');
  await desk.setInputFiles('[data-import="folder-input"]', gala);
  await until(async () => /All images imported successfully!/.test(await panelText(desk)), { message: 'done', timeout: 30_000 });
  assert.ok(existsSync(join(images, 'x.jpg')));
  assert.equal(existsSync(join(images, 'Gala')), false);

  // In a session folder the page names it.
  mkdirSync(join(images, 'Gala'), { recursive: true });
  await desk.goto(url + '/imports/upload-form?path=Gala');
  await storeReady(desk);
  assert.equal((await desk.locator('h1').innerText()).trim(), 'Import to Gala');
  assert.match(await desk.locator('[data-import="hint"]').innerText(), /Photos of the folder you choose land in Gala/);
  await shoot(desk, 'imports-upload-session.png');
  await desk.close();
});
