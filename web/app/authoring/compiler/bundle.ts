// The `.lfshow` show bundle as the page writes and reads it: entries in their fixed order (blobs,
// each used profile after its first blob, stored audio, stage.json, manifest.json last), the
// manifest's keys in order, and a reader that keeps the back end's limits and compares hashes and
// build ids the way the back end does, so a bundle the library took is never refused here.
import { compactDeviceProfile } from '../props/compact';
import type { PropProfile } from '../props/profile';
import { profileResolver } from '../props/templates';
import { exportJam } from '../timeline/jam';
import { fnv1a32, sha256Hex } from '../hash';
import type { Project } from '../model/schema';
import { readLfsbHeader, STAGE_FILE, verifyLfsb } from './lfsb';
import { DEFAULT_BUNDLE_LIMITS, ZipReader, ZipReadError, writeZip, type BundleLimits, type ZipMember } from './zip';

export const COMPILER_VERSION = '3.0.0';
export const CREATED_WITH = `@lf/compiler ${COMPILER_VERSION}`;

/** A bundle the page refuses; the text says why. */
export class BundleError extends Error {
  override name = 'BundleError';
}

/** Bytes of an asset by id: a map or a function. */
export type AssetSource = Map<string, Uint8Array> | ((assetId: string) => Uint8Array | undefined | null);
export type ProfileSource = (id: string) => PropProfile | undefined;

export const assetBytes = (assets: AssetSource | undefined, id: string): Uint8Array | undefined =>
  (typeof assets === 'function' ? assets(id) : assets?.get(id)) ?? undefined;

export const hex8 = (n: number) => (n >>> 0).toString(16).padStart(8, '0');
export const showIdOf = (projectId: string) => hex8(fnv1a32(projectId));

/** A name as a file name: accents dropped, lower case, runs of other characters as "-"; `empty` when nothing is left. */
export function fileSlug(name: string, empty: string): string {
  const s = name
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return s === '' ? empty : s;
}

/** A device name as a file name ("device" when nothing is left). */
export const deviceSlug = (name: string) => fileSlug(name, 'device');

export const deviceFileName = (slot: number, name: string) =>
  `devices/${String(slot).padStart(2, '0')}-${deviceSlug(name)}.lfsb`;

/** The effective duration: the longest of the set duration, the audio's end and the last clip end. */
export function effectiveDurationMs(project: Project): number {
  let d = project.durationMs;
  if (project.audio) d = Math.max(d, project.audio.offsetMs + project.audio.durationMs);
  for (const t of project.tracks) for (const c of t.clips) d = Math.max(d, c.end);
  return d;
}

/** The project the 3D view reads: no tracks or libraries, the used profiles, the choreography. */
export function stageProject(project: Project, profiles: ProfileSource = profileResolver(project.profiles)): Project {
  const used = [...new Set(project.devices.map((d) => d.profileId))]
    .map((id) => profiles(id))
    .filter((p): p is PropProfile => p !== undefined);
  const out: Project = {
    schemaVersion: 1,
    id: project.id,
    name: project.name,
    durationMs: project.durationMs,
    createdAt: project.createdAt,
    modifiedAt: project.modifiedAt,
    audio: null,
    tempo: project.tempo,
    markers: project.markers,
    devices: project.devices,
    groups: project.groups,
    rigs: [],
    patterns: [],
    pictures: [],
    palettes: [],
    scripts: [],
    tracks: [],
    master: { brightness: null, staticBrightness: 1 },
    dmx: { enabled: false, output: { kind: 'artnet', host: '', universe: 0 }, fixtures: [], tracks: [], armed: false },
    timecode: project.timecode,
    stage: project.stage,
    settings: project.settings,
  };
  if (used.length > 0) out.profiles = used as unknown as Project['profiles'];
  if (project.choreo !== undefined) out.choreo = project.choreo;
  return out;
}

export interface WriteBundleOptions {
  profiles?: ProfileSource;
  assets?: AssetSource;
  includeAudio?: boolean;
}

const utf8 = new TextEncoder();

// Asset bytes are content-addressed and never changed in place, so the hash of a long audio file
// is taken once per byte array, not on every rebuild after an edit.
const assetHashes = new WeakMap<Uint8Array, string>();
function assetSha256(bytes: Uint8Array): string {
  let h = assetHashes.get(bytes);
  if (h === undefined) {
    h = sha256Hex(bytes);
    assetHashes.set(bytes, h);
  }
  return h;
}
const jsonBytes = (v: unknown, indent?: number) => utf8.encode(JSON.stringify(v, null, indent));

