// Test harness of the browser tests. Pages come over our own HTTP layer:
// - TestServer runs brindlow_browser_server (server::Router with the real
//   sign-in, gate and file routes, canned pages from the real components and
//   fixture routes steered through "/__control/*");
// - Program runs the real brindlow binary, headless, on a free loopback port
//   with its own temporary data folder.
// Debian's Chromium is driven by playwright-core.
import { before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir, loadavg, availableParallelism } from 'node:os';
import { join, dirname } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const TEST_SERVER =
  process.env.BRINDLOW_TEST_SERVER || join(here, '../../build/tests/browser/brindlow_browser_server');
// The customer pages over the real gallery, cart and favourites routes (customer_server.cpp).
export const CUSTOMER_SERVER =
  process.env.BRINDLOW_CUSTOMER_SERVER || join(here, '../../build/tests/browser/brindlow_customer_server');
export const PROGRAM = process.env.BRINDLOW_BIN || join(here, '../../build/src/main/brindlow');
export const ARTIFACTS =
  process.env.BRINDLOW_TEST_ARTIFACTS || process.env.BRINDLOW_DEFAULT_ARTIFACTS || join(here, '../../build/test-artifacts');
export const CHROMIUM = '/usr/bin/chromium';

// Accounts the test server creates (see test_server.cpp).
export const USERS = {
  admin: { username: 'ada', password: 'ada-password' },
  user: { username: 'jo.bloggs', password: 'jo-password' },
};

export const BASE_STATUS = {
  isMonitoring: false,
  monitorPath: '',
  totalQueued: 0,
  completed: 0,
  progress: 0,
  batchActive: false,
  engineStatus: 'Ready',
  activeOrders: 0,
  openCarts: 0,
  favourites: 0,
  succeededCount: 0,
  duplicateCount: 0,
  errorCount: 0,
  diskFull: false,
};

// Children still running when the runner ends are stopped with it.
const children = new Set();
process.on('exit', () => {
  for (const c of children) c.kill('SIGKILL');
});

// A sanitized child's options come from this run's, with one exit code for
// any report (AddressSanitizer's own 1 is also a program's failure).
export const SANITIZER_EXIT_CODE = 66;
const SANITIZER_OPTIONS = ['ASAN_OPTIONS', 'TSAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'];
const SANITIZER_REPORT = /^.*(WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:).*$/m;

function withSanitizerOptions(env) {
  const out = { ...env };
  for (const name of SANITIZER_OPTIONS) {
    const given = process.env[name];
    out[name] = (given ? given + ':' : '') + `exitcode=${SANITIZER_EXIT_CODE}`;
  }
  return out;
}

// What fails a test about a child that ended: a sanitizer's report in its
// standard error, or the sanitizers' exit code; null when there is none.
export function sanitizerFault(child) {
  const report = (child.stderrText ?? '').match(SANITIZER_REPORT);
  if (report) return `${child.spawnfile} reported: ${report[0]}\n${child.stderrText}`;
  if (child.exitCode === SANITIZER_EXIT_CODE)
    return `${child.spawnfile} ended with the sanitizers' exit code\n${child.stderrText ?? ''}`;
  return null;
}

// A wait's bound for this machine as it is now: the given bound on a quiet
// machine, stretched by how many runnable tasks each processor this process
// may use has (the load measured just before), so a busy machine is given the
// time it needs.
export function scaled(ms) {
  const perCore = loadavg()[0] / Math.max(1, availableParallelism());
  return Math.round(ms * Math.min(20, Math.max(1, perCore)));
}

// Starts a child and resolves with the first captured group of a stdout line
// matching re. Keeps reading stdout afterwards so the child never blocks; its
// standard error is kept whole for the check when it stops.
export function startChild(file, args, { env, match, timeout = 30_000 }) {
  timeout = scaled(timeout);
  const child = spawn(file, args, { env: withSanitizerOptions(env), stdio: ['pipe', 'pipe', 'pipe'] });
  children.add(child);
  child.on('exit', () => children.delete(child));
  let output = '';
  const keep = (s) => {
    output = (output + s + '\n').slice(-8000);
  };
  child.stderrText = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (s) => {
    keep(s);
    child.stderrText += s;
  });
  const lines = createInterface({ input: child.stdout });
  const found = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${file} did not start:\n${output}`)), timeout);
    lines.on('line', (line) => {
      keep(line);
      const m = line.match(match);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${file} ended (${code ?? signal}) before it served:\n${output}`));
    });
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
  return { child, found, output: () => output };
}

// Asks a child to end (closing its input, or signal) and waits; kills it when
// it does not end in time (a sanitized build exits slowly). Throws when the
// child printed a sanitizer's report or ended with their exit code.
export async function stopChild(child, signal, timeout = 60_000) {
  if (!child) return;
  timeout = scaled(timeout);
  if (child.exitCode === null && child.signalCode === null) {
    const ended = new Promise((resolve) => child.once('close', resolve));
    if (signal) child.kill(signal);
    else child.stdin.end();
    const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
    await ended;
    clearTimeout(timer);
  }
  const fault = sanitizerFault(child);
  if (fault) throw new Error(fault);
}

