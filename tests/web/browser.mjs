// Headless Chromium for the browser tests (Debian's chromium, driven by
// puppeteer-core), a static server for a folder on the loopback address, and
// a tab on the viewer page that lets through only the page's own files.
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

import { devRequire, scratchDir } from './support.mjs';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.wasm': 'application/wasm', '.json': 'application/json' };

// Serves `dir` at http://127.0.0.1:PORT; `origin` and `close()`.
export function serveDirectory(dir) {
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    try {
      const body = await readFile(join(dir, path));
      response.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() });
    });
  });
}

export function chromiumPath() {
  return process.env.CHROMIUM ?? execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

export function launchBrowser() {
  const puppeteer = devRequire('puppeteer-core');
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${scratchDir('chromium')}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromiumPath(), headless: true, args });
}

// A tab on the viewer page at `url` whose requests are all recorded and, but
// for those under `ownPrefix` (the page's own files) and blob:/data: URLs,
// refused; its downloads land in a folder of their own, and the page's
// uncaught errors are kept: { page, requests, foreign(), errors, downloads }.
export async function openViewer(browser, url, ownPrefix) {
  const page = await browser.newPage();
  const requests = [];
  const errors = [];
  const isOwn = (address) => address.startsWith(ownPrefix) || address.startsWith('blob:') ||
    address.startsWith('data:');
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    requests.push(request.url());
    if (isOwn(request.url())) request.continue();
    else request.abort();
  });
  page.on('pageerror', (error) => errors.push(error.message));
  const downloads = scratchDir('downloads');
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(url);
  return { page, requests, foreign: () => requests.filter((address) => !isOwn(address)), errors, downloads };
}
