// The show compiler: one LFSB blob per device of a project, then the show bundle. Each device's
// result is cached under a key built only from what affects that device, so an edit recompiles
// only the devices it touches; decoded images, prepared pictures and compiled scripts are shared
// across devices and compilations. Anything that can still render becomes a warning; what cannot
// is a CompileError for that device.
import { fnv1a32 } from '../hash';
import { getLibraryPalette } from '../library/palettes';
import { getLibraryPattern } from '../library/patterns';
import {
  BLEND_IDS,
  CTRL_FIRST,
  CTRL_PARAM_PREFIX,
  ENGINE_EFFECT_IDS,
  ENGINE_PARAM_IDS,
  getEffect,
  type EffectDef,
  type ParamDef,
} from '../model/effects';
import type { Clip, Curve, DeviceInstance, ParamValue, Picture, Project, SpeedUnit, Track } from '../model/schema';
import { profilePitch } from '../props/compact';
import type { PropProfile } from '../props/profile';
import { profileResolver } from '../props/templates';
import { compileScript, scriptControlValue, type CompileResult, type ScriptControl } from '../script';
import { materializeLinkedParams } from '../timeline/clip';
import { evalCurve } from '../timeline/curve';
import {
  assetBytes,
  COMPILER_VERSION,
  CREATED_WITH,
  effectiveDurationMs,
  writeShowBundle,
  type AssetSource,
  type ProfileSource,
} from './bundle';
import {
  deviceChoreo,
  sampleRevRate,
  unreadableTricks,
  type ChoreoEvaluatorFactory,
  type ChoreoQueries,
  type DeviceChoreo,
  type Interval,
  type SampledRate,
} from './choreo';
import { choreoEvaluatorFor } from './choreoEvaluator';
import {
  encodeCurve,
  integrateSpeedCurve,
  objectHash,
  paletteToStops,
  resamplePattern,
  scriptTempoParams,
  unitFactor,
  type PatternFit,
  type UnitContext,
  type UnitTarget,
} from './encode';
import {
  ClipFlags,
  colorToU24,
  HeaderFlags,
  NONE,
  readLfsbHeader,
  SCRIPT_RAINBOW_STOPS,
  toI32,
  toQ16,
  toU16Unit,
  writeLfsb,
  type LfsbClip,
  type LfsbCurve,
  type LfsbCurvePoint,
  type LfsbLayer,
  type LfsbParam,
  type LfsbPattern,
  type PaletteStopRgb,
} from './lfsb';
import {
  decodeImage,
  polarPictureSide,
  preparePicture,
  preparePolarPicture,
  type DecodedImage,
  type PreparedPicture,
} from './pictures';

export { COMPILER_VERSION };

/** A device that cannot be compiled; the text says why. */
export class CompileError extends Error {
  override name = 'CompileError';
}

export interface CompileWarning {
  deviceId: string;
  trackId?: string;
  clipId?: string;
  message: string;
}

export interface CompileStats {
  clips: number;
  layers: number;
  params: number;
  curves: number;
  patterns: number;
  pictures: number;
  palettes: number;
  scripts: number;
  bytes: number;
}

export interface DeviceCompileResult {
  deviceId: string;
  slot: number;
  pixelCount: number;
  bytes: Uint8Array;
  buildId: number;
  warnings: CompileWarning[];
  stats: CompileStats;
  cached: boolean;
}

export class CompileCache {
  devices = new Map<string, { key: string; result: DeviceCompileResult }>();
  images = new Map<string, DecodedImage | Error>();
  pictures = new Map<string, PreparedPicture>();
  scripts = new Map<string, CompileResult>();
  hits = 0;
  misses = 0;
  clear(): void {
    this.devices.clear();
    this.images.clear();
    this.pictures.clear();
    this.scripts.clear();
    this.hits = 0;
    this.misses = 0;
  }
}

export interface CompileOptions {
  cache?: CompileCache;
  profiles?: ProfileSource;
  assets?: AssetSource;
  /** The choreography evaluator of a project with a choreography (default: `choreoEvaluatorFor`). */
  choreo?: ChoreoEvaluatorFactory;
  choreoBlackout?: boolean;
  choreoChecks?: boolean;
  includeAudio?: boolean;
}

// ---- Which tracks drive a device -----------------------------------------------------------------

function drives(project: Project, track: Track, device: DeviceInstance): boolean {
  const t = track.target;
  if (t.kind === 'all') return true;
  if (t.kind === 'devices') return t.deviceIds.includes(device.id);
  return project.groups.find((g) => g.id === t.groupId)?.deviceIds.includes(device.id) ?? false;
}

const isActive = (t: Track, anySolo: boolean) => !t.muted && (!anySolo || t.solo);

/** The revolutions per second of a device outside a choreography. */
function deviceRps(device: DeviceInstance, profile: PropProfile | undefined): number {
  const own = device.stage.motionParams?.f;
  if (own !== undefined && own > 0) return own;
  const preset = profile?.motionPresets?.find((m) => m.id === device.stage.motionPresetId);
  const f = preset?.params?.f;
  return f !== undefined && f > 0 ? f : 1.5;
}

// ---- Pixel ranges --------------------------------------------------------------------------------

interface PixelRange {
  start: number;
  len: number;
  reverse: boolean;
}

