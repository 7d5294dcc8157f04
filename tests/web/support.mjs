// What the web package's tests share: where the staged package and pcxconv
// are, the generated pages, and pcxconv's PNGs of a file's pages as RGBA,
// the reference every decode is held against.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = fileURLToPath(new URL('../..', import.meta.url));
export const packageDir = process.env.TSPCX_WEB_PACKAGE ?? join(root, 'build/web/package');
export const pcxconv = process.env.PCXCONV ?? join(root, 'build/native/bin/pcxconv');
export const samplesDir = join(root, 'samples');
// The package's locked development modules (hosts/web/node_modules).
export const devRequire = createRequire(join(root, 'hosts/web/package.json'));

export function scratchDir(prefix) {
  return mkdtempSync(join(tmpdir(), `tspcx-web-${prefix}-`));
}

// The generated pages (tests/web/make_pages.py): good/ and damaged/.
let pagesDir = null;
export function generatedPages() {
  if (pagesDir == null) {
    pagesDir = scratchDir('pages');
    execFileSync('python3', [join(root, 'tests/web/make_pages.py'), pagesDir]);
  }
  return pagesDir;
}

export function filesIn(dir) {
  return readdirSync(dir).sort().map((name) => join(dir, name));
}

// pcxconv's PNG of each page of `file`, decoded: { width, height, rgba }.
export function referencePages(file) {
  const { PNG } = devRequire('pngjs');
  const out = scratchDir('ref');
  try {
    execFileSync(pcxconv, ['-q', '-o', out, file], { stdio: ['ignore', 'ignore', 'pipe'] });
    return filesIn(out).map((png) => {
      const image = PNG.sync.read(readFileSync(png));
      return { width: image.width, height: image.height, rgba: new Uint8Array(image.data) };
    });
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

// The message pcxconv gives for `file`, without the name and page it puts before it.
export function pcxconvMessage(file) {
  const out = scratchDir('err');
  try {
    const run = spawnSync(pcxconv, ['-o', out, file], { encoding: 'utf8' });
    const line = run.stderr.split('\n').find((l) => l.startsWith(`pcxconv: ${file}`));
    return line.slice(`pcxconv: ${file}: `.length).replace(/^page \d+: /, '');
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

export function label(file) {
  return basename(file);
}
