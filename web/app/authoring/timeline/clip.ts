// Clip arithmetic: splitting at a time, clamping fades to the clip length, and the effective
// parameters of linked clips (instances of one symbol at an offset into its curves).
import type { Clip, ParamValue } from '../model/schema';
import { shiftCurve } from './curve';

const isCurveValue = (v: ParamValue): v is Extract<ParamValue, { curve: unknown }> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) && 'curve' in v;

/** Every curve parameter shifted by dt and cut to [0, length]; other values as they are. */
export function shiftParams(params: Record<string, ParamValue>, dt: number, length: number) {
  const out: Record<string, ParamValue> = {};
  for (const [k, v] of Object.entries(params)) {
    out[k] = isCurveValue(v) ? { ...v, curve: shiftCurve(v.curve, dt, length) } : v;
  }
  return out;
}

/** The two parts of a clip split at t, or null when t is not strictly inside it. */
export function splitClip(clip: Clip, t: number, newId: string): [Clip, Clip] | null {
  if (t <= clip.start || t >= clip.end) return null;
  const r = t - clip.start;
  const i = clip.end - t;
  const linked = clip.linkId !== undefined;
  const left: Clip = {
    ...clip,
    end: t,
    fadeIn: Math.min(clip.fadeIn, r),
    fadeOut: 0,
    opacityCurve: clip.opacityCurve && shiftCurve(clip.opacityCurve, 0, r),
    params: linked ? clip.params : shiftParams(clip.params, 0, r),
  };
  const right: Clip = {
    ...clip,
    id: newId,
    start: t,
    fadeIn: 0,
    fadeOut: Math.min(clip.fadeOut, i),
    opacityCurve: clip.opacityCurve && shiftCurve(clip.opacityCurve, -r, i),
    params: linked ? clip.params : shiftParams(clip.params, -r, i),
  };
  if (linked) right.symbolOffset = (clip.symbolOffset ?? 0) + r;
  return [left, right];
}

/** Fades rounded and limited so that fade-in plus fade-out fit the clip. */
export function clampClipFades(clip: Clip): Clip {
  const len = clip.end - clip.start;
  const fadeIn = Math.min(len, Math.max(0, Math.round(clip.fadeIn)));
  const fadeOut = Math.min(len - fadeIn, Math.max(0, Math.round(clip.fadeOut)));
  return fadeIn === clip.fadeIn && fadeOut === clip.fadeOut ? clip : { ...clip, fadeIn, fadeOut };
}

/** The parameters a linked clip renders with: its curves at its offset, cut to its length. */
export function materializeLinkedParams(clip: Clip): Record<string, ParamValue> {
  if (clip.linkId === undefined || !clip.symbolOffset) return clip.params;
  return shiftParams(clip.params, -clip.symbolOffset, clip.end - clip.start);
}
