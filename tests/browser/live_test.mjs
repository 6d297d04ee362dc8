// The live page in a real browser: `barwise serve --follow` is fed row by
// row, two pages in headless Chromium watch the one instance, and each draws
// a row after it is written: a new bar, then a change of the newest one. A
// page opened once the feed ended loads once and stays.
//
// node tests/browser/live_test.mjs BARWISE WORK_DIR
// Leaves a screenshot of the page after the last row (live.png) in WORK_DIR.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launchChromium } from './browser.mjs';

const [barwise, workDir] = process.argv.slice(2);
if (!barwise || !workDir) throw new Error('usage: live_test.mjs BARWISE WORK_DIR');
fs.mkdirSync(workDir, { recursive: true });

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => browser && (await browser.close()));

// `barwise serve ARGS --port 0` with its standard input on a pipe, once it said where it listens.
async function serve(args) {
  const child = spawn(barwise, ['serve', ...args, '--port', '0'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const url = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.slice(0, text.indexOf('\n')));
    });
    exited.then((e) => reject(new Error(`serve ended before listening: ${JSON.stringify(e)}`)));
  });
  return { child, url, exited };
}

// Reads the server's events after version `after` until one holds `text`.
async function eventWith(url, text, after = 0) {
  const response = await fetch(new URL(`events?after=${after}`, url));
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let seen = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) throw new Error(`the events ended without ${text}: ${seen}`);
    seen += decoder.decode(value, { stream: true });
    if (seen.includes(text)) {
      await reader.cancel();
      return;
    }
  }
}

// What the page drew of MVA: [period, value] wherever it has a value.
function drawnValues(page) {
  return page.evaluate(() => {
    const { drawn, times } = window.barwiseChart;
    const period = new Map(times.map((t, p) => [t, p]));
    const line = drawn.find((d) => d.kind === 'series' && d.id === 'MVA');
    return line.api.data().filter((x) => x.value !== undefined).map((x) => [period.get(x.time), x.value]);
  });
}

const header = 'date,open,high,low,close,volume\n';
const rows = [
  '2024-03-04 00:00,99.50,101.00,98.50,100.00,1000\n',
  '2024-03-04 01:00,101.50,103.25,100.50,102.00,1010\n',
  '2024-03-04 02:00,103.50,105.00,102.50,105.00,1020\n',
  '2024-03-04 02:00,103.50,106.00,102.50,106.00,1500\n',
];

test('two pages draw each row after it is written', async () => {
  const { child, url, exited } = await serve(['MVA', '--follow', '--bar-size', 'H1', '--param', 'N=2',
    '--name', 'feed']);
  try {
    child.stdin.write(header + rows[0] + rows[1]);
    await eventWith(url, '"period":1,');

    const pages = [];
    for (let i = 0; i < 2; ++i) {
      const page = await browser.newPage({ viewport: { width: 1000, height: 600 } });
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
      await page.goto(url);
      await page.waitForFunction(() => window.barwiseChart && window.barwiseLive, null, { timeout: 30000 });
      // MVA(2) by hand: (100 + 102) / 2 = 101.
      assert.deepEqual(await drawnValues(page), [[1, 101]]);
      pages.push({ page, errors });
    }

    // A new bar: (102 + 105) / 2 = 103.5 at period 2, drawn by both pages.
    child.stdin.write(rows[2]);
    for (const { page } of pages) {
      await page.waitForFunction(() => window.barwiseChart.data.periods === 3, null, { timeout: 30000 });
      assert.deepEqual(await drawnValues(page), [[1, 101], [2, 103.5]]);
    }
    // The newest bar changes in place: (102 + 106) / 2 = 104, no new period.
    child.stdin.write(rows[3]);
    for (const { page, errors } of pages) {
      await page.waitForFunction(() => window.barwiseChart.data.series[0].values[2] === 104, null,
        { timeout: 30000 });
      assert.deepEqual(await drawnValues(page), [[1, 101], [2, 104]]);
      const candles = await page.evaluate(() => {
        const price = window.barwiseChart.drawn.find((d) => d.kind === 'price');
        return price.api.data().map((x) => [x.high, x.close]);
      });
      assert.deepEqual(candles, [[101, 100], [103.25, 102], [106, 106]]);
      assert.deepEqual(errors, []);
    }
    await pages[0].page.screenshot({ path: path.join(workDir, 'live.png') });

    // After the feed, the page's document is what the batch run prints over the same rows.
    const version = await pages[0].page.evaluate(() => window.barwiseLive.version);
    child.stdin.end();
    await eventWith(url, 'event: reload', version);
    const file = path.join(workDir, 'live_rows.csv');
    fs.writeFileSync(file, header + rows[0] + rows[1] + rows[3]);
    const batch = spawnSync(barwise, ['run', 'MVA', '--data', file, '--param', 'N=2', '--name', 'feed',
      '--format', 'json']);
    assert.equal(batch.status, 0, batch.stderr.toString());
    assert.equal(await (await fetch(new URL('data.json', url))).text(), batch.stdout.toString());
  } finally {
    child.kill('SIGTERM');
  }
  assert.deepEqual(await exited, { code: 0, signal: null });
});

