// tspcx: PCX and DCX pictures decoded by the filter compiled to WebAssembly,
// the same in Node, browsers and Web Workers. A document holds its file in
// the module's memory until close() (or `using`, or, as a last resort, the
// garbage collector) gives it back.
import createTspcxCore from './tspcx-core.mjs';

const WASM_URL = new URL('./tspcx-core.wasm', import.meta.url);
// The filter's status for memory it could not get (ST_NOMEM).
const STATUS_NO_MEMORY = 6;
// About this many bytes of RGBA a call into the module decodes at once.
const BAND_BYTES = 4 << 20;
// The order of the page facts the module writes (web_binding.cpp).
const FACTS = ['width', 'height', 'bitCount', 'colourCount', 'hDpi', 'vDpi', 'version',
  'bitsPerPlane', 'planes'];

/** Every failure of the package: `status` is the filter's status (0 when the package itself refused). */
export class TspcxError extends Error {
  constructor(message, status = 0) {
    super(message);
    this.name = new.target.name;
    this.status = status;
  }
}
/** The bytes are neither PCX nor DCX. */
export class NotPcxError extends TspcxError {}
/** The file or page is damaged or cut short: the message is the filter's. */
export class DamagedFileError extends TspcxError {}
/** The module could not get the memory a page needs. */
export class OutOfMemoryError extends TspcxError {}

let corePromise = null;

function isNode() {
  return typeof process === 'object' && process.versions != null && process.versions.node != null;
}

