// The 3D stage's arithmetic, kept apart from the drawing so that Node runs it: quality presets,
// trail settings and scheduling, sub-steps and the segment budget, LED sizes and budget, gamma
// tables, the trail tone curve, camera presets and moves, the preview colours, rope tubes and the
// PWM pulse along trail segments.

export type Quality = 'low' | 'medium' | 'high';

export interface QualityPreset {
  dprCap: number;
  kMax: number;
  kMin: number;
  maxSegLen: number;
  segmentCap: number;
  trailScale: number;
  bloom: { strength: number; radius: number };
  msaa: number;
  reflections: boolean;
  ledSegments: [number, number];
  bodySegments: number;
}

export const QUALITY: Readonly<Record<Quality, QualityPreset>> = Object.freeze({
  low: {
    dprCap: 1,
    kMax: 8,
    kMin: 4,
    maxSegLen: 0.04,
    segmentCap: 60000,
    trailScale: 0.5,
    bloom: { strength: 0.7, radius: 0.2 },
    msaa: 0,
    reflections: false,
    ledSegments: [6, 4],
    bodySegments: 8,
  },
  medium: {
    dprCap: 1.25,
    kMax: 12,
    kMin: 4,
    maxSegLen: 0.03,
    segmentCap: 160000,
    trailScale: 0.75,
    bloom: { strength: 0.75, radius: 0.25 },
    msaa: 0,
    reflections: false,
    ledSegments: [8, 5],
    bodySegments: 12,
  },
  high: {
    dprCap: 2,
    kMax: 32,
    kMin: 4,
    maxSegLen: 0.008,
    segmentCap: 400000,
    trailScale: 1,
    bloom: { strength: 0.8, radius: 0.3 },
    msaa: 4,
    reflections: true,
    ledSegments: [12, 8],
    bodySegments: 16,
  },
});

export const qualityOf = (q: unknown): Quality => (q === 'low' || q === 'high' ? q : 'medium');

/** LEDs of all props share one instance buffer of this size. */
export const LED_LIMIT = 20000;
/** Trail segments share one instance buffer of this size. */
export const SEGMENT_CAPACITY = 400000;
export const LED_GAIN = 3.2;
export const TRAIL_BOOST = 9;
export const TONE = Object.freeze({ knee: 0.6, ceil: 1.35, glow: 0.35 });
export const BACKGROUND = 0x030305;

// ---- trails ------------------------------------------------------------------------------------

export type TrailMode = 'eye' | 'camera' | 'off';
export interface TrailConfig {
  mode: TrailMode;
  tauMs: number;
  shutterMs: number;
  pwm: boolean;
  gain: number;
}
export const TRAIL_DEFAULTS: Readonly<TrailConfig> = Object.freeze({
  mode: 'eye',
  tauMs: 60,
  shutterMs: 20,
  pwm: false,
  gain: 1,
});

const positive = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : d);
const modeOf = (v: unknown): TrailMode | undefined => (v === 'eye' || v === 'camera' || v === 'off' ? v : undefined);

/** true: the defaults; false: off; a text: only the mode; an object: overrides of the defaults. */
export function trailConfig(v: boolean | string | Partial<TrailConfig> | null | undefined): TrailConfig {
  if (v === undefined || v === null || v === true) return { ...TRAIL_DEFAULTS };
  if (v === false) return { ...TRAIL_DEFAULTS, mode: 'off' };
  if (typeof v === 'string') return { ...TRAIL_DEFAULTS, mode: modeOf(v) ?? TRAIL_DEFAULTS.mode };
  return {
    mode: modeOf(v.mode) ?? TRAIL_DEFAULTS.mode,
    tauMs: positive(v.tauMs, TRAIL_DEFAULTS.tauMs),
    shutterMs: positive(v.shutterMs, TRAIL_DEFAULTS.shutterMs),
    pwm: typeof v.pwm === 'boolean' ? v.pwm : TRAIL_DEFAULTS.pwm,
    gain: typeof v.gain === 'number' && Number.isFinite(v.gain) && v.gain >= 0 ? v.gain : TRAIL_DEFAULTS.gain,
  };
}

/** What one frame does to the trail image. */
export interface TrailWork {
  /** Clear the image before drawing. */
  clear: boolean;
  /** Factor on the old image (1 when it is kept as it is, 0 when cleared). */
  decay: number;
  /** The window of show time (s) whose segments are drawn, or none. */
  window: [number, number] | null;
  /** Whether the window is a re-emission (history rebuilt at once) rather than a step forward. */
  reemit: boolean;
}

