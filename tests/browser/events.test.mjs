// The events pages on the real program: the dashboard without an event and
// with a port conflict, creating an event, the folder monitor and the tray,
// the close dialog and a full close, the past-events search.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { useProgram, shoot, until, programAvailable } from './harness.mjs';
import { seed, PASSWORD } from './events_support.mjs';

const skip = programAvailable ? false : 'chromium or the brindlow program is missing';
let program, page, blocker;

useProgram((s) => ({ program, page } = s), {
  adminPassword: PASSWORD,
  signIn: true,
  // Holds the default LAN port, so the program has to move to another one.
  // Another program on this machine may hold it for a moment: wait until it is ours.
  beforeStart: async () => {
    const end = Date.now() + 30_000;
    for (;;) {
      blocker = createServer();
      const held = await new Promise((resolve) => {
        blocker.once('error', () => resolve(false));
        blocker.listen({ port: 8080, host: '0.0.0.0' }, () => resolve(true));
      });
      if (held || Date.now() > end) break; // still taken after 30 s: held for good, the conflict happens all the same
      await new Promise((r) => setTimeout(r, 200));
    }
  },
  afterStop: () => blocker?.close(),
});

test('without an event, with a port conflict: heading, notice and card only', { skip }, async () => {
  await page.goto(program.url + '/events');
  assert.equal(await page.title(), 'Setup / Closedown - Brindlow');
  const content = page.locator('#admin-content');
  assert.equal(await content.locator('h1:has-text("Current Event")').count(), 1);
  assert.match(await content.innerText(), /Port Conflict Detected/);
  assert.match(await content.innerText(), /Configured port 8080 is already in use/);
  assert.equal(await content.locator('h2:has-text("No Active Event")').count(), 1);
  assert.equal(await page.locator('#monitor-panel').count(), 0);
  assert.doesNotMatch(await content.innerText(), /Create Folders/);
  await shoot(page, 'events-dashboard-empty.png');
});

