// The viewer page (from file://) with large files: a 100-page DCX and a
// 20000 × 20000 page (tests/web/make_large.py) are decoded in the worker
// while the page's thread keeps running its timers and the progress bar
// moves to 100 %; the huge page is shown scaled with pcxconv's pixels and facts,
// and is refused for PNG with a message instead of exhausting memory.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';

import { packageDir, pcxconv, root, samplesDir, scratchDir } from './support.mjs';
import { launchBrowser, openViewer } from './browser.mjs';

const large = scratchDir('large');
execFileSync('python3', [join(root, 'tests/web/make_large.py'), large]);
const folder = pathToFileURL(join(packageDir, 'viewer/')).href;
const LONG = { timeout: 180000 };
let browser;
let viewer;
let tab;

before(async () => {
  browser = await launchBrowser();
  viewer = await openViewer(browser, `${folder}index.html`, folder);
  tab = viewer.page;
});

after(async () => {
  await browser?.close();
});

// From now on a timer of the page's thread, run again as soon as the
// thread is free, records the progress bar's fraction at each tick (-1
// while it is hidden), until stopTicks() hands them over.
function startTicks() {
  return tab.evaluate(() => {
    const bar = document.getElementById('progress');
    window.tickLog = [];
    window.ticking = true;
    const tick = () => {
      window.tickLog.push(bar.hidden ? -1 : bar.value / bar.max);
      if (window.ticking) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
  });
}

function stopTicks() {
  return tab.evaluate(() => {
    window.ticking = false;
    return window.tickLog;
  });
}

// The page's timer ticked while the decoding was under way, the bar rising
// through the ticks, and the bar ended full; the fractions seen meanwhile.
async function assertResponsive(ticks) {
  const underway = ticks.filter((fraction) => fraction > 0 && fraction < 1);
  assert.ok(underway.length > 0, `no tick of ${ticks.length} while decoding`);
  assert.deepEqual(underway, [...underway].sort((a, b) => a - b), 'the bar never goes back');
  assert.deepEqual(await tab.$eval('#progress', (bar) => [bar.hidden, bar.value === bar.max]), [false, true]);
  return underway;
}

const fact = (name) => tab.$eval(`[data-fact="${name}"]`, (d) => d.textContent);

test('a 100-page DCX: all thumbnails, the bar to 100 %, the page\'s timer ticking meanwhile', LONG, async () => {
  await tab.bringToFront();
  await startTicks();
  await (await tab.$('#files')).uploadFile(join(large, 'archive100.dcx'));
  await tab.waitForFunction(() => document.querySelectorAll('#strip figure canvas[width]').length === 100,
    { timeout: LONG.timeout });
  await assertResponsive(await stopTicks());
  const captions = await tab.$$eval('#strip figure figcaption', (all) => all.map((c) => c.textContent));
  assert.deepEqual(captions, Array.from({ length: 100 }, (_, i) => `archive100.dcx · ${i + 1}`));
  // Each thumbnail (96 pixels high for 2200 rows) has its page's black band.
  const bandRows = await tab.$$eval('#strip figure canvas', (all) => all.map((canvas) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, 1, canvas.height);
    return Array.from({ length: canvas.height }, (_, y) => y).filter((y) => data[y * 4] === 0);
  }));
  bandRows.forEach((rows, n) => {
    const step = Math.ceil(2200 / 96);
    const want = Array.from({ length: 96 }, (_, y) => y).filter((y) => Math.floor((y * step) / 20) === n);
    assert.deepEqual(rows, want, `page ${n + 1}`);
  });
  assert.equal(await fact('size'), '1728 × 2200');
  assert.equal(await fact('resolution'), '200 × 200 dpi');
});

test('a 20000 × 20000 page: decoded in the worker, shown scaled as pcxconv decodes it, refused for PNG', LONG, async () => {
  const huge = join(large, 'huge.pcx');
  await (await tab.$('#files')).uploadFile(huge);
  await tab.waitForFunction(() => document.querySelectorAll('#strip figure canvas[width]').length === 101,
    { timeout: LONG.timeout });
  await startTicks();
  await tab.evaluate(() => document.querySelectorAll('#strip figure')[100].click());
  await tab.waitForFunction(() => document.getElementById('view').width === 4000, { timeout: LONG.timeout });
  // The view's decode is long enough for the timer to tick all through it.
  const underway = await assertResponsive(await stopTicks());
  assert.ok(underway.some((f) => f < 0.5) && underway.some((f) => f > 0.5), `${underway}`);

  const [info] = JSON.parse(execFileSync(pcxconv, ['--info', '--json', huge], { encoding: 'utf8' }));
  assert.equal(await fact('size'), `${info.width} × ${info.height}`);
  assert.equal(await fact('depth'), `${info.dib} bits per pixel (${info.planes} plane(s) of ${info.bits})`);
  assert.equal(await fact('palette'), `${info.colours} colours`);
  assert.equal(await fact('resolution'), `${info.dpi[0]} × ${info.dpi[1]} dpi`);
  const refusal = 'too large to save as PNG in the browser: 20000 × 20000 pixels are 1.5 GiB of RGBA, ' +
    'over the 512 MiB this page converts (pcxconv converts it)';
  assert.equal(await fact('PNG'), refusal);
  assert.equal(await tab.$eval('#save-png', (b) => b.disabled), true);

  // The view is every 5th row and column; a grid of its pixels against
  // pcxconv's PBM of the page (1: black).
  const pbmDir = scratchDir('pbm');
  execFileSync(pcxconv, ['-q', '-f', 'pbm', '-o', pbmDir, huge]);
  const pbm = readFileSync(join(pbmDir, 'huge.pbm'));
  const bits = pbm.subarray(pbm.length - 2500 * 20000);
  const grid = Array.from({ length: 80 }, (_, i) => i * 50 + 3);
  const shown = await tab.$eval('#view', (canvas, points) => {
    const context = canvas.getContext('2d');
    return points.flatMap((y) => points.map((x) => Array.from(context.getImageData(x, y, 1, 1).data).join()));
  }, grid);
  const expected = grid.flatMap((y) => grid.map((x) => {
    const [px, py] = [x * 5, y * 5];
    const black = (bits[py * 2500 + (px >> 3)] >> (7 - (px & 7))) & 1;
    return black ? '0,0,0,255' : '255,255,255,255';
  }));
  assert.deepEqual(shown, expected);
  assert.deepEqual(await tab.$eval('#stage', (stage) => stage.classList.contains('fit')), true);

  // Saving all pages leaves the huge page out and says so.
  await tab.click('#save-zip');
  await tab.waitForFunction(() => document.getElementById('status').textContent.startsWith('saved'), LONG);
  assert.equal(await tab.$eval('#status', (s) => s.textContent),
    'saved 100 page(s) in pages.zip; too large to save in the browser: huge.png');

  // The worker lives on: a sample opens after it.
  await (await tab.$('#files')).uploadFile(join(samplesDir, 'mono.pcx'));
  await tab.waitForFunction(() => document.querySelectorAll('#strip figure canvas[width]').length === 102, LONG);
  assert.deepEqual(viewer.errors, []);
  assert.deepEqual(viewer.foreign(), []);
});