function clipRanges(
  clip: Clip,
  n: number,
  profile: PropProfile | undefined,
  device: DeviceInstance,
  warn: (m: string) => void,
): PixelRange[] {
  const range = (a: number, b: number, reverse = false): PixelRange[] => {
    const s = Math.max(0, Math.floor(a));
    const e = Math.min(n - 1, Math.floor(b));
    return e < s ? [] : [{ start: s, len: e - s + 1, reverse }];
  };
  const sel = clip.segment;
  switch (sel.kind) {
    case 'all':
      return range(0, n - 1);
    case 'segment': {
      const seg = profile?.segments?.find((s) => s.id === sel.id);
      if (!seg) {
        warn(`segment ${sel.id} does not exist on ${device.name}`);
        return [];
      }
      return range(seg.range[0], seg.range[1], seg.reverse ?? false);
    }
    case 'tag':
      return (profile?.segments ?? [])
        .filter((s) => s.tags?.includes(sel.tag))
        .flatMap((s) => range(s.range[0], s.range[1], s.reverse ?? false));
    case 'range': {
      const f = (v: number) => (sel.unit === 'fraction' ? Math.round(v * n) : v);
      const a = f(Math.min(sel.start, sel.end));
      const b = f(Math.max(sel.start, sel.end));
      return range(a, b - 1);
    }
  }
}

// ---- Pools ---------------------------------------------------------------------------------------

class Pool<T> {
  readonly items: T[] = [];
  private readonly keys = new Map<string, number>();
  add(key: string, make: () => T): number {
    const hit = this.keys.get(key);
    if (hit !== undefined) return hit;
    this.items.push(make());
    this.keys.set(key, this.items.length - 1);
    return this.items.length - 1;
  }
}

class BlobPools {
  curves = new Pool<LfsbCurve>();
  patterns = new Pool<LfsbPattern>();
  pictures = new Pool<PreparedPicture>();
  palettes = new Pool<PaletteStopRgb[]>();
  scripts = new Pool<Uint8Array>();
  curve(points: LfsbCurvePoint[]): number {
    return this.curves.add(JSON.stringify(points), () => ({ points }));
  }
  palette(stops: PaletteStopRgb[]): number {
    return this.palettes.add(JSON.stringify(stops), () => stops);
  }
  script(bytes: Uint8Array): number {
    return this.scripts.add(Array.from(bytes).join(','), () => bytes);
  }
}

// ---- Values --------------------------------------------------------------------------------------

const isEmpty = (v: unknown) => v === null || v === undefined || v === '' || (Array.isArray(v) && v.length === 0);
const isUnit = (v: unknown): v is { unit: SpeedUnit; value: number } =>
  typeof v === 'object' &&
  v !== null &&
  'unit' in v &&
  'value' in v &&
  typeof (v as { value: unknown }).value === 'number';
const isCurveValue = (v: unknown): v is { curve: Curve; unit?: SpeedUnit } =>
  typeof v === 'object' && v !== null && 'curve' in v;
const numberOf = (v: unknown): number | null => {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (isUnit(v)) return v.value;
  if (typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v))) return Number(v);
  return null;
};
const truthy = (v: unknown) => v === 'true' || v === '1' || (v !== 'false' && v !== '0' && Boolean(v));
const HEX = /^#[0-9a-fA-F]{6}$/;

interface ClipContext {
  project: Project;
  device: DeviceInstance;
  profile: PropProfile | undefined;
  n: number; // device pixels
  pools: BlobPools;
  cache: CompileCache;
  assets: AssetSource | undefined;
  warn: (m: string) => void;
  raiseColumnRate: (hz: number) => void;
  rps: number;
  /** The sampled revolution rate across the clip (clip-local ms, rev/s) when it varies, else null. */
  revRate: { t: number; v: number }[] | null;
  hasPictures: () => void;
}

function innerRatio(profile: PropProfile | undefined, n: number, range: PixelRange): number {
  const pov = profile?.geometry.pov;
  const ri = pov?.rInner_m;
  const ro = pov?.rOuter_m;
  if (ri === undefined || ro === undefined || ro <= ri || ri < 0) return 0;
  const inner = ri + ((ro - ri) * range.start) / n;
  const outer = ri + ((ro - ri) * (range.start + range.len)) / n;
  if (outer <= 0) return 0;
  return Math.min(0.95, Math.max(0, inner / outer));
}

function paletteStopsOf(ctx: ClipContext, value: ParamValue): PaletteStopRgb[] | null {
  if (Array.isArray(value)) {
    const colors = value.filter((c) => HEX.test(c));
    if (colors.length === 0) return null;
    return paletteToStops(
      colors.map((c, i) => ({ pos: colors.length === 1 ? 0 : i / (colors.length - 1), color: colorToU24(c) })),
    );
  }
  const id = String(value);
  const pal = ctx.project.palettes.find((p) => p.id === id) ?? getLibraryPalette(id);
  if (!pal) {
    ctx.warn(`palette ${id} not found`);
    return null;
  }
  return paletteToStops(pal.stops.map((s) => ({ pos: s.pos, color: colorToU24(s.color) })));
}

/** The pattern resampled to `pxLen`, pooled by its colours themselves with length, fit and pixel length. */
function patternIndex(ctx: ClipContext, id: string, pxLen: number): number | null {
  const pat = ctx.project.patterns.find((p) => p.id === id) ?? getLibraryPattern(id);
  if (!pat) {
    ctx.warn(`pattern ${id} not found`);
    return null;
  }
  const key = `${pat.pixels.length}|${pat.fit}|${pxLen}|${pat.pixels.join(',')}`;
  return ctx.pools.patterns.add(key, () => ({
    length: pxLen,
    rgb: resamplePattern(pat.pixels.map(colorToU24), pxLen, pat.fit as PatternFit),
  }));
}