const NOTHING: TrailWork = Object.freeze({ clear: false, decay: 1, window: null, reemit: false }) as TrailWork;

/** Decides per frame whether the trails decay and add the new interval, or clear and re-emit. */
export class TrailScheduler {
  private prev: number | null = null;
  private offCleared = false;

  constructor(public config: TrailConfig) {}

  /** Forget the history: the next frame clears and re-emits. */
  reset(): void {
    this.prev = null;
    this.offCleared = false;
  }

  /** `t` in seconds; `ready` false when the image was (re)made; `cameraMoved` since the last frame. */
  step(t: number, cameraMoved: boolean, ready = true): TrailWork {
    const c = this.config;
    const prev = this.prev;
    this.prev = t;
    if (c.mode === 'off') {
      if (this.offCleared && ready) return NOTHING;
      this.offCleared = true;
      return { clear: true, decay: 0, window: null, reemit: false };
    }
    this.offCleared = false;
    if (c.mode === 'camera') {
      if (prev !== null && t === prev && !cameraMoved && ready) return NOTHING;
      return { clear: true, decay: 0, window: [t - c.shutterMs / 1000, t], reemit: true };
    }
    const tau = c.tauMs / 1000;
    if (prev === null || t < prev || t - prev > 0.25 || !ready || cameraMoved) {
      return { clear: true, decay: 0, window: [t - Math.min(4 * tau, t), t], reemit: true };
    }
    if (t === prev) return NOTHING;
    return { clear: false, decay: Math.exp(-(t - prev) / tau), window: [prev, t], reemit: false };
  }
}

/** Sub-steps of one prop over a window of `delta` s whose fastest LED travels `path` m. */
export function subSteps(
  delta: number,
  path: number,
  options: { reemit: boolean; preset: Pick<QualityPreset, 'kMax' | 'kMin' | 'maxSegLen'>; pov: boolean },
): number {
  if (!(path >= 1e-4) || !(delta > 0)) return 0;
  const { kMax, kMin, maxSegLen } = options.preset;
  const u = Math.min(Math.max(1, delta * 60), options.reemit ? 32 : 1.5);
  const segLen = options.pov ? maxSegLen / 3 : maxSegLen;
  return Math.min(Math.ceil(kMax * u), Math.max(Math.ceil(kMin * Math.min(u, 4)), Math.ceil(path / segLen)));
}

export interface BudgetItem {
  k: number;
  leds: number;
  pov: boolean;
}

/**
 * Scales sub-steps down when k × LEDs over all props passes the cap: POV-capable props share up to
 * 70 % of it and the others the rest; each k stays at least 1 (0 stays 0).
 */
export function splitBudget(items: readonly BudgetItem[], segmentCap: number): number[] {
  const cap = Math.min(segmentCap, SEGMENT_CAPACITY);
  const demand = (pov: boolean) => items.reduce((s, i) => s + (i.pov === pov ? i.k * i.leds : 0), 0);
  const povDemand = demand(true);
  const otherDemand = demand(false);
  if (povDemand + otherDemand <= cap) return items.map((i) => i.k);
  const povCap = Math.min(povDemand, otherDemand > 0 ? 0.7 * cap : cap);
  const otherCap = cap - povCap;
  return items.map((i) => {
    if (i.k <= 0) return 0;
    const d = i.pov ? povDemand : otherDemand;
    const c = i.pov ? povCap : otherCap;
    if (d <= c) return i.k;
    return Math.max(1, Math.floor((i.k * c) / d));
  });
}

/** Trail tone: peaks above the knee compress smoothly towards the ceiling. */
export function compressPeak(m: number): number {
  const { knee, ceil } = TONE;
  if (!(m > knee)) return m;
  return knee + (ceil - knee) * (1 - Math.exp(-(m - knee) / (ceil - knee)));
}

export function smoothstep(e0: number, e1: number, x: number): number {
  const u = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
  return u * u * (3 - 2 * u);
}

/** A trail colour after the knee and its share that feeds the bloom. */
export function compositeTrail(rgb: readonly [number, number, number]): {
  rgb: [number, number, number];
  glow: [number, number, number];
} {
  const m = Math.max(rgb[0], rgb[1], rgb[2]);
  const m2 = compressPeak(m);
  const k = m > 0 ? m2 / m : 0;
  const out: [number, number, number] = [rgb[0] * k, rgb[1] * k, rgb[2] * k];
  const g = smoothstep(TONE.knee, TONE.ceil, m2) * TONE.glow;
  return { rgb: out, glow: [out[0] * g, out[1] * g, out[2] * g] };
}

