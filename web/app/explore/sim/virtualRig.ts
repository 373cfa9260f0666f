// Virtual rigs: kinds of built-in props with counts, as the simulator and the auto-show screen
// offer them, and the simulator stage of a project (each device placed, bound and moving).
import type { Project } from '../../authoring/model/schema';
import type { PropProfile } from '../../authoring/props/profile';
import { getTemplate } from '../../authoring/props/templates';
import type { PerformerSpec, StageDeviceSpec } from '../rig/deviceRig';
import { DEFAULT_PRESET_BY_TYPE, pairTiming, type BindTarget, type ParamValue } from '../rig/presets';

export interface RigKind {
  id: string;
  profileId: string;
  name: { en: string; cs: string };
  paired: boolean;
  max: number;
  color: string;
}

export const RIG_KINDS: readonly RigKind[] = [
  { id: 'poi', profileId: 'lf.poi.apa102.20', name: { en: 'Poi', cs: 'Poi' }, paired: true, max: 8, color: '#ff8f2e' },
  {
    id: 'vpoi',
    profileId: 'lf.visualpoi.apa102.72',
    name: { en: 'Visual poi', cs: 'Vizuální poi' },
    paired: true,
    max: 4,
    color: '#ff4fd8',
  },
  {
    id: 'staff',
    profileId: 'lf.staff.2x36',
    name: { en: 'Staff', cs: 'Hůl' },
    paired: false,
    max: 4,
    color: '#20e0ff',
  },
  { id: 'fan', profileId: 'lf.fan.7rib', name: { en: 'Fans', cs: 'Vějíře' }, paired: true, max: 4, color: '#ffd02a' },
  {
    id: 'dragon',
    profileId: 'lf.dragon.2x3x15',
    name: { en: 'Dragon staff', cs: 'Dračí hůl' },
    paired: false,
    max: 2,
    color: '#a24dff',
  },
  { id: 'hoop', profileId: 'lf.hoop.100', name: { en: 'Hoop', cs: 'Obruč' }, paired: false, max: 3, color: '#37d67a' },
  {
    id: 'hose',
    profileId: 'lf.hose.2m.helix',
    name: { en: 'Hose', cs: 'Hadice' },
    paired: false,
    max: 2,
    color: '#5cc8ff',
  },
  {
    id: 'chair',
    profileId: 'lf.chair.frame',
    name: { en: 'Chairs', cs: 'Židle' },
    paired: false,
    max: 4,
    color: '#ff5263',
  },
];

export type RigCounts = Record<string, number>;

export const DEFAULT_RIG: Readonly<RigCounts> = Object.freeze({ poi: 2 });

export const RIG_PRESETS: readonly { id: string; name: { en: string; cs: string }; rig: RigCounts }[] = [
  { id: 'solo-poi', name: { en: 'Poi pair', cs: 'Pár poi' }, rig: { poi: 2 } },
  { id: 'visual', name: { en: 'Visual poi', cs: 'Vizuální poi' }, rig: { vpoi: 2 } },
  { id: 'duo', name: { en: 'Duo', cs: 'Duo' }, rig: { poi: 2, staff: 1 } },
  { id: 'troupe', name: { en: 'Troupe', cs: 'Soubor' }, rig: { poi: 4, fan: 2, hoop: 1 } },
  { id: 'fire', name: { en: 'Fire-style', cs: 'Ohňový styl' }, rig: { staff: 1, dragon: 1, fan: 2 } },
  { id: 'stage', name: { en: 'Stage set', cs: 'Scéna' }, rig: { poi: 2, hose: 1, chair: 2 } },
];

export const kindOf = (id: string): RigKind | undefined => RIG_KINDS.find((k) => k.id === id);

/** Each count rounded and clamped to its kind's range, paired kinds made even, zeros dropped. */
export function clampCounts(rig: unknown): RigCounts {
  const out: RigCounts = {};
  const src = typeof rig === 'object' && rig !== null ? (rig as Record<string, unknown>) : {};
  for (const k of RIG_KINDS) {
    const raw = Number(src[k.id]);
    if (!Number.isFinite(raw)) continue;
    let n = Math.min(k.max, Math.max(0, Math.round(raw)));
    if (k.paired && n % 2 === 1) n = n < k.max ? n + 1 : n - 1;
    if (n > 0) out[k.id] = n;
  }
  return out;
}

export const totalProps = (rig: RigCounts): number => RIG_KINDS.reduce((n, k) => n + (rig[k.id] ?? 0), 0);

/** Every kind in table order as its id and count, joined by ".". */
export const rigKey = (rig: RigCounts): string => RIG_KINDS.map((k) => `${k.id}${rig[k.id] ?? 0}`).join('.');

export interface RigRosterEntry {
  id: string;
  name: string;
  profileId: string;
  addedAt: string;
}

