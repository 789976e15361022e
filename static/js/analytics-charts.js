// Chart builders of the analytics pages (Chart.js 4). Each takes a canvas and
// the parsed JSON of its data island; it does nothing and gives null while the
// canvas, the data or the chart library is missing. Building again on the same
// canvas replaces the chart.
(function () {
  'use strict';

  // A field by its JSON key, else by its capitalised Go-style name.
  function field(item, key, capitalised) {
    if (item == null) return undefined;
    return item[key] !== undefined ? item[key] : item[capitalised];
  }

  function ready(canvas, data) {
    return !!canvas && data != null && typeof window.Chart !== 'undefined';
  }

  function build(canvas, config) {
    var existing = window.Chart.getChart(canvas);
    if (existing) existing.destroy();
    config.options = Object.assign(
      { responsive: true, maintainAspectRatio: false },
      config.options || {},
    );
    config.options.plugins = Object.assign({}, config.options.plugins, { legend: { display: false } });
    return new window.Chart(canvas, config);
  }

  function formatHourLabel(hour) {
    if (hour === undefined || hour === null || hour === '') return '';
    var h = Number(hour);
    var twelve = h % 12 === 0 ? 12 : h % 12;
    return twelve + ' ' + (h < 12 ? 'AM' : 'PM');
  }

  function buildDoughnutChart(canvas, entries) {
    if (!ready(canvas, entries)) return null;
    return build(canvas, {
      type: 'doughnut',
      data: {
        labels: entries.map(function (e) { return field(e, 'label', 'Label'); }),
        datasets: [{
          data: entries.map(function (e) { return field(e, 'value', 'Value'); }),
          backgroundColor: entries.map(function (e) { return field(e, 'color', 'Color'); }),
          borderColor: '#ffffff',
          borderWidth: 2,
        }],
      },
    });
  }

  // An amount as the pages write it: the canvas's currency symbol (none when
  // it is empty), then two decimals.
  function money(canvas, value) {
    return (canvas.getAttribute('data-currency') || '') + Number(value).toFixed(2);
  }

  function buildHourlyBarChart(canvas, buckets) {
    if (!ready(canvas, buckets)) return null;
    return build(canvas, {
      type: 'bar',
      data: {
        labels: buckets.map(function (b) { return formatHourLabel(field(b, 'hour', 'Hour')); }),
        datasets: [{
          label: 'Revenue',
          data: buckets.map(function (b) { return field(b, 'revenue', 'Revenue'); }),
          backgroundColor: '#1baf7a',
          borderRadius: 4,
        }],
      },
      options: {
        scales: { y: { beginAtZero: true, ticks: { callback: function (v) { return money(canvas, v); } } } },
        plugins: { tooltip: { callbacks: { label: function (item) { return 'Revenue: ' + money(canvas, item.parsed.y); } } } },
      },
    });
  }

  function buildLineChart(canvas, points) {
    if (!ready(canvas, points)) return null;
    return build(canvas, {
      type: 'line',
      data: {
        labels: points.map(function (p) { return field(p, 'date', 'Date'); }),
        datasets: [{
          label: 'Images imported',
          data: points.map(function (p) { return field(p, 'image_count', 'ImageCount'); }),
          borderColor: '#2a78d6',
          backgroundColor: 'rgba(42, 120, 214, 0.12)',
          fill: true,
          tension: 0.3,
          pointRadius: 3,
        }],
      },
      options: { scales: { y: { beginAtZero: true, ticks: { precision: 0 } } } },
    });
  }

  window.formatHourLabel = formatHourLabel;
  window.buildDoughnutChart = buildDoughnutChart;
  window.buildHourlyBarChart = buildHourlyBarChart;
  window.buildLineChart = buildLineChart;
})();