// The compiled module from `source` (bytes, a WebAssembly.Module, a URL or
// a Response), or from the .wasm beside this file.
async function compileCore(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  if (typeof Response !== 'undefined' && source instanceof Response) {
    return WebAssembly.compile(await source.arrayBuffer());
  }
  const url = source != null ? new URL(String(source), WASM_URL) : WASM_URL;
  if (url.protocol === 'file:' && isNode()) {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new TspcxError(`cannot load ${url}: HTTP ${response.status}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

async function instantiateCore(source) {
  const compiled = await compileCore(source);
  return createTspcxCore({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
      return {};
    },
  });
}

/**
 * Loads the module once per realm (page, worker, Node process). Optional:
 * open() calls it. `options.wasm` overrides where the .wasm comes from.
 */
export function init(options = {}) {
  if (corePromise == null) {
    corePromise = instantiateCore(options.wasm);
    corePromise.catch(() => { corePromise = null; });
  }
  return corePromise;
}

function errorFromCore(core, fallback = DamagedFileError) {
  const message = core.UTF8ToString(core._tspcx_web_error());
  const status = core._tspcx_web_error_status();
  if (status === STATUS_NO_MEMORY) return new OutOfMemoryError(message, status);
  if (message === 'not a PCX or DCX file') return new NotPcxError(message, status);
  return new fallback(message, status);
}

// Releases a document's image if its owner forgot to close it.
const forgotten = typeof FinalizationRegistry === 'function'
  ? new FinalizationRegistry(({ core, image }) => core._tspcx_web_close(image))
  : null;

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError('open() takes a Uint8Array, an ArrayBuffer or another view of bytes');
}

/** A page of a document: its facts, and its pixels as RGBA. */
export class Page {
  #document;
  #index;
  #facts = null;
  #palette = null;

  constructor(document, index) {
    this.#document = document;
    this.#index = index;
  }

  /** 0-based. */
  get index() { return this.#index; }
  get width() { return this.#describe().width; }
  get height() { return this.#describe().height; }
  /** The depth the filter hands over: 1, 4, 8 or 24. */
  get bitsPerPixel() { return this.#describe().bitCount; }
  /** Bits per pixel and plane, and planes, as the page's header gives them. */
  get layout() {
    const facts = this.#describe();
    return { version: facts.version, bitsPerPlane: facts.bitsPerPlane, planes: facts.planes };
  }
  /** The resolution the page's header gives: { x, y } in dots per inch. */
  get dpi() {
    const facts = this.#describe();
    return { x: facts.hDpi, y: facts.vDpi };
  }
  /** The colours (RGBA, 4 bytes each) of a page of 1, 4 or 8 bits; null for 24 bits. */
  get palette() {
    this.#describe();
    return this.#palette;
  }

  #describe() {
    if (this.#facts != null) return this.#facts;
    const core = this.#document._select(this.#index);
    const image = this.#document._image;
    const factsAt = core._tspcx_web_facts(image) >> 2;
    const facts = {};
    FACTS.forEach((name, i) => { facts[name] = core.HEAP32[factsAt + i]; });
    if (facts.colourCount > 0) {
      const at = core._tspcx_web_palette(image);
      this.#palette = new Uint8Array(core.HEAPU8.subarray(at, at + 4 * facts.colourCount));
    }
    this.#facts = facts;
    return facts;
  }

  /** Rows `top` to `top + count - 1` (from the top) as RGBA, width * 4 bytes a row. */
  readRows(top, count) {
    const { width, height } = this.#describe();
    if (!Number.isInteger(top) || !Number.isInteger(count) || top < 0 || count < 0 ||
        top + count > height) {
      throw new RangeError(`rows ${top} to ${top + count - 1} are outside the page's 0 to ${height - 1}`);
    }
    // The typed array's own refusal of a negative length (a page whose width
    // is out of range), before the module is asked for anything.
    if (width * 4 * count < 0) throw new RangeError(`Invalid typed array length: ${width * 4 * count}`);
    const rowsPerCall = Math.max(1, Math.floor(BAND_BYTES / (width * 4)));
    if (count > 0 && count <= rowsPerCall) return this.#document._readRows(this.#index, top, count, width);
    const out = new Uint8ClampedArray(width * 4 * count);
    for (let done = 0; done < count;) {
      const rows = Math.min(rowsPerCall, count - done);
      out.set(this.#document._readRows(this.#index, top + done, rows, width), done * width * 4);
      done += rows;
    }
    return out;
  }

  /**
   * The page in bands of rows from the top: { top, rows, rgba } each, about
   * `bandBytes` of RGBA (or `rows` rows) at a time, for pages too big to hold whole.
   */
  *bands({ rows, bandBytes = BAND_BYTES } = {}) {
    const { width, height } = this.#describe();
    const perBand = rows ?? Math.max(1, Math.floor(bandBytes / (width * 4)));
    for (let top = 0; top < height; top += perBand) {
      const count = Math.min(perBand, height - top);
      yield { top, rows: count, rgba: this.readRows(top, count) };
    }
  }

  /** The whole page as RGBA, width * 4 bytes a row, top row first. */
  toRGBA() {
    return this.readRows(0, this.#describe().height);
  }

  /** The whole page as an ImageData (browsers and workers). */
  toImageData() {
    if (typeof ImageData !== 'function') throw new TspcxError('ImageData exists only in browsers and workers');
    return new ImageData(this.toRGBA(), this.width, this.height);
  }
}

/** A PCX file (one page) or DCX file (its pages), open until close(). */
export class Document {
  #core;
  #image;
  #current = 0;
  #pages;

  constructor(core, image) {
    this.#core = core;
    this.#image = image;
    const count = core._tspcx_web_page_count(image);
    this.#pages = Object.freeze(Array.from({ length: count }, (_, i) => new Page(this, i)));
    forgotten?.register(this, { core, image }, this);
  }

  /** The pages, in file order. */
  get pages() { return this.#pages; }
  get closed() { return this.#image === 0; }

  /** @internal the module's image, for the pages */
  get _image() {
    if (this.#image === 0) throw new TspcxError('the document is closed');
    return this.#image;
  }

  /** @internal makes `index` the current page; the module */
  _select(index) {
    const image = this._image;
    if (index !== this.#current) {
      if (!this.#core._tspcx_web_select(image, index)) {
        this.#current = -1;
        throw errorFromCore(this.#core);
      }
      this.#current = index;
    }
    return this.#core;
  }

  /** @internal `rows` rows of page `index` from `top`, copied out of the module's buffer */
  _readRows(index, top, rows, width) {
    const core = this._select(index);
    const bytes = rows * width * 4;
    const at = core._tspcx_web_rgba_buffer(this.#image, bytes);
    if (at === 0 || !core._tspcx_web_read_rgba(this.#image, top, rows, at)) throw errorFromCore(core);
    // One copy, with no zero-filling first: ArrayBuffer.prototype.slice.
    return new Uint8ClampedArray(core.HEAPU8.buffer.slice(at, at + bytes));
  }

  /** Gives the file's memory back; the document and its pages are then unusable. Idempotent. */
  close() {
    if (this.#image === 0) return;
    forgotten?.unregister(this);
    this.#core._tspcx_web_close(this.#image);
    this.#image = 0;
  }
}
if (typeof Symbol.dispose === 'symbol') {
  Document.prototype[Symbol.dispose] = Document.prototype.close;
}

/**
 * Opens PCX or DCX bytes (a Uint8Array, ArrayBuffer or other view; copied,
 * so they may change afterwards) and describes page 0.
 */
export async function open(bytes, options) {
  const core = await init(options);
  return openWith(core, asBytes(bytes));
}

function openWith(core, bytes) {
  const at = core._malloc(Math.max(1, bytes.length));
  if (at === 0) throw new OutOfMemoryError('out of memory', STATUS_NO_MEMORY);
  core.HEAPU8.set(bytes, at);
  const image = core._tspcx_web_open(at, bytes.length);  // owns `at` from here on
  if (image === 0) throw errorFromCore(core);
  return new Document(core, image);
}

/** The module's memory: its size, and the bytes of it in use (to watch for leaks). */
export async function memoryUse() {
  const core = await init();
  return { size: core.HEAPU8.length, inUse: core._tspcx_web_heap_in_use() };
}
