// Test harness of the browser tests: a loopback HTTP server over the
// rendered site (pages and embedded static files) with fake status routes
// the tests control, and Debian's Chromium driven by playwright-core.
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import { join, normalize, extname, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const SITE = process.env.BRINDLOW_SITE || join(here, '../../build/tests/browser/site');
export const ARTIFACTS =
  process.env.BRINDLOW_TEST_ARTIFACTS || process.env.BRINDLOW_DEFAULT_ARTIFACTS || join(here, '../../build/test-artifacts');
export const CHROMIUM = '/usr/bin/chromium';

const TYPES = {
  '.js': 'application/javascript',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.html': 'text/html; charset=utf-8',
};

// Which page answers which path (query strings ignored).
const PAGES = {
  '/login': 'login',
  '/login-error': 'login-error',
  '/events': 'events',
  '/events-user': 'events-user',
  '/orders': 'orders',
  '/gallery': 'tablet-60',
  '/tablet-60': 'tablet-60',
  '/tablet-3': 'tablet-3',
  '/tablet-0': 'tablet-0',
  '/tablet--5': 'tablet--5',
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
};

export class TestServer {
  constructor() {
    this.hits = {};          // path -> number of requests
    this.status = { ...BASE_STATUS };
    this.streamMode = 'ok';  // 'ok': stay open; 'fail': 500; 'drop': close at once, retry soon
    this.streams = new Set();
    this.streamConnections = 0;
    this.slow = [];          // held responses of /fixture/slow
  }

  async start() {
    this.server = createServer((req, res) => this.handle(req, res));
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.url = `http://127.0.0.1:${this.server.address().port}`;
    return this;
  }

  async stop() {
    for (const s of this.streams) s.end();
    for (const r of this.slow) r.end();
    this.server.closeAllConnections?.();
    await new Promise((resolve) => this.server.close(resolve));
  }

  count(path) {
    return this.hits[path] || 0;
  }

  // Sends one status message on every open stream.
  push(status) {
    const data = `data: ${JSON.stringify(status)}\n\n`;
    for (const s of this.streams) s.write(data);
  }

  releaseSlow() {
    for (const r of this.slow.splice(0)) r.end();
  }

  async readBody(req) {
    let body = '';
    for await (const chunk of req) body += chunk;
    return new URLSearchParams(body);
  }

  async handle(req, res) {
    const u = new URL(req.url, 'http://x');
    const path = u.pathname;
    this.hits[path] = (this.hits[path] || 0) + 1;

    if (path.startsWith('/static/')) {
      const rel = normalize(path.slice('/static/'.length));
      const file = join(SITE, 'static', rel);
      if (rel.startsWith('..') || !existsSync(file)) {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('404 page not found\n');
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream' });
      res.end(readFileSync(file));
      return;
    }
    if (PAGES[path]) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(readFileSync(join(SITE, 'pages', PAGES[path] + '.html')));
      return;
    }
    if (path === '/system-status') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(this.status) + '\n');
      return;
    }
    if (path === '/status-stream') {
      this.streamConnections++;
      if (this.streamMode === 'fail') {
        res.writeHead(500, { 'Content-Type': 'text/plain' }).end('down\n');
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', Connection: 'keep-alive' });
      if (this.streamMode === 'drop') {
        // Ask for a quick reconnection, then go away: the stream is down.
        res.end('retry: 300\n\n');
        return;
      }
      res.write(`data: ${JSON.stringify(this.status)}\n\n`);
      this.streams.add(res);
      req.on('close', () => this.streams.delete(res));
      return;
    }
    if (path === '/fixture/toast') {
      const form = await this.readBody(req);
      const trigger = { notify: { message: form.get('message') || '', success: form.get('success') === 'true' } };
      res.writeHead(200, { 'HX-Trigger': JSON.stringify(trigger) }).end();
      return;
    }
    if (path === '/fixture/slow') {
      await this.readBody(req);
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      this.slow.push(res);
      return;
    }
    if (path === '/fixture/dialog') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(readFileSync(join(SITE, 'pages', 'dialog.html')));
      return;
    }
    const m = path.match(/^\/fixture\/status\/(\d{3})$/);
    if (m) {
      const code = Number(m[1]);
      const headers = { 'Content-Type': 'text/html; charset=utf-8' };
      if (code === 409) headers['HX-Trigger'] = 'cartNameRequired';
      res.writeHead(code, headers).end(code === 204 ? undefined : `<p id="swapped">answer ${code}</p>`);
      return;
    }
    if (path === '/open-in-browser' || path === '/api/navbar') {
      res.writeHead(200, { 'Content-Type': 'text/plain' }).end('');
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('404 page not found\n');
  }
}

// One browser per test file, on a fresh temporary profile (--user-data-dir,
// made and removed by playwright); every test gets a fresh context with its
// own storage and its own page clock.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-quic',
    ],
  });
  const contexts = new Set();
  return {
    async newPage(viewport = { width: 1440, height: 900 }) {
      const context = await browser.newContext({ viewport });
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

export function artifactPath(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  return join(ARTIFACTS, name);
}

// Polls fn (real time) until it returns a truthy value.
export async function until(fn, { timeout = 5000, interval = 25, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${message}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

export const available = existsSync(CHROMIUM) && existsSync(join(SITE, 'pages', 'events.html'));
