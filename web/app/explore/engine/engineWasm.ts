// The render engine in the page: the engine's WebAssembly module (the one the engine's build makes,
// taken into the front end's hashed assets), its loader, and the show handle that owns one render
// blob inside the module's memory. Everything runs synchronously on the caller's thread; the module
// keeps no state between calls besides the blocks the handles own.
import defaultEngineUrl from 'virtual:lf-engine-wasm';

/** The module's exports, as C functions (pointers and sizes are 32-bit, times are 64-bit). */
export interface EngineExports {
  memory: WebAssembly.Memory;
  _initialize(): void;
  malloc(size: number): number;
  free(ptr: number): void;
  lf_crc32(data: number, len: number, seed: number): number;
  lf_fnv1a32(data: number, len: number): number;
  lf_engine_version(): number;
  lf_engine_features?(): number;
  lf_show_sizeof(): number;
  lf_inputs_sizeof(): number;
  lf_show_open(show: number, data: number, size: number, flags: number): number;
  lf_show_pixel_count(show: number): number;
  lf_show_duration_ms(show: number): number;
  lf_show_build_id(show: number): number;
  lf_show_show_id(show: number): number;
  lf_show_fps_hint(show: number): number;
  lf_show_min_column_rate_hz(show: number): number;
  lf_show_clip_count(show: number): number;
  lf_show_max_cols_per_rev(show: number): number;
  lf_scratch_size(pixels: number): number;
  lf_render16(show: number, tUs: bigint, out: number, scratch: number): void;
  lf_render8(show: number, tUs: bigint, out: number, scratch: number): void;
  lf_render16_ex(show: number, tUs: bigint, inputs: number, out: number, scratch: number): void;
  lf_render8_ex(show: number, tUs: bigint, inputs: number, out: number, scratch: number): void;
}

/** The instantiated module with typed views of its memory, refreshed whenever the memory grows. */
export interface EngineModule {
  readonly instance: WebAssembly.Instance;
  readonly exports: EngineExports;
  HEAPU8: Uint8Array;
  HEAPU16: Uint16Array;
}

/** The per-frame inputs: the prop's angle (Q16 turn) when it is known. */
export interface EngineInputs {
  angleQ16: number;
  angleValid: boolean | number;
}

export interface LoadEngineOptions {
  /** The module's bytes, used instead of fetching. */
  wasmBinary?: BufferSource;
  /** Where to fetch the module file. */
  wasmUrl?: string | URL;
}

const OPEN_TEXTS: Record<number, string> = {
  [-1]: 'null argument',
  [-2]: 'blob smaller than header / total_size',
  [-3]: 'bad magic (not a LFSB file)',
  [-4]: 'unsupported LFSB version',
  [-5]: 'invalid header field',
  [-6]: 'section table or section out of bounds',
  [-7]: 'required section missing',
  [-8]: 'CRC-32 mismatch',
  [-9]: 'invalid section content',
};

/** A render blob the engine refused to open; `code` is lf_show_open's result. */
export class LfsbOpenError extends Error {
  readonly code: number;
  constructor(code: number) {
    super(`LFSB open failed (${code}): ${OPEN_TEXTS[code] ?? 'unknown error'}`);
    this.name = 'LfsbOpenError';
    this.code = code;
  }
}

const OUT_OF_MEMORY = 'engine-wasm: out of memory';

function toTime(tUs: number | bigint): bigint {
  return typeof tUs === 'bigint' ? tUs : BigInt(Math.trunc(tUs));
}

/** One opened render blob, owning six blocks of the module's memory until `close`. */
export class ShowHandle {
  readonly pixelCount: number = 0;
  readonly durationMs: number = 0;
  readonly buildId: number = 0;
  readonly showId: number = 0;
  readonly fpsHint: number = 0;
  readonly minColumnRateHz: number = 0;
  readonly clipCount: number = 0;
  readonly maxColsPerRev: number = 0;
  private _closed = false;
  private blobPtr = 0;
  private showPtr = 0;
  private scratchPtr = 0;
  private out16Ptr = 0;
  private out8Ptr = 0;
  private inputsPtr = 0;
  // Views of the two output blocks, made once and again only after the memory grew (which leaves
  // the old ones detached, of length 0), so that a frame allocates nothing on the page either.
  private out8View: Uint8Array = new Uint8Array(0);
  private out16View: Uint16Array = new Uint16Array(0);

