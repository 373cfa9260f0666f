// The compact device profile a prop receives, and the pitch of a profile's LEDs.
import { stripCopies, type Layout, type PropProfile } from './profile';

const utf8Length = (s: string) => new TextEncoder().encode(s).length;

/** The chips a prop knows by another model's name. */
const COMPACT_MODEL: Readonly<Record<string, string>> = { 'APA102-2020': 'APA102', 'WS2812C-2020': 'WS2812B' };

type Rec = Record<string, unknown>;
/** A record of the given entries in order, leaving out undefined values. */
const rec = (...entries: [string, unknown][]): Rec => {
  const out: Rec = {};
  for (const [k, v] of entries) if (v !== undefined) out[k] = v;
  return out;
};
const nonEmpty = (r: Rec): Rec | undefined => (Object.keys(r).length ? r : undefined);
const signedAxis = (a: string | undefined) => (a === 'x' || a === 'y' || a === 'z' ? `+${a}` : a);

interface CompactStrip {
  id: string;
  output: string;
  count: number;
  offset: number;
  copies: number;
}
interface CompactTarget {
  strip: string;
  start: number;
  reverse?: true;
}

export const COMPACT_MAX_STRIPS = 16;
export const COMPACT_MAX_ID_BYTES = 15;

/** The profile as a prop takes it: its keys in a fixed order, values it lacks left out. */
export function compactDeviceProfile(p: PropProfile): Rec {
  let strips: CompactStrip[] = p.strips.map((s) => ({
    id: s.id,
    output: s.output,
    count: s.count,
    offset: s.offset ?? 0,
    copies: stripCopies(s),
  }));
  let map = p.pixels.map.map((e) => ({
    range: [e.range[0], e.range[1]] as [number, number],
    targets: e.targets.map((t): CompactTarget => ({
      strip: t.strip,
      start: t.start,
      ...(t.reverse ? { reverse: true as const } : {}),
    })),
  }));

  if (strips.length > COMPACT_MAX_STRIPS) {
    // Strips that follow each other on one output with the same copies become one strip.
    const merged: CompactStrip[] = [];
    const into = new Map<string, { id: string; shift: number }>();
    for (const s of strips) {
      const last = merged[merged.length - 1];
      if (last && last.output === s.output && last.copies === s.copies && last.offset + last.count === s.offset) {
        into.set(s.id, { id: last.id, shift: last.count });
        last.count += s.count;
      } else {
        merged.push({ ...s });
        into.set(s.id, { id: s.id, shift: 0 });
      }
    }
    strips = merged;
    map = map.map((e) => ({
      ...e,
      targets: e.targets.map((t) => {
        const m = into.get(t.strip);
        return m ? { ...t, strip: m.id, start: t.start + m.shift } : t;
      }),
    }));
  }

  if (strips.some((s) => utf8Length(s.id) > COMPACT_MAX_ID_BYTES)) {
    const names = new Map(strips.map((s, k) => [s.id, `s${k}`]));
    strips = strips.map((s) => ({ ...s, id: names.get(s.id)! }));
    map = map.map((e) => ({ ...e, targets: e.targets.map((t) => ({ ...t, strip: names.get(t.strip) ?? t.strip })) }));
  }

  const chip = p.ledChip;
  const outputs = p.controller?.outputs ?? [];
  const cal = p.calibration;
  const power = p.power;
  const battery = power?.battery;
  const rate = p.geometry.pov?.maxColumnRate;
  const imu = p.imu
    ? rec(
        ['present', p.imu.present],
        ['spinAxis', signedAxis(p.imu.spinAxis)],
        ['radialAxis', signedAxis(p.imu.radialAxis)],
        ['angleOffsetDeg', p.imu.angleOffsetDeg],
      )
    : p.controller?.imu === 'none' || !p.controller?.imu
      ? { present: false }
      : undefined;
  return rec(
    ['schemaVersion', 1],
    ['id', p.id],
    ['type', p.type],
    [
      'ledChip',
      rec(
        ['model', COMPACT_MODEL[chip.model] ?? chip.model],
        ['colorOrder', chip.colorOrder],
        ['maxCurrentPerChannel_mA', chip.maxCurrentPerChannel_mA],
        ['idleCurrentPerLed_mA', chip.idleCurrentPerLed_mA],
      ),
    ],
    [
      'controller',
      outputs.length
        ? {
            outputs: outputs.map((o) =>
              rec(['id', o.id], ['dataPin', o.dataPin], ['clockPin', o.clockPin], ['clockHz', o.clockHz]),
            ),
          }
        : undefined,
    ],
    ['strips', strips],
    ['pixels', { count: p.pixels.count, map }],
    [
      'calibration',
      cal
        ? nonEmpty(
            rec(
              ['gamma', typeof cal.gamma === 'number' ? cal.gamma : undefined],
              ['colorCorrection', cal.colorCorrection?.toUpperCase()],
              ['hdMode', cal.hdMode],
              ['hdModeInPov', cal.hdModeInPov],
              ['dither', cal.dither],
            ),
          )
        : undefined,
    ],
    [
      'power',
      power
        ? nonEmpty(
            rec(
              ['currentLimit_mA', power.currentLimit_mA],
              ['defaultMasterBrightness', power.defaultMasterBrightness],
              [
                'battery',
                battery?.vMin !== undefined && battery.vMax !== undefined
                  ? { vMin: battery.vMin, vMax: battery.vMax }
                  : undefined,
              ],
              [
                'sagCurve',
                power.sagCurve ? [...power.sagCurve].sort((a, b) => b[0] - a[0]).map(([v, f]) => [v, f]) : undefined,
              ],
            ),
          )
        : undefined,
    ],
    ['geometry', rate !== undefined && rate > 0 ? { pov: { maxColumnRate: Math.round(rate) } } : undefined],
    ['imu', imu],
  );
}

