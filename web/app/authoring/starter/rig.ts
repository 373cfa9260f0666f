// The props of a starter show and their places on stage: a roster (or a template's default rig)
// turned into props, laid out in performers and static units, and written into a project.
import { mulberry32 } from '../autoshow/random';
import { fnv1a32 } from '../hash';
import { createDeviceInstance, createGroup, createPerformer } from '../model/factories';
import type { DeviceInstance, Group, Performer, Project } from '../model/schema';
import type { PropProfile } from '../props/profile';
import { getTemplate } from '../props/templates';
import type { StarterTemplate, Texts } from './templates';

const ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ';

/** Unique 10-character ids drawn from a generator seeded by the text. */
export function seededIds(text: string): () => string {
  const rand = mulberry32(fnv1a32(text));
  const seen = new Set<string>();
  return () => {
    for (;;) {
      let id = '';
      for (let i = 0; i < 10; i++) id += ALPHABET[Math.floor(rand() * 62)];
      if (!seen.has(id)) {
        seen.add(id);
        return id;
      }
    }
  };
}

export interface RosterEntry {
  name: string;
  profileId: string;
  mac?: string;
}

export interface StarterProp {
  name: string;
  profileId: string;
  mac?: string;
  profile: PropProfile;
  /** The profile is not built in, so the project must carry it. */
  embed: boolean;
}

export type Resolver = (id: string) => PropProfile | undefined;

export const GENERIC_STRIP = 'lf.generic.strip.60';

export function propsFromRoster(
  template: Pick<StarterTemplate, 'defaultRig'>,
  roster: readonly RosterEntry[],
  resolve: Resolver,
): { props: StarterProp[]; warnings: Texts[] } {
  const warnings: Texts[] = [];
  const entries: RosterEntry[] = roster.length
    ? roster.map((r) => ({ name: r.name.trim(), profileId: r.profileId, ...(r.mac ? { mac: r.mac } : {}) }))
    : template.defaultRig.flatMap((r) => Array.from({ length: r.count }, () => ({ name: '', profileId: r.profileId })));
  const props = entries.map((e): StarterProp => {
    const found = resolve(e.profileId);
    if (found) return { ...e, profile: found, embed: !getTemplate(e.profileId) };
    warnings.push({
      en: `Unknown prop profile "${e.profileId}" (${e.name}) — shown as a generic 60 px strip.`,
      cs: `Neznámý profil rekvizity „${e.profileId}“ (${e.name}) — zobrazen jako obecný pásek 60 px.`,
    });
    return { ...e, profileId: GENERIC_STRIP, profile: getTemplate(GENERIC_STRIP)!, embed: false };
  });
  return { props, warnings };
}

interface TypeInfo {
  one: Texts;
  many: Texts;
  color: string;
}

const TYPES: Record<string, TypeInfo> = {
  poi: { one: { en: 'Poi', cs: 'Poi' }, many: { en: 'Poi', cs: 'Poi' }, color: '#ff8f2e' },
  visual_poi: {
    one: { en: 'Visual poi', cs: 'Vizuální poi' },
    many: { en: 'Visual poi', cs: 'Vizuální poi' },
    color: '#f759ab',
  },
  staff: { one: { en: 'Staff', cs: 'Hůl' }, many: { en: 'Staffs', cs: 'Hole' }, color: '#36cfc9' },
  dragon_staff: {
    one: { en: 'Dragon staff', cs: 'Dračí hůl' },
    many: { en: 'Dragon staffs', cs: 'Dračí hole' },
    color: '#ff4d4f',
  },
  fan: { one: { en: 'Fan', cs: 'Vějíř' }, many: { en: 'Fans', cs: 'Vějíře' }, color: '#b37feb' },
  cube: { one: { en: 'Cube', cs: 'Kostka' }, many: { en: 'Cubes', cs: 'Kostky' }, color: '#40a9ff' },
  polygon_frame: { one: { en: 'Frame', cs: 'Rám' }, many: { en: 'Frames', cs: 'Rámy' }, color: '#597ef7' },
  hose: { one: { en: 'Hose', cs: 'Hadice' }, many: { en: 'Hoses', cs: 'Hadice' }, color: '#95de64' },
  static_object: { one: { en: 'Object', cs: 'Objekt' }, many: { en: 'Objects', cs: 'Objekty' }, color: '#bfbfbf' },
  custom: { one: { en: 'Strip', cs: 'Pásek' }, many: { en: 'Strips', cs: 'Pásky' }, color: '#8c8c8c' },
  hoop: { one: { en: 'Hoop', cs: 'Obruč' }, many: { en: 'Hoops', cs: 'Obruče' }, color: '#73d13d' },
  chair: { one: { en: 'Chair', cs: 'Židle' }, many: { en: 'Chairs', cs: 'Židle' }, color: '#d4b106' },
  triangle: {
    one: { en: 'Triangle', cs: 'Trojúhelník' },
    many: { en: 'Triangles', cs: 'Trojúhelníky' },
    color: '#ffc53d',
  },
};

export const typeInfo = (type: string): TypeInfo => TYPES[type] ?? TYPES.custom!;
const typeKey = (type: string) => (TYPES[type] ? type : 'custom');

