// The viewer page in headless Chromium, from a static server: samples
// opened through the file input and by a drop, every page's canvas equal to
// pcxconv's PNG, page switching in a DCX, the ZIP of all pages, a damaged
// file's message beside the files that opened, and no request for anything
// but the page's own files; and the same page opened from file://.
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';

import { devRequire, filesIn, generatedPages, label, packageDir, referencePages, samplesDir } from './support.mjs';
import { launchBrowser, openViewer, serveDirectory } from './browser.mjs';

const { unzipSync } = devRequire('fflate');
const { PNG } = devRequire('pngjs');

const damaged = join(generatedPages(), 'damaged', 'not-pcx.pcx');
const samples = filesIn(samplesDir);
let server;
let browser;
let served;  // the tab on the served page
let page;

before(async () => {
  server = await serveDirectory(packageDir);
  browser = await launchBrowser();
  served = await openViewer(browser, `${server.origin}/viewer/index.html`, `${server.origin}/`);
  page = served.page;
});

after(async () => {
  await browser?.close();
  server?.close();
});

const thumbnails = (tab = page) => tab.$$eval('#strip figure', (all) => all.map((f) => f.querySelector('figcaption').textContent));

// The main canvas of `tab` after clicking thumbnail `index`, as RGBA.
async function shownPixels(index, tab = page) {
  await tab.evaluate((i) => document.querySelectorAll('#strip figure')[i].click(), index);
  const { file, page: shown } = await tab.$eval('#strip figure.selected', (f) => ({ file: f.dataset.file, page: f.dataset.page }));
  await tab.waitForFunction((f, p) => {
    const view = document.getElementById('view');
    return !view.hidden && view.dataset.file === f && view.dataset.page === p;
  }, {}, file, shown);
  return tab.$eval('#view', (canvas) => ({
    width: canvas.width, height: canvas.height,
    rgba: Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data),
  }));
}

function expectedPages(files) {
  return files.flatMap((file) => referencePages(file).map((ref, i) => ({ file, page: i, ...ref })));
}

// pages.zip once `downloads` holds it, as { name: bytes }.
async function savedZip(downloads) {
  const zip = join(downloads, 'pages.zip');
  for (let i = 0; i < 200 && !existsSync(zip); ++i) await new Promise((r) => setTimeout(r, 50));
  return unzipSync(readFileSync(zip));
}

test('samples opened through the file input show pcxconv\'s pixels, page by page', async () => {
  const input = await page.$('#files');
  await input.uploadFile(...samples, damaged);
  const expected = expectedPages(samples);
  await page.waitForFunction((n) => document.querySelectorAll('#strip figure canvas[width]').length === n &&
    document.querySelectorAll('#errors li').length === 1, {}, expected.length);
  assert.deepEqual(await page.$$eval('#errors li', (items) => items.map((i) => i.textContent)),
    ['not-pcx.pcx: not a PCX or DCX file']);
  const captions = await thumbnails();
  assert.equal(captions.length, expected.length);
  for (let i = 0; i < expected.length; ++i) {
    const shown = await shownPixels(i);
    const want = expected[i];
    assert.deepEqual([shown.width, shown.height], [want.width, want.height], captions[i]);
    assert.ok(shown.rgba.every((v, k) => v === want.rgba[k]), `${captions[i]}: pixels differ`);
  }
  // Switching pages inside the DCX: the facts follow the page.
  const dcxFirst = captions.indexOf('pages.dcx · 1');
  await shownPixels(dcxFirst + 1);
  assert.equal(await page.$eval('[data-fact="size"]', (d) => d.textContent), '128 × 64');
  assert.equal(await page.$eval('[data-fact="palette"]', (d) => d.textContent), '256 colours');
  await shownPixels(dcxFirst + 2);
  assert.equal(await page.$eval('[data-fact="size"]', (d) => d.textContent), '80 × 40');
});

test('the ZIP holds every page of every file as pcxconv\'s pixels', async () => {
  await page.click('#save-zip');
  const entries = await savedZip(served.downloads);
  assert.deepEqual(Object.keys(entries).sort(), ['mono.png', 'pages-1.png', 'pages-2.png',
    'pages-3.png', 'planes4.png', 'trailer8.png', 'truecolor.png']);
  for (const file of samples) {
    const refs = referencePages(file);
    refs.forEach((ref, i) => {
      const name = refs.length > 1 ? `${label(file).replace(/\..*$/, '')}-${i + 1}.png` : label(file).replace(/\..*$/, '.png');
      const png = PNG.sync.read(Buffer.from(entries[name]));
      assert.ok(Buffer.from(png.data).equals(Buffer.from(ref.rgba)), `${name}: pixels differ`);
    });
  }
});

test('a drop opens files as the input does', async () => {
  const before = (await thumbnails()).length;
  const file = join(generatedPages(), 'good', 'mixed.dcx');
  await page.evaluate((name, base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, 'mixed.dcx', readFileSync(file).toString('base64'));
  const expected = referencePages(file);
  await page.waitForFunction((n) => document.querySelectorAll('#strip figure canvas[width]').length === n, {}, before + expected.length);
  for (let i = 0; i < expected.length; ++i) {
    const shown = await shownPixels(before + i);
    assert.ok(shown.rgba.length === expected[i].rgba.length && shown.rgba.every((v, k) => v === expected[i].rgba[k]), `mixed.dcx page ${i + 1}`);
  }
});

test('the page asked for nothing but its own files', () => {
  assert.ok(served.requests.length > 0);
  assert.deepEqual(served.foreign(), []);
  assert.deepEqual(served.errors, []);
});

test('opened from file://, the page shows a DCX\'s pages as pcxconv does and saves them', async () => {
  const folder = pathToFileURL(join(packageDir, 'viewer/')).href;
  const local = await openViewer(browser, `${folder}index.html`, folder);
  const tab = local.page;
  try {
    const dcx = join(samplesDir, 'pages.dcx');
    const expected = referencePages(dcx);
    await (await tab.$('#files')).uploadFile(dcx);
    await tab.waitForFunction((n) => document.querySelectorAll('#strip figure canvas[width]').length === n, {}, expected.length);
    assert.deepEqual(await thumbnails(tab), ['pages.dcx · 1', 'pages.dcx · 2', 'pages.dcx · 3']);
    for (let i = 0; i < expected.length; ++i) {
      const shown = await shownPixels(i, tab);
      assert.deepEqual([shown.width, shown.height], [expected[i].width, expected[i].height], `page ${i + 1}`);
      assert.ok(shown.rgba.every((v, k) => v === expected[i].rgba[k]), `page ${i + 1}: pixels differ`);
    }
    await tab.click('#save-zip');
    const entries = await savedZip(local.downloads);
    assert.deepEqual(Object.keys(entries).sort(), ['pages-1.png', 'pages-2.png', 'pages-3.png']);
    expected.forEach((ref, i) => {
      const png = PNG.sync.read(Buffer.from(entries[`pages-${i + 1}.png`]));
      assert.ok(Buffer.from(png.data).equals(Buffer.from(ref.rgba)), `pages-${i + 1}.png: pixels differ`);
    });
    assert.ok(local.requests.some((url) => url.startsWith(folder)));
    assert.deepEqual(local.foreign(), []);
    assert.deepEqual(local.errors, []);
  } finally {
    await tab.close();
  }
});