test('a page opened after the feed ended loads once and stays', async () => {
  const { child, url, exited } = await serve(['MVA', '--follow', '--bar-size', 'H1', '--param', 'N=2']);
  try {
    child.stdin.end(header + rows[0] + rows[1]);
    // After the reload that starts the instance (event 1), the rows, then the
    // reload at the end: the page at the address is the final one from then on.
    await eventWith(url, 'event: reload', 1);
    const page = await browser.newPage();
    let loads = 0;
    page.on('load', () => (loads += 1));
    await page.goto(url);
    // A page told to reload does so at once: two seconds leave it many chances.
    await page.waitForTimeout(2000);
    assert.equal(loads, 1);
    assert.deepEqual(await drawnValues(page), [[1, 101]]);
  } finally {
    child.kill('SIGTERM');
  }
  assert.deepEqual(await exited, { code: 0, signal: null });
});

// ---------------------------------------------------------------- a tick draws what it changed

// Hourly bars from Monday 2024-01-01, Monday to Friday, a random walk of a
// fixed seed: `history` bars, then the ticks, each a new bar or a change of
// the newest (its high, low and close moved); the new bar of tick `gap` comes
// three hours after the one before, not one.
function feed(history, ticks, gap = -1, seed = 11) {
  const random = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  let hour = Date.UTC(2024, 0, 1);
  const next = () => {
    do hour += 3600000;
    while ([0, 6].includes(new Date(hour).getUTCDay()));
    return hour;
  };
  const text = (bar) => {
    const date = new Date(bar.date).toISOString().slice(0, 16).replace('T', ' ');
    return `${date},${[bar.open, bar.high, bar.low, bar.close].map((v) => v.toFixed(5)).join(',')},${bar.volume}\n`;
  };
  let bar = null;
  const newBar = () => {
    const open = bar ? bar.close : 1.1;
    const close = Math.max(0.01, open + (random() - 0.5) * 0.002);
    bar = { date: bar ? next() : hour, open, close, volume: 100 + Math.floor(random() * 900),
      high: Math.max(open, close) + random() * 0.0005, low: Math.min(open, close) - random() * 0.0005 };
    return bar;
  };
  const rows = [];
  for (let i = 0; i < history; ++i) rows.push(text(newBar()));
  const changes = [];
  for (let i = 0; i < ticks; ++i) {
    if (i === gap) next(), next();
    if (i % 3 === 0) {
      newBar();
    } else {
      // The newest bar moves in place: a close beyond its high or low widens them.
      bar.close = Math.max(0.01, bar.close + (random() - 0.5) * 0.004);
      bar.high = Math.max(bar.high, bar.close);
      bar.low = Math.min(bar.low, bar.close);
      bar.volume += 10;
    }
    changes.push({ row: text(bar), period: history + Math.floor(i / 3), close: Number(bar.close.toFixed(5)) });
  }
  return { rows, changes };
}