const STATIC_TYPES = new Set(['cube', 'polygon_frame', 'static_object', 'chair', 'triangle', 'custom']);
const PAIRED_TYPES = new Set(['poi', 'visual_poi', 'fan']);

export interface RigLayout {
  devices: DeviceInstance[];
  performers: Performer[];
  groups: Group[];
}

const r2 = (x: number) => Math.round(x * 100) / 100 + 0;

function unitPositions(n: number): Array<{ x: number; z: number }> {
  if (n <= 7)
    return Array.from({ length: n }, (_, i) => {
      const x = (i - (n - 1) / 2) * 1.6;
      return { x: r2(x), z: r2(-0.06 * x * x) };
    });
  const front = Math.ceil(n / 2);
  const row = (count: number, z: number) =>
    Array.from({ length: count }, (_, i) => ({ x: r2((i - (count - 1) / 2) * 1.6), z }));
  return [...row(front, 0), ...row(n - front, -1.4)];
}

export function layoutRig(props: readonly StarterProp[], lang: 'en' | 'cs', ids: () => string): RigLayout {
  type Unit = { props: StarterProp[]; kind: 'performer' | 'static'; open?: string };
  const units: Unit[] = [];
  for (const p of props) {
    const type = p.profile.type;
    const paired = p.profile.pairing ? p.profile.pairing === 'pair_lr' : PAIRED_TYPES.has(type);
    if (STATIC_TYPES.has(type)) units.push({ props: [p], kind: 'static' });
    else if (paired) {
      const open = units.find((u) => u.open === type);
      if (open) {
        open.props.push(p);
        delete open.open;
      } else units.push({ props: [p], kind: 'performer', open: type });
    } else units.push({ props: [p], kind: 'performer' });
  }
  const positions = unitPositions(units.length);
  const countByType = new Map<string, number>();
  for (const p of props) countByType.set(p.profile.type, (countByType.get(p.profile.type) ?? 0) + 1);
  const running = new Map<string, number>();
  const usedNames = new Set<string>();
  const unique = (name: string) => {
    let n = name;
    for (let k = 2; usedNames.has(n); k++) n = `${name} (${k})`;
    usedNames.add(n);
    return n;
  };
  const performers: Performer[] = [];
  const devices: DeviceInstance[] = [];
  const deviceTypes: string[] = [];
  let performerNo = 0;
  units.forEach((u, i) => {
    const pos = positions[i]!;
    let performer: Performer | null = null;
    if (u.kind === 'performer') {
      performerNo++;
      performer = createPerformer(
        {
          id: ids(),
          name: `${lang === 'cs' ? 'Účinkující' : 'Performer'} ${performerNo}`,
          position: { x: pos.x, y: 0, z: pos.z },
          color: typeInfo(u.props[0]!.profile.type).color,
        },
        {},
      );
      performers.push(performer);
    }
    u.props.forEach((p, k) => {
      const type = p.profile.type;
      const info = typeInfo(type);
      let name = p.name;
      if (!name) {
        const n = (running.get(type) ?? 0) + 1;
        running.set(type, n);
        name = (countByType.get(type) ?? 0) > 1 ? `${info.one[lang]} ${n}` : info.one[lang];
      }
      const paired = u.kind === 'performer' && u.props.length === 2;
      deviceTypes.push(typeKey(type));
      devices.push(
        createDeviceInstance(
          {
            id: ids(),
            name: unique(name),
            profileId: p.profileId,
            color: info.color,
            ...(paired ? { hand: k === 0 ? ('L' as const) : ('R' as const) } : {}),
            ...(performer ? { performer: performer.name } : {}),
            ...(p.mac ? { assignedMac: p.mac } : {}),
            stage: performer
              ? { performerId: performer.id }
              : { position: { x: pos.x, y: type === 'chair' ? 0 : 1, z: pos.z } },
          },
          {},
        ),
      );
    });
  });
  const groups: Group[] = [];
  const seenTypes: string[] = [];
  for (const p of props) if (!seenTypes.includes(typeKey(p.profile.type))) seenTypes.push(typeKey(p.profile.type));
  for (const type of seenTypes) {
    const info = typeInfo(type);
    groups.push(
      createGroup({
        id: ids(),
        name: info.many[lang],
        color: info.color,
        deviceIds: devices.filter((_, i) => deviceTypes[i] === type).map((d) => d.id),
      }),
    );
  }
  return { devices, performers, groups };
}

/** The project with its devices, performers and groups replaced, and foreign profiles embedded once. */
export function applyRigLayout(project: Project, layout: RigLayout, props: readonly StarterProp[]): Project {
  const embedded = new Map<string, PropProfile>();
  for (const p of props) if (p.embed && !embedded.has(p.profile.id)) embedded.set(p.profile.id, p.profile);
  const profiles = [...(project.profiles ?? []).filter((x) => !embedded.has(x.id)), ...embedded.values()];
  return {
    ...project,
    devices: layout.devices,
    groups: layout.groups,
    stage: { ...project.stage, performers: layout.performers },
    ...(profiles.length ? { profiles: profiles as Project['profiles'] } : {}),
  };
}
