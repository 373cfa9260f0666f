// The script show: the smallest render blob around one compiled script, so that the page's render
// engine can run it. One layer, one script clip over every pixel, the clip's parameter records, the
// automation curves and palettes, and the script itself. The sections go out in type order.
//
// The section bodies come from the show compiler's own LFSB writer; only their order differs from
// its layout (it puts SCRIPTS before MASTER), so the sections are laid out again here and both
// checksums taken anew.
import {
  CurveShapeId,
  HEADER_SIZE,
  NONE,
  writeLfsb,
  type LfsbCurve,
  type LfsbParam,
  type PaletteStopRgb,
} from '../../../../app/authoring/compiler/lfsb';
import { CTRL_FIRST, ENGINE_PARAM_IDS } from '../../../../app/authoring/model/effects';
import { scriptControlValue, type ScriptControl } from '../../../../app/authoring/script';
import { SCRIPT_HEADER_SIZE, SCRIPT_MAX_CONTROLS } from '../../../../app/authoring/script/bytecode';
import { crc32, fnv1a32 } from '../checksums';

/** The show id of every script show: FNV-1a 32 of this text. */
export const SCRIPT_SHOW_NAME = 'academy.lfscript';
export const SCRIPT_EFFECT_ID = 18;
export const MAX_PIXELS = 4096;

export interface ScriptCurvePoint {
  tMs: number;
  value: number;
  shape?: number;
}

export interface ScriptShowInput {
  pixelCount: number;
  durationMs: number;
  script: Uint8Array;
  /** Engine values by control slot; a missing slot has no record. */
  controls?: readonly (number | undefined)[];
  /** Automation curves (engine values) by control slot. */
  curves?: readonly (readonly ScriptCurvePoint[] | undefined)[];
  bpm?: number;
  seed?: number;
  palettes?: readonly (readonly PaletteStopRgb[])[];
}

const u32 = (b: Uint8Array, at: number) => new DataView(b.buffer, b.byteOffset, b.byteLength).getUint32(at, true);

/** The parameter records and the curves table of a script show, in their order. */
export function scriptShowParams(input: ScriptShowInput): { params: LfsbParam[]; curves: LfsbCurve[] } {
  const params: LfsbParam[] = [{ id: ENGINE_PARAM_IDS.SCRIPT, kind: 0, value: 0 }];
  const curves: LfsbCurve[] = [];
  for (let slot = 0; slot < SCRIPT_MAX_CONTROLS; slot++) {
    const curve = input.curves?.[slot];
    const value = input.controls?.[slot];
    if (curve && curve.length > 0) {
      params.push({ id: CTRL_FIRST + slot, kind: 1, value: curves.length });
      const points = [...curve]
        .map((p) => ({
          tMs: Math.max(0, Math.round(p.tMs)),
          value: p.value | 0,
          shape: p.shape ?? CurveShapeId.linear,
        }))
        .sort((a, b) => a.tMs - b.tMs);
      curves.push({ points });
    } else if (value !== undefined) {
      params.push({ id: CTRL_FIRST + slot, kind: 0, value: value | 0 });
    }
  }
  if (input.bpm !== undefined) params.push({ id: ENGINE_PARAM_IDS.BPM, kind: 0, value: Math.round(input.bpm * 65536) });
  if (input.seed !== undefined) params.push({ id: ENGINE_PARAM_IDS.SEED, kind: 0, value: input.seed | 0 });
  (input.palettes ?? []).forEach((_, i) => params.push({ id: ENGINE_PARAM_IDS.PALETTE, kind: 0, value: i }));
  return { params, curves };
}

/**
 * The script show's bytes. Throws "pixelCount <n> out of range 1..4096", "script blob too short"
 * or "palette needs 2..16 stops".
 */
