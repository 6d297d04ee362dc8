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