export class TestServer {
  // binary: another server speaking the same start-up line; control: whether
  // it has the "/__control/*" routes.
  constructor({ binary = TEST_SERVER, control = true } = {}) {
    this.binary = binary;
    this.hasControl = control;
  }

  async start() {
    this.dir = mkdtempSync(join(tmpdir(), 'brl-browser-'));
    const env = { PATH: process.env.PATH, LANG: 'C.UTF-8', TZ: 'UTC' };
    const c = startChild(this.binary, [this.dir], { env, match: /^listening on (http:\/\/127\.0\.0\.1:\d+)$/ });
    this.child = c.child;
    // The server's recent output (its log lines), as the test reads it.
    this.output = c.output;
    try {
      this.url = await c.found;
      if (this.hasControl) await this.reset();
    } catch (e) {
      await this.stop();
      throw e;
    }
    return this;
  }

  async stop() {
    try {
      await stopChild(this.child);
    } finally {
      if (this.dir) rmSync(this.dir, { recursive: true, force: true });
    }
  }

  async control(path, body) {
    const res = await fetch(this.url + '/__control' + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? '' : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`control ${path}: ${res.status} ${await res.text()}`);
  }

  async state() {
    const res = await fetch(this.url + '/__control/state');
    return res.json();
  }

  // Requests the server has had for a path since the last reset.
  async count(path) {
    return (await this.state()).hits[path] || 0;
  }
  async openStreams() {
    return (await this.state()).streams;
  }
  async streamConnections() {
    return (await this.state()).streamConnections;
  }

  reset() {
    return this.control('/reset');
  }
  // 'ok': stays open; 'fail': 500; 'drop': asks for a retry in 300 ms and ends.
  setStreamMode(mode) {
    return this.control('/mode?stream=' + mode);
  }
  // What "/system-status" answers and what a new stream sends first.
  setStatus(status) {
    return this.control('/status', status);
  }
  // One message on every open stream.
  push(status) {
    return this.control('/push', status);
  }
  breakStreams() {
    return this.control('/break');
  }
  releaseSlow() {
    return this.control('/release-slow');
  }

  // Signs the page's browser context in through the real sign-in route.
  async signIn(page, { username, password } = USERS.admin) {
    const res = await page.request.post(this.url + '/login', { form: { username, password }, maxRedirects: 0 });
    if (res.status() !== 302 || res.headers().location !== '/events') {
      throw new Error(`sign-in of ${username} failed: ${res.status()}`);
    }
  }
}

// The real program, headless, with its own data folder and administrator
// password. Its LAN port comes from its settings (8080 in a new database, else
// the next free one, else one the system picks): the port it bound is read
// from its log, and the tests talk to it on 127.0.0.1 only.
export class Program {
  constructor({ adminPassword = 'brindlow-test-pw' } = {}) {
    this.adminPassword = adminPassword;
  }

  async start() {
    this.dir = mkdtempSync(join(tmpdir(), 'brl-program-'));
    // Only what the program needs: no version service, no probe resolver.
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      TZ: 'UTC',
      LOCALAPPDATA: this.dir,
      BRINDLOW_HEADLESS: '1',
      BRINDLOW_ADMIN_PASSWORD: this.adminPassword,
    };
    const c = startChild(PROGRAM, [], {
      env,
      match: /"msg":"bound external listener to [a-z]+ port".*"(?:activePort|port)":(\d+)/,
    });
    this.child = c.child;
    this.output = c.output;
    try {
      this.url = `http://127.0.0.1:${await c.found}`;
      await this.answering();
    } catch (e) {
      await this.stop();
      throw e;
    }
    return this;
  }

  // The handler is built after the listener is bound; wait until it answers.
  async answering() {
    await until(
      async () => {
        try {
          return (await fetch(this.url + '/login')).status === 200;
        } catch {
          return false;
        }
      },
      { timeout: 30_000, message: 'the program answering /login' },
    );
  }

  async stop() {
    try {
      await stopChild(this.child, 'SIGTERM');
    } finally {
      if (this.dir) rmSync(this.dir, { recursive: true, force: true });
    }
  }

  // Signs the page's context in as its administrator through the real sign-in route.
  signIn(page) {
    return TestServer.prototype.signIn.call(this, page, { username: 'admin', password: this.adminPassword });
  }
}

// One real program and one browser for a test file, and a fresh page for each
// test, signed in as the administrator when signIn is set; a script error on
// the page fails the test. set({ program, page, browser }) runs before each test.
// beforeStart and afterStart run around the program's start, afterStop after it ended.
export function useProgram(set, { adminPassword, signIn = false, beforeStart, afterStart, afterStop } = {}) {
  let program, browser;
  before(async () => {
    if (!programAvailable) return;
    await beforeStart?.();
    program = await new Program({ adminPassword }).start();
    browser = await launchBrowser();
    await afterStart?.(program);
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
    await afterStop?.();
  });
  useCheckedPage(
    () => programAvailable && browser,
    async (p) => {
      if (signIn) await program.signIn(p);
    },
    ({ page }) => set({ program, page, browser }),
  );
}