test('create an event, start and stop the monitor; the tray follows', { skip }, async () => {
  await page.goto(program.url + '/events');
  await page.click('#admin-content button:has-text("Create Event")');
  await page.locator('#modal').waitFor();
  const images = join(program.dir, 'Originals', 'Gala');
  mkdirSync(images, { recursive: true });
  await page.fill('#modal input[name="event_name"]', 'Spring Gala');
  await page.fill('#modal input[name="event_location"]', 'Town Hall');
  await page.fill('#modal input[name="images_location"]', images);
  await page.fill('#modal input[name="orders_location"]', join(program.dir, 'Orders'));
  await page.click('#modal button[type="submit"]');
  await page.locator('#monitor-panel').waitFor();
  assert.match(await page.locator('#admin-content').innerText(), /Spring Gala/);
  assert.match(await page.locator('#admin-content').innerText(), /Pricing Table:\s+Default Pricing/);
  await shoot(page, 'events-dashboard.png');

  const cards = join(program.dir, 'cards');
  mkdirSync(cards, { recursive: true });
  await page.fill('#monitor_path', cards);
  await page.click('#monitor-panel button:has-text("Start Monitoring")');
  await page.locator('#monitor-panel :text("Monitoring Active")').waitFor();
  assert.match(await page.locator('#monitor-panel').innerText(), new RegExp(cards.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
  await until(() => page.evaluate(() => Alpine.store('tray').isMonitoring === true), { message: 'tray monitoring' });
  await until(() => page.locator('#global-tray [data-tray="monitoring"]').isVisible(), { message: 'tray shows it' });

  await page.click('#monitor-panel button:has-text("Stop Monitoring")');
  await page.locator('#monitor_path').waitFor();
  await until(() => page.evaluate(() => Alpine.store('tray').isMonitoring === false), { message: 'tray idle' });
  assert.equal(await page.evaluate(() => Alpine.store('tray').monitorPath), '');

  // A refused start keeps the typed path and shows why.
  await page.fill('#monitor_path', join(program.dir, 'nowhere'));
  await page.click('#monitor-panel button:has-text("Start Monitoring")');
  await page.locator('#monitor-panel :text("The specified folder path does not exist.")').waitFor();
  assert.equal(await page.inputValue('#monitor_path'), join(program.dir, 'nowhere'));
});

test('a refused close keeps the monitor running and tells why in a notice', { skip }, async () => {
  const cards = join(program.dir, 'cards');
  await page.goto(program.url + '/events');
  await page.fill('#monitor_path', cards);
  await page.click('#monitor-panel button:has-text("Start Monitoring")');
  await page.locator('#monitor-panel :text("Monitoring Active")').waitFor();
  await page.click('#admin-content button:has-text("Close Event")');
  const form = page.locator('#modal form[hx-post^="/events/close/"]');
  await form.waitFor();
  const id = (await form.getAttribute('hx-post')).split('/').pop();
  // A file holds the name the gallery is set aside under: the close is refused.
  const inTheWay = join(program.dir, 'brindlow', 'brindlow', 'static', `.img.closed-event-${id}`);
  writeFileSync(inTheWay, 'in the way');
  try {
    await page.fill('#confirmText', 'Close Event');
    const refused = page.waitForResponse((r) => r.url().endsWith('/events/close/' + id));
    await page.click('#modal button:has-text("Confirm Close")');
    assert.equal((await refused).status(), 500);
    const toast = page.locator('[x-data*="show: false, success: true"]');
    await until(() => toast.isVisible(), { message: 'the refusal told' });
    assert.match(await toast.textContent(), /The photos of this event could not be set aside, so it was not closed: /);
    assert.match(await toast.getAttribute('class'), /bg-red-600/);
    await shoot(page, 'events-close-refused.png');
  } finally {
    rmSync(inTheWay, { force: true }); // the next test's close goes through
  }
  // The monitor the close stopped watches again.
  await until(() => page.evaluate(() => Alpine.store('tray').isMonitoring === true), { message: 'tray monitoring' });
  await page.goto(program.url + '/events');
  await page.locator('#monitor-panel :text("Monitoring Active")').waitFor();
  await page.click('#monitor-panel button:has-text("Stop Monitoring")');
  await page.locator('#monitor_path').waitFor();
});

test('"Confirm Close" unlocks with the caption\'s words in any case; a full close ends on Past Events', { skip }, async () => {
  seed(program, `INSERT INTO order_data (event_id, name, number, order_price, time_order_placed, time_order_completed,
      completed, order_paid, payment_method, order_details)
    SELECT id, 'Ann', 'Ann-1', '12.50', CURRENT_TIMESTAMP, '2026-03-07 23:30:00', 1, 1, 'cash',
      '[{"id":1,"number":"","src":"S/a.jpg","class_name":"S","alt":"a.jpg","size":"8x6","collage":"","collage_id":0,"collage_name":"","bump":"","price":12.5}]'
    FROM events WHERE is_active = 1;`);
  await page.setViewportSize({ width: 1300, height: 800 }); // the desk window
  await page.goto(program.url + '/events');
  await page.click('#admin-content button:has-text("Close Event")');
  const confirm = page.locator('#modal button:has-text("Confirm Close")');
  await confirm.waitFor();
  assert.equal(await confirm.isDisabled(), true);
  // The caption shows the words in capitals: any case of them, with blanks around, unlocks it.
  for (const almost of ['Close', 'Close Events', 'close-event']) {
    await page.fill('#confirmText', almost);
    assert.equal(await confirm.isDisabled(), true, almost);
  }
  const caption = page.locator('#modal label[for="confirmText"]');
  assert.equal((await caption.innerText()).trim(), 'TYPE "CLOSE EVENT" TO CONFIRM');
  for (const typed of ['close event', 'Close Event', '  Close event ']) {
    await page.fill('#confirmText', typed);
    await until(async () => !(await confirm.isDisabled()), { message: `enabled by ${JSON.stringify(typed)}` });
  }
  await page.fill('#confirmText', 'CLOSE EVENT');
  await until(async () => !(await confirm.isDisabled()), { message: 'enabled by the caption\'s words' });
  await shoot(page, 'events-close-dialog.png');
  await confirm.click();
  await page.waitForURL(program.url + '/events/past');
  const table = page.locator('#past-events-table');
  await table.waitFor();
  const row = table.locator('tr:has-text("Spring Gala")');
  assert.match(await row.innerText(), /Closed/);
  assert.match(await row.innerText(), /\$12\.50/, 'the configured symbol (the default settings hold "$")');
  await shoot(page, 'events-past.png');
});

test('search keystrokes replace only the table and push the address', { skip }, async () => {
  seed(program, `INSERT INTO events (event_name, event_location, event_open_date, is_active, total_sales)
    VALUES ('Winter Ball', 'Ice Rink', '2025-12-01 10:00:00', 0, 40);`);
  await page.goto(program.url + '/events/past');
  await page.locator('#past-events-table').waitFor();
  await page.evaluate(() => {
    window.__form = document.getElementById('past-events-filter-form');
    window.__table = document.getElementById('past-events-table');
    window.__loads = 0;
    window.addEventListener('load', () => window.__loads++);
  });
  await page.locator('#past-events-search').pressSequentially('winter', { delay: 30 });
  await until(
    () => page.evaluate(() => document.getElementById('past-events-table') !== window.__table),
    { message: 'table replaced' },
  );
  await until(() => page.url().includes('q=winter'), { message: 'address pushed' });
  assert.equal(await page.evaluate(() => document.getElementById('past-events-filter-form') === window.__form), true);
  const text = await page.locator('#past-events-table').innerText();
  assert.match(text, /Winter Ball/);
  assert.doesNotMatch(text, /Spring Gala/);
  assert.equal(await page.locator('#past-events-search').inputValue(), 'winter');
});
