// Automation lane curves: the value between two points follows the left point's shape (the show
// model's segment shapes, or a Bézier timing curve solved for x), and the sampled polyline drawn.
import type { BezierHandles } from '../../../../app/authoring/model/schema';
import { shapeEase } from '../../../../app/authoring/timeline/curve';
import type { LanePoint, TimelineLane } from './types';

export const DEFAULT_BEZIER: BezierHandles = { x1: 0.42, y1: 0, x2: 0.58, y2: 1 };

const NEWTON_STEPS = 8;
const BISECTION_STEPS = 40;
const TOLERANCE = 1e-7;

const cubic = (a: number, b: number, s: number) => 3 * (1 - s) ** 2 * s * a + 3 * (1 - s) * s * s * b + s ** 3;
const slope = (a: number, b: number, s: number) =>
  3 * (1 - s) ** 2 * a + 6 * (1 - s) * s * (b - a) + 3 * s * s * (1 - b);

export interface BezierSolution {
  /** The curve parameter whose x is the input. */
  s: number;
  /** The eased value: the curve's y at s. */
  y: number;
  newtonSteps: number;
  bisectionSteps: number;
}

/**
 * Solves the timing curve for x in 0..1: Newton's method from s = x for up to 8 steps, then (when
 * that did not reach the tolerance, left 0..1 or met a flat slope) bisection for up to 40 steps.
 */
export function solveBezier(cp: BezierHandles, x: number): BezierSolution {
  const u = Math.min(1, Math.max(0, x));
  const done = (s: number, newtonSteps: number, bisectionSteps: number): BezierSolution => ({
    s,
    y: cubic(cp.y1, cp.y2, s),
    newtonSteps,
    bisectionSteps,
  });
  let s = u;
  for (let i = 0; i < NEWTON_STEPS; i++) {
    const err = cubic(cp.x1, cp.x2, s) - u;
    if (Math.abs(err) < TOLERANCE) return done(s, i, 0);
    const d = slope(cp.x1, cp.x2, s);
    if (Math.abs(d) < 1e-6) break;
    s -= err / d;
    if (!(s >= 0 && s <= 1)) break;
  }
  if (s >= 0 && s <= 1 && Math.abs(cubic(cp.x1, cp.x2, s) - u) < TOLERANCE) return done(s, NEWTON_STEPS, 0);
  let lo = 0;
  let hi = 1;
  let mid = 0.5;
  let steps = 0;
  while (steps < BISECTION_STEPS) {
    mid = (lo + hi) / 2;
    steps++;
    const err = cubic(cp.x1, cp.x2, mid) - u;
    if (Math.abs(err) < TOLERANCE) break;
    if (err < 0) lo = mid;
    else hi = mid;
  }
  return done(mid, NEWTON_STEPS, steps);
}

/** The eased progress of a segment of the given shape at u in 0..1. */
export function segmentEase(point: LanePoint, u: number): number {
  if (point.cp || point.shape === 'bezier') return solveBezier(point.cp ?? DEFAULT_BEZIER, u).y;
  return shapeEase(point.shape, u);
}

/** The index of the point that starts the segment holding t (points sorted by time). */
function segmentIndex(points: readonly LanePoint[], t: number): number {
  let i = 0;
  while (i + 2 < points.length && points[i + 1]!.t <= t) i++;
  return i;
}

/** The curve's value at t: the first value before the first point, the last after the last. */
export function curveValueAt(points: readonly LanePoint[], t: number, fallback: number): number {
  const first = points[0];
  const last = points[points.length - 1];
  if (!first || !last) return fallback;
  if (t <= first.t) return first.v;
  if (t >= last.t) return last.v;
  const a = points[segmentIndex(points, t)]!;
  const b = points[segmentIndex(points, t) + 1]!;
  if (!(b.t > a.t)) return b.v;
  return a.v + (b.v - a.v) * segmentEase(a, (t - a.t) / (b.t - a.t));
}

/** A lane's value at t; with no points its default value (else its minimum). */
export const laneValueAt = (lane: TimelineLane, t: number) =>
  curveValueAt(lane.points, t, lane.defaultValue ?? lane.min ?? 0);

/** The sampling interval of curved segments: every 3 px, but never under 4 ms. */
export const sampleStepMs = (pxPerMs: number) => Math.max(4, 3 / pxPerMs);

export interface CurveSample {
  t: number;
  v: number;
}

const isCurved = (p: LanePoint) => p.cp !== undefined || (p.shape !== 'linear' && p.shape !== 'hold');

/**
 * The polyline of a curve over from..to: every point, a corner for each hold, and samples every
 * sampleStepMs inside curved segments; linear segments need only their ends.
 */
export function sampleCurve(
  points: readonly LanePoint[],
  pxPerMs: number,
  from = -Infinity,
  to = Infinity,
): CurveSample[] {
  const out: CurveSample[] = [];
  const step = sampleStepMs(pxPerMs);
  points.forEach((a, i) => {
    const b = points[i + 1];
    if (b && b.t < from) return;
    if (i > 0 && points[i - 1]!.t > to) return;
    out.push({ t: a.t, v: a.v });
    if (!b || !(b.t > a.t) || a.t > to) return;
    if (a.shape === 'hold' && !a.cp) {
      out.push({ t: b.t, v: a.v });
      return;
    }
    if (!isCurved(a)) return;
    for (let t = a.t + step; t < b.t; t += step) {
      out.push({ t, v: a.v + (b.v - a.v) * segmentEase(a, (t - a.t) / (b.t - a.t)) });
    }
  });
  return out;
}