/** The bundle's zip bytes for the compiled blobs (device id → blob). */
export function writeShowBundle(
  project: Project,
  blobs: ReadonlyMap<string, Uint8Array>,
  options: WriteBundleOptions = {},
): Uint8Array {
  const profiles = options.profiles ?? profileResolver(project.profiles);
  const members: ZipMember[] = [];
  const profilePaths: Record<string, string> = {};
  const devices: unknown[] = [];
  const slotOf = new Map<string, number>();
  project.devices.forEach((d, slot) => {
    const blob = blobs.get(d.id);
    if (!blob) return;
    slotOf.set(d.id, slot);
    const file = deviceFileName(slot, d.name);
    const header = readLfsbHeader(blob);
    members.push({ name: file, data: blob });
    if (!(d.profileId in profilePaths)) {
      const p = profiles(d.profileId);
      if (p) {
        const path = `profiles/${d.profileId}.json`;
        profilePaths[d.profileId] = path;
        members.push({ name: path, data: jsonBytes(compactDeviceProfile(p), 1) });
      }
    }
    devices.push({
      slot,
      deviceId: d.id,
      name: d.name,
      profileId: d.profileId,
      pixelCount: header.pixelCount,
      file,
      buildId: hex8(header.buildId),
      sha256: sha256Hex(blob),
      assignedMac: d.assignedMac ?? null,
      hand: d.hand ?? null,
      performer: d.performer ?? null,
    });
  });

  let audio: unknown = null;
  const a = project.audio;
  const audioData = a && options.includeAudio !== false ? assetBytes(options.assets, a.assetId) : undefined;
  if (a && audioData) {
    const hash = assetSha256(audioData);
    const dot = a.assetId.lastIndexOf('.');
    const ext = dot >= 0 && dot < a.assetId.length - 1 ? a.assetId.slice(dot + 1) : 'bin';
    const file = `audio/${hash.slice(0, 16)}.${ext}`;
    members.push({ name: file, data: audioData, stored: true });
    audio = { file, sha256: hash, durationMs: a.durationMs, offsetMs: a.offsetMs, gainDb: a.gainDb };
  }

  if (project.choreo !== undefined) {
    members.push({
      name: STAGE_FILE,
      data: jsonBytes({ format: 'lf-stage', version: 1, project: stageProject(project, profiles) }),
    });
  }

  const manifest: Record<string, unknown> = {
    format: 'lfshow',
    version: 1,
    showId: showIdOf(project.id),
    projectId: project.id,
    name: project.name,
    durationMs: effectiveDurationMs(project),
    audio,
    devices,
    tempo: project.tempo,
    timecode: project.timecode,
    dmx: { ...project.dmx, tracks: project.dmx.tracks.filter((t) => t.curve !== null) },
    markers: [...project.markers]
      .sort((x, y) => x.t - y.t)
      .map((m) =>
        m.endT !== undefined
          ? { t: m.t, endT: m.endT, label: m.label, color: m.color }
          : { t: m.t, label: m.label, color: m.color },
      ),
    profiles: profilePaths,
    createdWith: CREATED_WITH,
  };
  const jam = project.jam ? exportJam(project, (id) => slotOf.get(id)) : null;
  if (jam) manifest.jam = jam;
  if (project.choreo !== undefined) manifest.stage = STAGE_FILE;
  members.push({ name: 'manifest.json', data: jsonBytes(manifest, 1) });
  return writeZip(members);
}

// ---- Reading -------------------------------------------------------------------------------------

export interface ReadBundleOptions {
  verify?: boolean;
  limits?: Partial<BundleLimits>;
}

export interface ShowBundleContents {
  manifest: Record<string, unknown>;
  devices: Map<number, Uint8Array>;
  audio: Uint8Array | null;
  profiles: Map<string, unknown>;
  stage: unknown;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * A manifest's `buildId` as the back end reads it: a number 0..0xFFFFFFFF, 8 hex digits (any case,
 * optionally after "0x"), a decimal u32 text, or null for 0. Anything else refuses the bundle.
 */
export function parseBuildId(v: unknown): number {
  if (v === null || v === undefined) return 0;
  if (typeof v === 'number') {
    if (!Number.isInteger(v) || v < 0 || v > 0xffffffff) throw new BundleError('manifest.json: buildId out of range');
    return v;
  }
  if (typeof v === 'string') {
    const hex = /^(?:0[xX])?([0-9a-fA-F]{8})$/.exec(v);
    if (hex) return parseInt(hex[1]!, 16);
    if (/^[0-9]{1,10}$/.test(v) && Number(v) <= 0xffffffff) return Number(v);
    throw new BundleError(`manifest.json: invalid buildId ${JSON.stringify(v)}`);
  }
  throw new BundleError('manifest.json: buildId must be a hex string or number');
}

const hashText = (v: unknown) => (typeof v === 'string' ? v : '');
const sameHash = (expected: string, actual: string) => expected === '' || expected.toLowerCase() === actual;

function zipStep<T>(f: () => T): T {
  try {
    return f();
  } catch (err) {
    if (err instanceof ZipReadError) throw new BundleError(err.message);
    throw err;
  }
}

