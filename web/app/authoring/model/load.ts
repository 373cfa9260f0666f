// Loading a show document: migrate older versions, repair what can be repaired (naming every
// repair), check the schema and then the document's integrity. Nothing is changed silently.
import { checkChoreography } from '../choreo/model';
import { deepClone } from '../hash';
import { jamIntegrityMessages } from '../timeline/jam';
import { ProjectValidationError, UnsupportedSchemaVersionError } from './errors';
import { emptyBlocks } from './factories';
import { Project as ProjectSchema, MAX_PIXELS, type Project } from './schema';

export const CURRENT_SCHEMA_VERSION = 1;

export interface ParseOptions {
  /** Run the integrity check after the schema; default true. */
  checkIntegrity?: boolean;
  /** Receives one line per repair made. */
  repairs?: string[];
}

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
const isFiniteNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Brings an older document up to the current version; anything but an object passes unchanged. */
export function migrateProject(value: unknown): unknown {
  if (!isRec(value)) return value;
  const version = typeof value.schemaVersion === 'number' ? value.schemaVersion : 0;
  if (version > CURRENT_SCHEMA_VERSION) throw new UnsupportedSchemaVersionError(version);
  if (version === CURRENT_SCHEMA_VERSION) return value;
  if (version === 0) {
    const { markers, rigs, palettes, pictures, patterns, scripts, groups, master, dmx, timecode, stage, settings } =
      emptyBlocks();
    const defaults = { rigs, markers, palettes, pictures, patterns, scripts, groups, master, dmx, timecode, stage };
    return { ...defaults, settings, ...value, schemaVersion: CURRENT_SCHEMA_VERSION };
  }
  throw new Error(`No migration from schemaVersion ${version}`);
}

class Repairer {
  changed = false;
  constructor(readonly lines: string[]) {}
  note(line: string) {
    this.changed = true;
    this.lines.push(line);
  }

  /** Repairs a curve in place; returns false when it is left without points and must go. */
  curve(curve: unknown, path: string): boolean {
    if (!isRec(curve) || !Array.isArray(curve.points)) return true;
    const points = curve.points as unknown[];
    const valid = points.filter((p) => isRec(p) && isFiniteNum(p.t) && isFiniteNum(p.v)) as Rec[];
    if (valid.length !== points.length) {
      this.note(`${path}: removed ${points.length - valid.length} invalid curve point(s)`);
      curve.points = valid;
    }
    if (valid.length === 0) {
      this.note(`${path}: empty curve removed`);
      return false;
    }
    let badHandles = false;
    let clamped = false;
    for (const p of valid) {
      if (p.cp === undefined) continue;
      const cp = p.cp;
      if (!isRec(cp) || ![cp.x1, cp.y1, cp.x2, cp.y2].every(isFiniteNum)) {
        delete p.cp;
        badHandles = true;
        continue;
      }
      for (const k of ['x1', 'x2'] as const) {
        const x = cp[k] as number;
        const c = Math.min(1, Math.max(0, x));
        if (c !== x) {
          cp[k] = c;
          clamped = true;
        }
      }
    }
    if (badHandles) this.note(`${path}: removed invalid bezier handles`);
    if (clamped) this.note(`${path}: bezier handles clamped to 0..1`);
    const t = (p: Rec) => p.t as number;
    if (valid.some((p, i) => i > 0 && t(p) < t(valid[i - 1]!))) {
      curve.points = valid.sort((a, b) => t(a) - t(b));
      this.note(`${path}: curve points sorted`);
    }
    return true;
  }

  /** A curve held under `key` of `owner`; emptied curves become null. */
  curveAt(owner: Rec, key: string, path: string) {
    if (!this.curve(owner[key], `${path}.${key}`)) owner[key] = null;
  }

  unitClamp(owner: Rec, key: string, path: string) {
    const v = owner[key];
    if (typeof v !== 'number') return;
    const c = Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
    if (!Object.is(c, v)) {
      owner[key] = c;
      this.note(`${path}.${key}: clamped to ${c}`);
    }
  }

  fade(owner: Rec, key: string, path: string) {
    const v = owner[key];
    if (typeof v === 'number' && !(v >= 0)) {
      owner[key] = 0;
      this.note(`${path}.${key}: reset to 0`);
    }
  }