export function buildScriptShow(input: ScriptShowInput): Uint8Array {
  const n = input.pixelCount;
  if (!Number.isInteger(n) || n < 1 || n > MAX_PIXELS) throw new Error(`pixelCount ${n} out of range 1..${MAX_PIXELS}`);
  if (input.script.length < SCRIPT_HEADER_SIZE) throw new Error('script blob too short');
  const palettes = input.palettes ?? [];
  if (palettes.some((p) => p.length < 2 || p.length > 16)) throw new Error('palette needs 2..16 stops');
  const duration = Math.max(1, Math.round(input.durationMs));
  const { params, curves } = scriptShowParams(input);
  const written = writeLfsb({
    showId: fnv1a32(SCRIPT_SHOW_NAME),
    durationMs: duration,
    pixelCount: n,
    flags: 0,
    fpsHint: 100,
    deviceSlot: 0,
    maxClipLenMs: duration,
    minColumnRateHz: 0,
    layers: [{ blend: 0, flags: 0, opacity: 65535, opacityCurve: NONE }],
    clips: [
      {
        startMs: 0,
        endMs: duration,
        effectId: SCRIPT_EFFECT_ID,
        layer: 0,
        flags: 0,
        pxStart: 0,
        pxLen: 0,
        fadeInMs: 0,
        fadeOutMs: 0,
        paramsIndex: 0,
        paramCount: params.length,
        opacity: 65535,
        opacityCurve: NONE,
      },
    ],
    params,
    curves,
    patterns: [],
    palettes: palettes.map((stops) => ({ stops: [...stops] })),
    scripts: [input.script],
    master: { brightnessCurve: NONE, staticBrightness: 65535 },
  });
  return inTypeOrder(written);
}

// The same blob with its sections laid out in ascending type order and both checksums renewed.
function inTypeOrder(blob: Uint8Array): Uint8Array {
  const count = blob[36]! | (blob[37]! << 8);
  const sections = Array.from({ length: count }, (_, i) => {
    const e = HEADER_SIZE + 12 * i;
    const type = blob[e]! | (blob[e + 1]! << 8);
    const offset = u32(blob, e + 4);
    return { type, body: blob.subarray(offset, offset + u32(blob, e + 8)) };
  }).sort((a, b) => a.type - b.type);
  const align = (x: number) => (x + 3) & ~3;
  let at = align(HEADER_SIZE + 12 * count);
  const offsets = sections.map((s) => {
    const o = at;
    at = align(at + s.body.length);
    return o;
  });
  const out = new Uint8Array(at);
  const v = new DataView(out.buffer);
  out.set(blob.subarray(0, HEADER_SIZE));
  v.setUint32(8, at, true);
  v.setUint32(12, 0, true);
  v.setUint32(20, 0, true);
  sections.forEach((s, i) => {
    const e = HEADER_SIZE + 12 * i;
    v.setUint16(e, s.type, true);
    v.setUint16(e + 2, 0, true);
    v.setUint32(e + 4, offsets[i]!, true);
    v.setUint32(e + 8, s.body.length, true);
    out.set(s.body, offsets[i]!);
  });
  v.setUint32(20, fnv1a32(out), true);
  v.setUint32(12, crc32(out), true);
  return out;
}

/**
 * A slider's automation over `durationMs` at `bpm`: per beat k, a point at the beat (the maximum on
 * every fourth beat, else 70 % of the range) and one at 0.8 of the beat (10 % of the range), all
 * linear, in engine values.
 */
export function automationCurve(
  control: Pick<ScriptControl, 'kind' | 'min' | 'max'>,
  bpm: number,
  durationMs: number,
): ScriptCurvePoint[] {
  const lo = control.min ?? 0;
  const hi = control.max ?? 1;
  const beat = 60000 / bpm;
  const value = (v: number) => scriptControlValue(control, v);
  const points: ScriptCurvePoint[] = [];
  for (let k = 0; k * beat < durationMs; k++) {
    points.push({ tMs: Math.round(k * beat), value: value(k % 4 === 0 ? hi : lo + 0.7 * (hi - lo)), shape: 1 });
    points.push({ tMs: Math.round(k * beat + 0.8 * beat), value: value(lo + 0.1 * (hi - lo)), shape: 1 });
  }
  return points;
}

/**
 * A curve's value at `ms` in whole milliseconds: the first value before the first point, the last
 * after the last; between two points shape 0 holds the left value and any other shape runs
 * linearly in integers.
 */
export function curveValueAt(points: readonly ScriptCurvePoint[], ms: number): number {
  if (points.length === 0) return 0;
  const t = Math.floor(ms);
  const first = points[0]!;
  if (t <= first.tMs) return first.value;
  const last = points[points.length - 1]!;
  if (t >= last.tMs) return last.value;
  let lo = 0;
  let hi = points.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (t < points[mid]!.tMs) hi = mid;
    else lo = mid;
  }
  const p0 = points[lo]!;
  const p1 = points[lo + 1]!;
  if ((p0.shape ?? 1) === 0 || p1.tMs === p0.tMs) return p0.value;
  const f = Math.floor(((t - p0.tMs) * 65536) / (p1.tMs - p0.tMs));
  return p0.value + Math.floor(((p1.value - p0.value) * f) / 65536);
}
