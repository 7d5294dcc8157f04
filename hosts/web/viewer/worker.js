// The viewer's decoding, off the page's thread: the files stay open here,
// pages are decoded in bands (progress after each) and scaled down for the
// screen, and a page is encoded as PNG at full size for saving.
import { open } from '../index.js';

const documents = new Map();  // file id -> Document

function factsOf(page) {
  return {
    width: page.width, height: page.height, bitsPerPixel: page.bitsPerPixel,
    colours: page.palette ? page.palette.length / 4 : 0, dpi: page.dpi, layout: page.layout,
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

// The page's pixels, every `step`-th row and column, decoded band by band.
function decodeScaled(page, step, reportProgress) {
  const { width, height } = page;
  const outWidth = Math.ceil(width / step);
  const outHeight = Math.ceil(height / step);
  const out = new Uint8ClampedArray(outWidth * outHeight * 4);
  for (const band of page.bands()) {
    for (let row = band.top; row < band.top + band.rows; ++row) {
      if (row % step !== 0) continue;
      const source = band.rgba.subarray((row - band.top) * width * 4, (row - band.top + 1) * width * 4);
      const target = (row / step) * outWidth * 4;
      if (step === 1) {
        out.set(source, target);
      } else {
        const words = new Uint32Array(source.buffer, source.byteOffset, width);
        const into = new Uint32Array(out.buffer, target, outWidth);
        for (let x = 0; x < outWidth; ++x) into[x] = words[x * step];
      }
    }
    reportProgress((band.top + band.rows) / height);
  }
  return { width: outWidth, height: outHeight, rgba: out };
}

async function pngOf(page) {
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