function decodedImage(ctx: ClipContext, pic: Picture): DecodedImage | null {
  let img = ctx.cache.images.get(pic.assetId);
  if (img === undefined) {
    const bytes = assetBytes(ctx.assets, pic.assetId);
    if (!bytes) {
      ctx.warn(`asset ${pic.assetId} of picture "${pic.name}" is missing`);
      return null;
    }
    try {
      img = decodeImage(bytes);
    } catch (e) {
      img = e as Error;
    }
    ctx.cache.images.set(pic.assetId, img);
  }
  if (img instanceof Error) {
    ctx.warn(`picture "${pic.name}" could not be decoded: ${img.message}`);
    return null;
  }
  return img;
}

function pictureIndex(
  ctx: ClipContext,
  id: string,
  pxLen: number,
  polarRatio: number | null,
): { index: number; width: number } | null {
  const pic = ctx.project.pictures.find((p) => p.id === id);
  if (!pic) {
    ctx.warn(`picture ${id} not found`);
    return null;
  }
  const side = polarRatio === null ? 0 : polarPictureSide(pxLen, polarRatio);
  const key =
    polarRatio === null
      ? [pic.assetId, pic.flipVertical ? 1 : 0, pic.blackThreshold, pic.fit, pxLen].join('|')
      : ['polar', pic.assetId, pic.blackThreshold, pic.fit, side].join('|');
  let prepared = ctx.cache.pictures.get(key);
  if (!prepared) {
    const img = decodedImage(ctx, pic);
    if (!img) return null;
    try {
      prepared = polarRatio === null ? preparePicture(pic, img, pxLen) : preparePolarPicture(pic, img, side);
    } catch (e) {
      ctx.warn(`picture "${pic.name}" could not be decoded: ${(e as Error).message}`);
      return null;
    }
    ctx.cache.pictures.set(key, prepared);
  }
  ctx.hasPictures();
  const p = prepared;
  return { index: ctx.pools.pictures.add(key, () => p), width: p.width };
}

// ---- Parameters of a clip ------------------------------------------------------------------------

const PID = ENGINE_PARAM_IDS;

