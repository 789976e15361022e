// The real program, headless on loopback: its sign-in page, a failed and a
// successful sign-in through the page's form, the gate before and after, the
// live status of a signed-in browser and signing out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useProgram, shoot, until, programAvailable } from './harness.mjs';

const skip = programAvailable ? false : 'chromium or the brindlow program is missing';
const PASSWORD = 'brindlow-test-pw';
let program, page, browser;

useProgram((s) => ({ program, page, browser } = s), { adminPassword: PASSWORD });

async function submitLogin(username, password) {
  await page.fill('input[name="username"]', username);
  await page.fill('input[name="password"]', password);
  await page.click('form[hx-post="/login"] button:has-text("Sign In")');
}

test('sign-in page has no tray, loads its logo and shows the default-credentials hint', { skip }, async () => {
  await page.goto(program.url + '/login');
  assert.equal(await page.title(), 'Login - Brindlow');
  assert.equal(await page.locator('#global-tray').count(), 0);
  assert.equal(await page.locator('aside').count(), 0);
  assert.equal(await page.locator('form[hx-post="/login"] input[name="username"]').count(), 1);
  assert.equal(await page.locator('.bg-red-50').count(), 0);
  // The logo and the style sheet really load from the embedded files.
  await until(() => page.evaluate(() => document.querySelector('img[alt="Brindlow"]').naturalWidth > 0), { message: 'logo' });
  assert.ok(await page.evaluate(() => [...document.styleSheets].some((s) => s.cssRules.length > 0)), 'style sheet');
  await shoot(page, 'desktop-login.png');
  await page.hover('text=First time logging in?');
  await until(() => page.locator('text=Default Credentials').isVisible(), { message: 'hint' });
  await shoot(page, 'desktop-login-hint.png');
});

// Errors on the page's console, and the status asks it sends, from now on.
function watchConsole() {
  const errors = [];
  const asks = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/system-status') asks.push(r.url());
  });
  return { errors, asks };
}
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const POLL_MS = 2000; // the tray's poll interval while its stream is down

test('the sign-in page asks for no status and its console stays clean', { skip }, async () => {
  const seen = watchConsole();
  await page.goto(program.url + '/login');
  await page.waitForLoadState('load');
  await pause(2 * POLL_MS + 500);
  assert.deepEqual(seen.errors, []);
  assert.deepEqual(seen.asks, []);
});

test('a page whose session ended stops asking for the status, without console errors', { skip }, async () => {
  await page.goto(program.url + '/login');
  await submitLogin('admin', PASSWORD);
  await page.waitForURL(program.url + '/events');
  if ((await page.locator('#global-tray').count()) === 0) return;
  await until(() => page.evaluate(() => window.Alpine?.store('tray')?._streamHealthy === true), { message: 'stream' });
  const seen = watchConsole();
  // The session ends elsewhere; the tray polls as it does when its stream drops.
  const out = await page.request.post(program.url + '/logout', { maxRedirects: 0 });
  assert.equal(out.status(), 302);
  await page.evaluate(() => {
    window.Alpine.store('tray')._streamHealthy = false;
  });
  await until(() => seen.asks.length >= 1, { timeout: 4 * POLL_MS, message: 'a poll' });
  // The gate's sign-in page, swapped in as an htmx request receives it.
  await page.evaluate(() => window.htmx.ajax('GET', '/events', { target: 'body' }));
  await until(() => page.locator('form[hx-post="/login"]').count().then((n) => n === 1), { message: 'sign-in page' });
  const asked = seen.asks.length;
  await pause(2 * POLL_MS + 500);
  assert.equal(seen.asks.length, asked, 'no more status asks once signed out');
  assert.deepEqual(seen.errors, []);
});

test('the gate sends a browser that is not signed in to /login', { skip }, async () => {
  for (const path of ['/system-status', '/status-stream']) {
    const res = await page.request.get(program.url + path, { maxRedirects: 0 });
    assert.equal(res.status(), 302, path);
    assert.equal(res.headers().location, '/login', path);
  }
  await page.goto(program.url + '/system-status');
  assert.equal(new URL(page.url()).pathname, '/login');
});

test('a wrong password shows the error box; the right one signs in, signing out ends it', { skip }, async (t) => {
  await page.goto(program.url + '/login');
  await submitLogin('admin', 'not-the-password');
  await until(() => page.locator('.bg-red-50').isVisible(), { message: 'error box' });
  assert.match(await page.locator('.bg-red-50').textContent(), /Invalid username or password/);
  assert.equal(new URL(page.url()).pathname, '/login');
  await shoot(page, 'desktop-login-error.png');

  const before = (await page.context().cookies()).find((c) => c.name === 'session')?.value;
  await submitLogin('admin', PASSWORD);
  await page.waitForURL(program.url + '/events');
  const session = (await page.context().cookies()).find((c) => c.name === 'session');
  assert.ok(session, 'session cookie');
  assert.equal(session.httpOnly, true);
  assert.equal(session.sameSite, 'Lax');
  assert.notEqual(session.value, before, 'a new session token after signing in');

  // The administration frame once the program has a page at /events.
  if ((await page.locator('aside').count()) > 0) {
    await until(() => page.evaluate(() => window.Alpine && window.Alpine.store('tray') !== undefined), { message: 'tray' });
    assert.equal(await page.locator('#global-tray').count(), 1);
    await shoot(page, 'desktop-admin-program.png');
  } else {
    t.diagnostic('the program serves no page at /events yet: no administration frame to look at');
  }

  // Signed in, the live status answers: JSON and the event stream's first message.
  const status = await page.evaluate(async () => {
    const r = await fetch('/system-status', { headers: { Accept: 'application/json' } });
    return { code: r.status, type: r.headers.get('content-type'), body: await r.json() };
  });
  assert.equal(status.code, 200);
  assert.match(status.type, /^application\/json/);
  assert.equal(status.body.engineStatus, 'Ready');
  assert.equal(status.body.isMonitoring, false);
  const first = await page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const s = new EventSource('/status-stream');
        const t = setTimeout(() => reject(new Error('no message')), 10_000);
        s.onmessage = (ev) => {
          clearTimeout(t);
          s.close();
          resolve(JSON.parse(ev.data));
        };
      }),
  );
  assert.equal(first.engineStatus, 'Ready');
  assert.equal(typeof first.activeOrders, 'number');

  // Signing out: the gate closes again for this browser.
  const out = await page.request.post(program.url + '/logout', { maxRedirects: 0 });
  assert.equal(out.status(), 302);
  assert.equal(out.headers().location, '/login');
  const gated = await page.request.get(program.url + '/system-status', { maxRedirects: 0 });
  assert.equal(gated.status(), 302);
});

test('a sign-in in one browser signs in that browser alone', { skip }, async () => {
  await page.goto(program.url + '/login');
  await submitLogin('admin', PASSWORD);
  await page.waitForURL(program.url + '/events');
  assert.equal((await page.request.get(program.url + '/system-status', { maxRedirects: 0 })).status(), 200);
  const other = await browser.newPage();
  try {
    assert.equal((await other.request.get(program.url + '/system-status', { maxRedirects: 0 })).status(), 302);
  } finally {
    await other.close();
  }
});