// A fresh page for each test from the browser getBrowser() returns (none: the
// test is skipped); prepare(page) runs first, then set({ page, errors }). A
// script error on the page, or one pushed to errors, fails the test.
export function useCheckedPage(getBrowser, prepare, set) {
  let page, errors;
  beforeEach(async () => {
    const browser = getBrowser();
    if (!browser) return;
    page = await browser.newPage();
    errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await prepare?.(page);
    set({ page, errors });
  });
  afterEach(async () => {
    await page?.close();
    if (errors) assert.deepEqual(errors, [], 'no script errors');
  });
}

// One test server and one browser for a test file's tests, handed to set
// once both run; nothing starts when chromium or the server is missing.
export function useTestServer(set, options) {
  let server, browser;
  before(async () => {
    if (!available) return;
    server = await new TestServer(options).start();
    browser = await launchBrowser();
    set(server, browser);
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });
}

// One test server and one browser for a test file, and a fresh checked page
// for each test on a reset server, signed in as the administrator when signIn
// is set; prepare(page) runs last. set({ server, browser, page, errors }) runs
// before each test.
export function useServerPage(set, { signIn = false, prepare } = {}) {
  let server, browser;
  useTestServer((s, b) => {
    server = s;
    browser = b;
  });
  useCheckedPage(
    () => available && browser,
    async (p) => {
      await server.reset();
      if (signIn) await server.signIn(p);
      await prepare?.(p);
    },
    ({ page, errors }) => set({ server, browser, page, errors }),
  );
}

// One browser per test file, on a fresh temporary profile (made and removed
// by playwright); every test gets a fresh context with its own storage,
// cookies and page clock.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: scaled(60_000),
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-quic',
    ],
  });
  const contexts = new Set();
  return {
    // contextOptions: further browser context options (hasTouch, locale, ...).
    async newPage(viewport = { width: 1440, height: 900 }, contextOptions = {}) {
      const context = await browser.newContext({ ...contextOptions, viewport });
      context.setDefaultTimeout(scaled(15_000));
      contexts.add(context);
      const page = await context.newPage();
      page.on('close', () => {
        contexts.delete(context);
        context.close().catch(() => {});
      });
      return page;
    },
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close();
    },
  };
}

// Counts, inside the page, the requests for each path made with fetch and
// every EventSource the page opens (kept in window.__sources). Page-side
// counts are exact at once, with no waiting for the server to see them.
export async function instrument(page) {
  await page.addInitScript(() => {
    window.__fetches = {};
    window.__sources = [];
    const realFetch = window.fetch;
    window.fetch = function (input, init) {
      const path = new URL(typeof input === 'string' ? input : input.url, location.href).pathname;
      window.__fetches[path] = (window.__fetches[path] || 0) + 1;
      return realFetch.call(this, input, init);
    };
    const RealSource = window.EventSource;
    window.EventSource = class extends RealSource {
      constructor(...args) {
        super(...args);
        window.__sources.push(this);
      }
    };
  });
}
export const pageFetches = (page, path) => page.evaluate((p) => window.__fetches[p] || 0, path);
export const pageSources = (page) => page.evaluate(() => window.__sources.map((s) => s.readyState));

// A screenshot once every finite animation and transition has ended, so the
// picture shows the page as it settles, not a frame of a fade.
export async function shoot(page, name) {
  await until(
    () =>
      page.evaluate(() =>
        document
          .getAnimations()
          .every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity),
      ),
    { message: `animations to end before ${name}` },
  );
  await page.screenshot({ path: artifactPath(name) });
}

// Installs the page clock and stops it: page time then moves only by
// clock.runFor. The clock runs from installation until the pause, so the pause
// lies far enough ahead that a slow machine never reaches it first.
export async function pauseClock(page) {
  await page.clock.install({ time: new Date('2026-06-14T10:00:00Z') });
  await page.clock.pauseAt(new Date('2026-06-14T11:00:00Z'));
}

export function artifactPath(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  return join(ARTIFACTS, name);
}

// Polls fn (real time) until it returns a truthy value, within the bound as
// scaled to the machine's load; a condition that never holds still fails in
// bounded time.
// A condition that throws (a page navigating away mid-read) counts as not yet.
export async function until(fn, { timeout = 10_000, interval = 25, message = 'condition' } = {}) {
  const end = Date.now() + scaled(timeout);
  let last;
  for (;;) {
    let v;
    try {
      v = await fn();
    } catch (e) {
      last = e;
      v = undefined;
    }
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${message}` + (last ? `: ${last.message}` : ''));
    await new Promise((r) => setTimeout(r, interval));
  }
}

export const available = existsSync(CHROMIUM) && existsSync(TEST_SERVER);
export const programAvailable = existsSync(CHROMIUM) && existsSync(PROGRAM);