  clip(clip: unknown, path: string) {
    if (!isRec(clip)) return;
    this.curveAt(clip, 'opacityCurve', path);
    if (isRec(clip.params)) {
      for (const [name, value] of Object.entries(clip.params)) {
        if (isRec(value) && 'curve' in value && !this.curve(value.curve, `${path}.params.${name}.curve`)) {
          delete clip.params[name];
        }
      }
    }
    this.unitClamp(clip, 'opacity', path);
    this.fade(clip, 'fadeIn', path);
    this.fade(clip, 'fadeOut', path);
    if (typeof clip.symbolOffset === 'number' && Number.isFinite(clip.symbolOffset)) {
      const r = Math.round(clip.symbolOffset);
      if (r !== clip.symbolOffset) {
        clip.symbolOffset = r;
        this.changed = true;
      }
    }
  }

  track(track: unknown, path: string) {
    if (!isRec(track)) return;
    this.curveAt(track, 'opacityCurve', path);
    this.unitClamp(track, 'opacity', path);
    if (!Array.isArray(track.clips)) return;
    track.clips.forEach((c, j) => this.clip(c, `${path}.clips.${j}`));
    const clips = track.clips as unknown[];
    if (!clips.every((c) => isRec(c) && typeof c.start === 'number' && typeof c.end === 'number')) return;
    const key = (c: unknown) => c as { start: number; end: number };
    const before = (a: unknown, b: unknown) => key(a).start - key(b).start || key(a).end - key(b).end;
    if (clips.some((c, i) => i > 0 && before(clips[i - 1], c) > 0)) {
      clips.sort(before);
      this.note(`${path}: clips sorted by time`);
    }
  }

  labReports(doc: Rec) {
    if (!('labReports' in doc) || doc.labReports === undefined) return;
    if (!Array.isArray(doc.labReports)) {
      delete doc.labReports;
      this.note('labReports: invalid value removed');
      return;
    }
    const input = doc.labReports as unknown[];
    const valid = input.filter(
      (r): r is Rec =>
        isRec(r) &&
        typeof r.mac === 'string' &&
        r.mac.length >= 1 &&
        r.mac.length <= 64 &&
        typeof r.savedAt === 'string' &&
        isRec(r.report) &&
        typeof r.report.schema === 'string' &&
        typeof r.report.mac === 'string',
    );
    let fixed = 0;
    for (const r of valid) {
      if (!['pass', 'fail', 'warn', 'skip', 'untested'].includes(r.verdict as string)) {
        r.verdict = 'untested';
        fixed++;
      }
      if ('deviceId' in r && r.deviceId !== undefined && (typeof r.deviceId !== 'string' || r.deviceId === '')) {
        delete r.deviceId;
        fixed++;
      }
      if ('profileId' in r && r.profileId !== undefined && typeof r.profileId !== 'string') {
        delete r.profileId;
        fixed++;
      }
    }
    if (fixed > 0) this.note(`labReports: repaired ${fixed} invalid field(s)`);
    const keep = new Map<string, Rec>();
    for (const r of valid) {
      const held = keep.get(r.mac as string);
      if (!held || (r.savedAt as string) >= (held.savedAt as string)) keep.set(r.mac as string, r);
    }
    const kept = valid.filter((r) => keep.get(r.mac as string) === r);
    if (kept.length !== input.length) {
      doc.labReports = kept;
      this.note(`labReports: removed ${input.length - kept.length} invalid or duplicate report(s)`);
    }
  }
}

/**
 * Repairs a (migrated) document: returns the input itself when nothing needed repair, else a
 * repaired copy; one line per repair is appended to `repairs`.
 */
