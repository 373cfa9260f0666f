// The compiler's value helpers: content hashes of project subtrees (memoised for frozen trees),
// curves in blob form, speed curves integrated into position curves, unit factors, patterns
// resampled to a clip's pixels, palettes as blob stops, and the tempo curves of script clips.
import { canonicalJson, deepFreeze } from '../hash';
import type { Curve, CurveShape, SpeedUnit, TempoMap } from '../model/schema';
import { evalCurve, flattenBezierCurve } from '../timeline/curve';
import { beatPositionAt, tempoKnots } from '../timeline/tempo';
import { CurveShapeId, toQ16, type LfsbCurvePoint, type PaletteStopRgb } from './lfsb';

// ---- Hashes --------------------------------------------------------------------------------------

const hex8 = (n: number) => (n >>> 0).toString(16).padStart(8, '0');

/** cyrb53 over a text: two 32-bit lanes as hex, then the text length in base 36. */
export function fastHash(text: string): string {
  const seed = text.length;
  let h1 = 0xdeadbeef ^ seed;
  let h2 = 0x41c6ce57 ^ seed;
  for (let i = 0; i < text.length; i++) {
    const ch = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ ch, 2654435761);
    h2 = Math.imul(h2 ^ ch, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507);
  h1 ^= Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507);
  h2 ^= Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return `${hex8(h2)}${hex8(h1)}${text.length.toString(36)}`;
}

const memo = new WeakMap<object, string>();

/** `fastHash` of the canonical JSON; remembered for frozen objects, which cannot change. */
export function objectHash(value: unknown): string {
  if (value === null || typeof value !== 'object') return fastHash(canonicalJson(value));
  const hit = memo.get(value);
  if (hit !== undefined) return hit;
  const h = fastHash(canonicalJson(value));
  if (Object.isFrozen(value)) memo.set(value, h);
  return h;
}

/** Freezes a tree in place, so that `objectHash` can remember its subtrees. */
export { deepFreeze };

// ---- Curves --------------------------------------------------------------------------------------

const shapeId = (s: CurveShape | string) => (CurveShapeId as Record<string, number>)[s] ?? CurveShapeId.linear;

/** A curve in blob form: handles flattened, times rounded (never negative) and shifted, values mapped. */
export function encodeCurve(curve: Curve, f: (v: number) => number, offsetMs = 0): LfsbCurvePoint[] {
  const flat = flattenBezierCurve(curve, 16);
  const sorted = flat.points.map((p, i) => ({ p, i })).sort((a, b) => a.p.t - b.p.t || a.i - b.i);
  const out: LfsbCurvePoint[] = [];
  for (const { p } of sorted) {
    const point = { tMs: Math.max(0, Math.round(p.t + offsetMs)), value: f(p.v), shape: shapeId(p.shape) };
    if (point.tMs === 0 && out.length > 0 && out[out.length - 1]!.tMs === 0) out[out.length - 1] = point;
    else out.push(point);
  }
  return out.length > 0 ? out : [{ tMs: 0, value: f(0), shape: CurveShapeId.linear }];
}

/** Greedy thinning: the furthest later sample (at most `maxAhead`) whose in-between samples lie within `tol` of the line. */
export function thinSamples(ts: readonly number[], vs: readonly number[], tol: number, maxAhead = 511): number[] {
  const kept = [0];
  let i = 0;
  const last = ts.length - 1;
  while (i < last) {
    let best = i + 1;
    for (let j = i + 2; j <= Math.min(last, i + maxAhead); j++) {
      let ok = true;
      for (let k = i + 1; k < j && ok; k++) {
        const line = vs[i]! + ((vs[j]! - vs[i]!) * (ts[k]! - ts[i]!)) / (ts[j]! - ts[i]!);
        ok = Math.abs(vs[k]! - line) <= tol;
      }
      if (ok) best = j;
    }
    kept.push(best);
    i = best;
  }
  return kept;
}

/** The position (pixels) a speed curve (per second × `factor`) reaches over a clip of `lengthMs`, as an OFFSET curve. */
export function integrateSpeedCurve(curve: Curve, factor: number, lengthMs: number): LfsbCurvePoint[] {
  const ts = [0];
  const vs = [0];
  let pos = 0;
  for (let t0 = 0; t0 < lengthMs; t0 += 20) {
    const t1 = Math.min(lengthMs, t0 + 20);
    const h = (t1 - t0) / 4;
    for (let s = 0; s < 4; s++) {
      const a = evalCurve(curve, t0 + s * h) * factor;
      const b = evalCurve(curve, t0 + (s + 1) * h) * factor;
      pos += ((a + b) / 2) * (h / 1000);
    }
    ts.push(t1);
    vs.push(pos);
  }
  return thinSamples(ts, vs, 1 / 256).map((k) => ({
    tMs: Math.round(ts[k]!),
    value: toQ16(vs[k]!),
    shape: CurveShapeId.linear,
  }));
}

// ---- Units ---------------------------------------------------------------------------------------

export type UnitTarget = 'position' | 'columns' | 'frequency';
export interface UnitContext {
  n: number; // the clip's pixel length
  bpm: number;
  rps: number;
  width: number; // the first picture's width
  pitch: number; // metres per pixel
}