  /** Opens a copy of `bytes`; throws LfsbOpenError for a refused blob. Use EngineWasm.openShow. */
  constructor(
    private readonly engine: EngineWasm,
    bytes: Uint8Array,
    verifyCrc: boolean,
  ) {
    const e = engine.module.exports;
    this.blobPtr = e.malloc(Math.max(1, bytes.length));
    this.showPtr = e.malloc(e.lf_show_sizeof());
    if (this.blobPtr === 0 || this.showPtr === 0) {
      this.close();
      throw new Error(OUT_OF_MEMORY);
    }
    engine.heapU8().set(bytes, this.blobPtr);
    const rc = e.lf_show_open(this.showPtr, this.blobPtr, bytes.length, verifyCrc ? 1 : 0);
    if (rc !== 0) {
      this.close();
      throw new LfsbOpenError(rc);
    }
    const s = this.showPtr;
    const self = this as { -readonly [K in keyof ShowHandle]: ShowHandle[K] };
    self.pixelCount = e.lf_show_pixel_count(s) >>> 0;
    self.durationMs = e.lf_show_duration_ms(s) >>> 0;
    self.buildId = e.lf_show_build_id(s) >>> 0;
    self.showId = e.lf_show_show_id(s) >>> 0;
    self.fpsHint = e.lf_show_fps_hint(s) >>> 0;
    self.minColumnRateHz = e.lf_show_min_column_rate_hz(s) >>> 0;
    self.clipCount = e.lf_show_clip_count(s) >>> 0;
    self.maxColsPerRev = e.lf_show_max_cols_per_rev(s) >>> 0;
    const pc = this.pixelCount;
    this.scratchPtr = e.malloc(Math.max(1, e.lf_scratch_size(pc)));
    this.out16Ptr = e.malloc(Math.max(1, pc * 6));
    this.out8Ptr = e.malloc(Math.max(1, pc * 3));
    this.inputsPtr = e.malloc(Math.max(8, e.lf_inputs_sizeof()));
    if (this.scratchPtr === 0 || this.out16Ptr === 0 || this.out8Ptr === 0 || this.inputsPtr === 0) {
      this.close();
      throw new Error(OUT_OF_MEMORY);
    }
  }

  get closed(): boolean {
    return this._closed;
  }

  private live(): EngineExports {
    if (this._closed) throw new Error('engine-wasm: show handle is closed');
    return this.engine.module.exports;
  }

  private out8(): Uint8Array {
    const n = this.pixelCount * 3;
    if (this.out8View.length !== n) this.out8View = this.engine.heapU8().subarray(this.out8Ptr, this.out8Ptr + n);
    return this.out8View;
  }

  private out16(): Uint16Array {
    const n = this.pixelCount * 3;
    if (this.out16View.length !== n) {
      const w = this.out16Ptr >> 1;
      this.out16View = this.engine.heapU16().subarray(w, w + n);
    }
    return this.out16View;
  }

  // Writes the inputs block and returns its address, or 0 without inputs.
  private inputs(inputs: EngineInputs | undefined): number {
    if (inputs === undefined || inputs === null) return 0;
    const mem = this.engine.heapU8();
    const p = this.inputsPtr;
    const angle = (inputs.angleQ16 >>> 0) & 0xffff;
    mem.fill(0, p, p + 8);
    mem[p] = angle & 255;
    mem[p + 1] = angle >> 8;
    mem[p + 4] = inputs.angleValid ? 1 : 0;
    return p;
  }

