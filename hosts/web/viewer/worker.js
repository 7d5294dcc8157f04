// The viewer's decoding, off the page's thread: the files stay open here,
// pages are decoded (with progress) and scaled down for the screen, and a
// page is encoded as PNG at full size for saving. The page runs it as
// bundle.mjs puts it together with the package's index.js.
import { open } from '../index.js';

const documents = new Map();  // file id -> Document
// The largest page saved as PNG: its RGBA (4 bytes a pixel) is held whole,
// and again by the canvas that encodes it, so the limit is 2^27 pixels
// (11585 × 11585, 512 MiB of RGBA), which a tab's memory holds. Larger
// pages are shown scaled (only the rows shown are decoded to RGBA) but not
// saved, and say so.
const MAX_PNG_PIXELS = 2 ** 27;

function sizeText(bytes) {
  return bytes >= 2 ** 30 ? `${(bytes / 2 ** 30).toFixed(1)} GiB` : `${Math.round(bytes / 2 ** 20)} MiB`;
}

// Why `page` cannot be saved as PNG here, or null.
function pngRefusal({ width, height }) {
  if (width * height <= MAX_PNG_PIXELS) return null;
  return `too large to save as PNG in the browser: ${width} × ${height} pixels are ` +
    `${sizeText(width * height * 4)} of RGBA, over the ${sizeText(MAX_PNG_PIXELS * 4)} ` +
    'this page converts (pcxconv converts it)';
}

function factsOf(page) {
  return {
    width: page.width, height: page.height, bitsPerPixel: page.bitsPerPixel,
    colours: page.palette ? page.palette.length / 4 : 0, dpi: page.dpi, layout: page.layout,
    pngRefusal: pngRefusal(page),
  };
}

// Every page's facts; a page that cannot be described carries its message.
function describePages(doc) {
  return doc.pages.map((page) => {
    try {
      return factsOf(page);
    } catch (error) {
      return { error: error.message };
    }
  });
}

// The page's pixels, every `step`-th row and column: band by band when every
// row is shown, else only the rows shown, one read each (the module skips
// the rows between without turning them into RGBA: 7 times faster at a step
// of 5). Progress after each band, or each hundredth of the rows.
function decodeScaled(page, step, reportProgress) {
  const { width, height } = page;
  const outWidth = Math.ceil(width / step);
  const outHeight = Math.ceil(height / step);
  const out = new Uint8ClampedArray(outWidth * outHeight * 4);
  if (step === 1) {
    for (const band of page.bands()) {
      out.set(band.rgba, band.top * width * 4);
      reportProgress((band.top + band.rows) / height);
    }
  } else {
    const into = new Uint32Array(out.buffer);
    const reportEvery = Math.ceil(outHeight / 100);
    for (let y = 0; y < outHeight; ++y) {
      const words = new Uint32Array(page.readRows(y * step, 1).buffer);
      for (let x = 0, at = y * outWidth; x < outWidth; ++x) into[at + x] = words[x * step];
      if ((y + 1) % reportEvery === 0 || y + 1 === outHeight) reportProgress((y + 1) / outHeight);
    }
  }
  return { width: outWidth, height: outHeight, rgba: out };
}

async function pngOf(page) {
  const refusal = pngRefusal(page);
  if (refusal != null) throw new Error(refusal);
  const canvas = new OffscreenCanvas(page.width, page.height);
  canvas.getContext('2d').putImageData(new ImageData(page.toRGBA(), page.width, page.height), 0, 0);
  return new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
}

const handlers = {
  async open({ fileId, bytes }) {
    const doc = await open(bytes);
    documents.set(fileId, doc);
    return { pages: describePages(doc) };
  },
  render({ fileId, page, maxSide, requestId }) {
    const target = documents.get(fileId).pages[page];
    const step = Math.max(1, Math.ceil(Math.max(target.width, target.height) / maxSide));
    const image = decodeScaled(target, step, (fraction) => {
      postMessage({ type: 'progress', requestId, fraction });
    });
    return { result: image, transfer: [image.rgba.buffer] };
  },
  async png({ fileId, page }) {
    const png = await pngOf(documents.get(fileId).pages[page]);
    return { result: { png }, transfer: [png.buffer] };
  },
  close({ fileId }) {
    documents.get(fileId)?.close();
    documents.delete(fileId);
    return {};
  },
};

// Requests are answered one at a time, in the order they came.
let queue = Promise.resolve();
self.onmessage = ({ data }) => {
  queue = queue.then(async () => {
    try {
      const answer = await handlers[data.type](data);
      const result = answer.result ?? answer;
      delete result.transfer;
      postMessage({ type: 'done', requestId: data.requestId, result }, answer.transfer ?? []);
    } catch (error) {
      postMessage({ type: 'failed', requestId: data.requestId, message: error.message });
    }
  });
};
