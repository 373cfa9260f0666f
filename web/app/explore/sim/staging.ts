// What the simulator makes of a show bundle without a stage document: performers from the
// manifest's `performer` names, props placed or held by them, and a song when the bundle has none.
import type { SongSection } from '../../authoring/starter/song';
import type { PropProfile } from '../../authoring/props/profile';
import { getTemplate } from '../../authoring/props/templates';
import { fileSlug } from '../../authoring/compiler/bundle';
import type { PerformerSpec, StageDeviceSpec } from '../rig/deviceRig';
import { DEFAULT_PRESET_BY_TYPE } from '../rig/presets';
import { heldSpin, type SimStage } from './virtualRig';

/** Kinds that stand on the stage rather than being held. */
export const STATIC_KINDS: ReadonlySet<string> = new Set([
  'cube',
  'chair',
  'triangle',
  'polygon_frame',
  'static_object',
  'custom',
]);

const FREE_OFFSET: readonly [number, number, number] = [0.75, 1.1, -0.5];
const FALLBACK_PROFILE = 'lf.generic.strip.60';

export interface ManifestDevice {
  slot: number;
  name: string;
  profileId: string;
  pixelCount: number;
  performer: string | null;
  hand: 'L' | 'R' | null;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** The manifest's device entries as the simulator reads them, in manifest order. */
export function manifestDevices(manifest: Record<string, unknown>): ManifestDevice[] {
  const list = Array.isArray(manifest.devices) ? manifest.devices : [];
  return list
    .filter((e): e is Record<string, unknown> => typeof e === 'object' && e !== null)
    .map((e) => ({
      slot: Number(e.slot) || 0,
      name: str(e.name),
      profileId: str(e.profileId),
      pixelCount: Number(e.pixelCount) || 0,
      performer: str(e.performer).trim() || null,
      hand: e.hand === 'L' || e.hand === 'R' ? e.hand : null,
    }));
}

/** Performer k of n: in a shallow arc facing the audience. */
export function performerPlace(k: number, n: number): [number, number, number] {
  const x = (k - (n - 1) / 2) * 1.7;
  return [x, 0, -0.08 * x * x - 1];
}

/** The stage of a bundle without a choreography; device ids are "slot" and the slot number. */
export function stageFromManifest(
  devices: readonly ManifestDevice[],
  bpm: number,
  profiles: (id: string) => PropProfile | undefined = getTemplate,
): SimStage {
  const names: string[] = [];
  for (const d of devices) if (d.performer && !names.includes(d.performer)) names.push(d.performer);
  const performers: PerformerSpec[] = names.map((name, k) => ({
    id: `p${k}`,
    name,
    position: performerPlace(k, names.length),
    rotationDeg: 0,
  }));
  const out: StageDeviceSpec[] = [];
  let free = 0;
  for (const d of devices) {
    const profile = profiles(d.profileId) ?? getTemplate(FALLBACK_PROFILE);
    if (!profile) continue;
    const k = d.performer ? names.indexOf(d.performer) : -1;
    const performer = k >= 0 ? performers[k]! : null;
    const id = `slot${d.slot}`;
    if (!performer || STATIC_KINDS.has(profile.type)) {
      const base = performer ? performer.position! : ([-1.2 + 1.2 * free++, 0, -2.6] as const);
      const y = profile.type === 'chair' ? 0 : base[1] + FREE_OFFSET[1];
      out.push({
        id,
        profile,
        performerId: null,
        stage: {
          position: [base[0] + FREE_OFFSET[0], y, base[2] + FREE_OFFSET[2]],
          motionPresetId: DEFAULT_PRESET_BY_TYPE[profile.type] ?? 'static',
        },
      });
      continue;
    }
    const spin = heldSpin(profile.type, d.hand ?? 'R', bpm);
    out.push({
      id,
      profile,
      performerId: performer.id,
      stage: spin
        ? { motionPresetId: spin.presetId, motionParams: spin.params, bindTo: spin.bindTo }
        : { motionPresetId: DEFAULT_PRESET_BY_TYPE[profile.type] ?? 'static' },
    });
  }
  return { devices: out, performers };
}

/**
 * The song made for a show without music: intro, verse, chorus and outro at the show's tempo.
 * A section whose bar count comes out zero or less is left out (a short show has no chorus).
 */
export function songPlan(bpm: number, durationMs: number): SongSection[] {
  const beatMs = 60000 / (bpm > 0 ? bpm : 120);
  const bars = Math.max(4, Math.floor(durationMs / (4 * beatMs)));
  const a = Math.max(1, Math.floor(bars / 8));
  const sections: SongSection[] = [
    { name: 'intro', label: 'A', bars: a, instruments: ['pad', 'hats8'], chords: [45], energy: 0.3 },
    { name: 'verse', label: 'B', bars: 3 * a, instruments: ['kick', 'hats8', 'bass'], chords: [45, 41], energy: 0.55 },
    {
      name: 'chorus',
      label: 'C',
      bars: bars - 5 * a,
      instruments: ['kick', 'snare24', 'hats16', 'bass', 'lead'],
      chords: [45, 41, 48, 43],
      energy: 0.9,
    },
    { name: 'outro', label: 'D', bars: a, instruments: ['pad', 'kick-half'], chords: [45], energy: 0.35 },
  ];
  return sections.filter((s) => s.bars > 0);
}

/** The file-name form of a show name ("show" when nothing is left). */
export const slugify = (name: string) => fileSlug(name, 'show');

const two = (n: number) => String(n).padStart(2, '0');

/** "lumaforge-<slug>-YYYYMMDD-HHMM.<ext>" in local time. */
export function clipFileName(showName: string, at: Date, ext: string): string {
  const d = `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}`;
  return `lumaforge-${slugify(showName)}-${d}-${two(at.getHours())}${two(at.getMinutes())}.${ext}`;
}
