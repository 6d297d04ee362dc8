// The chart page in a real browser: for a table of indicators of every kind of
// drawing, `barwise chart` writes the page, headless Chromium opens it, and
// what the page drew is compared with what `barwise run --format json` prints.
//
// node tests/browser/chart_test.mjs BARWISE WORK_DIR
// Chromium is the first of $BARWISE_CHROMIUM, chromium, chromium-browser on
// PATH. Each case leaves its page and a screenshot (ID.png) in WORK_DIR.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium, root } from './browser.mjs';

const [barwise, workDir] = process.argv.slice(2);
if (!barwise || !workDir) throw new Error('usage: chart_test.mjs BARWISE WORK_DIR');
fs.mkdirSync(workDir, { recursive: true });

const fixture = (name) => path.join(root, 'tests/data', name);

// Ticks half a second apart: dates the time axis cannot tell apart by the
// second, so the page counts periods instead and labels them with the dates.
function halfSecondTicks() {
  const file = path.join(workDir, 'half_second_ticks.csv');
  const rows = ['date,price'];
  for (let i = 0; i < 40; ++i) {
    const ms = 500 * i;
    const time = `10:00:${String(Math.floor(ms / 1000)).padStart(2, '0')}.${String(ms % 1000).padStart(3, '0')}`;
    rows.push(`2024-03-01 ${time},${(1.1 + 0.001 * Math.sin(i / 3)).toFixed(5)}`);
  }
  fs.writeFileSync(file, rows.join('\n') + '\n');
  return file;
}

// One row per kind of drawing: what it shows, the indicator and its options,
// and the pane its series go to (0 over the prices, 1 their own).
const cases = [
  { what: 'lines and a histogram with colours per period, own pane', id: 'MACD', pane: 1 },
  { what: 'three lines over the prices', id: 'BB', pane: 0 },
  { what: 'a line with plain and styled levels', id: 'CCI', pane: 1 },
  { what: 'a candle group in its own pane', id: 'OBOS', pane: 1 },
  { what: 'candles that replace the prices\' own', id: 'HA', pane: 0 },
  { what: 'dots over the prices', id: 'SAR', pane: 0 },
  { what: 'a filled cloud, lines shifted past the newest bar and before it', id: 'ICH', pane: 0 },
  { what: 'lines reaching past the newest bar', id: 'ALLIGATOR', pane: 0 },
  { what: 'glyph markers at the highs and lows', id: 'FRACTAL', pane: 0 },
  { what: 'price labels beside the glyphs', id: 'FRACTAL', args: ['--param', 'ShowPrice=true'], pane: 0,
    file: 'FRACTAL_prices' },
  { what: 'zigzag legs in the colours of their periods', id: 'ZIGZAG', pane: 0 },
  { what: 'chart lines and labels of today\'s levels', id: 'PIVOT', pane: 0 },
  { what: 'levels of every day, broken where a day begins', id: 'PIVOT', pane: 0, file: 'PIVOT_history',
    args: ['--param', 'ShowMode=HIST', '--param', 'styleR1=2'] },
  // barwise run prints nothing for it; the page still shows the prices.
  { what: 'an indicator that draws nothing: the prices alone', id: 'NEWS', pane: 0, drawsNothing: true },
  // A server that cannot be reached: the status text says so, and the command ends with status 3.
  { what: 'the status text', id: 'Real Volume', pane: 1, status: 3, env: { BARWISE_SESSION_ID: 'session' },
    args: ['--property', 'market_summary_server=127.0.0.1,1', '--timeout', '10'] },
  { what: 'a tick source drawn as a line', id: 'MVA', pane: 0,
    args: ['--data', fixture('ticks.csv'), '--param', 'N=3'] },
  { what: 'ticks within one second', id: 'EMA', pane: 0, file: 'EMA_half_seconds',
    args: ['--data', halfSecondTicks(), '--param', 'N=5'] },
];

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => browser && (await browser.close()));

function fileName(c) {
  return c.file || c.id.replace(/[^A-Za-z0-9]/g, '_');
}

// Runs the command for the case; its exit status is the case's (0 unless it says otherwise).
function command(c, args) {
  const r = spawnSync(barwise, args, { maxBuffer: 1 << 28, env: Object.assign({}, process.env, c.env || {}) });
  assert.equal(r.status, c.status || 0, r.stderr.toString());
  return r.stdout.toString();
}