/** A segment's weight in eye or camera mode for a sub-step [l, l + step] of a window ending at t1. */
export function segmentWeight(cfg: TrailConfig, t1: number, l: number, step: number, boost = TRAIL_BOOST): number {
  const base =
    cfg.mode === 'camera'
      ? step / (cfg.shutterMs / 1000)
      : Math.exp(-(t1 - (l + step / 2)) / (cfg.tauMs / 1000)) * (step / (cfg.tauMs / 1000));
  return base * boost * cfg.gain * LED_GAIN;
}

// ---- LEDs --------------------------------------------------------------------------------------

export interface LedSizeSource {
  type: string;
  ledCount: number;
  ledRadius: number;
  positions: ArrayLike<number>;
  ledStrip: ArrayLike<number>;
  ledBranch: ArrayLike<number>;
}

export interface LedSize {
  radius: number;
  along: number;
  radiusMm: number;
  spacing: number;
}

/** Mean distance between consecutive LEDs of one strip and branch (first 64 pairs; 0.007 when none). */
export function ledSpacing(g: LedSizeSource): number {
  let sum = 0;
  let n = 0;
  const p = g.positions;
  for (let i = 0; i + 1 < g.ledCount && n < 64; i++) {
    if (g.ledStrip[i] !== g.ledStrip[i + 1] || g.ledBranch[i] !== g.ledBranch[i + 1]) continue;
    sum += Math.hypot(p[i * 3 + 3]! - p[i * 3]!, p[i * 3 + 4]! - p[i * 3 + 1]!, p[i * 3 + 5]! - p[i * 3 + 2]!);
    n++;
  }
  return n ? sum / n : 0.007;
}

export function ledSize(g: LedSizeSource): LedSize {
  const s = ledSpacing(g);
  const thin = g.type === 'visual_poi' || g.type === 'custom';
  let radius: number;
  let along: number;
  if (thin) {
    radius = Math.min(g.ledRadius, 0.42 * s);
    along = radius;
  } else {
    radius = Math.max(g.ledRadius, 0.0045);
    along = Math.max(radius, 0.62 * s);
  }
  const mm = Math.round((thin ? 0.5 * s : 1.15 * radius) * 1000);
  return { radius, along, radiusMm: Math.min(40, Math.max(1, mm)), spacing: s };
}

const gammaCache = new Map<number, Float32Array>();

/** lut(v) = (v / 255)^gamma, one table per gamma rounded to 0.001. */
export function gammaTable(gamma: number): Float32Array {
  const g = Math.round((Number.isFinite(gamma) && gamma > 0 ? gamma : 2.2) * 1000) / 1000;
  let t = gammaCache.get(g);
  if (!t) {
    t = new Float32Array(256);
    for (let v = 0; v < 256; v++) t[v] = Math.pow(v / 255, g);
    gammaCache.set(g, t);
  }
  return t;
}
export const gammaCacheSize = () => gammaCache.size;

export interface LedAllocation {
  offsets: Map<string, number>;
  dropped: string[];
  used: number;
}

/** Places each prop's LEDs in the shared buffer; a prop that would pass the limit is left out. */
export function allocateLeds(
  devices: readonly { id: string; leds: number }[],
  limit = LED_LIMIT,
  warn: (text: string) => void = (t) => console.warn(t),
): LedAllocation {
  const offsets = new Map<string, number>();
  const dropped: string[] = [];
  let used = 0;
  for (const d of devices) {
    if (used + d.leds > limit) {
      dropped.push(d.id);
      warn(`[visualizer] LED budget ${limit} exceeded; device ${d.id} not rendered`);
      continue;
    }
    offsets.set(d.id, used);
    used += d.leds;
  }
  return { offsets, dropped, used };
}