// Counts, in the page, the library's calls that draw (on the prototypes, so
// that series drawn later count too), and times each change the page draws.
function instrument(page) {
  return page.evaluate(() => {
    const state = window.barwiseChart;
    const calls = { setData: 0, setPoints: 0, update: 0, pop: 0, setMarkers: 0, markers: 0, addSeries: 0,
      removeSeries: 0, remove: 0, rows: 0, objects: 0, chunks: state.chunks, applied: [] };
    const wrap = (object, name, count) => {
      const proto = Object.getPrototypeOf(object);
      const call = proto[name];
      proto[name] = function (...args) {
        count(...args);
        return call.apply(this, args);
      };
    };
    wrap(state.drawn[0].api, 'setData', (points) => {
      calls.setData += 1;
      calls.setPoints += points.length;
    });
    wrap(state.drawn[0].api, 'update', () => (calls.update += 1));
    wrap(state.drawn[0].api, 'pop', () => (calls.pop += 1));
    const withMarkers = state.drawn.find((d) => d.markers);
    if (withMarkers) {
      wrap(withMarkers.markers, 'setMarkers', (markers) => {
        calls.setMarkers += 1;
        calls.markers += markers.length;
      });
    }
    for (const name of ['addSeries', 'removeSeries', 'remove']) wrap(state.chart, name, () => (calls[name] += 1));
    const apply = state.apply;
    state.apply = (changes) => {
      for (const c of changes) {
        calls.rows += (c.rows || []).length;
        calls.objects += ((c.objects || {}).lines || []).length + ((c.objects || {}).labels || []).length;
      }
      const start = performance.now();
      const next = apply(changes);
      calls.applied.push(performance.now() - start);
      calls.chunks = next.chunks;
      return next;
    };
    window.barwiseCalls = calls;
    window.barwiseFirstChart = state.chart;
  });
}
const callsOf = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.barwiseCalls)));

// What a page drew, as text: every drawn entry with its points (by period),
// its markers and the look that can change, in an order that does not depend
// on how it came about; the view; the legends. Made in the page: a long
// history's points are many to copy out of it.
function drawnState(page, digested = false) {
  const state = () => {
    const { drawn, times, chart, legends, pointsDrawn } = window.barwiseChart;
    const period = new Map(times.map((t, p) => [t, p]));
    const look = (o) => ({ color: o.color, lineWidth: o.lineWidth, lineStyle: o.lineStyle, visible: o.visible,
      pointMarkersVisible: o.pointMarkersVisible });
    const entries = drawn.map((d) => ({
      kind: d.kind,
      id: d.id,
      type: d.api.seriesType(),
      pane: d.api.getPane().paneIndex(),
      look: look(d.api.options()),
      points: pointsDrawn(d).map((x) => Object.assign({}, x, { time: undefined, period: period.get(x.time) })),
      mask: d.mask ? pointsDrawn(d, true).map((x) => [period.get(x.time), x.value]) : null,
      markers: d.markers ? d.markers.markers().map((m) => Object.assign({}, m, { time: period.get(m.time) })) : null,
    })).sort((a, b) => (a.kind + a.id < b.kind + b.id ? -1 : a.kind + a.id > b.kind + b.id ? 1 : 0));
    const range = chart.timeScale().getVisibleLogicalRange();
    return JSON.stringify({ entries, axis: times.length,
      range: [range.from, range.to].map((x) => Math.round(x * 1000) / 1000), legends: legends.map((l) => l.textContent) });
  };
  return digested ? inPage(page, state) : page.evaluate(state);
}

// A long text is compared by its length and a hash (FNV-1a), made where it is.
function digest(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; ++i) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return `${text.length} characters, hash ${(h >>> 0).toString(16)}`;
}
const inPage = (page, script) => page.evaluate(`(${digest})((${script})())`);

// Two texts equal, shown where they first differ when not.
function sameText(a, b, what) {
  if (a === b) return;
  let at = 0;
  while (a[at] === b[at]) ++at;
  assert.fail(`${what}: they differ at ${at}:\n  ${a.slice(Math.max(0, at - 300), at + 300)}\n  ${b.slice(Math.max(0, at - 300), at + 300)}`);
}

// `chunks`: the page's live chunks of a series made this small, so that a few ticks start new ones.
async function openPage(url, seconds, chunks = null) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 680 } });
  if (chunks) await page.addInitScript((c) => (window.barwiseChunks = c), chunks);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.goto(url, { timeout: seconds * 1000 });
  await page.waitForFunction(() => window.barwiseChart && window.barwiseChart.ready && window.barwiseLive, null,
    { timeout: seconds * 1000 });
  return { page, errors };
}

// The document of the instance as the server has it now, as the page would write it.
async function documentOf(url) {
  return JSON.stringify(JSON.parse(await (await fetch(new URL('data.json', url))).text()));
}

