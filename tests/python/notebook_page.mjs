// A notebook exported to HTML after a headless run, opened in headless
// Chromium: the chart in its output frame is drawn, every series of the
// document `barwise run --format json` prints at its periods, and the frame's
// page's screenshot is not blank.
//
// node tests/python/notebook_page.mjs NOTEBOOK.html DOCUMENT.json SCREENSHOT.png
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';
import { launchChromium } from '../browser/browser.mjs';

const [notebook, documentFile, screenshot] = process.argv.slice(2);
if (!screenshot) throw new Error('usage: notebook_page.mjs NOTEBOOK.html DOCUMENT.json SCREENSHOT.png');
const doc = JSON.parse(fs.readFileSync(documentFile, 'utf8'));

const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  // Errors of the chart's own frame; the notebook's page may miss what it loads from the network.
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && m.location().url === 'about:srcdoc' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(pathToFileURL(notebook).href);
  const element = await page.waitForSelector('iframe[srcdoc]', { timeout: 30000 });
  const frame = await element.contentFrame();
  await frame.waitForFunction(() => window.barwiseChart && window.barwiseChart.ready, null, { timeout: 30000 });
  const drawn = await frame.evaluate(() => {
    const { drawn, times } = window.barwiseChart;
    const period = new Map(times.map((t, p) => [t, p]));
    return drawn.map((d) => ({
      kind: d.kind,
      id: d.id,
      points: d.api.data().filter((x) => x.value !== undefined || x.close !== undefined)
        .map((x) => [period.get(x.time), x.value ?? x.close]),
    }));
  });
  assert.equal(await frame.title(), doc.name);
  for (const s of doc.series) {
    const d = drawn.find((x) => x.kind === 'series' && x.id === s.id);
    assert.ok(d, `series ${s.id} is drawn`);
    assert.deepEqual(d.points, s.values.flatMap((v, p) => (v === null ? [] : [[p, v]])), `${s.id}: every value at its period`);
  }
  const prices = drawn.find((x) => x.kind === 'price');
  assert.deepEqual(prices.points.map((x) => x[1]), doc.prices.close, 'a price at every period');

  // The frame is laid out as the notebook's page settles around it: the chart then fits its periods
  // to the frame's width, whatever width its script first saw.
  await frame.waitForFunction(() => {
    const range = window.barwiseChart.chart.timeScale().getVisibleLogicalRange();
    return range && range.from > -1;  // the first period at the left edge, not a fit to a width of 0
  }, null, { timeout: 10000 });
  const png = await page.screenshot();
  fs.writeFileSync(screenshot, png);
  const colours = await frame.evaluate(async (b64) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + b64;
    await image.decode();
    const canvas = document.createElement('canvas');
    [canvas.width, canvas.height] = [image.width, image.height];
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const bytes = new Uint32Array(context.getImageData(0, 0, image.width, image.height).data.buffer);
    return new Set(bytes).size;
  }, png.toString('base64'));
  assert.ok(colours > 20, `the chart's screenshot is not blank (${colours} colours)`);
  assert.deepEqual(errors, [], 'no error in the chart');
  console.log(`notebook chart drawn: ${doc.series.length} series, ${colours} colours`);
} finally {
  await browser.close();
}