/** Pixel bytes to linear LED colours through the gamma table; LEDs mapped to −1 are black. */
export function mapColours(
  bytes: Uint8Array,
  ledToPixel: ArrayLike<number>,
  lut: Float32Array,
  out: Float32Array,
  offset = 0,
  gain = 1,
): Float32Array {
  const n = ledToPixel.length;
  for (let i = 0; i < n; i++) {
    const px = ledToPixel[i]!;
    const o = (offset + i) * 3;
    if (px < 0 || px * 3 + 2 >= bytes.length) {
      out[o] = out[o + 1] = out[o + 2] = 0;
      continue;
    }
    out[o] = lut[bytes[px * 3]!]! * gain;
    out[o + 1] = lut[bytes[px * 3 + 1]!]! * gain;
    out[o + 2] = lut[bytes[px * 3 + 2]!]! * gain;
  }
  return out;
}

// ---- colours -----------------------------------------------------------------------------------

/** HSV (all 0..1) to 8-bit RGB on the six-sector wheel. */
export function hsvBytes(h: number, s: number, v: number): [number, number, number] {
  const hh = (((h % 1) + 1) % 1) * 6;
  const i = Math.floor(hh);
  const f = hh - i;
  const p = v * (1 - s);
  const q = v * (1 - s * f);
  const t = v * (1 - s * (1 - f));
  const rgb: [number, number, number][] = [
    [v, t, p],
    [q, v, p],
    [p, v, t],
    [p, q, v],
    [t, p, v],
    [v, p, q],
  ];
  const c = rgb[i % 6]!;
  return [Math.round(c[0] * 255), Math.round(c[1] * 255), Math.round(c[2] * 255)];
}

const frac = (x: number) => x - Math.floor(x);

/** The preview's moving rainbow: `pixels` × 3 bytes at `t` seconds. */
export function rainbowColours(pixels: number, t: number, out: Uint8Array = new Uint8Array(pixels * 3)): Uint8Array {
  for (let e = 0; e < pixels; e++) {
    const h = frac(e / pixels - 0.35 * t);
    const v = 0.35 + 0.65 * (0.5 + 0.5 * Math.sin(0.5 * e - 6 * t));
    const c = hsvBytes(h, 1, v);
    out[e * 3] = c[0];
    out[e * 3 + 1] = c[1];
    out[e * 3 + 2] = c[2];
  }
  return out;
}

/** The trick stage's static colours of one device: a hue run across its pixels. */
export function hueRun(hue: number, pixels: number, out: Uint8Array = new Uint8Array(pixels * 3)): Uint8Array {
  for (let e = 0; e < pixels; e++) {
    const c = hsvBytes((hue + (0.22 * e) / pixels) % 1, 0.85, 1);
    out[e * 3] = c[0];
    out[e * 3 + 1] = c[1];
    out[e * 3 + 2] = c[2];
  }
  return out;
}

// ---- camera ------------------------------------------------------------------------------------

export type Vec3 = [number, number, number];
export type CameraPreset = 'audience' | 'hero' | 'top' | 'side' | 'free';
export const FOV_DEG = 38;
export const ORBIT_DEFAULT_TARGET: Vec3 = [0, 1.2, -2];
export const CAMERA_MOVE_MS = 650;

export interface CameraScene {
  performers: readonly { x: number; z: number }[];
  props: readonly { center: Vec3; radius: number }[];
  aspect: number;
}

export interface CameraPose {
  position: Vec3;
  target: Vec3;
}

const tanHalf = (deg: number) => Math.tan((deg * Math.PI) / 360);

/** Horizontal field of view (radians) for an aspect, never narrower than at 0.5. */
export function horizontalFov(aspect: number, fovDeg = FOV_DEG): number {
  return 2 * Math.atan(tanHalf(fovDeg) * Math.max(0.5, aspect));
}

export function stageCentre(s: Pick<CameraScene, 'performers' | 'props'>): Vec3 {
  if (s.performers.length) {
    const x = s.performers.reduce((a, p) => a + p.x, 0) / s.performers.length;
    const z = s.performers.reduce((a, p) => a + p.z, 0) / s.performers.length;
    return [x, 1.2, z];
  }
  if (s.props.length) {
    const x = s.props.reduce((a, p) => a + p.center[0], 0) / s.props.length;
    const z = s.props.reduce((a, p) => a + p.center[2], 0) / s.props.length;
    return [x, 1.2, z];
  }
  return [...ORBIT_DEFAULT_TARGET];
}

