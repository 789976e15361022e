// The analytics page on the real program: empty rankings, the lazy prefix
// panel with its add and remove, the four charts and their labels and
// colours, a chart library that arrives late, markup in a photographer's
// name, and the line chart builder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useProgram, shoot, until, programAvailable } from './harness.mjs';
import { seed, PASSWORD } from './events_support.mjs';

const skip = programAvailable ? false : 'chromium or the brindlow program is missing';
const PALETTE = ['#2a78d6', '#008300', '#e87ba4', '#eda100', '#1baf7a'];
const XSS = '<img src=x onerror=window.__x=1>';
const CANVASES = ['photographer-chart-canvas', 'product-chart-canvas', 'payment-method-chart-canvas', 'hourly-breakdown-canvas'];
let program, page;

function item(alt, size, price) {
  return { id: 1, number: '', src: 'S/' + alt, class_name: 'S', alt, size, collage: '', collage_id: 0, collage_name: '', bump: '', price };
}
const sqlText = (s) => "'" + s.replaceAll("'", "''") + "'";
function order(n, hour, method, items, price) {
  const at = `2026-03-07 ${String(hour).padStart(2, '0')}:15:00`;
  return `INSERT INTO order_data (event_id, name, number, order_price, time_order_placed, time_order_completed,
    completed, order_paid, payment_method, order_details) VALUES (1, 'Guest', 'O-${n}', '${price}', CURRENT_TIMESTAMP,
    '${at}', 1, 1, '${method}', ${sqlText(JSON.stringify(items))});`;
}

useProgram((s) => ({ program, page } = s), {
  adminPassword: PASSWORD,
  signIn: true,
  afterStart: (p) =>
    seed(p, `UPDATE settings SET currency_symbol = '£';
  INSERT INTO events (id, event_name, event_location, event_open_date, is_active) VALUES (1, 'Gala', 'Hall', '2026-03-07 08:00:00', 1);`),
});

const chartsDrawn = () =>
  page.evaluate((ids) => ids.every((id) => window.Chart && Chart.getChart(document.getElementById(id))), CANVASES);

test('empty rankings show "No data yet"; the prefix panel loads lazily and add and remove replace it', { skip }, async () => {
  await page.goto(program.url + '/analytics');
  assert.equal(await page.title(), 'Analytics - Brindlow');
  assert.equal(await page.locator('#admin-content :text("No data yet")').count(), 3);
  assert.equal(await page.locator('#admin-content canvas').count(), 0);
  assert.match(await page.locator('#admin-content').innerText(), /No completed orders yet\./);

  const panel = page.locator('#photographer-prefix-panel');
  await panel.locator('h2:has-text("Photographer Prefixes")').waitFor();
  assert.equal(await panel.getAttribute('hx-get'), null, 'the placeholder was replaced whole');
  await page.evaluate(() => (window.__panel = document.getElementById('photographer-prefix-panel')));
  await panel.locator('input[name="prefix"]').fill('elli');
  await panel.locator('input[name="photographer_name"]').fill('Ellie');
  await panel.locator('button:has-text("Add")').click();
  await until(() => page.evaluate(() => document.getElementById('photographer-prefix-panel') !== window.__panel), { message: 'replaced' });
  assert.match(await panel.locator('table').innerText(), /elli\s+Ellie/);
  assert.equal(await panel.locator('input[name="prefix"]').inputValue(), '', 'the form comes back empty');

  await page.evaluate(() => (window.__panel = document.getElementById('photographer-prefix-panel')));
  await panel.locator('button:has-text("Remove")').click();
  await until(() => page.evaluate(() => document.getElementById('photographer-prefix-panel') !== window.__panel), { message: 'replaced again' });
  assert.equal(await panel.locator('table').count(), 0);
});