function expected(c) {
  return JSON.parse(command(c, ['run', c.id, ...(c.args || []), '--format', 'json']));
}

// The page as the browser drew it: every drawn series with its points, options and levels.
async function open(c) {
  const page_file = path.join(workDir, fileName(c) + '.html');
  assert.equal(command(c, ['chart', c.id, ...(c.args || []), '--out', page_file]).trim(), page_file);

  const page = await browser.newPage({ viewport: { width: 1200, height: 680 } });
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(pathToFileURL(page_file).href);
  await page.waitForFunction(() => window.barwiseChart && window.barwiseChart.ready, null, { timeout: 30000 });
  const drawn = await page.evaluate(() => {
    const { drawn, times } = window.barwiseChart;
    const period = new Map(times.map((t, p) => [t, p]));
    return drawn.map((d) => ({
      kind: d.kind,
      id: d.id,
      type: d.api.seriesType(),
      pane: d.api.getPane().paneIndex(),
      options: d.api.options(),
      levels: d.api.priceLines().map((l) => l.options()),
      points: d.api.data().map((x) => Object.assign({}, x, { period: period.get(x.time) })),
      markers: d.markers ? d.markers.markers().map((m) => Object.assign({}, m, { period: period.get(m.time) })) : null,
    }));
  });
  return { page, errors, drawn };
}

// The library's line styles for the document's.
const lineStyles = { solid: 0, dot: 1, dash: 2, dash_dot: 3, dash_dot_dot: 4 };

const withValue = (points) => points.filter((x) => x.value !== undefined || x.close !== undefined);
const valuesOf = (values) => values.flatMap((v, p) => (v === null ? [] : [[p, v]]));