// Feeds the history, opens a page over it, then feeds the ticks one at a time;
// after each, once the page drew it, its document is /data.json and what it
// drew is what a page opened afresh over that document draws (with `fresh`
// false only after the last tick: a long history takes its time to open).
// A second page, which shows early bars, keeps its view. Returns the page's
// library calls per tick.
async function followTicks(c, history, ticks, { fresh = true, seconds = 60 } = {}) {
  const { rows, changes } = feed(history, ticks, c.gap);
  const { child, url, exited } = await serve([c.id, '--follow', '--bar-size', 'H1', ...(c.args || [])]);
  const perTick = [];
  const opened = [];
  const open = async (chunks = null) => {
    const shown = await openPage(url, seconds, chunks);
    opened.push(shown);
    return shown;
  };
  try {
    child.stdin.write(header + rows.join(''));
    const deadline = Date.now() + seconds * 1000;
    // The document is null until the instance started over the first rows.
    while (JSON.parse(await documentOf(url))?.source.size !== history) {
      assert.ok(Date.now() < deadline, `the history of ${history} bars is read within ${seconds} s`);
      await new Promise((done) => setTimeout(done, 1000));
    }
    // Over a short history, chunks of a few periods: the ticks start new ones.
    const { page } = await open(fresh ? { periods: 5, taken: 3 } : null);
    const earlier = fresh ? await open() : null;
    if (earlier) {
      await earlier.page.evaluate(() => window.barwiseChart.chart.timeScale().setVisibleLogicalRange({ from: 10, to: 60 }));
    }
    await instrument(page);
    const name = `${c.file || c.id}_${history}`;
    await page.screenshot({ path: path.join(workDir, `${name}_before.png`) });
    let before = await callsOf(page);
    const compare = async (what) => {
      const again = await open();
      const message = `${c.id}: the page draws what a page opened afresh draws ${what}`;
      // Digests first; where they differ, the texts, to show where.
      if (fresh || (await drawnState(page, true)) !== (await drawnState(again.page, true))) {
        sameText(await drawnState(page), await drawnState(again.page), message);
      }
      await again.page.close();
    };
    for (const tick of changes) {
      child.stdin.write(tick.row);
      await page.waitForFunction(({ period, close }) => {
        const { data } = window.barwiseChart;
        return data.source.size === period + 1 && data.prices.close[period] === close &&
          window.barwiseLive.drawn === window.barwiseLive.version;
      }, tick, { timeout: seconds * 1000 });
      const doc = await documentOf(url);
      sameText(fresh ? await page.evaluate(() => JSON.stringify(window.barwiseChart.data))
        : await inPage(page, () => JSON.stringify(window.barwiseChart.data)), fresh ? doc : digest(doc),
      `${c.id}: the page's document is /data.json after period ${tick.period} changed`);
      if (fresh) await compare(`after period ${tick.period} changed`);
      const now = await callsOf(page);
      const calls = Object.fromEntries(Object.keys(now).filter((k) => k !== 'applied').map((k) => [k, now[k] - before[k]]));
      calls.ms = Math.round(now.applied.slice(before.applied.length).reduce((a, b) => a + b, 0) * 10) / 10;
      perTick.push(calls);
      before = now;
    }
    await page.screenshot({ path: path.join(workDir, `${name}_after.png`) });
    if (!fresh) await compare('after the ticks');
    if (earlier) {
      const kept = await earlier.page.evaluate(() => window.barwiseChart.chart.timeScale().getVisibleLogicalRange());
      assert.deepEqual([kept.from, kept.to].map(Math.round), [10, 60], `${c.id}: a view of earlier bars stays`);
    }
    assert.ok(await page.evaluate(() => window.barwiseChart.chart === window.barwiseFirstChart),
      `${c.id}: no tick drew the chart anew`);
    for (const shown of opened) assert.deepEqual(shown.errors, [], `${c.id}: no console error`);
  } finally {
    child.kill('SIGTERM');
    for (const shown of opened) await shown.page.close();
  }
  assert.deepEqual(await exited, { code: 0, signal: null });
  return perTick;
}

// One of each kind of drawing a change touches.
const tickCases = [
  { what: 'a line', id: 'MVA' },
  { what: 'colours per period, a histogram', id: 'MACD' },
  { what: 'candles', id: 'HA' },
  { what: 'markers', id: 'FRACTAL' },
  { what: 'a zigzag that redraws earlier points', id: 'ZIGZAG' },
  { what: 'chart lines and labels', id: 'PIVOT' },
  { what: 'lines broken where a day begins', id: 'PIVOT', file: 'PIVOT_history', args: ['--param', 'ShowMode=HIST'] },
  { what: 'a band, and series shifted in time past the newest bar and before it', id: 'ICH' },
  // The periods past the newest bar are dated as the bar size foresees: a bar
  // that comes later moves them, and every series is set again.
  { what: 'a new bar later than foreseen', id: 'ICH', file: 'ICH_gap', gap: 3 },
];