/** Opens a bundle; with `verify` (the default) every blob and the audio are checked as the library checks them. */
export function readShowBundle(bytes: Uint8Array, options: ReadBundleOptions = {}): ShowBundleContents {
  const limits: BundleLimits = { ...DEFAULT_BUNDLE_LIMITS, ...options.limits };
  const zip = zipStep(() => new ZipReader(bytes, limits));
  if (!zip.has('manifest.json')) throw new BundleError('Not a .lfshow: manifest.json missing');
  const manifestBytes = zipStep(() => zip.readMember('manifest.json', limits.manifestBytes))!;
  let manifest: unknown;
  try {
    manifest = JSON.parse(new TextDecoder().decode(manifestBytes));
  } catch (err) {
    throw new BundleError(`manifest.json: ${(err as Error).message}`);
  }
  if (!isObject(manifest)) throw new BundleError('manifest.json: not a JSON object');
  if (manifest.format !== 'lfshow') throw new BundleError(`Unexpected format ${String(manifest.format)}`);
  if (manifest.version !== 1) throw new BundleError(`Unsupported .lfshow version ${String(manifest.version)}`);
  const entries = Array.isArray(manifest.devices) ? manifest.devices.filter(isObject) : [];
  if (entries.length > limits.deviceEntries)
    throw new BundleError(`manifest.json: ${entries.length} device entries, at most ${limits.deviceEntries}`);
  const audioEntry =
    isObject(manifest.audio) && typeof manifest.audio.file === 'string' && manifest.audio.file !== ''
      ? manifest.audio
      : null;

  // The members the show reads, each once, must fit the total by their stated sizes before any is inflated.
  const named = new Set(entries.map((e) => String(e.file ?? '')));
  if (audioEntry) named.add(String(audioEntry.file));
  let stated = 0;
  for (const n of named) stated += Math.min(zip.statedSize(n) ?? 0, limits.memberBytes);
  const refused = zip.refuseOverTotal(stated);
  if (refused) throw new BundleError(refused.message);

  const verify = options.verify !== false;
  const members = new Map<string, Uint8Array>();
  const devices = new Map<number, Uint8Array>();
  for (const e of entries) {
    const file = String(e.file ?? '');
    let blob = members.get(file);
    if (!blob) {
      const read = zipStep(() => zip.readMember(file));
      if (!read) throw new BundleError(`Missing ${file}`);
      blob = read;
      members.set(file, blob);
    }
    const slot = Number(e.slot);
    if (verify) {
      if (!sameHash(hashText(e.sha256), sha256Hex(blob))) throw new BundleError(`sha256 mismatch for ${file}`);
      let header;
      try {
        header = readLfsbHeader(blob);
        const ok = verifyLfsb(blob);
        if (!ok.crcOk || !ok.buildIdOk || header.totalSize !== blob.length) throw new Error('integrity');
      } catch {
        throw new BundleError(`LFSB integrity check failed for ${file}`);
      }
      const buildId = parseBuildId(e.buildId);
      if (buildId !== 0 && buildId !== header.buildId) throw new BundleError(`build id mismatch for ${file}`);
      const pixels = typeof e.pixelCount === 'number' ? e.pixelCount : 0;
      if (pixels !== 0 && pixels !== header.pixelCount) throw new BundleError(`pixel count mismatch for ${file}`);
      if (devices.has(slot)) throw new BundleError(`duplicate device slot ${slot}`);
    }
    devices.set(slot, blob);
  }

  let audio: Uint8Array | null = null;
  if (audioEntry) {
    const file = String(audioEntry.file);
    audio = zipStep(() => zip.readMember(file));
    if (!audio) throw new BundleError(`Missing ${file}`);
    if (verify && !sameHash(hashText(audioEntry.sha256), sha256Hex(audio)))
      throw new BundleError('audio sha256 mismatch');
  }

  const profiles = new Map<string, unknown>();
  if (isObject(manifest.profiles)) {
    for (const [id, path] of Object.entries(manifest.profiles)) {
      if (typeof path !== 'string' || !zip.has(path)) continue;
      try {
        profiles.set(id, JSON.parse(new TextDecoder().decode(zipStep(() => zip.readMember(path))!)));
      } catch (err) {
        if (err instanceof BundleError) throw err;
      }
    }
  }

  let stage: unknown = null;
  const stagePath = typeof manifest.stage === 'string' ? manifest.stage : STAGE_FILE;
  if (zip.has(stagePath)) {
    try {
      const s: unknown = JSON.parse(new TextDecoder().decode(zipStep(() => zip.readMember(stagePath))!));
      if (isObject(s) && s.format === 'lf-stage' && s.version === 1 && isObject(s.project)) stage = s;
    } catch (err) {
      if (err instanceof BundleError) throw err;
    }
  }
  return { manifest, devices, audio, profiles, stage };
}