function checkSeries(doc, c, drawn) {
  const inCandles = new Set(doc.candle_groups.flatMap((g) => [g.open, g.high, g.low, g.close]));
  for (const s of doc.series) {
    if (inCandles.has(s.id)) continue;
    const d = drawn.find((x) => x.kind === 'series' && x.id === s.id);
    assert.ok(d, `series ${s.id} is drawn`);
    assert.equal(d.pane, c.pane, `${s.id}: pane`);
    const type = { line: 'Line', dot: 'Line', histogram: 'Histogram' }[s.draw_kind];
    assert.equal(d.type, type, `${s.id}: drawn as a ${s.draw_kind}`);
    if (s.draw_kind === 'line') {
      assert.equal(d.options.lineWidth, s.width, `${s.id}: width`);
      assert.equal(d.options.lineStyle, lineStyles[s.line_style], `${s.id}: line style`);
    }
    if (s.draw_kind === 'dot') assert.ok(!d.options.lineVisible && d.options.pointMarkersVisible, `${s.id}: dots`);
    const points = withValue(d.points);
    assert.deepEqual(points.map((x) => [x.period, x.value]), valuesOf(s.values), `${s.id}: every value at its period`);
    const colors = points.map((x) => (x.color || d.options.color).toLowerCase());
    const own = (p) => (s.colors ? s.colors[p] : s.color);
    // The library colours a line's segment by the point it starts from; the
    // segment from t - 1 to t has the colour of t, and none bridges a gap.
    const breaks = new Set(s.breaks || []);
    const want = s.draw_kind !== 'line' ? points.map((x) => own(x.period)) : points.map((x, i) => {
      const next = points[i + 1];
      if (!next) return own(x.period);
      return next.period === x.period + 1 && !breaks.has(next.period) ? own(next.period) : 'rgba(0, 0, 0, 0)';
    });
    assert.deepEqual(colors, want, `${s.id}: colours`);
    assert.deepEqual(d.levels.map((l) => l.price), s.levels.map((l) => l.value), `${s.id}: levels`);
    s.levels.forEach((l, i) => {
      if (l.styled) assert.equal(d.levels[i].color.toLowerCase(), l.color, `${s.id}: level colour`);
    });
  }
  for (const g of doc.candle_groups) {
    const d = drawn.find((x) => x.kind === 'candles' && x.id === g.name);
    assert.ok(d, `candle group ${g.name} is drawn`);
    assert.equal(d.pane, c.pane, `${g.name}: pane`);
    const of = (id) => doc.series.find((s) => s.id === id).values;
    const [o, h, l, cl] = [g.open, g.high, g.low, g.close].map(of);
    const want = cl.flatMap((v, p) => ([o[p], h[p], l[p], v].includes(null) ? [] : [[p, o[p], h[p], l[p], v]]));
    const points = withValue(d.points);
    assert.deepEqual(points.map((x) => [x.period, x.open, x.high, x.low, x.close]), want, `${g.name}: candles`);
    const colored = [g.open, g.high, g.low, g.close].map((id) => doc.series.find((s) => s.id === id))
      .find((s) => s.colors);
    if (colored) {
      assert.deepEqual(points.map((x) => x.color.toLowerCase()), points.map((x) => colored.colors[x.period]),
        `${g.name}: candle colours`);
    }
  }
  for (const g of doc.channel_groups) {
    const d = drawn.find((x) => x.kind === 'channel' && x.id === g.name);
    assert.ok(d, `channel group ${g.name} is drawn`);
    assert.equal(d.pane, c.pane, `${g.name}: pane`);
    const want = g.top.flatMap((v, p) => (v === null || g.bottom[p] === null ? [] : [[p, Math.max(v, g.bottom[p])]]));
    const points = withValue(d.points);
    assert.deepEqual(points.map((x) => [x.period, x.value]), want, `${g.name}: upper bound`);
    const rgba = (hex) => {
      const n = parseInt(hex.slice(1), 16);
      return `rgba(${n >> 16}, ${(n >> 8) & 255}, ${n & 255}, ${g.opacity_percent / 100})`;
    };
    assert.deepEqual(points.map((x) => x.topColor), points.map((x) => rgba((g.colors && g.colors[x.period]) || g.fill)),
      `${g.name}: fill colour and opacity per period`);
  }
  // Chart lines and labels stand at the period whose candle holds their date, the newest past it.
  const at = (date) => {
    let p = 0;
    doc.dates.forEach((d, i) => {
      if (d !== null && d <= date && i < doc.source.size) p = i;
    });
    return p;
  };
  for (const l of doc.chart_lines || []) {
    const d = drawn.find((x) => x.kind === 'chart_line' && x.id === l.number);
    assert.ok(d, `chart line ${l.number} is drawn`);
    assert.equal(d.pane, c.pane, `chart line ${l.number}: pane`);
    assert.deepEqual(d.points.map((x) => [x.period, x.value]),
      [[at(l.start_date), l.start_price], [at(l.end_date), l.end_price]], `chart line ${l.number}: its ends`);
    assert.deepEqual([d.options.color.toLowerCase(), d.options.lineWidth, d.options.lineStyle],
      [l.color, l.width, lineStyles[l.line_style]], `chart line ${l.number}: its look`);
  }
  if ((doc.chart_labels || []).length) {
    const d = drawn.find((x) => x.kind === 'chart_labels');
    assert.ok(d, 'the chart labels are drawn');
    const key = (k) => [k.period, k.price, k.text, k.color.toLowerCase()].join(' ');
    const want = doc.chart_labels.map((l) => key(Object.assign({ period: at(l.date) }, l)));
    assert.deepEqual(d.markers.map(key).sort(), want.sort(), 'every chart label at its date and price');
  }
  for (const m of doc.marker_outputs || []) {
    const d = drawn.find((x) => x.kind === 'markers' && x.id === (m.label || m.name));
    assert.ok(d, `marker output ${m.label} is drawn`);
    assert.equal(d.pane, c.pane, `${m.label}: pane`);
    const glyph = { 217: 'arrowUp', 218: 'arrowDown' };
    const shown = (k) => (m.font === 'Wingdings' && glyph[k.text]) || k.text;
    assert.deepEqual(d.markers.map((k) => [k.period, k.price, k.color, k.shape === 'circle' ? k.text : k.shape]),
      m.markers.map((k) => [k.period, k.price, m.color, shown(k)]), `${m.label}: every marker`);
  }
}