// ---- pitch ---------------------------------------------------------------------------------------

type P3 = readonly [number, number, number];
const dist = (a: P3, b: P3) => Math.hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
const pathLength = (pts: readonly P3[]) => pts.slice(1).reduce((s, q, i) => s + dist(pts[i]!, q), 0);

/** The length of LED strip a layout covers; undefined when the layout does not say. */
function layoutLength(l: Layout, count: number): number | undefined {
  if (l.pitch_m !== undefined) return l.pitch_m * count;
  switch (l.kind) {
    case 'line':
      return dist(l.p0 ?? [0, 0, 0], l.p1 ?? [1, 0, 0]);
    case 'polyline':
      return pathLength(l.points);
    case 'helix':
      return l.points ? pathLength(l.points) : dist(l.p0 ?? [0, 0, 0], l.p1 ?? [1, 0, 0]);
    case 'spokes':
      return ((l.rOuter_m ?? 0.3) - (l.rInner_m ?? 0)) * (l.spokeCount ?? 1);
    case 'arc':
    case 'ring': {
      const a0 = l.a0_deg ?? 0;
      const a1 = l.a1_deg ?? 360;
      return (l.radius_m ?? 0.5) * Math.abs(((l.kind === 'ring' ? 360 : a1 - a0) * Math.PI) / 180);
    }
    case 'box_edges':
      return 12 * (l.edge_m ?? 0.5);
    case 'polygon_edges':
      return (l.sides ?? 3) * (l.edge_m ?? 0.3);
    default:
      return undefined;
  }
}

export const DEFAULT_PITCH_M = 0.0069;

/** Metres per LED: the profile's own figure, else the laid-out length over those strips' LEDs. */
export function profilePitch(p: Pick<PropProfile, 'pitch_m' | 'strips'>): number {
  if (p.pitch_m !== undefined) return p.pitch_m;
  let length = 0;
  let leds = 0;
  for (const s of p.strips) {
    const layout = s.layout ?? s.branches?.[0]?.layout;
    if (!layout) continue;
    const len = layoutLength(layout, s.count);
    if (len === undefined) continue;
    length += len;
    leds += s.count;
  }
  return leds > 0 && length > 0 ? length / leds : DEFAULT_PITCH_M;
}
