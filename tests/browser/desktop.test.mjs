// The desktop document over the test server (the real web core: sign-in,
// gate, identity, file routes): administration frame, toast, dialogs, button
// loading state and boosted sidebar navigation. The sign-in page and flow of
// the real program are in signin.test.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useServerPage, USERS, pauseClock, shoot, until, available } from './harness.mjs';

const skip = available ? false : 'chromium or the test server is missing';
let server, browser, page, errors;

useServerPage((s) => ({ server, browser, page, errors } = s), { signIn: true });

const alpineReady = () => page.waitForFunction(() => window.Alpine && window.Alpine.store('tray') !== undefined);

test('administration frame renders with sidebar, top bar, tray and update banner', { skip }, async () => {
  await page.goto(server.url + '/events');
  await alpineReady();
  assert.equal(await page.title(), 'Setup / Closedown - Brindlow');
  assert.equal(await page.locator('aside a[href="/users"]').count(), 1);
  assert.equal(await page.locator('text=Version 2.2.0 available').count(), 1);
  assert.equal(await page.locator('#global-tray').textContent().then((t) => /Version: 2\.1\.1/.test(t)), true);
  await until(() => page.evaluate(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0)), { message: 'images' });
  // The user menu opens upwards and lists its three entries.
  await page.click('aside button:has-text("Ada Lovelace")');
  await until(() => page.locator('aside a[href="/logs"]').isVisible(), { message: 'user menu' });
  await shoot(page, 'desktop-admin-menu.png');
  await page.mouse.click(900, 500);
  await until(async () => !(await page.locator('aside a[href="/logs"]').isVisible()), { message: 'menu closed by click-away' });
  await shoot(page, 'desktop-admin.png');

  // A plain user, signed in in a context of its own, sees no admin entries.
  const other = await browser.newPage();
  other.on('pageerror', (e) => errors.push(e.message));
  await server.signIn(other, USERS.user);
  await other.goto(server.url + '/events');
  assert.equal(await other.title(), 'Setup / Closedown - Brindlow');
  assert.equal(await other.locator('aside a[href="/users"]').count(), 0);
  assert.equal(await other.locator('aside a[href="/events/past"]').count(), 0);
  assert.equal(await other.locator('aside a[href="/settings"]').count(), 1);
  assert.equal(await other.locator('aside').textContent().then((t) => t.includes('JO')), true);
  await other.close();
});

test('toast appears for 4 s and a newer one replaces it and its timer', { skip }, async () => {
  await pauseClock(page);
  await page.goto(server.url + '/events');
  await alpineReady();
  // Page time stands still; let it run in small steps until fn holds.
  const advanceUntil = async (fn, message) => {
    for (let i = 0; i < 200; i++) {
      if (await fn()) return;
      await page.clock.runFor(10);
    }
    throw new Error('timed out waiting for ' + message);
  };
  const toast = page.locator('[x-data*="show: false, success: true"]');
  assert.equal(await toast.isVisible(), false);
  await page.click('#notify-btn');
  await advanceUntil(() => toast.isVisible(), 'toast shown');
  assert.equal(await toast.textContent(), 'Tablet address copied.');
  assert.match(await toast.getAttribute('class'), /bg-green-600/);
  await page.clock.runFor(200); // the enter transition
  await shoot(page, 'desktop-toast.png');
  await page.clock.runFor(2_800);
  assert.equal(await toast.isVisible(), true);

  // A second notice 3 s later replaces the first and restarts the 4 s.
  await page.click('#notify-fail-btn');
  await advanceUntil(async () => (await toast.textContent()) === 'Printer not reachable.', 'replaced');
  assert.match(await toast.getAttribute('class'), /bg-red-600/);
  await page.clock.runFor(2_000); // 5 s after the first: its timer no longer hides the notice
  assert.equal(await toast.isVisible(), true);
  await page.clock.runFor(1_500);
  assert.equal(await toast.isVisible(), true);
  await page.clock.runFor(1_000); // 4.5 s after the second, leave transition included
  assert.equal(await toast.isVisible(), false);
});

test('dialog closes by its backdrop and Cancel, not by a click inside', { skip }, async () => {
  await page.goto(server.url + '/events');
  await alpineReady();
  const modal = page.locator('#modal');
  await page.click('#delete-folder-btn');
  await until(() => modal.isVisible(), { message: 'dialog shown' });
  await shoot(page, 'desktop-dialog.png');
  await page.click('#modal h2');
  await page.click('#modal p');
  assert.equal(await modal.count(), 1, 'a click inside keeps the dialog');
  const box = await modal.boundingBox();
  await page.mouse.click(box.x + 10, box.y + 10); // the backdrop
  assert.equal(await modal.count(), 0);

  await page.click('#delete-folder-btn');
  await until(() => modal.isVisible(), { message: 'dialog shown again' });
  await page.click('#modal button:has-text("Cancel")');
  assert.equal(await modal.count(), 0);
});

test('HxButton shows its loading face while its request runs', { skip }, async () => {
  await page.goto(server.url + '/events');
  await alpineReady();
  const btn = page.locator('#save-event');
  const label = btn.locator('span[x-show="!loading"]');
  const spinner = btn.locator('span.animate-spin');
  assert.equal(await label.isVisible(), true);
  assert.equal(await spinner.isVisible(), false);
  await btn.click();
  await until(() => spinner.isVisible(), { message: 'spinner' });
  assert.equal(await btn.locator('text=Saving...').isVisible(), true);
  assert.equal(await label.isVisible(), false);
  assert.equal(await btn.isDisabled(), true);
  await server.releaseSlow();
  await until(() => label.isVisible(), { message: 'label back' });
  assert.equal(await spinner.isVisible(), false);
  assert.equal(await btn.isDisabled(), false);
});

test('sidebar navigation keeps one frame, one tray and one status stream', { skip }, async () => {
  await page.goto(server.url + '/events');
  await alpineReady();
  await until(async () => (await server.openStreams()) === 1, { message: 'stream open' });
  const connections = await server.streamConnections();
  await page.click('aside a[href="/orders"]');
  await page.waitForURL(server.url + '/orders');
  await until(() => page.locator('#orders-page').isVisible(), { message: 'orders page' });
  assert.equal(await page.title(), 'Active Orders - Brindlow');
  await page.click('aside a[href="/events"]');
  await page.waitForURL(server.url + '/events');
  await until(() => page.locator('#save-event').isVisible(), { message: 'events page' });
  for (const sel of ['#main-content-swap', '#global-tray', 'aside', '#admin-content', '#modal-container', 'header']) {
    assert.equal(await page.locator(sel).count(), 1, sel);
  }
  assert.equal(await server.streamConnections(), connections, 'no new status stream');
  assert.equal(await server.openStreams(), 1);
  // The toast of the new frame still works, once.
  await page.click('#notify-btn');
  const toast = page.locator('[x-data*="show: false, success: true"]');
  await until(() => toast.isVisible(), { message: 'toast after navigation' });
  assert.equal(await toast.count(), 1);
});