  /** The frame at `tUs` as 8-bit RGB (pixelCount × 3 bytes), into `out` or a new array. */
  render8(tUs: number | bigint, out?: Uint8Array, inputs?: EngineInputs): Uint8Array {
    const e = this.live();
    const n = this.pixelCount * 3;
    if (out !== undefined && out.length < n) throw new RangeError(`render8: output needs ${n} bytes`);
    e.lf_render8_ex(this.showPtr, toTime(tUs), this.inputs(inputs), this.out8Ptr, this.scratchPtr);
    const target = out ?? new Uint8Array(n);
    target.set(this.out8());
    return target;
  }

  /** The frame at `tUs` as 16-bit RGB (pixelCount × 3 words), into `out` or a new array. */
  render16(tUs: number | bigint, out?: Uint16Array, inputs?: EngineInputs): Uint16Array {
    const e = this.live();
    const n = this.pixelCount * 3;
    if (out !== undefined && out.length < n) throw new RangeError(`render16: output needs ${n} elements`);
    e.lf_render16_ex(this.showPtr, toTime(tUs), this.inputs(inputs), this.out16Ptr, this.scratchPtr);
    const target = out ?? new Uint16Array(n);
    target.set(this.out16());
    return target;
  }

  /** `count` frames back to back, frame i at t0Us + i × dtUs, without inputs; 8-bit unless depth is 16. */
  renderRange(t0Us: number, dtUs: number, count: number, options: { depth?: 8 | 16 } = {}): Uint8Array | Uint16Array {
    const e = this.live();
    if (!Number.isInteger(count) || count < 0)
      throw new RangeError('renderRange: count must be a non-negative integer');
    const n = this.pixelCount * 3;
    if (options.depth === 16) {
      const out = new Uint16Array(n * count);
      for (let i = 0; i < count; i++) {
        e.lf_render16(this.showPtr, toTime(t0Us + i * dtUs), this.out16Ptr, this.scratchPtr);
        out.set(this.out16(), i * n);
      }
      return out;
    }
    const out = new Uint8Array(n * count);
    for (let i = 0; i < count; i++) {
      e.lf_render8(this.showPtr, toTime(t0Us + i * dtUs), this.out8Ptr, this.scratchPtr);
      out.set(this.out8(), i * n);
    }
    return out;
  }

  /** CRC-32 of the 16-bit frame at `tUs` (little-endian words, seed 0): the engine's golden value. */
  frameCrc(tUs: number | bigint, inputs?: EngineInputs): number {
    const e = this.live();
    e.lf_render16_ex(this.showPtr, toTime(tUs), this.inputs(inputs), this.out16Ptr, this.scratchPtr);
    return e.lf_crc32(this.out16Ptr, this.pixelCount * 6, 0) >>> 0;
  }

  /** Frees the handle's blocks; a second call does nothing. */
  close(): void {
    if (this._closed && this.blobPtr === 0) return;
    const e = this.engine.module.exports;
    for (const p of [this.blobPtr, this.showPtr, this.scratchPtr, this.out16Ptr, this.out8Ptr, this.inputsPtr]) {
      if (p !== 0) e.free(p);
    }
    this.blobPtr = this.showPtr = this.scratchPtr = this.out16Ptr = this.out8Ptr = this.inputsPtr = 0;
    this._closed = true;
  }
}

/** The loaded engine: one module instance with its memory views, version and features. */
export class EngineWasm {
  readonly module: EngineModule;
  readonly version: string;
  readonly features: number;

  /** Binds an instantiated module; its constructors run here, once. */
  constructor(instance: WebAssembly.Instance) {
    const exports = instance.exports as unknown as EngineExports;
    const buffer = exports.memory.buffer;
    this.module = { instance, exports, HEAPU8: new Uint8Array(buffer), HEAPU16: new Uint16Array(buffer) };
    exports._initialize();
    const v = exports.lf_engine_version();
    const mem = this.heapU8();
    let end = v;
    while (mem[end] !== 0 && end < mem.length) end++;
    this.version = new TextDecoder().decode(mem.subarray(v, end));
    this.features = typeof exports.lf_engine_features === 'function' ? exports.lf_engine_features() >>> 0 : 0;
  }

