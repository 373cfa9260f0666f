// Timeline curves: evaluation with the five segment shapes and bezier handles, flattening handles
// into linear points, and shifting and cutting a curve to a clip's time range.
import type { BezierHandles, Curve, CurvePoint, CurveShape } from '../model/schema';

/** The bezier easing of u in 0..1 for handles (x1, y1, x2, y2): solves x(s) = u by bisection. */
export function bezierEase(h: BezierHandles, u: number): number {
  if (u <= 0) return 0;
  if (u >= 1) return 1;
  const cubic = (a: number, b: number, s: number) => 3 * (1 - s) ** 2 * s * a + 3 * (1 - s) * s * s * b + s ** 3;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 40; i++) {
    const mid = (lo + hi) / 2;
    if (cubic(h.x1, h.x2, mid) < u) lo = mid;
    else hi = mid;
  }
  return cubic(h.y1, h.y2, (lo + hi) / 2);
}

export function shapeEase(shape: CurveShape, u: number): number {
  switch (shape) {
    case 'hold':
      return 0;
    case 'linear':
      return u;
    case 'smooth':
      return u * u * (3 - 2 * u);
    case 'easeIn':
      return u * u;
    case 'easeOut':
      return 1 - (1 - u) ** 2;
  }
}

/** The curve's value at time t (ms); 0 for a curve without points. */
export function evalCurve(curve: Curve, t: number): number {
  const pts = curve.points;
  const first = pts[0];
  const last = pts[pts.length - 1];
  if (!first || !last) return 0;
  if (t <= first.t) return first.v;
  if (t >= last.t) return last.v;
  let i = 0;
  while (i + 1 < pts.length && pts[i + 1]!.t <= t) i++;
  const a = pts[i]!;
  const b = pts[i + 1]!;
  const u = (t - a.t) / (b.t - a.t);
  const f = a.cp ? bezierEase(a.cp, u) : shapeEase(a.shape, u);
  return a.v + (b.v - a.v) * f;
}

const withoutHandles = (p: CurvePoint): CurvePoint => {
  const { cp: _cp, ...rest } = p;
  return rest;
};

/** Replaces every bezier segment by `segments` linear pieces; a curve without handles comes back as is. */
export function flattenBezierCurve(curve: Curve, segments = 16): Curve {
  if (!curve.points.some((p) => p.cp)) return curve;
  const n = Math.max(2, Math.floor(segments));
  const out: CurvePoint[] = [];
  curve.points.forEach((p, i) => {
    const next = curve.points[i + 1];
    if (!p.cp || !next || !(next.t > p.t)) {
      out.push({ ...p });
      return;
    }
    out.push({ ...withoutHandles(p), shape: 'linear' });
    let prev = p.t;
    for (let k = 1; k < n; k++) {
      const t = p.t + Math.round(((next.t - p.t) * k) / n);
      if (!(t > prev && t < next.t)) continue;
      out.push({ t, v: p.v + (next.v - p.v) * bezierEase(p.cp, (t - p.t) / (next.t - p.t)), shape: 'linear' });
      prev = t;
    }
  });
  return { ...curve, points: out };
}

/** Moves the curve by dt; with a length, also cuts it to [0, length] with points at both ends. */
export function shiftCurve(curve: Curve, dt: number, length?: number): Curve {
  const shifted: Curve = { ...curve, points: curve.points.map((p) => ({ ...p, t: p.t + dt })) };
  if (length === undefined) return shifted;
  const flat = flattenBezierCurve(shifted);
  const kept = flat.points.filter((p) => p.t >= 0 && p.t <= length).map((p) => ({ ...p }));
  const head = kept[0];
  if (!head || head.t > 0) {
    const before = flat.points.filter((p) => p.t <= 0).pop();
    kept.unshift({ t: 0, v: evalCurve(flat, 0), shape: before?.shape ?? 'linear' });
  }
  const tail = kept[kept.length - 1]!;
  if (tail.t < length) kept.push({ t: length, v: evalCurve(flat, length), shape: 'linear' });
  kept[kept.length - 1] = withoutHandles(kept[kept.length - 1]!);
  return { ...flat, points: kept };
}