export function repairProject(value: unknown, repairs: string[] = []): unknown {
  if (!isRec(value)) return value;
  const doc = deepClone(value);
  const lines: string[] = [];
  const r = new Repairer(lines);
  if (Array.isArray(doc.tracks)) doc.tracks.forEach((t, i) => r.track(t, `tracks.${i}`));
  if (isRec(doc.master)) {
    r.curveAt(doc.master, 'brightness', 'master');
    r.unitClamp(doc.master, 'staticBrightness', 'master');
  }
  if (isRec(doc.dmx) && Array.isArray(doc.dmx.tracks)) {
    doc.dmx.tracks.forEach((t, i) => isRec(t) && r.curveAt(t, 'curve', `dmx.tracks.${i}`));
  }
  if (Array.isArray(doc.devices)) {
    doc.devices.forEach((d, i) => {
      if (!isRec(d) || !('pixelCountOverride' in d) || d.pixelCountOverride === undefined) return;
      const v = d.pixelCountOverride;
      if (typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= MAX_PIXELS) return;
      delete d.pixelCountOverride;
      r.note(`devices.${i}.pixelCountOverride: invalid value ${typeof v === 'number' ? v : JSON.stringify(v)} removed`);
    });
  }
  if (Array.isArray(doc.markers)) {
    doc.markers.forEach((m, i) => {
      if (!isRec(m)) return;
      if (typeof m.t === 'number' && m.t < 0) {
        m.t = 0;
        r.note(`markers.${i}.t: clamped to 0`);
      }
      if (typeof m.endT === 'number' && typeof m.t === 'number' && !(m.endT > m.t)) {
        delete m.endT;
        r.note(`markers.${i}.endT: region end before start removed`);
      }
    });
  }
  r.labReports(doc);
  repairs.push(...lines);
  return r.changed ? doc : value;
}

const issueText = (path: readonly PropertyKey[], message: string) =>
  path.length ? `${path.map(String).join('.')}: ${message}` : message;

/** The integrity problems of a schema-valid project, in a fixed order; empty when there are none. */
export function checkProjectIntegrity(p: Project): string[] {
  const out: string[] = [];
  const dupes = (kind: string, ids: string[]) => {
    const seen = new Set<string>();
    const reported = new Set<string>();
    for (const id of ids) {
      if (seen.has(id) && !reported.has(id)) {
        out.push(`duplicate ${kind} id ${id}`);
        reported.add(id);
      }
      seen.add(id);
    }
  };
  const idLists: Array<[string, string[]]> = [
    ['device', p.devices.map((x) => x.id)],
    ['group', p.groups.map((x) => x.id)],
    ['track', p.tracks.map((x) => x.id)],
    ['clip', p.tracks.flatMap((t) => t.clips.map((c) => c.id))],
    ['pattern', p.patterns.map((x) => x.id)],
    ['picture', p.pictures.map((x) => x.id)],
    ['palette', p.palettes.map((x) => x.id)],
    ['script', p.scripts.map((x) => x.id)],
  ];
  for (const [kind, ids] of idLists) dupes(kind, ids);
  const devices = new Set(p.devices.map((d) => d.id));
  const groups = new Set(p.groups.map((g) => g.id));
  for (const g of p.groups) {
    for (const id of g.deviceIds) if (!devices.has(id)) out.push(`group ${g.name} references missing device ${id}`);
  }
  for (const t of p.tracks) {
    if (t.target.kind === 'group' && !groups.has(t.target.groupId)) {
      out.push(`track ${t.name} targets missing group ${t.target.groupId}`);
    }
  }
  for (const t of p.tracks) {
    if (t.target.kind !== 'devices') continue;
    for (const id of t.target.deviceIds) if (!devices.has(id)) out.push(`track ${t.name} targets missing device ${id}`);
  }
  if (p.jam) out.push(...jamIntegrityMessages(p, p.jam));
  // The choreography's hints do not make a project invalid; only its errors count.
  if (p.choreo) out.push(...checkChoreography(p, p.choreo).errors);
  return out;
}

/** Loads a document: migration, repairs, schema and integrity. Throws the errors of ./errors. */
export function parseProject(value: unknown, options: ParseOptions = {}): Project {
  const repaired = repairProject(migrateProject(value), options.repairs);
  const parsed = ProjectSchema.safeParse(repaired);
  if (!parsed.success) {
    throw new ProjectValidationError(parsed.error.issues.map((i) => issueText(i.path, i.message)));
  }
  if (options.checkIntegrity !== false) {
    const problems = checkProjectIntegrity(parsed.data);
    if (problems.length) throw new ProjectValidationError(problems);
  }
  return parsed.data;
}