// A tick draws a few points: no series set whole unless the change named many
// of its periods (PIVOT's first live bar draws its levels over the history),
// none added but for chart objects drawn, none removed, the chart not drawn anew.
function assertFew(c, perTick, history) {
  perTick.forEach((calls, i) => {
    const where = `${c.file || c.id} over ${history} bars, tick ${i}: ${JSON.stringify(calls)}`;
    // A new chunk's points are set: a few hundred at most.
    const chunked = calls.setData <= calls.chunks && calls.setPoints <= calls.chunks * 600;
    if (i === c.gap) assert.ok(calls.setData > 0, `the series are set again: ${where}`);
    else if (calls.rows <= 64) assert.ok(calls.setData === 0 || chunked, `no series is set whole: ${where}`);
    assert.ok(calls.addSeries <= calls.objects + calls.chunks, `a series added only for a chart object or a chunk: ${where}`);
    assert.equal(calls.remove + calls.removeSeries, 0, `no series removed: ${where}`);
    assert.ok(calls.pop <= calls.chunks, `points taken off a series only for its first chunk: ${where}`);
    assert.ok(calls.rows > 64 || calls.update <= 80, `a few points drawn: ${where}`);
  });
}

const tickCounts = new Map();
for (const c of tickCases) {
  test(`${c.file || c.id}: each tick drawn in place, as /data.json has it (${c.what})`, async () => {
    const perTick = await followTicks(c, 300, 12);
    assertFew(c, perTick, 300);
    tickCounts.set(c.file || c.id, perTick);
  });
}

// After a recalculation the page draws the chart anew from its document,
// keeping the view the user had.
test('a recalculation draws the chart anew, as a fresh page draws it', async () => {
  const { rows } = feed(300, 0);
  const { child, url, exited } = await serve(['MACD', '--follow', '--bar-size', 'H1']);
  const opened = [];
  try {
    child.stdin.write(header + rows.join(''));
    await eventWith(url, '"period":299,');
    for (let i = 0; i < 2; ++i) opened.push(await openPage(url, 30));
    const [page, fitted] = opened.map((x) => x.page);
    await page.evaluate(() => window.barwiseChart.chart.timeScale().setVisibleLogicalRange({ from: 100, to: 200 }));
    // The library may take the view a frame later (the chart's size still settling): the user's view is the
    // one it shows.
    await page.waitForFunction(() => {
      const r = window.barwiseChart.chart.timeScale().getVisibleLogicalRange();
      return r && Math.round(r.from) === 100 && Math.round(r.to) === 200;
    }, null, { timeout: 10000 });
    for (const p of [page, fitted]) {
      await p.evaluate(() => {
        window.barwiseFirstChart = window.barwiseChart.chart;
        window.barwiseChart.apply([{ objects: { recalculated: true } }]);
      });
      assert.ok(await p.evaluate(() => window.barwiseChart.chart !== window.barwiseFirstChart), 'a new chart');
    }
    const range = await page.evaluate(() => window.barwiseChart.chart.timeScale().getVisibleLogicalRange());
    assert.deepEqual([range.from, range.to].map(Math.round), [100, 200], 'the view the user had');
    await fitted.waitForFunction(() => window.barwiseChart.ready);
    const fresh = await openPage(url, 30);
    opened.push(fresh);
    sameText(await drawnState(fitted), await drawnState(fresh.page), 'the page drawn anew is a fresh page');
    for (const shown of opened) assert.deepEqual(shown.errors, []);
  } finally {
    child.kill('SIGTERM');
    for (const shown of opened) await shown.page.close();
  }
  assert.deepEqual(await exited, { code: 0, signal: null });
});

// Over 100,000 bars a tick costs the page what it costs over 300.
for (const c of tickCases.filter((x) => ['MACD', 'ZIGZAG', 'FRACTAL', 'PIVOT_history', 'ICH'].includes(x.file || x.id))) {
  test(`${c.file || c.id}: a tick over 100,000 bars draws as few points as over 300`, async () => {
    const perTick = await followTicks(c, 100000, 6, { fresh: false, seconds: 120 });
    assertFew(c, perTick, 100000);
    const short = tickCounts.get(c.file || c.id);
    if (short) {
      const most = (list) => Math.max(...list.map((x) => x.update));
      assert.ok(most(perTick) <= most(short) + 8, `${c.id}: ${most(perTick)} points a tick against ${most(short)}`);
    }
    console.log(`# ${c.file || c.id} 100000: ${JSON.stringify(perTick)}`);
  });
}
