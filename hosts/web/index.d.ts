// Types of the tspcx package: PCX and DCX pictures decoded by WebAssembly.

/** Every failure of the package; `status` is the filter's status (0 when the package itself refused). */
export class TspcxError extends Error {
  readonly status: number;
}
/** The bytes are neither PCX nor DCX. */
export class NotPcxError extends TspcxError {}
/** The file or page is damaged or cut short; the message is the filter's. */
export class DamagedFileError extends TspcxError {}
/** The module could not get the memory a page needs. */
export class OutOfMemoryError extends TspcxError {}

export interface InitOptions {
  /** Where the .wasm comes from: bytes, a compiled module, a URL or a Response (default: beside index.js). */
  wasm?: BufferSource | WebAssembly.Module | URL | string | Response;
}

export interface Band {
  /** The band's first row, from the top. */
  top: number;
  rows: number;
  /** RGBA, width * 4 bytes a row. */
  rgba: Uint8ClampedArray;
}

export class Page {
  /** 0-based. */
  readonly index: number;
  readonly width: number;
  readonly height: number;
  /** The depth the filter hands over: 1, 4, 8 or 24. */
  readonly bitsPerPixel: number;
  /** The page header's version, bits per pixel and plane, and planes. */
  readonly layout: { version: number; bitsPerPlane: number; planes: number };
  /** The header's resolution in dots per inch. */
  readonly dpi: { x: number; y: number };
  /** The colours, 4 bytes (RGBA) each, of a page of 1, 4 or 8 bits; null for 24 bits. */
  readonly palette: Uint8Array | null;
  /** Rows `top` to `top + count - 1` as RGBA. */
  readRows(top: number, count: number): Uint8ClampedArray;
  /** The page in bands from the top, about `bandBytes` of RGBA (or `rows` rows) each. */
  bands(options?: { rows?: number; bandBytes?: number }): Generator<Band, void, undefined>;
  /** The whole page as RGBA, top row first. */
  toRGBA(): Uint8ClampedArray;
  /** The whole page as an ImageData (browsers and workers). */
  toImageData(): ImageData;
}

export class Document {
  readonly pages: readonly Page[];
  readonly closed: boolean;
  /** Gives the file's memory back; idempotent. */
  close(): void;
  [Symbol.dispose](): void;
}

/** Loads the module once per realm; open() calls it. */
export function init(options?: InitOptions): Promise<unknown>;
/** Opens PCX or DCX bytes (copied) and describes page 0. */
export function open(bytes: BufferSource, options?: InitOptions): Promise<Document>;
/** The module's memory: its size and the bytes in use. */
export function memoryUse(): Promise<{ size: number; inUse: number }>;
