// Small order statistics and array helpers shared by the analysis steps.

type Num = ArrayLike<number>;

/** The element at position ⌊n/2⌋ of the sorted values (the upper middle); 0 for none. */
export function median(values: Num): number {
  if (values.length === 0) return 0;
  const s = Float64Array.from(values).sort();
  return s[Math.floor(s.length / 2)]!;
}

/** The sorted element at round((n − 1)·q); 0 for none. */
export function percentile(values: Num, q: number): number {
  if (values.length === 0) return 0;
  const s = Float64Array.from(values).sort();
  return s[Math.round((s.length - 1) * q)]!;
}

export function mean(values: Num): number {
  let s = 0;
  for (let i = 0; i < values.length; i++) s += values[i]!;
  return values.length ? s / values.length : 0;
}

/** Population standard deviation. */
export function stdDev(values: Num, m = mean(values)): number {
  let s = 0;
  for (let i = 0; i < values.length; i++) s += (values[i]! - m) ** 2;
  return values.length ? Math.sqrt(s / values.length) : 0;
}

export function maxOf(values: Num): number {
  let m = -Infinity;
  for (let i = 0; i < values.length; i++) if (values[i]! > m) m = values[i]!;
  return m;
}

/** The largest value within ±`r` of index `i`, clamped to the array. */
export function maxAround(values: Num, i: number, r: number): number {
  let m = -Infinity;
  const lo = Math.max(0, i - r);
  const hi = Math.min(values.length - 1, i + r);
  for (let j = lo; j <= hi; j++) if (values[j]! > m) m = values[j]!;
  return m === -Infinity ? 0 : m;
}

/** Zero mean, unit deviation (all zeros when the deviation is 0). */
export function standardize(values: Num): Float64Array {
  const m = mean(values);
  const s = stdDev(values, m);
  const out = new Float64Array(values.length);
  if (s > 0) for (let i = 0; i < values.length; i++) out[i] = (values[i]! - m) / s;
  return out;
}

export const clamp = (x: number, lo: number, hi: number) => (x < lo ? lo : x > hi ? hi : x);

/** The running median over ±`r` entries, clamped at the ends. */
export function runningMedian(values: Num, r: number): Float64Array {
  const out = new Float64Array(values.length);
  for (let i = 0; i < values.length; i++) {
    const lo = Math.max(0, i - r);
    const hi = Math.min(values.length, i + r + 1);
    out[i] = median(Array.prototype.slice.call(values, lo, hi) as number[]);
  }
  return out;
}

/** A least-squares line through (x, y); slope 0 with fewer than two distinct x. */
export function fitLine(xs: Num, ys: Num): { slope: number; intercept: number } {
  const n = xs.length;
  const mx = mean(xs);
  const my = mean(ys);
  let sxy = 0;
  let sxx = 0;
  for (let i = 0; i < n; i++) {
    sxy += (xs[i]! - mx) * (ys[i]! - my);
    sxx += (xs[i]! - mx) ** 2;
  }
  const slope = sxx > 0 ? sxy / sxx : 0;
  return { slope, intercept: my - slope * mx };
}
