// The settings and user account pages of the real program, headless on
// loopback, signed in as its administrator: tabs, the pricing-table
// accordion, the tier and collage dialogs, uploads, the message and port
// forms, and the user dialogs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { useProgram, shoot, until, programAvailable } from './harness.mjs';

const skip = programAvailable ? false : 'chromium or the brindlow program is missing';
const PASSWORD = 'brindlow-admin-test-pw';
let program, page, files;

// A real PNG file of one colour.
function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function png(w, h, [r, g, b]) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) raw.set([r, g, b], y * (w * 3 + 1) + 1 + x * 3);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

useProgram((s) => ({ program, page } = s), {
  adminPassword: PASSWORD,
  signIn: true,
  beforeStart: () => {
    files = mkdtempSync(join(tmpdir(), 'brl-admin-files-'));
  },
  afterStop: () => {
    if (files) rmSync(files, { recursive: true, force: true });
  },
});

const post = (path, form) => page.request.post(program.url + path, { form, maxRedirects: 0 });
const tab = (name) => page.locator(`#settings-page button[data-tab="${name}"]`);

async function openSettings() {
  await page.goto(program.url + '/settings');
  await until(() => page.evaluate(() => window.Alpine !== undefined), { message: 'Alpine' });
  await page.locator('#settings-page').waitFor();
}

test('the tabs switch and keep what was typed', { skip }, async () => {
  await openSettings();
  assert.equal(await page.title(), 'Settings - Brindlow');
  const heading = page.locator('text=Create multiple pricing configurations and select them for your events.');
  assert.ok(await heading.isVisible());
  await shoot(page, 'admin-settings-pricing-tables.png');

  await tab('prices').click();
  await page.locator('select[name="currency_symbol"]').waitFor({ state: 'visible' });
  assert.equal(await heading.isVisible(), false);
  await shoot(page, 'admin-settings-collages-currency.png');

  await tab('devices').click();
  const message = page.locator('input[name="message"]');
  await message.waitFor({ state: 'visible' });
  await message.fill('typed before switching');
  await shoot(page, 'admin-settings-devices.png');
  await tab('pricing_tables').click();
  await until(async () => !(await message.isVisible()), { message: 'devices tab hidden' });
  await tab('devices').click();
  assert.equal(await message.inputValue(), 'typed before switching');
});

test('one pricing table is open at a time; its header closes it again', { skip }, async () => {
  for (const name of ['Alpha', 'Beta']) {
    const r = await post('/settings/pricing-tables/create', { name, description: name === 'Alpha' ? 'first' : '' });
    assert.equal(r.headers()['hx-redirect'], '/settings');
  }
  await openSettings();
  const block = (name) => page.locator('[id^="pricing-table-"]', { has: page.locator(`h3:text-is("${name}")`) });
  const [a, b] = [block('Alpha'), block('Beta')];
  assert.equal(await a.count(), 1);
  assert.equal(await b.count(), 1);
  assert.equal(await a.locator('p:text-is("first")').count(), 1);
  assert.equal(await b.locator('.pricing-table-header p').count(), 0, 'no description line');
  const body = (block) => block.locator('[id^="prices-container-"]');
  await a.locator('.pricing-table-header').click();
  await body(a).waitFor({ state: 'visible' });
  await b.locator('.pricing-table-header').click();
  await body(b).waitFor({ state: 'visible' });
  await body(a).waitFor({ state: 'hidden' });
  await b.locator('.pricing-table-header').click();
  await body(b).waitFor({ state: 'hidden' });
  assert.equal(await body(a).isVisible(), false);
});

test('the bulk tier dialog adds rows and replaces the tier list', { skip }, async () => {
  await post('/settings/pricing-tables/create', { name: 'Bulk', description: '' });
  await openSettings();
  const block = page.locator('[id^="pricing-table-"]', { hasText: 'Bulk' });
  const id = (await block.getAttribute('id')).replace('pricing-table-', '');
  await block.locator('.pricing-table-header').click();
  await block.locator('button:has-text("Add New Pricing Tier")').click();
  const modal = page.locator('#price-modal');
  await modal.waitFor({ state: 'visible' });
  const rows = modal.locator('.tier-row');
  assert.equal(await rows.count(), 1);
  // The only row cannot be removed.
  await rows.nth(0).locator('.remove-tier').click();
  assert.equal(await rows.count(), 1);

  await modal.locator('input[name="name"]').fill('8x6');
  await rows.nth(0).locator('input[name="from_quantity"]').fill('1');
  await rows.nth(0).locator('input[name="to_quantity"]').fill('4');
  await rows.nth(0).locator('input[name="total_price"]').fill('2.50');
  await modal.locator('button:has-text("Add Tier")').click();
  await until(async () => (await rows.count()) === 2, { message: 'a second row' });
  assert.equal(await rows.nth(1).locator('input[name="from_quantity"]').inputValue(), '5');
  assert.equal(await rows.nth(1).locator('input[name="to_quantity"]').inputValue(), '5');
  assert.equal(await rows.nth(1).locator('input[name="total_price"]').inputValue(), '2.50');
  await shoot(page, 'admin-tier-dialog.png');

  await modal.locator('button:has-text("Save Tiers")').click();
  await modal.waitFor({ state: 'detached' });
  const list = page.locator(`#prices-container-${id}`);
  await list.locator(`#price-${id}-1`).waitFor();
  await list.locator(`#price-${id}-2`).waitFor();
  assert.match(await list.locator(`#price-${id}-2`).textContent(), /8x6\s*5\s*5\s*2\.50/);
  assert.equal(await list.locator('text=No prices added to this table yet.').count(), 0);
});