/** The factor that turns a value in `unit` into pixels, columns or cycles per second. */
export function unitFactor(unit: SpeedUnit, target: UnitTarget, c: UnitContext): number {
  switch (unit) {
    case 'px/s':
    case 'col/s':
    case 'Hz':
      return 1;
    case 'seg/s':
      return c.n;
    case 'm/s':
      return c.pitch > 0 ? 1 / c.pitch : 0;
    case 'px/beat':
      return c.bpm / 60;
    case 'cycles/beat':
      return target === 'position' ? (c.n * c.bpm) / 60 : c.bpm / 60;
    case 'cols/rev':
      return c.rps;
    case 'per-beat':
      return target === 'columns' ? (c.width * c.bpm) / 60 : c.bpm / 60;
    case 'per-rev':
      return target === 'position' ? c.n * c.rps : target === 'columns' ? c.width * c.rps : c.rps;
  }
}

// ---- Patterns and palettes -----------------------------------------------------------------------

export type PatternFit = 'stretch' | 'repeat' | 'crop' | 'center';

/** `r` source colours (0xRRGGBB) onto `n` pixels, as RGB bytes. */
export function resamplePattern(colors: readonly number[], n: number, fit: PatternFit): Uint8Array {
  const r = colors.length;
  const out = new Uint8Array(n * 3);
  const at = (i: number): number => {
    switch (fit) {
      case 'stretch':
        return Math.min(r - 1, Math.floor(((2 * i + 1) * r) / (2 * n)));
      case 'repeat':
        return i % r;
      case 'crop':
        return i < r ? i : -1;
      case 'center': {
        if (r >= n) return Math.floor((r - n) / 2) + i;
        const k = i - Math.floor((n - r) / 2);
        return k >= 0 && k < r ? k : -1;
      }
    }
  };
  for (let i = 0; i < n; i++) {
    const k = r > 0 ? at(i) : -1;
    if (k < 0) continue;
    const c = colors[k]!;
    out[3 * i] = c >>> 16;
    out[3 * i + 1] = (c >>> 8) & 255;
    out[3 * i + 2] = c & 255;
  }
  return out;
}

const rgbOf = (c: number) => ({ r: (c >>> 16) & 255, g: (c >>> 8) & 255, b: c & 255 });

/** Palette stops (position 0..1, colour 0xRRGGBB) as 2..16 blob stops. */
export function paletteToStops(stops: readonly { pos: number; color: number }[]): PaletteStopRgb[] {
  if (stops.length === 0)
    return [
      { pos: 0, r: 0, g: 0, b: 0 },
      { pos: 255, r: 255, g: 255, b: 255 },
    ];
  const sorted = stops
    .map((s, i) => ({ s, i }))
    .sort((a, b) => a.s.pos - b.s.pos || a.i - b.i)
    .map((x) => x.s);
  if (sorted.length > 16) {
    const out: PaletteStopRgb[] = [];
    for (let k = 0; k < 16; k++) {
      const x = k / 15;
      let j = 0;
      while (j + 1 < sorted.length && sorted[j + 1]!.pos <= x) j++;
      const a = sorted[j]!;
      const b = sorted[Math.min(sorted.length - 1, j + 1)]!;
      const u = b.pos > a.pos ? Math.min(1, Math.max(0, (x - a.pos) / (b.pos - a.pos))) : 0;
      const ca = rgbOf(a.color);
      const cb = rgbOf(b.color);
      out.push({
        pos: Math.round((k * 255) / 15),
        r: Math.round(ca.r + (cb.r - ca.r) * u),
        g: Math.round(ca.g + (cb.g - ca.g) * u),
        b: Math.round(ca.b + (cb.b - ca.b) * u),
      });
    }
    return out;
  }
  const out = sorted.map((s) => ({ pos: Math.round(Math.min(1, Math.max(0, s.pos)) * 255), ...rgbOf(s.color) }));
  if (out[0]!.pos > 0) out.unshift({ ...out[0]!, pos: 0 });
  if (out[out.length - 1]!.pos < 255) out.push({ ...out[out.length - 1]!, pos: 255 });
  return out;
}

// ---- Script tempo --------------------------------------------------------------------------------

export interface ScriptTempo {
  beat: LfsbCurvePoint[];
  bpm: { value: number } | { curve: LfsbCurvePoint[] };
}

/** The BEAT curve and the BPM (a constant or a hold curve) of a script clip from `start` to `end`. */
export function scriptTempoParams(tempo: TempoMap, start: number, end: number): ScriptTempo {
  const len = Math.max(1, Math.round(end - start));
  const times = [0];
  for (const k of tempoKnots(tempo)) {
    const t = Math.round(k.t - start);
    if (t > 0 && t < len && t !== times[times.length - 1]) times.push(t);
  }
  times.push(len);
  const beats = times.map((t) => beatPositionAt(tempo, start + t));
  const kept = thinSamples(times, beats, 1 / 1024, Infinity);
  const beat = kept.map((k) => ({ tMs: times[k]!, value: toQ16(beats[k]!), shape: CurveShapeId.linear }));
  const segs: { t: number; q: number }[] = [];
  for (let i = 0; i + 1 < kept.length; i++) {
    const a = kept[i]!;
    const b = kept[i + 1]!;
    segs.push({ t: times[a]!, q: toQ16(((beats[b]! - beats[a]!) * 60000) / (times[b]! - times[a]!)) });
  }
  if (segs.every((s) => s.q === segs[0]!.q)) return { beat, bpm: { value: segs[0]!.q } };
  const curve: LfsbCurvePoint[] = [];
  for (const s of segs)
    if (curve.length === 0 || curve[curve.length - 1]!.value !== s.q)
      curve.push({ tMs: s.t, value: s.q, shape: CurveShapeId.hold });
  return { beat, bpm: { curve } };
}