function checkPrice(doc, drawn) {
  const d = drawn.find((x) => x.kind === 'price');
  assert.equal(d.pane, 0);
  assert.equal(d.options.visible, !doc.replaces_source, 'the prices show unless the indicator replaces them');
  assert.equal(d.type, doc.source.kind === 'bar' ? 'Candlestick' : 'Line');
  const points = withValue(d.points);
  assert.equal(points.length, doc.prices.close.filter((v) => v !== null).length, 'a price at every period');
  assert.deepEqual(points.map((x) => x.close ?? x.value), doc.prices.close.filter((v) => v !== null));
}

// Pixels of a PNG (one 32-bit word each), read back by the browser itself.
async function pixels(page, png) {
  const raw = await page.evaluate(async (b64) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + b64;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const bytes = context.getImageData(0, 0, image.width, image.height).data;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, png.toString('base64'));
  const bytes = Buffer.from(raw, 'base64');
  return new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

const screenshots = new Map();
for (const c of cases) {
  test(`${c.file || c.id}: ${c.what}`, async () => {
    const { page, errors, drawn } = await open(c);
    try {
      let doc;
      if (c.drawsNothing) {
        assert.equal(command(c, ['run', c.id, ...(c.args || []), '--format', 'json']), '');
        doc = await page.evaluate(() => window.barwiseChart.data);
        assert.deepEqual([doc.series, doc.candle_groups, doc.channel_groups], [[], [], []]);
        assert.deepEqual(doc.prices, expected({ id: 'MVA', args: c.args }).prices, 'the prices of the data');
      } else {
        doc = expected(c);
      }
      assert.equal(await page.title(), doc.name);
      const status = await page.locator('#status').textContent();
      if (doc.status) assert.ok(status.includes(doc.status), `the status text is shown: ${status}`);
      else assert.equal(status, '');
      checkPrice(doc, drawn);
      checkSeries(doc, c, drawn);

      // The legend names every series with its value at the pointed bar.
      const box = await page.locator('#chart').boundingBox();
      await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.45);
      const legend = await page.locator('#legend').textContent();
      const pointed = await page.evaluate(() => window.barwiseChart.legendPeriod);
      assert.ok(pointed > 0 && pointed < doc.periods - 1, `the legend follows the pointer (period ${pointed})`);
      assert.ok(legend.startsWith(doc.dates[pointed]), `the legend shows the pointed date: ${legend}`);
      for (const s of doc.series) assert.ok(legend.includes(s.label), `the legend shows ${s.label}`);
      for (const m of doc.marker_outputs || []) {
        const k = m.markers.find((x) => x.period === pointed);
        if (k) assert.ok(legend.includes(`${m.label} ${k.hint || k.text}`), `the legend shows the marker ${m.label}`);
      }

      const png = await page.screenshot();
      fs.writeFileSync(path.join(workDir, fileName(c) + '.png'), png);
      const px = await pixels(page, png);
      const background = px[px.length - 1];
      const colours = new Set(px);
      const ink = px.reduce((n, v) => n + (v !== background), 0) / px.length;
      assert.ok(colours.size > 20 && ink > 0.05, `the screenshot is not blank (${colours.size} colours, ${ink} ink)`);
      screenshots.set(c.id, px);
      assert.deepEqual(errors, [], 'no console error');
    } finally {
      await page.close();
    }
  });
}

test('two indicators make different pictures', () => {
  const [a, b] = ['MACD', 'BB'].map((id) => screenshots.get(id));
  assert.ok(a && b && a.length === b.length, 'both screenshots were taken');
  const differ = a.reduce((n, v, i) => n + (v !== b[i]), 0) / a.length;
  assert.ok(differ > 0.02, `the pictures differ (${differ} of the pixels)`);
});

test('the chart zooms and pans', async () => {
  const { page, errors } = await open(cases[0]);
  try {
    const range = () => page.evaluate(() => window.barwiseChart.chart.timeScale().getVisibleLogicalRange());
    const box = await page.locator('#chart').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 3);
    const whole = await range();
    await page.mouse.wheel(0, -600);
    await page.waitForTimeout(200);
    const zoomed = await range();
    assert.ok(zoomed.to - zoomed.from < whole.to - whole.from, 'the wheel zooms in');
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 200, box.y + box.height / 3, { steps: 5 });
    await page.mouse.up();
    const panned = await range();
    assert.ok(panned.from < zoomed.from, 'dragging pans to earlier periods');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