/** The camera of a preset; none for `free`. */
export function cameraPreset(preset: CameraPreset, s: CameraScene): CameraPose | null {
  if (preset === 'free') return null;
  const c = stageCentre(s);
  const [cx, , cz] = c;
  const t = tanHalf(FOV_DEG);
  const h = horizontalFov(s.aspect);
  const th = Math.tan(h / 2);
  if (preset === 'hero') {
    let e = 0.9;
    for (const p of s.props) e = Math.max(e, Math.abs(p.center[0] - cx) + p.radius);
    for (const p of s.performers) e = Math.max(e, Math.abs(p.x - cx) + 0.5);
    const d = Math.max(2.5, (1.12 * e) / th, 1.15 / t);
    return { position: [cx, 1.45, cz + d], target: [cx, 1.25, cz] };
  }
  let w = 3;
  for (const p of s.performers) w = Math.max(w, 2 * Math.abs(p.x - cx) + 2.5);
  const d = Math.max(4, 1.05 * Math.max(w / 2 / th, 1.3 / t));
  if (preset === 'top') return { position: [cx, 1.2 * d, cz + 0.01], target: [cx, 0, cz] };
  if (preset === 'side') return { position: [cx + d, 1.9, cz], target: c };
  return { position: [cx, 2, cz + d], target: [cx, 1.15, cz] };
}

/** The distance that frames a sphere of radius r. */
export function focusDistance(r: number, aspect: number): number {
  const fov = (FOV_DEG * Math.PI) / 180;
  const a = Math.min(fov, horizontalFov(aspect));
  return Math.max(0.35, 1.35 * r) / Math.tan(a / 2) + 0.3;
}

/** Frames one prop: from its performer's facing when it has one, else along the current view. */
export function focusPose(
  center: Vec3,
  r: number,
  aspect: number,
  from: { facingYawDeg: number } | { viewDir: Vec3 },
): CameraPose {
  const d = focusDistance(r, aspect);
  let dir: Vec3;
  if ('facingYawDeg' in from) {
    const y = (from.facingYawDeg * Math.PI) / 180;
    dir = [Math.sin(y), 0.22, Math.cos(y)];
  } else {
    dir = [-from.viewDir[0], -from.viewDir[1], -from.viewDir[2]];
  }
  const l = Math.hypot(...dir) || 1;
  return {
    position: [center[0] + (dir[0] / l) * d, center[1] + (dir[1] / l) * d, center[2] + (dir[2] / l) * d],
    target: [...center],
  };
}

/** Camera moves over 650 ms with smoothstep easing; the first one after mounting jumps. */
export class CameraMove {
  private from: CameraPose | null = null;
  private to: CameraPose | null = null;
  private startMs = 0;
  private jumped = false;

  /** Starts a move from the current pose; returns the pose to show at once. */
  start(current: CameraPose, to: CameraPose, nowMs: number): CameraPose {
    if (!this.jumped) {
      this.jumped = true;
      this.from = this.to = null;
      return to;
    }
    this.from = current;
    this.to = to;
    this.startMs = nowMs;
    return current;
  }

  get active(): boolean {
    return this.to !== null;
  }

  /** The pose at `nowMs`, or none when no move runs. */
  sample(nowMs: number): CameraPose | null {
    if (!this.from || !this.to) return null;
    const u = smoothstep(0, 1, (nowMs - this.startMs) / CAMERA_MOVE_MS);
    const mix = (a: Vec3, b: Vec3): Vec3 => [
      a[0] + (b[0] - a[0]) * u,
      a[1] + (b[1] - a[1]) * u,
      a[2] + (b[2] - a[2]) * u,
    ];
    const pose = { position: mix(this.from.position, this.to.position), target: mix(this.from.target, this.to.target) };
    if (u >= 1) this.from = this.to = null;
    return pose;
  }

  cancel(): void {
    this.from = this.to = null;
  }
}

// ---- stats -------------------------------------------------------------------------------------

export const smooth = (old: number, sample: number) => (old === 0 ? sample : 0.9 * old + 0.1 * sample);

/** The FPS figure's colour: green from 55, amber from 30, else red. */
export const fpsColour = (fps: number) => (fps >= 55 ? '#6fe08a' : fps >= 30 ? '#f0c060' : '#ff6b6b');

// ---- rope tubes --------------------------------------------------------------------------------

/** Sides of a rope prop's tube and its radius when the profile has no tube body. */
export const ROPE_TUBE_SIDES = 8;
export const ROPE_TUBE_RADIUS = 0.012;

/** The radius of a rope prop's tube: the profile's first tube body's, else the default. */
export function ropeTubeRadius(bodies: readonly { shape: string; r?: number }[]): number {
  const b = bodies.find((x) => x.shape === 'tube_path');
  return b && typeof b.r === 'number' && b.r > 0 ? b.r : ROPE_TUBE_RADIUS;
}