  /** Called by the module when its memory grew: new views over the new buffer. */
  refreshViews(): void {
    const buffer = this.module.exports.memory.buffer;
    this.module.HEAPU8 = new Uint8Array(buffer);
    this.module.HEAPU16 = new Uint16Array(buffer);
  }

  /** The byte view, current even if a growth went unannounced. */
  heapU8(): Uint8Array {
    if (this.module.HEAPU8.buffer !== this.module.exports.memory.buffer) this.refreshViews();
    return this.module.HEAPU8;
  }

  heapU16(): Uint16Array {
    if (this.module.HEAPU16.buffer !== this.module.exports.memory.buffer) this.refreshViews();
    return this.module.HEAPU16;
  }

  /** Opens a render blob (a copy of it); `verifyCrc` (default true) checks its CRC-32. */
  openShow(bytes: Uint8Array, options: { verifyCrc?: boolean } = {}): ShowHandle {
    return new ShowHandle(this, bytes, options.verifyCrc ?? true);
  }

  /** True when `mask` is non-zero and every bit of it is a feature of this build. */
  hasFeature(mask: number): boolean {
    const m = mask >>> 0;
    return m !== 0 && (this.features & m) >>> 0 === m;
  }

  /** CRC-32 of `bytes` continuing from `seed`, computed by the module. */
  crc32(bytes: Uint8Array, seed = 0): number {
    const e = this.module.exports;
    const p = e.malloc(Math.max(1, bytes.length));
    if (p === 0) throw new Error(OUT_OF_MEMORY);
    try {
      this.heapU8().set(bytes, p);
      return e.lf_crc32(p, bytes.length, seed >>> 0) >>> 0;
    } finally {
      e.free(p);
    }
  }
}

async function instantiate(options: LoadEngineOptions): Promise<EngineWasm> {
  let engine: EngineWasm | null = null;
  const imports = {
    env: {
      emscripten_notify_memory_growth: () => engine?.refreshViews(),
    },
  };
  let instance: WebAssembly.Instance;
  if (options.wasmBinary !== undefined) {
    instance = (await WebAssembly.instantiate(options.wasmBinary, imports)).instance;
  } else {
    const url = options.wasmUrl ?? defaultEngineUrl;
    if (url === null) throw new Error('engine-wasm: this build carries no engine module');
    const get = () => fetch(url, { credentials: 'same-origin' });
    try {
      instance = (await WebAssembly.instantiateStreaming(get(), imports)).instance;
    } catch {
      // Streaming needs the application/wasm type; otherwise compile the whole file.
      const response = await get();
      if (!response.ok) throw new Error(`engine-wasm: cannot fetch ${String(url)} (${response.status})`);
      instance = (await WebAssembly.instantiate(await response.arrayBuffer(), imports)).instance;
    }
  }
  engine = new EngineWasm(instance);
  return engine;
}

// A cached promise that forgets a failure, so that the next call tries again.
function retryingCache<T>(make: () => Promise<T>): () => Promise<T> {
  let cached: Promise<T> | null = null;
  return () => {
    if (cached === null) {
      const p = make();
      cached = p;
      p.catch(() => {
        if (cached === p) cached = null;
      });
    }
    return cached;
  };
}

const sharedEngine = retryingCache(() => instantiate({}));

/**
 * Without options: the page's one shared engine (a failed load is retried by the next call). With
 * options: a separate instance each time.
 */
export function loadEngine(options?: LoadEngineOptions): Promise<EngineWasm> {
  return options === undefined ? sharedEngine() : instantiate(options);
}

/** The simulator's shared engine: loadEngine() with the same retry rule. */
export const loadSharedEngine: () => Promise<EngineWasm> = retryingCache(() => loadEngine());

/**
 * The show time every caller of the binding renders at: clamped to 0 .. (durationMs − 1) × 1000 µs
 * and rounded to whole microseconds, so that the last frame repeats instead of going black.
 */
export function clampShowTimeUs(tUs: number, durationMs: number): number {
  const last = Math.max(0, (durationMs - 1) * 1000);
  const t = Number.isFinite(tUs) ? tUs : tUs > 0 ? last : 0;
  return Math.round(Math.min(Math.max(t, 0), last));
}