test('a new collage product is confirmed and listed after "Got it"', { skip }, async () => {
  await openSettings();
  await tab('prices').click();
  await page.locator('button:has-text("Add Collage")').click();
  const modal = page.locator('#modal');
  await modal.locator('text=Add New Collage').waitFor();
  await modal.locator('input[name="name"]').fill('Triple Strip');
  await modal.locator('input[name="amount"]').fill('3');
  await modal.locator('input[name="price"]').fill('12.50');
  await modal.locator('button:has-text("Save Changes")').click();
  await page.locator('#modal >> text=Collage Added').waitFor();
  assert.match(await page.locator('#modal').textContent(), /Collage Triple Strip has been successfully added\./);
  await Promise.all([page.waitForEvent('load'), page.locator('#modal button:has-text("Got it")').click()]);
  await page.locator('#settings-page').waitFor();
  await tab('prices').click();
  const row = page.locator('.collage-table tr', { hasText: 'Triple Strip' });
  await row.waitFor({ state: 'visible' });
  assert.match(await row.textContent(), /3\s*12\.50/);
});

test('an upload changes the preview in place; a refused one leaves it', { skip }, async () => {
  const good = join(files, 'watermark.png');
  writeFileSync(good, png(24, 12, [200, 30, 30]));
  const bad = join(files, 'sneaky.png');
  writeFileSync(bad, '<html><script>alert(1)</script></html>');
  await openSettings();
  await page.evaluate(() => (window.__noReload = true));
  await tab('devices').click();
  const form = page.locator('form[hx-post="/settings/watermark"]');
  await form.locator('input[type="file"]').setInputFiles(good);
  await form.locator('button[type="submit"]').click();
  const img = page.locator('#watermark-preview img');
  await img.waitFor();
  const stored = await img.getAttribute('src');
  assert.match(stored, /^\/custom_static\/watermark-[A-Za-z0-9_-]{16}\.png$/, 'a name the program chose');
  await until(() => img.evaluate((i) => i.complete && i.naturalWidth === 24), { message: 'the image loads' });
  assert.equal(await page.evaluate(() => window.__noReload), true, 'no reload');

  const answered = page.waitForResponse((r) => r.url().endsWith('/settings/watermark'));
  await form.locator('input[type="file"]').setInputFiles(bad);
  await form.locator('button[type="submit"]').click();
  assert.equal((await answered).status(), 400);
  await page.waitForTimeout(100);
  assert.equal(await page.locator('#watermark-preview img').getAttribute('src'), stored);
});

test('"Add Message" reloads on the first tab; the port dialog shows the restart note', { skip }, async () => {
  await openSettings();
  await tab('devices').click();
  await page.locator('input[name="message"]').fill('Back in five minutes');
  await Promise.all([page.waitForEvent('load'), page.locator('button:has-text("Add Message")').click()]);
  await page.locator('#settings-page').waitFor();
  await until(() => page.evaluate(() => window.Alpine !== undefined), { message: 'Alpine' });
  assert.ok(await page.locator('h3:has-text("Pricing Tables")').isVisible(), 'first tab');
  assert.equal(await page.locator('.current-message').textContent(), 'Current Message: Back in five minutes');

  await tab('devices').click();
  await page.locator('input[name="server_port"]').fill('9123');
  await page.locator('button:has-text("Save Server Port")').click();
  const note = page.locator('#modal .port-restart-note');
  await note.waitFor({ state: 'visible' });
  assert.match(await note.getAttribute('class'), /bg-amber-50/);
  assert.match(await page.locator('#modal').textContent(), /Preferred server port has been updated to 9123\./);
  await page.locator('#modal button:has-text("Got it")').click();
  await page.locator('#modal').waitFor({ state: 'detached' });
});

test('users: "Add New" creates an account that has never signed in; the delete dialog', { skip }, async () => {
  await page.goto(program.url + '/users');
  await until(() => page.evaluate(() => window.Alpine !== undefined), { message: 'Alpine' });
  assert.equal(await page.title(), 'View Users - Brindlow');
  await page.locator('button:has-text("Add New")').click();
  const modal = page.locator('#modal');
  await modal.locator('text=Add New User').waitFor();
  await modal.locator('input[name="name"]').fill('Nell Newcomer');
  await modal.locator('input[name="username"]').fill('nell');
  await modal.locator('input[name="password"]').fill('nell-password');
  await modal.locator('select[name="role"]').selectOption('user');
  await Promise.all([page.waitForEvent('load'), modal.locator('button:has-text("Create User")').click()]);
  const row = page.locator('tr', { hasText: 'nell' });
  await row.waitFor();
  assert.equal(await row.locator('.last-in').textContent(), 'Never');
  assert.equal(await row.locator('.last-out').textContent(), 'N/A');
  await shoot(page, 'admin-users.png');

  await row.locator('button[hx-get^="/users/delete/"]').click();
  const dialog = page.locator('#modal');
  await dialog.locator('text=Delete User?').waitFor();
  await page.mouse.click(5, 5);  // outside the card
  await page.waitForTimeout(100);
  assert.equal(await dialog.count(), 1, 'an outside click keeps the dialog');
  await dialog.locator('button:has-text("Cancel")').click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.locator('tr', { hasText: 'nell' }).count(), 1);
});