/** Triangles of an open tube of `rings` rings of `sides` vertices, facing outwards. */
export function ropeTubeIndices(rings: number, sides: number): Uint32Array {
  const out = new Uint32Array(Math.max(0, rings - 1) * sides * 6);
  let o = 0;
  for (let i = 0; i + 1 < rings; i++) {
    for (let s = 0; s < sides; s++) {
      const a = i * sides + s;
      const b = i * sides + ((s + 1) % sides);
      const c = a + sides;
      const d = b + sides;
      out[o++] = a;
      out[o++] = b;
      out[o++] = c;
      out[o++] = b;
      out[o++] = d;
      out[o++] = c;
    }
  }
  return out;
}

/**
 * The tube's vertices and normals around `rings` points (three floats each): one ring of `sides`
 * vertices per point at `radius`, its frame carried along by parallel transport so the tube does not
 * twist. Coincident points keep the previous direction.
 */
export function writeRopeTube(
  points: ArrayLike<number>,
  rings: number,
  radius: number,
  sides: number,
  positions: Float32Array,
  normals: Float32Array,
): void {
  let tx = 1,
    ty = 0,
    tz = 0;
  let nx = 0,
    ny = 0,
    nz = 0;
  for (let i = 0; i < rings; i++) {
    const a = Math.max(0, i - 1) * 3;
    const b = Math.min(rings - 1, i + 1) * 3;
    const dx = points[b]! - points[a]!;
    const dy = points[b + 1]! - points[a + 1]!;
    const dz = points[b + 2]! - points[a + 2]!;
    const dl = Math.hypot(dx, dy, dz);
    if (dl > 1e-9) {
      tx = dx / dl;
      ty = dy / dl;
      tz = dz / dl;
    }
    // Carry the normal over: take away its share along the new direction.
    const k = nx * tx + ny * ty + nz * tz;
    nx -= k * tx;
    ny -= k * ty;
    nz -= k * tz;
    let nl = Math.hypot(nx, ny, nz);
    if (nl < 1e-6) {
      // A start (or a turn back on itself): any direction across the tube.
      const up = Math.abs(ty) < 0.99;
      const ay = up ? 1 : 0;
      const az = up ? 0 : 1;
      nx = ay * tz - az * ty;
      ny = az * tx;
      nz = -ay * tx;
      nl = Math.hypot(nx, ny, nz);
    }
    nx /= nl;
    ny /= nl;
    nz /= nl;
    const bx = ty * nz - tz * ny;
    const by = tz * nx - tx * nz;
    const bz = tx * ny - ty * nx;
    const p = i * 3;
    for (let s = 0; s < sides; s++) {
      const th = (s / sides) * 2 * Math.PI;
      const c = Math.cos(th);
      const sn = Math.sin(th);
      const ox = nx * c + bx * sn;
      const oy = ny * c + by * sn;
      const oz = nz * c + bz * sn;
      const v = (i * sides + s) * 3;
      normals[v] = ox;
      normals[v + 1] = oy;
      normals[v + 2] = oz;
      positions[v] = points[p]! + ox * radius;
      positions[v + 1] = points[p + 1]! + oy * radius;
      positions[v + 2] = points[p + 2]! + oz * radius;
    }
  }
}

// ---- PWM ---------------------------------------------------------------------------------------

/** On-time of a PWM pulse train with `duty` (0..1) from cycle 0 up to cycle position x. */
const pwmOnUpTo = (x: number, duty: number) => Math.floor(x) * duty + Math.min(x - Math.floor(x), duty);

/**
 * The share of time an LED at `duty` is on over the cycle positions [c − w/2, c + w/2]: the pulse
 * train box-filtered over a pixel's width `w` in cycles, so dashes finer than a pixel average out.
 */
export function pwmCoverage(c: number, w: number, duty: number): number {
  const d = Math.min(1, Math.max(0, duty));
  if (!(w > 1e-4)) return c - Math.floor(c) < d ? 1 : 0;
  return (pwmOnUpTo(c + w / 2, d) - pwmOnUpTo(c - w / 2, d)) / w;
}

/** The brightness factor along a PWM-dashed segment: on-share over duty, so the mean stays the same. */
export const pwmGain = (c: number, w: number, duty: number) => pwmCoverage(c, w, duty) / Math.max(1e-3, duty);
