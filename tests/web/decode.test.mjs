// The package in Node: every sample and generated page decoded to pcxconv's
// pixels, the page facts, bands, the errors with the filter's messages, and
// memory given back (10,000 damaged files leave the module as 10 did).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  filesIn, generatedPages, label, packageDir, pcxconvMessage, referencePages, samplesDir,
} from './support.mjs';

const tspcx = await import(join(packageDir, 'index.js'));

function assertSamePixels(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: length`);
  const at = actual.findIndex((value, i) => value !== expected[i]);
  assert.equal(at, -1, `${what}: first difference at byte ${at} (pixel ${at >> 2})`);
}

const goodFiles = [...filesIn(samplesDir), ...filesIn(join(generatedPages(), 'good'))];

test('every page decodes to the RGBA of pcxconv\'s PNG', async (t) => {
  for (const file of goodFiles) {
    await t.test(label(file), async () => {
      const expected = referencePages(file);
      const doc = await tspcx.open(readFileSync(file));
      try {
        assert.equal(doc.pages.length, expected.length);
        doc.pages.forEach((page, i) => {
          assert.deepEqual([page.width, page.height], [expected[i].width, expected[i].height]);
          assertSamePixels(page.toRGBA(), expected[i].rgba, `page ${i + 1}`);
        });
      } finally {
        doc.close();
      }
    });
  }
});

test('page facts of the samples', async () => {
  const facts = {};
  for (const file of filesIn(samplesDir)) {
    const doc = await tspcx.open(readFileSync(file));
    facts[label(file)] = doc.pages.map((p) => [p.width, p.height, p.bitsPerPixel,
      p.palette?.length ?? null, p.dpi.x, p.dpi.y, p.layout.bitsPerPlane, p.layout.planes]);
    doc.close();
  }
  assert.deepEqual(facts, {
    'mono.pcx': [[121, 90, 1, 8, 72, 72, 1, 1]],
    'pages.dcx': [[96, 64, 4, 64, 72, 72, 1, 4], [128, 64, 8, 1024, 72, 72, 8, 1],
      [80, 40, 1, 8, 72, 72, 1, 1]],
    'planes4.pcx': [[160, 100, 4, 64, 72, 72, 1, 4]],
    'trailer8.pcx': [[160, 120, 8, 1024, 72, 72, 8, 1]],
    'truecolor.pcx': [[160, 120, 24, null, 72, 72, 8, 3]],
  });
});

test('bands and row ranges put together the whole page, in any page order', async () => {
  const doc = await tspcx.open(readFileSync(join(samplesDir, 'pages.dcx')));
  const [first, second] = [doc.pages[0], doc.pages[1]];
  const whole = second.toRGBA();
  const banded = new Uint8ClampedArray(whole.length);
  for (const band of second.bands({ rows: 7 })) {
    assert.equal(band.rgba.length, band.rows * second.width * 4);
    banded.set(band.rgba, band.top * second.width * 4);
  }
  assertSamePixels(banded, whole, 'bands of 7 rows');
  first.toRGBA();  // page switches in between
  assertSamePixels(second.readRows(40, 3), whole.subarray(40 * 512, 43 * 512), 'rows 40 to 42');
  assert.throws(() => second.readRows(60, 5), {
    name: 'RangeError', message: 'rows 60 to 64 are outside the page\'s 0 to 63' });
  doc.close();
});

test('damaged files give the filter\'s message, as pcxconv does', async (t) => {
  const cases = [
    ['cut.pcx', 'DamagedFileError', 'Unexpected End of PCX File reached.'],
    ['header-only.pcx', 'DamagedFileError', 'Unexpected End of PCX File reached.'],
    ['version9.pcx', 'DamagedFileError', 'Unsupported PCX version in file.'],
    ['not-pcx.pcx', 'NotPcxError', 'not a PCX or DCX file'],
    ['cut-page.dcx', 'DamagedFileError', 'Unexpected End of PCX File reached.'],
  ];
  for (const [name, kind, message] of cases) {
    await t.test(name, async () => {
      const file = join(generatedPages(), 'damaged', name);
      assert.equal(pcxconvMessage(file), message);
      const decodeAll = async () => {
        const doc = await tspcx.open(readFileSync(file));
        try {
          for (const page of doc.pages) page.toRGBA();
        } finally {
          doc.close();
        }
      };
      await assert.rejects(decodeAll, (error) => {
        assert.ok(error instanceof tspcx.TspcxError && error instanceof Error);
        assert.equal(error.name, kind);
        assert.equal(error.message, message);
        return true;
      });
    });
  }
  await assert.rejects(tspcx.open('a string'), {
    name: 'TypeError', message: 'open() takes a Uint8Array, an ArrayBuffer or another view of bytes' });
});

test('the good page of a DCX with a damaged one still decodes', async () => {
  const doc = await tspcx.open(readFileSync(join(generatedPages(), 'damaged', 'cut-page.dcx')));
  assert.equal(doc.pages.length, 2);
  assert.throws(() => doc.pages[1].toRGBA(), { message: 'Unexpected End of PCX File reached.' });
  assert.equal(doc.pages[0].toRGBA().length, 8 * 8 * 4);
  doc.close();
});

test('close and dispose give the memory back; a closed document refuses', async () => {
  const bytes = readFileSync(join(samplesDir, 'truecolor.pcx'));
  const before = (await tspcx.memoryUse()).inUse;
  const doc = await tspcx.open(bytes);
  assert.ok((await tspcx.memoryUse()).inUse > before);
  doc[Symbol.dispose]();
  assert.equal((await tspcx.memoryUse()).inUse, before);
  assert.equal(doc.closed, true);
  doc.close();  // a second close does nothing
  assert.throws(() => doc.pages[0].toRGBA(), { name: 'TspcxError', message: 'the document is closed' });
});

test('10,000 damaged files leave the module\'s memory as 10 did', async () => {
  const files = filesIn(join(generatedPages(), 'damaged')).map((f) => readFileSync(f));
  const decodeDamaged = async (count) => {
    for (let i = 0; i < count; ++i) {
      let doc = null;
      try {
        doc = await tspcx.open(files[i % files.length]);
        for (const page of doc.pages) page.toRGBA();
      } catch (error) {
        if (!(error instanceof tspcx.TspcxError)) throw error;
      } finally {
        doc?.close();
      }
    }
    return tspcx.memoryUse();
  };
  const after10 = await decodeDamaged(10);
  const after10000 = await decodeDamaged(10000);
  assert.deepEqual(after10000, after10);
});