/** Roster entries in kind order, named by `naming` (kind, n from 1) or the English name and n. */
export function rosterFromCounts(rig: RigCounts, naming?: (kind: RigKind, n: number) => string): RigRosterEntry[] {
  const out: RigRosterEntry[] = [];
  for (const k of RIG_KINDS)
    for (let n = 1; n <= (rig[k.id] ?? 0); n++)
      out.push({
        id: `${k.id}-${n}`,
        name: naming ? naming(k, n) : `${k.name.en} ${n}`,
        profileId: k.profileId,
        addedAt: '2026-01-01T00:00:00.000Z',
      });
  return out;
}

const r2 = (x: number) => Math.round(x * 100) / 100;

/** The spin binding of a held poi, visual poi or fan in its hand at the tempo; none for other types. */
export function heldSpin(
  type: string,
  hand: 'L' | 'R',
  bpm: number,
): { presetId: string; bindTo: BindTarget; params: Record<string, ParamValue> } | null {
  if (type !== 'poi' && type !== 'visual_poi' && type !== 'fan') return null;
  const timing =
    type === 'poi'
      ? pairTiming('split_time', 'same')
      : type === 'fan'
        ? pairTiming('same_time', 'opp')
        : pairTiming('same_time', 'same');
  const b = hand === 'L' ? timing.left : timing.right;
  const f = type === 'visual_poi' ? 2 : type === 'poi' ? r2(bpm / 60 / 1.5) : r2(bpm / 60 / 2.5);
  const presetId = type === 'poi' ? 'poi.spin' : type === 'fan' ? 'fan.spin' : 'vpoi.image_spin';
  return {
    presetId: `builtin:${presetId}`,
    bindTo: b.bindTo,
    params: { f, direction: b.direction, phase_deg: b.phase_deg },
  };
}

export interface SimStage {
  devices: StageDeviceSpec[];
  performers: PerformerSpec[];
}

export type ProfileLookup = (id: string) => PropProfile | undefined;

const builtinProfile: ProfileLookup = (id) => getTemplate(id);

/** The simulator stage of a project: devices with a known profile, placed and moving. */
export function stageFor(project: Project, profiles: ProfileLookup = builtinProfile): SimStage {
  const bpm = project.tempo.bpm || 120;
  const own = new Map((project.profiles ?? []).map((p) => [(p as { id: string }).id, p as unknown as PropProfile]));
  const lookup = (id: string) => own.get(id) ?? profiles(id);
  const devices: StageDeviceSpec[] = [];
  for (const d of project.devices) {
    const profile = lookup(d.profileId);
    if (!profile) continue;
    const st = d.stage;
    const spec: StageDeviceSpec = {
      id: d.id,
      profile,
      performerId: st.performerId ?? null,
      stage: {
        ...(st.position ? { position: [st.position.x, st.position.y, st.position.z] as [number, number, number] } : {}),
        ...(st.rotationDeg
          ? { rotationDeg: [st.rotationDeg.x, st.rotationDeg.y, st.rotationDeg.z] as [number, number, number] }
          : {}),
      },
    };
    const preset = st.motionPresetId ?? '';
    const ownMotion =
      (preset !== '' &&
        preset !== DEFAULT_PRESET_BY_TYPE[profile.type] &&
        preset !== `builtin:${DEFAULT_PRESET_BY_TYPE[profile.type]}`) ||
      Object.keys(st.motionParams ?? {}).length > 0;
    if (!st.performerId) {
      spec.stage.motionPresetId = preset || 'static';
    } else if (ownMotion) {
      spec.stage.motionPresetId = preset || null;
      spec.stage.motionParams = { ...(st.motionParams ?? {}) };
    } else {
      const spin = heldSpin(profile.type, d.hand ?? 'R', bpm);
      if (spin) {
        spec.stage.motionPresetId = spin.presetId;
        spec.stage.motionParams = spin.params;
      } else spec.stage.motionPresetId = DEFAULT_PRESET_BY_TYPE[profile.type] ?? 'static';
    }
    if (st.performerId && d.hand) spec.stage.bindTo = d.hand === 'L' ? 'hand_l' : 'hand_r';
    devices.push(spec);
  }
  const actorList = (project.choreo as { actors?: { id: string; heightScale?: number }[] } | undefined)?.actors;
  const actors = new Map((Array.isArray(actorList) ? actorList : []).map((a) => [a.id, a]));
  const performers: PerformerSpec[] = project.stage.performers.map((p) => ({
    id: p.id,
    name: p.name,
    position: [p.position.x, p.position.y, p.position.z] as [number, number, number],
    rotationDeg: p.rotationDeg,
    color: p.color,
    ...(actors.get(p.id)?.heightScale !== undefined ? { scale: actors.get(p.id)!.heightScale } : {}),
  }));
  return { devices, performers };
}
