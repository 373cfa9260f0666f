// Factories of new records with their defaults. Every factory takes a partial record whose fields
// override the defaults; new ids come from `newId` over the environment's random source and time
// stamps from its clock, so tests can pin both.
import { newId, newUuid, secureRandom, type RandomSource } from '../hash';
import { defaultEffectParams } from './effects';
import type { Clip, DeviceInstance, Group, Marker, ParamValue, Performer, Project, Track } from './schema';

export interface AuthoringEnv {
  /** The current time; the system clock when not given. */
  now?: () => Date;
  /** The random bytes behind new ids; the platform's secure source when not given. */
  random?: RandomSource;
}

const isoNow = (env: AuthoringEnv) => (env.now?.() ?? new Date()).toISOString();
const idFor = (env: AuthoringEnv) => newId(env.random ?? secureRandom);

export function createProject(partial: Partial<Project> = {}, env: AuthoringEnv = {}): Project {
  const now = isoNow(env);
  const b = emptyBlocks();
  return {
    schemaVersion: 1,
    id: newUuid(env.random),
    name: 'Untitled show',
    createdAt: now,
    modifiedAt: now,
    durationMs: 60000,
    audio: null,
    tempo: { bpm: 120, offsetMs: 0, beatsPerBar: 4 },
    markers: [],
    devices: [],
    groups: b.groups,
    rigs: b.rigs,
    patterns: b.patterns,
    pictures: b.pictures,
    palettes: b.palettes,
    scripts: b.scripts,
    tracks: [],
    master: b.master,
    dmx: b.dmx,
    timecode: b.timecode,
    stage: b.stage,
    settings: b.settings,
    ...partial,
  };
}

/** The blocks that a document made before versioning lacked; also the base of a new project. */
export function emptyBlocks() {
  return {
    rigs: [],
    markers: [],
    palettes: [],
    pictures: [],
    patterns: [],
    scripts: [],
    groups: [],
    master: { brightness: null, staticBrightness: 1 },
    dmx: {
      enabled: false,
      output: { kind: 'artnet' as const, host: '255.255.255.255', universe: 0 },
      fixtures: [],
      tracks: [],
      armed: false,
    },
    timecode: { artnetOut: false, fps: 25 as const, startOffsetMs: 0, chase: 'off' as const },
    stage: { performers: [], floor: 'grid' as const },
    settings: { snap: 'beat' as const, fpsHint: 100 },
  } satisfies Partial<Project>;
}

const MOTION_PRESETS: ReadonlyArray<[string, string]> = [
  ['visualpoi', 'vpoi.image_spin'],
  ['.poi.', 'poi.spin'],
  ['staff', 'staff.spin'],
  ['dragon', 'dragon.roll'],
  ['fan', 'fan.spin'],
  ['hoop', 'hoop.spin'],
  ['cube', 'cube.spin_diagonal'],
  ['triangle', 'triangle.spin'],
  ['hose', 'hose.swing'],
];

/** The motion a prop of this profile makes on the stage view; the first matching id fragment wins. */
export function defaultMotionPreset(profileId: string): string {
  return MOTION_PRESETS.find(([frag]) => profileId.includes(frag))?.[1] ?? 'static';
}

export function createDeviceInstance(
  partial: Partial<DeviceInstance> & Pick<DeviceInstance, 'profileId'>,
  env: AuthoringEnv = {},
): DeviceInstance {
  return {
    id: idFor(env),
    name: 'Device',
    color: '#4363d8',
    ...partial,
    stage: {
      position: { x: 0, y: 0, z: 0 },
      rotationDeg: { x: 0, y: 0, z: 0 },
      motionPresetId: defaultMotionPreset(partial.profileId),
      motionParams: {},
      ...partial.stage,
    },
  };
}

export function createGroup(partial: Partial<Group> = {}, env: AuthoringEnv = {}): Group {
  return { id: idFor(env), name: 'Group', deviceIds: [], color: '#3cb44b', ...partial };
}

export function createPerformer(partial: Partial<Performer> = {}, env: AuthoringEnv = {}): Performer {
  return {
    id: idFor(env),
    name: 'Performer',
    position: { x: 0, y: 0, z: 0 },
    rotationDeg: 0,
    color: '#f58231',
    ...partial,
  };
}

export function createTrack(partial: Partial<Track> = {}, env: AuthoringEnv = {}): Track {
  return {
    id: idFor(env),
    name: 'Track',
    target: { kind: 'all' },
    blend: 'normal',
    opacity: 1,
    opacityCurve: null,
    muted: false,
    solo: false,
    locked: false,
    collapsed: false,
    height: 48,
    clips: [],
    ...partial,
  };
}

export function createMarker(partial: Partial<Marker> = {}, env: AuthoringEnv = {}): Marker {
  return { id: idFor(env), t: 0, label: 'Marker', color: '#ffe119', ...partial };
}

/** A clip whose parameters are the effect's defaults, then `extraDefaults`, then the given ones. */
export function createClip(
  partial: Partial<Clip> & Pick<Clip, 'effect' | 'start' | 'end'>,
  extraDefaults: Record<string, ParamValue> = {},
  env: AuthoringEnv = {},
): Clip {
  return {
    id: idFor(env),
    fadeIn: 0,
    fadeOut: 0,
    opacity: 1,
    opacityCurve: null,
    segment: { kind: 'all' },
    reverse: false,
    mirror: false,
    ...partial,
    params: { ...defaultEffectParams(partial.effect), ...extraDefaults, ...partial.params },
  };
}