function encodeEffectParams(ctx: ClipContext, def: EffectDef, clip: Clip, range: PixelRange): LfsbParam[] {
  const given = materializeLinkedParams(clip);
  const valueOf = (p: ParamDef): ParamValue | null | undefined => (p.name in given ? given[p.name] : p.default);
  const hasValue = (name: string) => {
    const p = def.params.find((x) => x.name === name);
    return p !== undefined && !isEmpty(valueOf(p));
  };
  const paletteSet = def.params.some(
    (p) =>
      (p.kind === 'palette' || p.kind === 'colors') &&
      !isEmpty(valueOf(p)) &&
      !(p.alternativeTo && hasValue(p.alternativeTo)),
  );
  const L = clip.end - clip.start;
  const out: LfsbParam[] = [];
  const flags = new Map<string, number>();
  const firstPictureWidth = { w: 0 };
  const isPicture = def.type === 'picture';
  const mode = isPicture ? String(valueOf(def.params.find((p) => p.name === 'mode')!) ?? 'time') : 'time';
  const angleMode = mode === 'angle';
  const polarWanted = isPicture && truthy(valueOf(def.params.find((p) => p.name === 'polar')!));
  if (polarWanted && !angleMode) ctx.warn('polar warp needs POV mode "angle"; ignored');
  const polar = polarWanted && angleMode;
  const unitCtx = (): UnitContext => ({
    n: range.len,
    bpm: ctx.project.tempo.bpm,
    rps: ctx.rps,
    width: firstPictureWidth.w,
    pitch: ctx.profile ? profilePitch(ctx.profile) : 0.0069,
  });
  const value = (id: number, v: number) => out.push({ id, kind: 0, value: v | 0 });
  const curveParam = (id: number, points: LfsbCurvePoint[]) =>
    out.push({ id, kind: 1, value: ctx.pools.curve(points) });
  const rateSeen: { v: { unit: SpeedUnit | null; value: number; hz: number } | null } = { v: null };

  // Pictures first, so that unit factors can use the first picture's width.
  const ordered = [...def.params].sort((a, b) => (a.kind === 'pictures' ? -1 : 0) - (b.kind === 'pictures' ? -1 : 0));
  const records = new Map<ParamDef, LfsbParam[]>();
  for (const p of ordered) {
    const before = out.length;
    encodeOne(p);
    records.set(p, out.splice(before));
  }
  const final: LfsbParam[] = [];
  for (const p of def.params) final.push(...(records.get(p) ?? []));

  if (isPicture && angleMode) {
    const rps = ctx.rps;
    let cpr: number;
    let fromRate = false;
    const columnRate = rateSeen.v;
    if (columnRate && columnRate.unit === 'cols/rev') {
      cpr = columnRate.value;
      fromRate = true;
    } else if (columnRate && (columnRate.unit === 'col/s' || columnRate.unit === null)) {
      cpr = columnRate.value / rps;
      fromRate = true;
    } else if (firstPictureWidth.w > 0) cpr = firstPictureWidth.w;
    else cpr = 100 / rps;
    final.push({ id: PID.COLUMNS_PER_REV, kind: 0, value: toQ16(cpr) });
    final.push({ id: PID.EXPECTED_RPS, kind: 0, value: toQ16(rps) });
    if (polar) final.push({ id: PID.INNER_RADIUS, kind: 0, value: toQ16(innerRatio(ctx.profile, ctx.n, range)) });
    if (!fromRate) ctx.raiseColumnRate(cpr * rps);
    const imu = ctx.profile?.controller?.imu;
    if (imu === 'none' || imu === 'accel')
      ctx.warn(
        `POV mode "angle" on a device without a gyro (${imu}): columns follow the expected ${+rps.toFixed(2)} rev/s`,
      );
  }
  for (const [name, word] of flags) final.push({ id: PID[name as keyof typeof PID], kind: 0, value: word });
  return final;

  /**
   * A `cols/rev` or `per-rev` value over a varying revolution rate, as a linear curve of its
   * per-second value: at the rate's points (and every 20 ms when the value is a curve itself).
   */
  function revLockedSamples(v: ParamValue | null | undefined, target: UnitTarget): Curve | null {
    const rate = ctx.revRate;
    if (!rate || rate.length < 2) return null;
    const unit = isUnit(v) || isCurveValue(v) ? v.unit : undefined;
    if (unit !== 'cols/rev' && unit !== 'per-rev') return null;
    const f = unitFactor(unit, target, { ...unitCtx(), rps: 1 });
    const times = new Set(rate.map((r) => r.t));
    if (isCurveValue(v)) for (let t = 0; t <= L; t += 20) times.add(t);
    const rateAt = (t: number) => {
      let i = 0;
      while (i + 2 < rate.length && rate[i + 1]!.t <= t) i++;
      const a = rate[i]!;
      const b = rate[i + 1]!;
      return t <= a.t ? a.v : t >= b.t ? b.v : a.v + ((b.v - a.v) * (t - a.t)) / (b.t - a.t);
    };
    const valueAt = (t: number) => (isCurveValue(v) ? evalCurve(v.curve, t) : (v as { value: number }).value);
    return {
      points: [...times]
        .sort((a, b) => a - b)
        .map((t) => ({ t, v: valueAt(t) * f * rateAt(t), shape: 'linear' as const })),
    };
  }

  function encodeOne(p: ParamDef): void {
    if (p.engine === null) return;
    const v = valueOf(p);
    if (isEmpty(v)) return;
    if (p.alternativeTo && hasValue(p.alternativeTo)) return;
    if (p.kind === 'color' && paletteSet) return;
    const id = PID[p.engine];
    switch (p.kind) {
      case 'color':
        return void value(id, colorToU24(v));
      case 'palette':
      case 'colors': {
        const stops = paletteStopsOf(ctx, v!);
        if (stops) value(id, ctx.pools.palette(stops));
        return;
      }
      case 'pattern':
      case 'patterns':
        for (const pid of Array.isArray(v) ? v : [String(v)]) {
          const i = patternIndex(ctx, pid, range.len);
          if (i !== null) value(id, i);
        }
        return;
      case 'pictures':
        for (const pid of Array.isArray(v) ? v : [String(v)]) {
          const r = pictureIndex(ctx, pid, range.len, polar ? innerRatio(ctx.profile, ctx.n, range) : null);
          if (!r) continue;
          if (firstPictureWidth.w === 0) firstPictureWidth.w = r.width;
          value(id, r.index);
        }
        return;
      case 'speed': {
        const locked = revLockedSamples(v, 'position');
        if (locked) {
          value(id, 0);
          curveParam(PID.OFFSET, integrateSpeedCurve(locked, 1, L));
        } else if (isCurveValue(v)) {
          value(id, 0);
          const f = unitFactor(v.unit ?? 'px/s', 'position', unitCtx());
          curveParam(PID.OFFSET, integrateSpeedCurve(v.curve, f, L));
        } else if (isUnit(v)) value(id, toQ16(v.value * unitFactor(v.unit, 'position', unitCtx())));
        else {
          const x = numberOf(v);
          if (x !== null) value(id, toQ16(x));
        }
        return;
      }
      case 'rate': {
        const target: UnitTarget = p.engine === 'COLUMN_RATE' ? 'columns' : 'frequency';
        const defaultUnit: SpeedUnit = target === 'columns' ? 'col/s' : 'Hz';
        if (p.engine === 'COLUMN_RATE' && mode === 'beat' && !(isUnit(v) && v.unit === 'per-beat'))
          ctx.warn('POV mode "beat": set the column rate in pictures per beat (per-beat)');
        let hz: number;
        const locked = revLockedSamples(v, target);
        if (locked) {
          curveParam(
            id,
            encodeCurve(locked, (x) => toQ16(x)),
          );
          hz = Math.max(...locked.points.map((q) => q.v));
          rateSeen.v = { unit: null, value: NaN, hz };
        } else if (isCurveValue(v)) {
          const f = unitFactor(v.unit ?? defaultUnit, target, unitCtx());
          curveParam(
            id,
            encodeCurve(v.curve, (x) => toQ16(x * f)),
          );
          hz = Math.max(...v.curve.points.map((q) => q.v)) * f;
          rateSeen.v = { unit: v.unit ?? null, value: NaN, hz };
        } else if (isUnit(v)) {
          hz = v.value * unitFactor(v.unit, target, unitCtx());
          value(id, toQ16(hz));
          rateSeen.v = { unit: v.unit, value: v.value, hz };
        } else {
          const x = numberOf(v);
          if (x === null) return;
          hz = x;
          value(id, toQ16(x));
          rateSeen.v = { unit: null, value: x, hz };
        }
        if (p.engine === 'COLUMN_RATE') ctx.raiseColumnRate(hz);
        else rateSeen.v = null;
        return;
      }
      case 'number':
      case 'int': {
        const enc = p.encoding === 'int' ? toI32 : toQ16;
        if (isCurveValue(v)) return void curveParam(id, encodeCurve(v.curve, enc));
        const x = numberOf(v);
        if (x !== null) value(id, enc(x));
        return;
      }
      case 'bool': {
        let b = truthy(v);
        if (p.invert) b = !b;
        if (p.name === 'polar') b = polar;
        if (p.flag !== undefined) flags.set(p.engine, (flags.get(p.engine) ?? 0) | (b ? p.flag : 0));
        else value(id, b ? 1 : 0);
        return;
      }
      case 'enum': {
        const opt = p.options?.find((o) => o.value === v);
        if (!opt) ctx.warn(`unknown ${p.name} value ${String(v)}`);
        const n = opt?.engine ?? 0;
        if (p.flag !== undefined) flags.set(p.engine, (flags.get(p.engine) ?? 0) | (n & p.flag));
        else value(id, n);
        return;
      }
      case 'script':
        return;
    }
  }
}

