// Fourier transforms for the song analysis: a complex FFT over separate real and imaginary arrays
// and a real-input FFT, both of power-of-two sizes. The transform tables of each size are built
// once and kept for the life of the module (one worker analyses many frames of the same size).
import FFT from 'fft.js';

const isPowerOfTwo = (n: number) => Number.isInteger(n) && n >= 1 && (n & (n - 1)) === 0;

const engines = new Map<number, FFT>();

/** The transform engine of `size`, with its twiddle table built on first use. */
function engine(size: number): FFT {
  let e = engines.get(size);
  if (!e) {
    e = new FFT(size);
    engines.set(size, e);
  }
  return e;
}

/** How many transform sizes have tables cached (for tests of the cache). */
export const cachedFftSizes = (): number[] => [...engines.keys()].sort((a, b) => a - b);

/** In-place forward complex FFT of `re` + i·`im`. */
export function fft(re: Float64Array, im: Float64Array): void {
  if (re.length !== im.length) throw new Error('re/im length mismatch');
  const n = re.length;
  if (!isPowerOfTwo(n)) throw new Error(`FFT size ${n} is not a power of two`);
  if (n === 1) return;
  const e = engine(n);
  const data = new Float64Array(2 * n);
  for (let i = 0; i < n; i++) {
    data[2 * i] = re[i]!;
    data[2 * i + 1] = im[i]!;
  }
  const out = new Float64Array(2 * n);
  e.transform(out, data);
  for (let i = 0; i < n; i++) {
    re[i] = out[2 * i]!;
    im[i] = out[2 * i + 1]!;
  }
}

/**
 * A real-input FFT of one size. `magnitudes` writes |X[k]| for k = 0..size/2 of a real frame;
 * the object owns its scratch buffers, so one instance serves one thread.
 */
export class RealFft {
  readonly size: number;
  private readonly engine: FFT;
  private readonly out: Float64Array;

  constructor(size: number) {
    if (!isPowerOfTwo(size) || size < 4) throw new Error(`RealFft size ${size} must be a power of two >= 4`);
    this.size = size;
    this.engine = engine(size);
    this.out = new Float64Array(2 * size);
  }

  /** Magnitudes of bins 0..size/2 of `frame` (length `size`) into `into` (length size/2 + 1). */
  magnitudes(frame: Float64Array, into: Float64Array): Float64Array {
    if (frame.length !== this.size) throw new Error('re/im length mismatch');
    this.engine.realTransform(this.out, frame);
    const o = this.out;
    const bins = this.size / 2 + 1;
    for (let k = 0; k < bins; k++) {
      const r = o[2 * k]!;
      const i = o[2 * k + 1]!;
      into[k] = Math.sqrt(r * r + i * i);
    }
    return into;
  }
}
