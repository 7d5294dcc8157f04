#!/usr/bin/env node
// The WebAssembly package side by side with the native filter and with the
// pure-JavaScript pcx-js (run as a black box), on the same pages in one run:
// seconds (the best of --runs), and whether pcx-js's pixels are pcxconv's.
// Also the .wasm's size, raw and gzip-compressed.
//   node bench/web_bench.mjs [--runs N] [--pcxgen PATH] [--pcxconv PATH] [--package DIR]
// pcxgen and pcxconv come from a native build with -DTSPCX_BUILD_BENCH=ON
// (default build/native/bin); the package from scripts/build-web.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const root = fileURLToPath(new URL('..', import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? args[at + 1] : fallback;
};
const runs = Number(option('runs', 3));
const bin = join(root, 'build/native/bin');
const pcxgen = option('pcxgen', join(bin, 'pcxgen'));
const pcxconv = option('pcxconv', join(bin, 'pcxconv'));
const packageDir = option('package', join(root, 'build/web/package'));
const devRequire = createRequire(join(root, 'hosts/web/package.json'));
const PcxJs = devRequire('pcx-js');
const tspcx = await import(join(packageDir, 'index.js'));

// The large pages (pcxgen's layouts and contents), made once.
const PAGES = [
  ['24bit', 'photo', 8000, 6000], ['8bit', 'photo', 8000, 6000],
  ['4planes', 'photo', 4000, 3000], ['1bit', 'text', 4960, 7016],
];
const cache = join(tmpdir(), 'tspcx-web-bench');
mkdirSync(cache, { recursive: true });

function page([layout, content, width, height]) {
  const file = join(cache, `${layout}-${content}-${width}x${height}.pcx`);
  if (!existsSync(file)) execFileSync(pcxgen, [layout, content, String(width), String(height), file]);
  return file;
}

function best(run) {
  let seconds = Infinity;
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    run();
    seconds = Math.min(seconds, Number(process.hrtime.bigint() - start) / 1e9);
  }
  return seconds;
}

async function wasmSeconds(bytes) {
  await tspcx.init();
  let seconds = Infinity;
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    const doc = await tspcx.open(bytes);
    for (const band of doc.pages[0].bands()) band.rgba.length;  // every row decoded, then dropped
    doc.close();
    seconds = Math.min(seconds, Number(process.hrtime.bigint() - start) / 1e9);
  }
  return seconds;
}

function nativeSeconds(file) {
  const out = join(cache, 'out.pnm');
  const seconds = best(() => {
    const run = spawnSync(pcxconv, ['-f', 'pnm', file, out], { stdio: 'ignore' });
    if (run.status !== 0) throw new Error(`pcxconv failed on ${file}`);
  });
  rmSync(out, { force: true });
  return seconds;
}

// pcx-js's pixels against ours: 'same', 'differs' or what it threw.
async function pcxJsVerdict(bytes) {
  let theirs;
  try {
    theirs = new PcxJs(bytes).decode();
  } catch (error) {
    return `throws (${String(error?.message ?? error).slice(0, 40)})`;
  }
  const doc = await tspcx.open(bytes);
  const ours = doc.pages[0].toRGBA();
  doc.close();
  const same = theirs.pixelArray.length === ours.length && theirs.pixelArray.every((v, i) => v === ours[i]);
  return same ? 'same' : 'differs';
}

async function pcxJsSeconds(bytes) {
  try {
    return best(() => new PcxJs(bytes).decode());
  } catch {
    return NaN;
  }
}

const fmt = (s) => (Number.isFinite(s) ? s.toFixed(3) : '—');
console.log(`runs: ${runs}, best of each; node ${process.version}`);
console.log('| page | native pcxconv → PNM (s) | WebAssembly → RGBA (s) | wasm / native | pcx-js (s) | pcx-js / wasm | pcx-js pixels |');
console.log('|---|---|---|---|---|---|---|');
for (const [layout, content, width, height] of PAGES) {
  const file = page([layout, content, width, height]);
  const bytes = readFileSync(file);
  const native = nativeSeconds(file);
  const wasm = await wasmSeconds(bytes);
  const js = await pcxJsSeconds(bytes);
  const verdict = await pcxJsVerdict(bytes);
  console.log(`| ${layout} ${content} ${width}×${height} | ${fmt(native)} | ${fmt(wasm)} | ${(wasm / native).toFixed(2)} | ${fmt(js)} | ${(js / wasm).toFixed(2)} | ${verdict} |`);
}

// Correctness of pcx-js on every layout the filter reads (tests/web/make_pages.py).
const layouts = join(cache, 'layouts');
execFileSync('python3', [join(root, 'tests/web/make_pages.py'), layouts]);
const verdicts = {};
for (const name of execFileSync('ls', [join(layouts, 'good')], { encoding: 'utf8' }).split('\n')) {
  if (!name.endsWith('-w67.pcx')) continue;
  verdicts[name.replace('-w67.pcx', '')] = await pcxJsVerdict(readFileSync(join(layouts, 'good', name)));
}
console.log('\npcx-js on each layout (67 pixels wide):');
for (const [layout, verdict] of Object.entries(verdicts)) console.log(`  ${layout}: ${verdict}`);

const wasm = readFileSync(join(packageDir, 'tspcx-core.wasm'));
console.log(`\ntspcx-core.wasm: ${wasm.length} bytes, ${gzipSync(wasm, { level: 9 }).length} gzip -9`);