const cpos = (c: ScriptControl, v: number) => scriptControlValue(c, v);

/**
 * A script clip's control value as the control's own number (the value the control shows): booleans
 * 1 or 0, "true" or "false", a colour text for a colour control, a number, a numeric text or a
 * unit value's number; null when the value is not usable (a curve, another text, an object).
 */
export function scriptControlUiValue(control: Pick<ScriptControl, 'kind'>, v: unknown): number | null {
  if (typeof v === 'boolean') return v ? 1 : 0;
  if (v === 'true') return 1;
  if (v === 'false') return 0;
  if (control.kind === 'color' && typeof v === 'string' && /^#?[0-9a-fA-F]{6}$/.test(v)) return colorToU24(v);
  return numberOf(v);
}

function encodeScriptParams(ctx: ClipContext, clip: Clip): LfsbParam[] {
  const params = materializeLinkedParams(clip);
  const id = params.script;
  if (isEmpty(id)) {
    ctx.warn('script clip has no script assigned (renders black)');
    return [];
  }
  const script = ctx.project.scripts.find((s) => s.id === id);
  if (!script) {
    ctx.warn(`script ${String(id)} not found (renders black)`);
    return [];
  }
  const compiled = compileScriptAsset(script.source, ctx.cache);
  if (!compiled.ok || !compiled.bytecode) {
    const d = compiled.diagnostics.find((x) => x.severity === 'error') ?? compiled.diagnostics[0];
    throw new CompileError(
      d ? `Script "${script.name}": line ${d.line}:${d.col}: ${d.message}` : `Script "${script.name}": compile failed`,
    );
  }
  const out: LfsbParam[] = [{ id: PID.SCRIPT, kind: 0, value: ctx.pools.script(compiled.bytecode) }];
  const pal = (v: ParamValue) => paletteStopsOf(ctx, v);
  const p1 = isEmpty(params.palette) ? null : pal(params.palette!);
  if (p1) out.push({ id: PID.PALETTE, kind: 0, value: ctx.pools.palette(p1) });
  if (!isEmpty(params.palette2)) {
    const p2 = pal(params.palette2!);
    if (p2) {
      if (!p1) out.push({ id: PID.PALETTE, kind: 0, value: ctx.pools.palette([...SCRIPT_RAINBOW_STOPS]) });
      out.push({ id: PID.PALETTE, kind: 0, value: ctx.pools.palette(p2) });
    }
  }
  const seed = numberOf(typeof params.seed === 'object' ? null : params.seed);
  out.push({ id: PID.SEED, kind: 0, value: seed === null ? 0 : toI32(seed) });
  const tempo = scriptTempoParams(ctx.project.tempo, clip.start, clip.end);
  out.push({ id: PID.BEAT, kind: 1, value: ctx.pools.curve(tempo.beat) });
  if ('value' in tempo.bpm) out.push({ id: PID.BPM, kind: 0, value: tempo.bpm.value });
  else out.push({ id: PID.BPM, kind: 1, value: ctx.pools.curve(tempo.bpm.curve) });
  for (const c of compiled.controls) {
    const v = params[CTRL_PARAM_PREFIX + c.name];
    if (v === undefined) continue;
    const pid = CTRL_FIRST + c.slot;
    if (isCurveValue(v)) {
      const pts = encodeCurve(v.curve, (x) => cpos(c, x));
      if (c.kind !== 'slider') for (const q of pts) q.shape = 0;
      out.push({ id: pid, kind: 1, value: ctx.pools.curve(pts) });
      continue;
    }
    const x = scriptControlUiValue(c, v);
    if (x === null) ctx.warn(`script control ${c.name}: unusable value ${JSON.stringify(v)} (default used)`);
    else out.push({ id: pid, kind: 0, value: cpos(c, x) });
  }
  return out;
}

// ---- Cache key -----------------------------------------------------------------------------------

function usedIds(tracks: readonly Track[]): {
  patterns: Set<string>;
  pictures: Set<string>;
  palettes: Set<string>;
  scripts: Set<string>;
} {
  const u = {
    patterns: new Set<string>(),
    pictures: new Set<string>(),
    palettes: new Set<string>(),
    scripts: new Set<string>(),
  };
  for (const t of tracks)
    for (const c of t.clips) {
      const def = getEffect(c.effect);
      for (const [name, v] of Object.entries(c.params)) {
        const p = def.params.find((x) => x.name === name);
        const ids = Array.isArray(v) ? v : typeof v === 'string' ? [v] : [];
        const set =
          p?.kind === 'pattern' || p?.kind === 'patterns'
            ? u.patterns
            : p?.kind === 'pictures'
              ? u.pictures
              : p?.kind === 'palette' || p?.kind === 'colors'
                ? u.palettes
                : p?.kind === 'script'
                  ? u.scripts
                  : null;
        for (const id of ids) set?.add(id);
      }
    }
  return u;
}

function cacheKey(
  project: Project,
  slot: number,
  device: DeviceInstance,
  profile: PropProfile | undefined,
  driving: Track[],
  choreo: string | null,
): string {
  const used = usedIds(driving);
  const hashes = <T extends { id: string }>(list: readonly T[], ids: Set<string>) =>
    list
      .filter((x) => ids.has(x.id))
      .map(objectHash)
      .join(',');
  const scripts = project.scripts.filter((s) => used.scripts.has(s.id));
  return [
    COMPILER_VERSION,
    JSON.stringify([project.id, project.name]),
    slot,
    objectHash(device),
    profile ? objectHash(profile) : 'null',
    project.tracks.some((t) => t.solo) ? '1' : '0',
    driving.map((t) => `${project.tracks.indexOf(t)}:${objectHash(t)}`).join(','),
    hashes(project.patterns, used.patterns),
    hashes(project.pictures, used.pictures),
    hashes(project.palettes, used.palettes),
    objectHash(project.master),
    scripts.length > 0 ? objectHash(project.tempo) : String(project.tempo.bpm),
    scripts.map(objectHash).join(','),
    effectiveDurationMs(project),
    project.settings.fpsHint,
    JSON.stringify(project.settings.legacySource ?? null),
    choreo ?? '',
  ].join('|');
}

// ---- One device ----------------------------------------------------------------------------------

/** The choreography questions of a project, or null when it has no choreography. */
function choreoQueriesOf(project: Project, options: CompileOptions): ChoreoQueries | null {
  if (project.choreo === undefined) return null;
  return (options.choreo ?? choreoEvaluatorFor)(project);
}

/** Whether a clip's revolution rate is sampled in a choreography. */
const samplesRevRate = (clip: Clip) => getEffect(clip.effect).type === 'picture' || clipUsesRevRate(clip);

/** The warnings a clip's sampled revolution rate and the tricks under it give. */
function clipChoreoWarnings(q: ChoreoQueries, device: DeviceInstance, clip: Clip, s: SampledRate): string[] {
  const out: string[] = [];
  const picture = getEffect(clip.effect).type === 'picture';
  if (s.constant === null && picture && String(clip.params.mode) === 'angle')
    out.push(
      'angle-locked picture across a rev-rate change: EXPECTED_RPS (the no-gyro fallback) uses the average rate',
    );
  if (clipUsesRevRate(clip) && s.trickShare < 1)
    out.push(
      `per-rev: no trick on ${device.name} for ${Math.round((1 - s.trickShare) * 100)} % of the clip; the motion preset rate is used there`,
    );
  if (picture) {
    const tricks = unreadableTricks(q, device.id, clip.start, clip.end);
    if (tricks.length > 0)
      out.push(
        `picture during ${tricks.join(', ')}: the trick plane is not audience-facing, the image will hardly read`,
      );
  }
  return out;
}

/** "Light kept" for every lit clip over offstage time that no blackout covers. */
function offstageLightWarnings(
  device: DeviceInstance,
  driving: readonly Track[],
  choreo: DeviceChoreo,
  blackouts: readonly Interval[],
): CompileWarning[] {
  const out: CompileWarning[] = [];
  for (const track of driving)
    for (const clip of track.clips) {
      if (clip.effect === 'black') continue;
      const lit = choreo.offstage.some(
        (o) =>
          clip.start < o.endMs &&
          o.startMs < clip.end &&
          !blackouts.some((b) => b.startMs <= o.startMs && o.endMs <= b.endMs),
      );
      if (lit)
        out.push({
          deviceId: device.id,
          trackId: track.id,
          clipId: clip.id,
          message: `"${clip.label ?? getEffect(clip.effect).displayName}" lights ${device.name} while its performer is offstage (light kept)`,
        });
    }
  return out;
}

/**
 * The warnings a project's choreography gives one device, without compiling it: the revolution-rate
 * and trick warnings of its clips, in clip order, then the lit clips over offstage time. Empty
 * without a choreography; "Device {id} not found" for an id not in the roster.
 */
export function deviceChoreoWarnings(
  project: Project,
  deviceId: string,
  options: CompileOptions = {},
): CompileWarning[] {
  const device = project.devices.find((d) => d.id === deviceId);
  if (!device) throw new CompileError(`Device ${deviceId} not found`);
  const queries = choreoQueriesOf(project, options);
  if (!queries) return [];
  const profile = (options.profiles ?? profileResolver(project.profiles))(device.profileId);
  const driving = project.tracks.filter((t) => drives(project, t, device));
  const choreo = deviceChoreo(queries, device.id, effectiveDurationMs(project));
  const out: CompileWarning[] = [];
  const baseRps = deviceRps(device, profile);
  for (const track of driving)
    for (const clip of track.clips) {
      if (!(clip.end > clip.start) || !samplesRevRate(clip)) continue;
      const s = sampleRevRate(queries, device.id, clip.start, clip.end, baseRps);
      for (const message of clipChoreoWarnings(queries, device, clip, s))
        out.push({ deviceId: device.id, trackId: track.id, clipId: clip.id, message });
    }
  out.push(...offstageLightWarnings(device, driving, choreo, options.choreoBlackout !== false ? choreo.blackouts : []));
  return out;
}

const curveOr = (pools: BlobPools, curve: Curve | null, f: (v: number) => number) =>
  curve ? pools.curve(encodeCurve(curve, f)) : NONE;

export function compileDevice(
  project: Project,
  deviceId: string,
  cache: CompileCache = new CompileCache(),
  options: CompileOptions = {},
): DeviceCompileResult {
  const slot = project.devices.findIndex((d) => d.id === deviceId);
  if (slot < 0) throw new CompileError(`Device ${deviceId} not found`);
  const device = project.devices[slot]!;
  const profiles = options.profiles ?? profileResolver(project.profiles);
  const profile = profiles(device.profileId);
  const driving = project.tracks.filter((t) => drives(project, t, device));
  const queries = choreoQueriesOf(project, options);
  const duration = effectiveDurationMs(project);
  const choreo: DeviceChoreo | null = queries ? deviceChoreo(queries, device.id, duration) : null;
  const blackoutsOn = options.choreoBlackout !== false;
  const key = cacheKey(
    project,
    slot,
    device,
    profile,
    driving,
    choreo ? `${blackoutsOn ? 'b' : 'nb'}${choreo.key}` : null,
  );
  const hit = cache.devices.get(device.id);
  if (hit && hit.key === key) {
    cache.hits++;
    return { ...hit.result, cached: true };
  }
  cache.misses++;

  const warnings: CompileWarning[] = [];
  const warnFor = (trackId?: string, clipId?: string) => (message: string) =>
    warnings.push({ deviceId: device.id, ...(trackId ? { trackId } : {}), ...(clipId ? { clipId } : {}), message });
  const n = device.pixelCountOverride ?? profile?.pixels.count ?? 1;
  if (!profile) warnFor()(`profile ${device.profileId} not found; using ${n} px`);
  if (!Number.isInteger(n) || n < 1 || n > 4096)
    throw new CompileError(`Device ${device.name}: pixel count ${n} out of range 1..4096`);
  const blackouts = choreo && blackoutsOn ? choreo.blackouts : [];
  const layerCount = Math.max(1, driving.length) + (blackouts.length > 0 ? 1 : 0);
  if (driving.length + (blackouts.length > 0 ? 1 : 0) > 64)
    throw new CompileError(
      `Device ${device.name}: ${driving.length + (blackouts.length > 0 ? 1 : 0)} tracks target it (max 64 layers)`,
    );

  const pools = new BlobPools();
  const anySolo = project.tracks.some((t) => t.solo);
  const layers: LfsbLayer[] =
    driving.length === 0
      ? [{ blend: 0, flags: 0, opacity: 65535, opacityCurve: NONE }]
      : [...driving].reverse().map((t) => ({
          blend: BLEND_IDS[t.blend],
          flags: isActive(t, anySolo) ? 0 : 1,
          opacity: toU16Unit(t.opacity),
          opacityCurve: curveOr(pools, t.opacityCurve, toU16Unit),
        }));

  let maxColumnRate = 0;
  let hasPictures = false;
  let maxClipLen = 0;
  const made: { clip: LfsbClip; params: LfsbParam[]; order: number }[] = [];
  const baseRps = deviceRps(device, profile);
  driving.forEach((track, ti) => {
    const layer = driving.length - 1 - ti;
    for (const clip of track.clips) {
      const warn = warnFor(track.id, clip.id);
      if (!(clip.end > clip.start)) {
        warn('clip has zero length; skipped');
        continue;
      }
      const def = getEffect(clip.effect);
      let rps = baseRps;
      let revRate: { t: number; v: number }[] | null = null;
      if (queries && samplesRevRate(clip)) {
        const s = sampleRevRate(queries, device.id, clip.start, clip.end, baseRps);
        rps = s.constant ?? s.average;
        revRate = s.constant === null ? s.points : null;
        for (const m of clipChoreoWarnings(queries, device, clip, s)) warn(m);
      }
      const len = Math.round(clip.end) - Math.round(clip.start);
      for (const range of clipRanges(clip, n, profile, device, warn)) {
        const ctx: ClipContext = {
          project,
          device,
          profile,
          n,
          pools,
          cache,
          assets: options.assets,
          warn,
          raiseColumnRate: (hz) => (maxColumnRate = Math.max(maxColumnRate, hz)),
          rps,
          revRate,
          hasPictures: () => (hasPictures = true),
        };
        const params =
          def.type === 'script' ? encodeScriptParams(ctx, clip) : encodeEffectParams(ctx, def, clip, range);
        const fade = (f: number) => Math.min(65535, len, Math.max(0, Math.round(f)));
        let flags = 0;
        if (clip.reverse !== range.reverse) flags |= ClipFlags.REVERSE;
        if (clip.mirror) flags |= ClipFlags.MIRROR;
        made.push({
          clip: {
            startMs: Math.round(clip.start),
            endMs: Math.round(clip.end),
            effectId: ENGINE_EFFECT_IDS[clip.effect],
            layer,
            flags,
            pxStart: range.start,
            pxLen: range.len,
            fadeInMs: fade(clip.fadeIn),
            fadeOutMs: fade(clip.fadeOut),
            paramsIndex: 0,
            paramCount: params.length,
            opacity: toU16Unit(clip.opacity),
            opacityCurve: curveOr(pools, clip.opacityCurve, toU16Unit),
          },
          params,
          order: made.length,
        });
        maxClipLen = Math.max(maxClipLen, len);
      }
    }
  });

  if (choreo) warnings.push(...offstageLightWarnings(device, driving, choreo, blackouts));

  if (blackouts.length > 0) {
    const layer = layers.length;
    layers.push({ blend: 0, flags: 0, opacity: 65535, opacityCurve: NONE });
    for (const b of blackouts) {
      const s = Math.max(0, Math.round(b.startMs));
      const e = Math.round(Math.min(b.endMs, duration));
      if (e <= s) continue;
      const fade = (f: number) => Math.min(65535, e - s, Math.max(0, Math.round(f)));
      made.push({
        clip: {
          startMs: s,
          endMs: e,
          effectId: ENGINE_EFFECT_IDS.black,
          layer,
          flags: 0,
          pxStart: 0,
          pxLen: n,
          fadeInMs: fade(b.fadeInMs),
          fadeOutMs: fade(b.fadeOutMs),
          paramsIndex: 0,
          paramCount: 0,
          opacity: 65535,
          opacityCurve: NONE,
        },
        params: [],
        order: made.length,
      });
    }
  }
  void layerCount;

  made.sort((a, b) => a.clip.startMs - b.clip.startMs || a.clip.layer - b.clip.layer || a.order - b.order);
  const params: LfsbParam[] = [];
  const clips = made.map((m) => {
    const c = { ...m.clip, paramsIndex: params.length };
    params.push(...m.params);
    return c;
  });

  const master = {
    brightnessCurve: curveOr(pools, project.master.brightness, toU16Unit),
    staticBrightness: toU16Unit(project.master.staticBrightness),
  };
  const meta: Record<string, unknown> = {
    format: 'lfsb-meta',
    compiler: CREATED_WITH,
    project: { id: project.id, name: project.name },
    device: { id: device.id, name: device.name, profileId: device.profileId, slot, hand: device.hand ?? null },
    layers: [
      ...(driving.length === 0
        ? [{ trackId: null, name: null }]
        : [...driving].reverse().map((t) => ({ trackId: t.id, name: t.name }))),
      ...(blackouts.length > 0 ? [{ trackId: 'choreo:offstage', name: 'Offstage blackout' }] : []),
    ],
  };
  if (project.settings.legacySource !== undefined) meta.legacySource = project.settings.legacySource;

  const bytes = writeLfsb({
    showId: fnv1a32(project.id),
    durationMs: duration,
    pixelCount: n,
    flags:
      (hasPictures ? HeaderFlags.HAS_PICTURES : 0) |
      (project.settings.legacySource !== undefined ? HeaderFlags.LEGACY_TIMING : 0),
    fpsHint: project.settings.fpsHint,
    deviceSlot: slot,
    maxClipLenMs: maxClipLen,
    minColumnRateHz: maxColumnRate,
    layers,
    clips,
    params,
    curves: pools.curves.items,
    patterns: pools.patterns.items,
    pictures: pools.pictures.items,
    palettes: pools.palettes.items.map((stops) => ({ stops })),
    scripts: pools.scripts.items,
    master,
    meta,
  });
  const result: DeviceCompileResult = {
    deviceId: device.id,
    slot,
    pixelCount: n,
    bytes,
    buildId: readLfsbHeader(bytes).buildId,
    warnings,
    stats: {
      clips: clips.length,
      layers: layers.length,
      params: params.length,
      curves: pools.curves.items.length,
      patterns: pools.patterns.items.length,
      pictures: pools.pictures.items.length,
      palettes: pools.palettes.items.length,
      scripts: pools.scripts.items.length,
      bytes: bytes.length,
    },
    cached: false,
  };
  cache.devices.set(device.id, { key, result });
  return result;
}

/** A script's compile result, cached per source text. */
export function compileScriptAsset(source: string, cache: CompileCache = new CompileCache()): CompileResult {
  let compiled = cache.scripts.get(source);
  if (!compiled) {
    compiled = compileScript(source);
    cache.scripts.set(source, compiled);
  }
  return compiled;
}

/** Whether a clip has a value locked to the revolution (`cols/rev` or `per-rev`). */
export function clipUsesRevRate(clip: Clip): boolean {
  return Object.values(clip.params).some(
    (v) => (isUnit(v) || isCurveValue(v)) && (v.unit === 'cols/rev' || v.unit === 'per-rev'),
  );
}

// ---- The project ---------------------------------------------------------------------------------

export interface ProjectCompileResult {
  devices: Map<string, DeviceCompileResult>;
  warnings: CompileWarning[];
}

export function compileProjectDetailed(project: Project, options: CompileOptions = {}): ProjectCompileResult {
  const cache = options.cache ?? new CompileCache();
  const ids = new Set(project.devices.map((d) => d.id));
  for (const id of [...cache.devices.keys()]) if (!ids.has(id)) cache.devices.delete(id);
  const devices = new Map<string, DeviceCompileResult>();
  const warnings: CompileWarning[] = [];
  for (const d of project.devices) {
    const r = compileDevice(project, d.id, cache, options);
    devices.set(d.id, r);
    warnings.push(...r.warnings);
  }
  const queries = options.choreoChecks ? choreoQueriesOf(project, options) : null;
  if (queries) for (const message of queries.preflight()) warnings.push({ deviceId: '', message });
  return { devices, warnings };
}

/** Device id → blob bytes. */
export function compileProject(project: Project, options: CompileOptions = {}): Map<string, Uint8Array> {
  const r = compileProjectDetailed(project, options);
  return new Map([...r.devices].map(([id, d]) => [id, d.bytes]));
}

export interface ShowBundleBuild {
  /** The `.lfshow` zip bytes. */
  bundle: Uint8Array;
  /** Every device's warnings in roster order, then the preflight with `choreoChecks`. */
  warnings: CompileWarning[];
}

/** The whole `.lfshow` of a project, with the compilation's warnings. */
export function buildShowBundle(project: Project, options: CompileOptions = {}): ShowBundleBuild {
  const r = compileProjectDetailed(project, options);
  const blobs = new Map([...r.devices].map(([id, d]) => [id, d.bytes]));
  return { bundle: writeShowBundle(project, blobs, options), warnings: r.warnings };
}
