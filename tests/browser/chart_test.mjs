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
  // EW is 0 at some periods: each such value is a point like any other.
  { what: 'a line with values of exactly 0', id: 'EW', pane: 1, zeros: true },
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

// The page as the browser drew it: every drawn series with its points, options
// and levels (unless `inspect` is false: a million points are too many to copy
// out of the page). A long history takes its time to open: `seconds` bounds the wait.
async function open(c, seconds = 30, inspect = true) {
  const page_file = path.join(workDir, fileName(c) + '.html');
  assert.equal(command(c, ['chart', c.id, ...(c.args || []), '--out', page_file]).trim(), page_file);

  const page = await browser.newPage({ viewport: { width: 1200, height: 680 } });
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(pathToFileURL(page_file).href, { timeout: seconds * 1000 });
  await page.waitForFunction(() => window.barwiseChart && window.barwiseChart.ready, null,
    { timeout: seconds * 1000 });
  if (!inspect) return { page, errors };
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
    assert.equal(d.options.lastValueVisible, true, `${s.id}: its last value on the scale`);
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
    assert.equal(d.options.lastValueVisible, true, `${g.name}: its last value on the scale`);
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

// Each pane's legend as the page shows it: its text, and whether it stands
// within its pane, at the top.
function legends(page) {
  return page.evaluate(() => {
    const { chart, legends: boxes } = window.barwiseChart;
    return boxes.map((box, i) => {
      const pane = chart.panes()[i].getHTMLElement().getBoundingClientRect();
      const b = box.getBoundingClientRect();
      return {
        text: box.textContent,
        inside: b.height > 0 && b.top >= pane.top && b.bottom <= pane.top + pane.height / 2 && b.left >= pane.left,
      };
    });
  });
}

// Pixels between the newest point of the time axis and the right edge of the plot.
function rightMargin(page) {
  return page.evaluate(() => {
    const { chart, times } = window.barwiseChart;
    const axis = chart.timeScale();
    return axis.width() - axis.timeToCoordinate(times[times.length - 1]);
  });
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
      const doc = expected(c);
      if (c.drawsNothing) {
        assert.deepEqual([doc.series, doc.candle_groups, doc.channel_groups], [[], [], []]);
        assert.deepEqual(doc.prices, expected({ id: 'MVA', args: c.args }).prices, 'the prices of the data');
      }
      if (c.zeros) {
        const zeros = doc.series.flatMap((s) => valuesOf(s.values).filter(([, v]) => v === 0));
        assert.ok(zeros.length > 0, 'the indicator has values of exactly 0 here');
      }
      assert.equal(await page.title(), doc.name);
      const status = await page.locator('#status').textContent();
      if (doc.status) assert.ok(status.includes(doc.status), `the status text is shown: ${status}`);
      else assert.equal(status, '');
      checkPrice(doc, drawn);
      checkSeries(doc, c, drawn);

      // A margin of a few bars at the right, whatever the length.
      const margin = await rightMargin(page);
      assert.ok(margin >= 20 && margin <= 120, `the right margin is ${margin} pixels`);

      // Each pane's legend, at its top, names what is drawn there with its value at the pointed bar.
      const box = await page.locator('#chart').boundingBox();
      await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.45);
      const shown = await legends(page);
      const panes = c.pane === 1 ? 2 : 1;
      assert.equal(shown.length, panes, 'a legend per pane');
      shown.forEach((l, i) => assert.ok(l.inside, `legend ${i} stands at the top of its pane: ${l.text}`));
      const own = shown[c.pane].text;
      const pointed = await page.evaluate(() => window.barwiseChart.legendPeriod);
      assert.ok(pointed > 0 && pointed < doc.periods - 1, `the legend follows the pointer (period ${pointed})`);
      assert.ok(shown[0].text.startsWith(doc.dates[pointed]), `the legend shows the pointed date: ${shown[0].text}`);
      for (const s of doc.series) {
        assert.ok(own.includes(s.label), `the legend of its pane shows ${s.label}: ${own}`);
        if (c.pane === 1 && s.label.length > 1) {
          assert.ok(!shown[0].text.includes(s.label), `the price pane's legend leaves out ${s.label}`);
        }
      }
      for (const m of doc.marker_outputs || []) {
        assert.ok(own.includes(m.label), `the legend names the markers ${m.label}: ${own}`);
        const k = m.markers.find((x) => x.period === pointed);
        if (k) assert.ok(own.includes(`${m.label} ${k.hint || k.text}`), `the legend shows the marker ${m.label}`);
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

// Hourly bars from 2000-01-03, a random walk of a fixed seed, written here.
function longHistory(bars) {
  const file = path.join(workDir, `long_history_${bars}.csv`);
  const out = fs.openSync(file, 'w');
  let seed = 7;
  const random = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  let price = 1.1;
  let rows = ['date,open,high,low,close,volume'];
  const start = Date.UTC(2000, 0, 3);
  for (let i = 0; i < bars; ++i) {
    const open = price, close = Math.max(0.01, open + (random() - 0.5) * 0.002);
    const high = Math.max(open, close) + random() * 0.0005, low = Math.min(open, close) - random() * 0.0005;
    const date = new Date(start + i * 3600000).toISOString().slice(0, 16).replace('T', ' ');
    rows.push(`${date},${open.toFixed(5)},${high.toFixed(5)},${low.toFixed(5)},${close.toFixed(5)},${100 + (i % 900)}`);
    price = close;
    if (rows.length >= 100000) {
      fs.writeSync(out, rows.join('\n') + '\n');
      rows = [];
    }
  }
  if (rows.length) fs.writeSync(out, rows.join('\n') + '\n');
  fs.closeSync(out);
  return file;
}

// The part of a screenshot's pixels in a box that something darker than the grid was drawn on.
function inkIn(px, width, box) {
  let ink = 0, all = 0;
  for (let y = Math.round(box.top); y < Math.round(box.bottom); ++y) {
    for (let x = Math.round(box.left); x < Math.round(box.right); ++x) {
      const v = px[y * width + x];
      const r = v & 255, g = (v >> 8) & 255, b = (v >> 16) & 255;
      all += 1;
      if (Math.min(r, g, b) < 200) ink += 1;
    }
  }
  return ink / all;
}

test('a million bars open, draw their newest bars with a margin, and pan', async () => {
  const c = { id: 'MACD', file: 'MACD_million', args: ['--data', longHistory(1000000)] };
  const { page, errors } = await open(c, 180, false);
  try {
    const state = await page.evaluate(() => {
      const { chart, drawn, times } = window.barwiseChart;
      const price = drawn.find((d) => d.kind === 'price');
      const pane = chart.panes()[0].getHTMLElement().querySelector('td:nth-child(2)').getBoundingClientRect();
      return {
        periods: times.length,
        candles: price.api.data().filter((x) => x.close !== undefined).length,
        range: chart.timeScale().getVisibleLogicalRange(),
        pane: { left: pane.left, right: pane.right, top: pane.top, bottom: pane.bottom },
      };
    });
    assert.equal(state.periods, 1000000);
    assert.equal(state.candles, 1000000, 'every bar is drawn');
    assert.ok(state.range.to > state.periods - 1 && state.range.to - state.range.from > 200,
      `the newest bars are in view: ${JSON.stringify(state.range)}`);
    const margin = await rightMargin(page);
    assert.ok(margin >= 20 && margin <= 120, `the right margin is ${margin} pixels`);

    const png = await page.screenshot();
    fs.writeFileSync(path.join(workDir, 'MACD_million.png'), png);
    const px = await pixels(page, png);
    const { pane } = state;
    const width = 1200;
    // Candles across the pane, up to the margin: its left and right halves both hold them.
    const left = { left: pane.left, right: (pane.left + pane.right) / 2, top: pane.top + 30, bottom: pane.bottom };
    const right = { left: (pane.left + pane.right) / 2, right: pane.right - 70, top: pane.top + 30, bottom: pane.bottom };
    for (const [name, box] of [['left', left], ['right', right]]) {
      const ink = inkIn(px, width, box);
      assert.ok(ink > 0.01, `the ${name} half of the price pane has candles (${ink} ink)`);
    }

    const chart = await page.locator('#chart').boundingBox();
    await page.mouse.move(chart.x + chart.width / 2, chart.y + chart.height / 3);
    await page.mouse.down();
    await page.mouse.move(chart.x + chart.width / 2 + 300, chart.y + chart.height / 3, { steps: 5 });
    await page.mouse.up();
    const panned = await page.evaluate(() => window.barwiseChart.chart.timeScale().getVisibleLogicalRange());
    assert.ok(panned.from < state.range.from - 100, `dragging pans to earlier bars: ${JSON.stringify(panned)}`);
    const after = await pixels(page, await page.screenshot());
    assert.ok(inkIn(after, width, left) > 0.01, 'the earlier bars are drawn');
    assert.deepEqual(errors, [], 'no console error');
  } finally {
    await page.close();
  }
});

// A line with breaks: where its series says a period is not joined to the one
// before, no segment is drawn between them; elsewhere the segments join.
test('a line is not joined across its breaks', async () => {
  const c = cases.find((x) => x.file === 'PIVOT_history');
  const doc = expected(c);
  const s = doc.series.find((x) => (x.breaks || []).length > 0);
  assert.ok(s, 'a series with breaks');
  const valuedAt = (p) => s.values[p] !== null && s.values[p] !== undefined;
  const breakAt = s.breaks.find((b) => valuedAt(b - 1) && valuedAt(b) && s.values[b - 1] !== s.values[b]);
  const breaks = new Set(s.breaks);
  let joinedAt = breakAt + 1;
  while (!(valuedAt(joinedAt - 1) && valuedAt(joinedAt) && !breaks.has(joinedAt))) ++joinedAt;
  assert.ok(breakAt !== undefined && joinedAt < s.values.length, 'a break between two values, and a join');

  const { page, errors } = await open(c);
  try {
    // The series' own points: the one before a break starts no visible segment.
    const colors = await page.evaluate((id) => {
      const { drawn, times, chart } = window.barwiseChart;
      const d = drawn.find((x) => x.kind === 'series' && x.id === id);
      const period = new Map(times.map((t, p) => [t, p]));
      return Object.fromEntries(d.api.data().map((x) => [period.get(x.time), x.color || d.api.options().color]));
    }, s.id);
    assert.equal(colors[breakAt - 1], 'rgba(0, 0, 0, 0)', `no segment from period ${breakAt - 1} into the break`);
    assert.equal(colors[joinedAt - 1].toLowerCase(), (s.colors ? s.colors[joinedAt] : s.color).toLowerCase());

    // And on the screen: with this series alone drawn, wide apart, the ink
    // halfway between the two periods, where the segment would pass.
    await page.evaluate((id) => {
      const { drawn, chart } = window.barwiseChart;
      for (const d of drawn) {
        if (!(d.kind === 'series' && d.id === id)) d.api.applyOptions({ visible: false });
        if (d.mask) d.mask.applyOptions({ visible: false });
      }
      chart.applyOptions({ grid: { vertLines: { visible: false }, horzLines: { visible: false } },
        crosshair: { vertLine: { visible: false }, horzLine: { visible: false } } });
    }, s.id);
    const halfway = async (p) => {
      await page.evaluate((at) => window.barwiseChart.chart.timeScale().setVisibleLogicalRange({ from: at - 8, to: at + 8 }), p);
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const where = await page.evaluate(({ id, at }) => {
        const { drawn, times, chart } = window.barwiseChart;
        const d = drawn.find((x) => x.kind === 'series' && x.id === id);
        const cell = chart.panes()[0].getHTMLElement().querySelector('td:nth-child(2)').getBoundingClientRect();
        const axis = chart.timeScale();
        const x0 = axis.timeToCoordinate(times[at - 1]), x1 = axis.timeToCoordinate(times[at]);
        const y0 = d.api.priceToCoordinate(d.api.data().find((x) => x.time === times[at - 1]).value);
        const y1 = d.api.priceToCoordinate(d.api.data().find((x) => x.time === times[at]).value);
        return { x: cell.left + (x0 + x1) / 2, y: cell.top + (y0 + y1) / 2 };
      }, { id: s.id, at: p });
      const png = await page.screenshot({ clip: { x: where.x - 3, y: where.y - 3, width: 6, height: 6 } });
      const px = await pixels(page, png);
      return inkIn(px, 6, { left: 0, right: 6, top: 0, bottom: 6 });
    };
    assert.ok(await halfway(joinedAt) > 0, `the segment into period ${joinedAt} is drawn`);
    assert.equal(await halfway(breakAt), 0, `nothing is drawn across the break at period ${breakAt}`);
    assert.deepEqual(errors, [], 'no console error');
  } finally {
    await page.close();
  }
});
