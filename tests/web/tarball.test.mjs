// The package as a user gets it: `npm pack`, then `npm install` of the
// tarball in an empty folder, and two lines of JavaScript there (an ES
// module script) decode a DCX page to pcxconv's pixels.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { packageDir, referencePages, samplesDir, scratchDir } from './support.mjs';

test('npm install of the tarball, and a DCX page in two lines', () => {
  const packed = scratchDir('pack');
  const name = execFileSync('npm', ['pack', '--silent', '--pack-destination', packed, packageDir],
    { encoding: 'utf8' }).trim().split('\n').pop();
  const project = scratchDir('project');
  execFileSync('npm', ['install', '--silent', '--no-audit', '--no-fund', join(packed, name)], { cwd: project });
  const dcx = join(samplesDir, 'pages.dcx');
  writeFileSync(join(project, 'decode.mjs'), [
    "import { open } from 'tspcx'; import { readFileSync, writeFileSync } from 'node:fs';",
    `const page = (await open(readFileSync(${JSON.stringify(dcx)}))).pages[1]; writeFileSync('page.rgba', page.toRGBA());`,
  ].join('\n'));
  execFileSync('node', ['decode.mjs'], { cwd: project });
  assert.ok(readFileSync(join(project, 'page.rgba')).equals(Buffer.from(referencePages(dcx)[1].rgba)));
  const installed = JSON.parse(readFileSync(join(project, 'node_modules/tspcx/package.json'), 'utf8'));
  assert.equal(installed.name, 'tspcx');
});
