// The tablet's buttons as drawn, at both tablet orientations with touch: the
// cart footer's three buttons, the name prompt's two and the recall dialog's
// two stand apart, each in a colour of its own, the primary action filled
// blue; none is left to the browser's own button look.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useTestServer, shoot, until, available, CUSTOMER_SERVER } from './harness.mjs';
import { existsSync } from 'node:fs';

const skip = available && existsSync(CUSTOMER_SERVER) ? false : 'chromium or the customer server is missing';
const VIEWPORTS = [
  { width: 1280, height: 800 },
  { width: 800, height: 1280 },
];
let server, browser;
const pages = [];

useTestServer(
  (s, b) => {
    server = s;
    browser = b;
  },
  { binary: CUSTOMER_SERVER, control: false },
);
afterEach(async () => {
  while (pages.length) await pages.pop().close();
});

async function tablet(viewport) {
  const p = await browser.newPage(viewport, { hasTouch: true });
  pages.push(p);
  return p;
}

// What the browser draws for each button: its box and computed colours, and
// the same for a bare button of the page, the browser's own look.
function drawn(page, selectors) {
  return page.evaluate((selectors) => {
    const look = (el) => {
      const s = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      return {
        left: r.left, right: r.right, top: r.top, bottom: r.bottom,
        background: s.backgroundColor, color: s.color, border: s.borderTopStyle + ' ' + s.borderTopWidth,
        shadow: s.boxShadow, weight: s.fontWeight, radius: s.borderTopLeftRadius,
      };
    };
    const bare = document.createElement('button');
    bare.textContent = 'x';
    document.body.appendChild(bare);
    const plain = look(bare);
    bare.remove();
    return { plain, buttons: selectors.map((sel) => look(document.querySelector(sel))) };
  }, selectors);
}

// Each pair of buttons leaves a gap of at least min pixels between them.
function assertApart(buttons, min, what) {
  for (let i = 0; i < buttons.length; i++) {
    for (let j = i + 1; j < buttons.length; j++) {
      const a = buttons[i], b = buttons[j];
      const gapX = Math.max(b.left - a.right, a.left - b.right);
      const gapY = Math.max(b.top - a.bottom, a.top - b.bottom);
      assert.ok(Math.max(gapX, gapY) >= min, `${what}: buttons ${i} and ${j} are ${Math.max(gapX, gapY)} px apart`);
    }
  }
}

function assertStyled(plain, buttons, what) {
  for (const [i, b] of buttons.entries()) {
    assert.notEqual(b.border, plain.border, `${what} ${i}: the browser's own border`);
    assert.notEqual(b.radius, plain.radius, `${what} ${i}: the browser's own corners`);
    assert.ok(b.right - b.left > 0 && b.bottom - b.top >= 44, `${what} ${i}: a 44 px touch target`);
  }
  const looks = buttons.map((b) => b.background + '|' + b.color);
  assert.equal(new Set(looks).size, buttons.length, `${what}: each its own colours: ${looks.join(', ')}`);
}

// Adds a gallery photo under a new cart named name; the name prompt is measured first.
async function startCart(page, name) {
  await page.goto(server.url + '/gallery?path=S1');
  await page.locator('.gallery-item-card').first().click();
  await page.locator('#imageModal .modal-add').click();
  await page.locator('#nameModal').waitFor({ state: 'visible' });
  const prompt = await drawn(page, [
    '#nameModal button[onclick="closeNameModal()"]',
    '#nameModal button[onclick="confirmNameAndAdd()"]',
  ]);
  await page.fill('#orderNameInput', name);
  await page.locator('#nameModal button', { hasText: 'Confirm' }).click();
  await until(async () => (await page.locator('#cart-count').first().textContent()) === 'View Cart [ 1 ]', {
    message: 'the photo is in the cart',
  });
  return prompt;
}

for (const viewport of VIEWPORTS) {
  const at = `${viewport.width}x${viewport.height}`;

  test(`${at}: the cart footer's three buttons are drawn apart, in three colours, the primary one blue`, { skip }, async () => {
    const page = await tablet(viewport);
    const prompt = await startCart(page, 'Footer ' + at);
    assertApart(prompt.buttons, 8, 'name prompt');
    assertStyled(prompt.plain, prompt.buttons, 'name prompt');
    assert.equal(prompt.buttons[1].background, 'rgb(37, 99, 235)', 'Confirm is the blue one');

    await page.goto(server.url + '/cart');
    await page.locator('#completeOrderBtn').waitFor();
    const labels = await page.locator('.footer-content > button').allTextContents();
    assert.deepEqual(labels.map((t) => t.trim()), ['Cancel Order', 'Save For Later', 'Complete Order']);
    const { plain, buttons } = await drawn(page, [1, 2, 3].map((n) => `.footer-content > button:nth-of-type(${n})`));
    assertApart(buttons, 8, 'cart footer');
    assertStyled(plain, buttons, 'cart footer');
    const [cancel, save, complete] = buttons;
    assert.equal(complete.background, 'rgb(0, 123, 255)', 'Complete Order is filled blue');
    assert.equal(complete.color, 'rgb(255, 255, 255)');
    assert.notEqual(complete.shadow, 'none', 'the primary action is lifted');
    assert.equal(save.background, 'rgb(136, 136, 136)', 'Save For Later is grey');
    assert.equal(cancel.background, 'rgba(0, 0, 0, 0)', 'Cancel Order has no fill');
    assert.notEqual(cancel.shadow, 'none', 'Cancel Order keeps an outline');
    await shoot(page, `buttons-cart-footer-${at}.png`);

    // The header's recall dialog, in front of the cart.
    await page.locator('button', { hasText: 'View Saved' }).click();
    await page.locator('#recallModal').first().waitFor({ state: 'visible' });
    const recall = await drawn(page, [
      '#recallModal button[onclick="closeRecallModal()"]',
      '#recallModal button[onclick="submitRecallOrder()"]',
    ]);
    assertApart(recall.buttons, 8, 'recall dialog');
    assertStyled(recall.plain, recall.buttons, 'recall dialog');
    assert.equal(recall.buttons[1].background, 'rgb(37, 99, 235)', 'Recall Order is the blue one');
    await shoot(page, `buttons-recall-${at}.png`);
  });
}

test('the recall dialog on a gallery page is drawn too', { skip }, async () => {
  const page = await tablet(VIEWPORTS[0]);
  await page.goto(server.url + '/gallery?path=S1');
  await page.evaluate(() => (document.getElementById('recallModal').style.display = 'flex'));
  const recall = await drawn(page, [
    '#recallModal button[onclick="closeRecallModal()"]',
    '#recallModal button[onclick="submitRecallOrder()"]',
  ]);
  assertApart(recall.buttons, 8, 'recall dialog');
  assertStyled(recall.plain, recall.buttons, 'recall dialog');
  const overlay = await page.evaluate(() => getComputedStyle(document.getElementById('recallModal')).position);
  assert.equal(overlay, 'fixed', 'the dialog stands over the page');
});
