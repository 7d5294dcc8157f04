// Build step of the viewer page: the page's decoding worker as one classic
// script held in a string (viewer/worker-source.js), from the page's own link
// of the module (a classic script), its .wasm as base64, the package's
// index.js and viewer/worker.js with their imports and exports taken out.
// The page starts its worker from that string through a blob: URL, so it
// needs no module script, no module worker and no fetch: it runs from
// file:// as from a server.
//   node bundle.mjs OUT GLUE.js GLUE.wasm index.js worker.js
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';

const [out, gluePath, wasmPath, indexPath, workerPath] = process.argv.slice(2);
if (workerPath == null) {
  console.error('usage: node bundle.mjs OUT GLUE.js GLUE.wasm index.js worker.js');
  process.exit(2);
}

// `text` with each [pattern, replacement] applied, each required to match
// `count` times ('some': at least once), so that a changed source fails the
// build here rather than the page in a browser.
function rewrite(name, text, edits) {
  for (const [pattern, replacement, count] of edits) {
    const found = text.match(new RegExp(pattern.source, 'gm'))?.length ?? 0;
    if (count === 'some' ? found === 0 : found !== count) throw new Error(`${name}: ${pattern} matched ${found} time(s), not ${count}`);
    text = text.replace(new RegExp(pattern.source, 'gm'), replacement);
  }
  const left = text.match(/^\s*(import|export)\b.*|import\.meta/m);
  if (left) throw new Error(`${name}: a module statement is left: ${left[0]}`);
  return text;
}

const index = rewrite('index.js', readFileSync(indexPath, 'utf8'), [
  [/^import createTspcxCore from '\.\/tspcx-core\.mjs';$/, '', 1],
  // The .wasm is handed over as bytes below; there is no file beside this one.
  [/new URL\('\.\/tspcx-core\.wasm', import\.meta\.url\)/, 'null', 1],
  [/^export (?=(async )?(class|function) )/, '', 'some'],
]);
const worker = rewrite('worker.js', readFileSync(workerPath, 'utf8'), [
  [/^import \{ open \} from '\.\.\/index\.js';$/, '', 1],
]);
const wasm = readFileSync(wasmPath).toString('base64');
const source = [
  readFileSync(gluePath, 'utf8'),
  index,
  `init({ wasm: Uint8Array.from(atob(${JSON.stringify(wasm)}), (c) => c.charCodeAt(0)) });`,
  worker,
].join('\n;\n');
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, [
  '// The viewer\'s decoding worker as one script (made by bundle.mjs from the',
  '// package\'s index.js, the module and viewer/worker.js): viewer.js starts it.',
  `self.tspcxWorkerSource = ${JSON.stringify(source)};`,
  '',
].join('\n'));
