// Renders the program's logo pictures (static/images/*.png) and its icon
// (static/images/favicon.ico, served at "/favicon.ico") from the SVG drawing
// below with the system's Chromium. Run by hand after changing it:
//   node static/images/src/make-images.mjs
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), '..');

// An aperture of six blades in a rounded tile: the camera at the heart of
// the business, in the blue of the program's buttons.
const mark = (size) => `
<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 100 100">
  <defs>
    <linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#3b82f6"/><stop offset="1" stop-color="#1d4ed8"/>
    </linearGradient>
    <clipPath id="c"><circle cx="50" cy="50" r="27"/></clipPath>
  </defs>
  <rect x="4" y="4" width="92" height="92" rx="24" fill="url(#g)"/>
  <circle cx="50" cy="50" r="30" fill="none" stroke="#ffffff" stroke-width="5"/>
  <g clip-path="url(#c)" fill="#ffffff">
    ${[0, 60, 120, 180, 240, 300].map((a) => `<path transform="rotate(${a} 50 50)" d="M50 50 L62 22 L86 38 Z" opacity="${0.55 + (a / 300) * 0.45}"/>`).join('')}
  </g>
  <circle cx="50" cy="50" r="9" fill="#1e3a8a"/>
  <circle cx="75" cy="22" r="4" fill="#93c5fd"/>
</svg>`;

const font = `font-family: 'DejaVu Sans', Arial, sans-serif;`;
const pages = [
  {
    file: 'logo.png', width: 512, height: 512,
    html: `<div style="width:512px;height:512px;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:18px">
      ${mark(330)}
      <div style="${font} font-size:76px;font-weight:700;letter-spacing:-2px;color:#111827">Brindlow</div></div>`,
  },
  {
    file: 'brindlow-short.png', width: 520, height: 128,
    html: `<div style="width:520px;height:128px;display:flex;align-items:center;gap:20px;padding-left:6px">
      ${mark(112)}
      <div style="${font} font-size:72px;font-weight:700;letter-spacing:-2px;color:#111827">Brindlow</div></div>`,
  },
];

const profile = mkdtempSync(join(tmpdir(), 'brl-logo-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-quic'],
});
try {
  for (const p of pages) {
    const page = await browser.newPage();
    await page.setViewportSize({ width: p.width, height: p.height });
    await page.setContent(`<html><body style="margin:0;background:transparent">${p.html}</body></html>`);
    await page.screenshot({ path: join(out, p.file), omitBackground: true });
    await page.close();
  }
  // The icon: the mark alone at the sizes browsers ask for, each a PNG in one
  // .ico container (directory of 16-byte entries, then the pictures).
  const sizes = [16, 32, 48];
  const pngs = [];
  for (const size of sizes) {
    const page = await browser.newPage();
    await page.setViewportSize({ width: size, height: size });
    await page.setContent(`<html><body style="margin:0;background:transparent">${mark(size)}</body></html>`);
    pngs.push(await page.screenshot({ omitBackground: true }));
    await page.close();
  }
  const head = Buffer.alloc(6 + 16 * sizes.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2); // icon
  head.writeUInt16LE(sizes.length, 4);
  let offset = head.length;
  sizes.forEach((size, i) => {
    const e = 6 + 16 * i;
    head.writeUInt8(size, e);
    head.writeUInt8(size, e + 1);
    head.writeUInt16LE(1, e + 4); // colour planes
    head.writeUInt16LE(32, e + 6); // bits per pixel
    head.writeUInt32LE(pngs[i].length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += pngs[i].length;
  });
  writeFileSync(join(out, 'favicon.ico'), Buffer.concat([head, ...pngs]));
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