test('the four charts, their hour labels and palette colours; markup in a name stays text', { skip }, async () => {
  seed(program, [
    `INSERT INTO photographer_prefixes (event_id, prefix, photographer_name) VALUES (1, 'elli', 'Ellie'), (1, 'x', ${sqlText(XSS)});`,
    order(1, 0, 'cash', [item('ELLI_1.jpg', '8x6', 5), item('ELLI_2.jpg', '8x6', 5)], '10.00'),
    order(2, 9, 'card', [item('ELLI_3.jpg', '6x4', 4)], '4.00'),
    order(3, 12, 'cash', [item('x_1.jpg', '6x4', 4)], '4.00'),
    order(4, 13, 'cash', [item('x_2.jpg', 'A4', 9)], '9.00'),
    order(5, 23, 'Card', [item('bob.jpg', '8x6', 5)], '5.00'),
  ].join('\n'));
  await page.goto(program.url + '/analytics');
  await until(chartsDrawn, { message: 'four charts' });
  const labels = await page.evaluate(() => Chart.getChart(document.getElementById('hourly-breakdown-canvas')).data.labels);
  assert.deepEqual(labels, ['12 AM', '9 AM', '12 PM', '1 PM', '11 PM']);
  const donut = await page.evaluate(() => {
    const c = Chart.getChart(document.getElementById('photographer-chart-canvas'));
    return { labels: c.data.labels, colours: c.data.datasets[0].backgroundColor, values: c.data.datasets[0].data };
  });
  assert.deepEqual(donut.labels, ['Ellie', XSS, 'Unassigned']);
  assert.deepEqual(donut.values, [3, 2, 1]);
  assert.deepEqual(donut.colours, PALETTE.slice(0, 3));
  const payments = await page.evaluate(() => Chart.getChart(document.getElementById('payment-method-chart-canvas')).data.labels);
  assert.deepEqual(payments, ['Cash', 'Card', 'Unspecified']);
  // The name shows as text in the legend and the table, and never runs.
  assert.equal(await page.locator('#admin-content li', { hasText: XSS }).count(), 1);
  assert.equal(await page.locator('#photographer-stats td', { hasText: XSS }).count(), 1);
  assert.equal(await page.locator('#admin-content img[src="x"]').count(), 0);
  assert.equal(await page.evaluate(() => window.__x), undefined);
  assert.match(await page.locator('#admin-content').innerText(), /£32\.00/);
  await shoot(page, 'analytics.png');
});

test('a chart library served late still draws', { skip }, async () => {
  await page.route('**/static/js/chart-4.4.4.umd.min.js', async (route) => {
    await new Promise((r) => setTimeout(r, 1500));
    await route.continue();
  });
  await page.goto(program.url + '/analytics', { waitUntil: 'commit' });
  await page.locator('#hourly-breakdown-canvas').waitFor({ state: 'attached' });
  await until(chartsDrawn, { message: 'charts after the late library', timeout: 15_000 });
});

test('buildLineChart reads date and Date, image_count and ImageCount', { skip }, async () => {
  await page.goto(program.url + '/analytics');
  await until(chartsDrawn, { message: 'page ready' });
  const got = await page.evaluate(() => {
    const c = document.createElement('canvas');
    document.body.appendChild(c);
    const chart = buildLineChart(c, [{ date: '2026-03-01', image_count: 3 }, { Date: '2026-03-02', ImageCount: 4 }]);
    const again = buildLineChart(c, [{ date: '2026-03-03', image_count: 1 }]);
    return {
      labels: chart.data.labels, data: chart.data.datasets[0].data, label: chart.data.datasets[0].label,
      replaced: Chart.getChart(c) === again && chart !== again, none: buildLineChart(null, []),
      hours: [0, 11, 12, 23, undefined].map((h) => formatHourLabel(h)),
    };
  });
  assert.deepEqual(got.labels, ['2026-03-01', '2026-03-02']);
  assert.deepEqual(got.data, [3, 4]);
  assert.equal(got.label, 'Images imported');
  assert.equal(got.replaced, true);
  assert.equal(got.none, null);
  assert.deepEqual(got.hours, ['12 AM', '11 AM', '12 PM', '11 PM', '']);
});

test('the hourly chart writes its amounts with the configured symbol, and alone for an empty one', { skip }, async () => {
  for (const [symbol, want] of [['€', /^€\d+\.\d\d$/], ['', /^\d+\.\d\d$/]]) {
    seed(program, `UPDATE settings SET currency_symbol = ${sqlText(symbol)};`);
    await page.goto(program.url + '/analytics');
    await until(chartsDrawn, { message: 'charts with ' + (symbol || 'no symbol') });
    const axis = await page.evaluate(() => {
      const chart = Chart.getChart(document.getElementById('hourly-breakdown-canvas'));
      return {
        ticks: chart.scales.y.ticks.map((t) => t.label),
        tooltip: chart.options.plugins.tooltip.callbacks.label({ parsed: { y: 12.5 } }),
      };
    });
    assert.ok(axis.ticks.length > 1, 'the axis has ticks');
    for (const t of axis.ticks) assert.match(t, want);
    assert.equal(axis.tooltip, 'Revenue: ' + symbol + '12.50');
    assert.doesNotMatch(await page.locator('#admin-content').innerText(), /£/);
  }
  seed(program, `UPDATE settings SET currency_symbol = '£';`);
});
