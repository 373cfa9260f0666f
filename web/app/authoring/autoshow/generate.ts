// The automatic show builder: lays a beat grid over an analysed song, gives every section a tier,
// a palette and two alternating effects per lane of props, adds accents, a master curve that
// follows the loudness and section markers, and returns all of it as one undoable command.
import type { SectionName, SongAnalysis } from '../analysis/types';
import { combineCommands, type Command } from '../commands/apply';
import { addPaletteCommand, addPatternCommand } from '../commands/table';
import { deepClone, newId } from '../hash';
import { getLibraryPalette } from '../library/palettes';
import { getLibraryPattern, patternLibrary } from '../library/patterns';
import { CommandError } from '../model/errors';
import { createClip, createMarker, createTrack } from '../model/factories';
import type {
  Clip,
  Curve,
  CurvePoint,
  DeviceInstance,
  EffectType,
  Marker,
  Palette,
  ParamValue,
  Project,
  Track,
} from '../model/schema';
import { profileResolver } from '../props/templates';
import type { PropProfile } from '../props/profile';
import { splitClip } from '../timeline/clip';
import { evalCurve } from '../timeline/curve';
import { envelopeCurve } from './envelope';
import { SECTION_COLORS, STYLE_PRESETS, TIER_EFFECTS, type AutoShowStyle, type StylePreset } from './presets';
import { seededRandom, shuffled, weightedPick } from './random';

export interface AutoShowLabels {
  section: (name: SectionName, label: string) => string;
  accents: string;
  others: string;
  pov: string;
  left: string;
  right: string;
  center: string;
}

export type Symmetry = 'auto' | 'mirror' | 'opposite' | 'none';

export interface AutoShowOptions {
  style?: AutoShowStyle;
  stylePreset?: Partial<StylePreset>;
  seed?: number;
  idFactory?: () => string;
  trackPrefix?: string;
  labels?: Partial<AutoShowLabels>;
  timeOffsetMs?: number;
  profileResolver?: (id: string) => PropProfile | undefined;
  symmetry?: Symmetry;
  sectionRange?: { from: number; to: number };
  groupIds?: string[];
  pictures?: boolean;
  accents?: boolean;
  master?: boolean;
  markers?: boolean;
  replaceExisting?: boolean;
}

export interface AutoShowSectionSummary {
  index: number;
  start: number;
  end: number;
  name: SectionName;
  label: string;
  energy: number;
  tier: number;
  paletteId: string | null;
  effects: Record<string, EffectType[]>;
}

export interface AutoShowResult {
  command: Command;
  tracks: Track[];
  markers: Marker[];
  master: Curve | null;
  grid: number[];
  summary: {
    style: AutoShowStyle;
    seed: number;
    sections: AutoShowSectionSummary[];
    rangeMs: [number, number];
    tracksAdded: number;
    tracksReplaced: number;
    clipsAdded: number;
    clipsRemoved: number;
    markersAdded: number;
    markersRemoved: number;
    masterPoints: number;
    devicesCovered: number;
    palettes: string[];
  };
}

const DEFAULT_LABELS: AutoShowLabels = {
  section: (name, label) => `${name.charAt(0).toUpperCase()}${name.slice(1)} (${label})`,
  accents: 'Accents',
  others: 'Others',
  pov: 'POV',
  left: 'L',
  right: 'R',
  center: 'C',
};

const r2 = (x: number) => Math.round(x * 100) / 100;
const WHITE = '#ffffff';

// ---- grid and sections -------------------------------------------------------------------------

/** The beat grid in show time: the analysis beats shifted, extended to both ends of the song. */
export function beatGrid(a: SongAnalysis, bpm: number, offset: number): number[] {
  const B = 60000 / bpm;
  const dur = a.durationMs;
  const grid: number[] = [];
  for (const b of a.beats) {
    const t = Math.round(b + offset);
    if (t < 0 || t > dur) continue;
    if (grid.length && t <= grid[grid.length - 1]!) continue;
    grid.push(t);
  }
  if (grid.length === 0) {
    for (let t = 0; t <= dur; t += B) grid.push(Math.round(t));
    return [...new Set(grid)];
  }
  const head: number[] = [];
  const stepBack = grid.length > 1 ? Math.min(1.5 * B, grid[1]! - grid[0]!) : B;
  for (let t = grid[0]! - stepBack; t >= -stepBack / 4; t -= stepBack) head.unshift(Math.max(0, Math.round(t)));
  const last = grid[grid.length - 1]!;
  const stepFwd = grid.length > 1 ? Math.min(1.5 * B, last - grid[grid.length - 2]!) : B;
  const tail: number[] = [];
  for (let t = last + stepFwd; t <= dur; t += stepFwd) tail.push(Math.round(t));
  return [...new Set([...head, ...grid, ...tail])];
}

interface GridSection {
  index: number;
  first: number;
  last: number;
  start: number;
  end: number;
  name: SectionName;
  label: string;
  energy: number;
}

const nearestBeat = (grid: number[], t: number) => {
  let best = 0;
  for (let i = 1; i < grid.length; i++) if (Math.abs(grid[i]! - t) < Math.abs(grid[best]! - t)) best = i;
  return best;
};

/** Sections snapped to the grid: each spans grid beats [first, last). */
export function snapSections(a: SongAnalysis, grid: number[], offset: number): GridSection[] {
  const src = a.sections.length
    ? a.sections
    : [{ startMs: 0, endMs: a.durationMs, name: 'verse' as SectionName, label: 'A', energy: 0.5 }];
  const out: GridSection[] = [];
  let prevEnd = 0;
  src.forEach((s, i) => {
    const first = out.length ? prevEnd : nearestBeat(grid, s.startMs + offset);
    const last = i === src.length - 1 ? grid.length - 1 : nearestBeat(grid, s.endMs + offset);
    if (last <= first) return;
    out.push({
      index: out.length,
      first,
      last,
      start: grid[first]!,
      end: grid[last]!,
      name: s.name,
      label: s.label,
      energy: s.energy,
    });
    prevEnd = last;
  });
  return out;
}

export function sectionTier(name: SectionName, energy: number, preset: StylePreset): number {
  const base: Record<SectionName, number> = { intro: 0, outro: 0, verse: 1, bridge: 1, build: 2, chorus: 3 };
  let tier = base[name];
  if (energy > 0.75) tier = Math.max(tier, 2);
  if (energy < 0.25) tier = Math.min(tier, 1);
  tier += preset.tierShift;
  if (name === 'intro' || name === 'outro') tier = Math.min(tier, 1);
  return Math.min(preset.maxTier, Math.max(0, tier));
}

// ---- lanes -------------------------------------------------------------------------------------

export interface Lane {
  key: string;
  name: string;
  devices: DeviceInstance[];
  groupId: string | null;
  pov: boolean;
  side: 'L' | 'R' | 'C' | null;
  pixels: number;
}

export function buildLanes(
  project: Project,
  resolve: (id: string) => PropProfile | undefined,
  labels: AutoShowLabels,
  o: { groupIds?: string[]; pictures: boolean; symmetry: Exclude<Symmetry, 'auto'> },
): Lane[] {
  const typeOf = (d: DeviceInstance) => resolve(d.profileId)?.type ?? 'custom';
  const pixelsOf = (d: DeviceInstance) => d.pixelCountOverride ?? resolve(d.profileId)?.pixels.count ?? 60;
  const taken = new Set<string>();
  const raw: Array<{ key: string; name: string; devices: DeviceInstance[]; groupId: string | null }> = [];
  const byId = new Map(project.devices.map((d) => [d.id, d]));
  const groups = o.groupIds ? project.groups.filter((g) => o.groupIds!.includes(g.id)) : project.groups;
  for (const g of groups) {
    const devices = g.deviceIds.filter((id) => byId.has(id) && !taken.has(id)).map((id) => byId.get(id)!);
    if (!devices.length) continue;
    devices.forEach((d) => taken.add(d.id));
    raw.push({ key: `g:${g.id}`, name: g.name, devices, groupId: devices.length === g.deviceIds.length ? g.id : null });
  }
  if (!o.groupIds) {
    const byType = new Map<string, DeviceInstance[]>();
    for (const d of project.devices) {
      if (taken.has(d.id)) continue;
      const t = typeOf(d);
      byType.set(t, [...(byType.get(t) ?? []), d]);
    }
    for (const [t, devices] of byType)
      raw.push({
        key: `t:${t}`,
        name: byType.size > 1 ? `${labels.others} ${t.replace('_', ' ')}` : labels.others,
        devices,
        groupId: null,
      });
  }
  const povSplit: Array<(typeof raw)[number] & { pov: boolean }> = [];
  for (const l of raw) {
    const pov = l.devices.filter((d) => typeOf(d) === 'visual_poi');
    if (pov.length === l.devices.length) povSplit.push({ ...l, pov: true });
    else if (pov.length > 0 && o.pictures && project.pictures.length > 0) {
      povSplit.push({ ...l, devices: l.devices.filter((d) => !pov.includes(d)), groupId: null, pov: false });
      povSplit.push({ key: `${l.key}:pov`, name: `${l.name} · ${labels.pov}`, devices: pov, groupId: null, pov: true });
    } else povSplit.push({ ...l, pov: false });
  }
  const lanes: Lane[] = [];
  const median = (ds: DeviceInstance[]) => [...ds.map(pixelsOf)].sort((a, b) => a - b)[Math.floor(ds.length / 2)]!;
  for (const l of povSplit) {
    const left = l.devices.filter((d) => d.hand === 'L');
    const right = l.devices.filter((d) => d.hand === 'R');
    if (o.symmetry !== 'none' && left.length && right.length) {
      const centre = l.devices.filter((d) => !d.hand);
      const parts: Array<[DeviceInstance[], 'L' | 'R' | 'C', string]> = [
        [left, 'L', labels.left],
        [right, 'R', labels.right],
        [centre, 'C', labels.center],
      ];
      for (const [devices, side, text] of parts)
        if (devices.length)
          lanes.push({
            key: `${l.key}:${side}`,
            name: `${l.name} ${text}`,
            devices,
            groupId: null,
            pov: l.pov,
            side,
            pixels: median(devices),
          });
    } else lanes.push({ ...l, side: null, pixels: median(l.devices) });
  }
  return lanes;
}

// ---- palettes ----------------------------------------------------------------------------------

function paletteOf(project: Project, id: string | null): Palette | undefined {
  if (!id) return undefined;
  return project.palettes.find((p) => p.id === id) ?? getLibraryPalette(id);
}

/** The colour of the palette stop nearest `pos`; dark stops give way to the last stop; white without a palette. */
export function colorNear(palette: Palette | undefined, pos: number): string {
  if (!palette || !palette.stops.length) return WHITE;
  let best = palette.stops[0]!;
  for (const s of palette.stops) if (Math.abs(s.pos - pos) < Math.abs(best.pos - pos)) best = s;
  const sum = (c: string) => parseInt(c.slice(1, 3), 16) + parseInt(c.slice(3, 5), 16) + parseInt(c.slice(5, 7), 16);
  return sum(best.color) < 120 ? palette.stops[palette.stops.length - 1]!.color : best.color;
}

function assignPalettes(
  sections: GridSection[],
  candidates: string[],
  seed: number,
): { bySection: Map<string, string | null>; contrast: (id: string | null) => string | null } {
  const n = candidates.length;
  const labels = [...new Set(sections.map((s) => s.label))];
  const rand = seededRandom(seed, 'palettes');
  const order = shuffled(rand, candidates);
  const bySection = new Map<string, string | null>();
  labels.forEach((label, t) => {
    if (!n) return bySection.set(label, null);
    const chorus = sections.some((s) => s.label === label && s.name === 'chorus');
    bySection.set(label, chorus ? candidates[Math.min(n - 1, Math.floor(n * 0.6 + rand() * n * 0.4))]! : order[t % n]!);
  });
  const contrast = (id: string | null) => {
    if (!id || !n) return id;
    const i = candidates.indexOf(id);
    return candidates[(i + Math.max(1, Math.floor(n / 2))) % n]!;
  };
  return { bySection, contrast };
}

// ---- effects -----------------------------------------------------------------------------------

interface EffectContext {
  rand: () => number;
  tier: number;
  pixels: number;
  preset: StylePreset;
  bpm: number;
  palette: Palette | undefined;
  paletteId: string;
  usedPatterns: Set<string>;
}

function randomPattern(c: EffectContext): string | null {
  const list = patternLibrary.filter((p) => c.preset.patternCategories.includes(p.category));
  if (!list.length) return null;
  const p = list[Math.floor(c.rand() * list.length)]!;
  c.usedPatterns.add(p.id);
  return p.id;
}

/** The effect actually played and its parameters, by the effect's formula. */
export function effectParams(
  effect: EffectType,
  c: EffectContext,
): { effect: EffectType; params: Record<string, ParamValue> } {
  const S = c.preset.speed;
  const k = c.tier;
  const n = c.pixels;
  const pal = c.paletteId;
  switch (effect) {
    case 'breathe':
      return {
        effect,
        params: {
          color: colorNear(c.palette, 0.3 + 0.4 * c.rand()),
          frequency: { unit: 'cycles/beat', value: k === 0 ? 0.25 : 0.5 },
          minLevel: k === 0 ? 0.1 : 0.25,
        },
      };
    case 'gradient':
      return {
        effect,
        params: {
          palette: pal,
          scale: k >= 2 ? 2 : 1,
          speed: { unit: 'px/beat', value: r2(Math.max(0.5, 0.04 * n * S * (k + 1))) },
        },
      };
    case 'colorcycle':
      return {
        effect,
        params: { palette: pal, frequency: { unit: 'cycles/beat', value: r2(0.0625 * (k + 1) * Math.max(0.5, S)) } },
      };
    case 'noise':
      return { effect, params: { palette: pal, speed: r2(0.4 + 0.4 * k * S), scale: 1 } };
    case 'wave':
      return {
        effect,
        params: {
          color: colorNear(c.palette, 0.5),
          palette: pal,
          wavelength: Math.max(4, Math.round(n / 3)),
          speed: { unit: 'px/beat', value: r2(Math.max(1, 0.08 * n * S * (k + 1))) },
        },
      };
    case 'scroll': {
      const pattern = randomPattern(c);
      if (!pattern) return effectParams('gradient', c);
      return {
        effect,
        params: { pattern, speed: { unit: 'cycles/beat', value: r2(0.125 * 2 ** k * S) }, smooth: true },
      };
    }
    case 'chase':
      return {
        effect,
        params: {
          color: colorNear(c.palette, 0.7),
          palette: pal,
          count: Math.min(4, k + 1),
          size: Math.max(1, Math.round(n / 30)),
          tail: Math.max(3, Math.round(n / 6)),
          speed: { unit: 'px/beat', value: r2(Math.max(2, 0.25 * n * Math.max(1, k) * S)) },
          bounce: k <= 1,
        },
      };
    case 'pulse': {
      const pattern = randomPattern(c);
      if (!pattern) return effectParams('chase', c);
      return {
        effect,
        params: {
          pattern,
          speed: { unit: 'px/beat', value: r2(Math.max(2, 0.5 * n * S)) },
          from: c.rand() < 0.5 ? 'both' : 'start',
        },
      };
    }
    case 'rainbow':
      return {
        effect,
        params: {
          hueSpeed: Math.round((64 * c.bpm * Math.max(0.5, 0.5 * k * S)) / 60),
          spread: r2(Math.max(0.5, 256 / n)),
          intensity: 1,
        },
      };
    case 'fire':
      return {
        effect,
        params: {
          palette: /fire|heat|lava|sunset|autumn|gold/.test(pal) ? pal : '',
          speed: r2(1 + 0.5 * k * S),
          scale: 1,
          intensity: 1,
        },
      };
    default:
      return { effect, params: {} };
  }
}

// ---- the builder -------------------------------------------------------------------------------

const strobe = (params: Record<string, ParamValue>): Record<string, ParamValue> => ({ color: WHITE, ...params });

export function generateAutoShow(
  project: Project,
  analysis: SongAnalysis,
  options: AutoShowOptions = {},
): AutoShowResult {
  const style = options.style ?? 'energetic';
  const preset: StylePreset = { ...STYLE_PRESETS[style], ...options.stylePreset };
  const seed = options.seed ?? 1;
  const ids = options.idFactory ?? (() => newId());
  const prefix = options.trackPrefix ?? 'Auto';
  const labels: AutoShowLabels = { ...DEFAULT_LABELS, ...options.labels };
  const offset = options.timeOffsetMs ?? project.audio?.offsetMs ?? 0;
  const resolve = options.profileResolver ?? profileResolver(project.profiles ?? []);
  const symmetry =
    options.symmetry === undefined || options.symmetry === 'auto'
      ? style === 'club'
        ? 'opposite'
        : 'mirror'
      : options.symmetry;
  const on = (x: boolean | undefined) => x !== false;

  const bpm = analysis.bpm > 0 ? analysis.bpm : project.tempo.bpm;
  const bar = analysis.beatsPerBar || project.tempo.beatsPerBar || 4;
  const B = 60000 / bpm;
  const grid = beatGrid(analysis, bpm, offset);
  if (grid.length < 2) throw new CommandError('The song is too short for an auto-show');
  const all = snapSections(analysis, grid, offset);
  const from = options.sectionRange?.from ?? 0;
  const to = options.sectionRange?.to ?? all.length - 1;
  const sections = all.filter((s) => s.index >= from && s.index <= to);
  if (!sections.length) throw new CommandError('No sections in the selected range');
  const lanes = buildLanes(project, resolve, labels, {
    ...(options.groupIds ? { groupIds: options.groupIds } : {}),
    pictures: on(options.pictures),
    symmetry,
  });
  if (!lanes.length) throw new CommandError('No devices to choreograph');

  const rangeStart = sections[0]!.start;
  const rangeEnd = sections[sections.length - 1]!.end;
  const whole = sections.length === all.length;
  const candidates = [
    ...preset.palettes.map((n) => `lib.pal.${n}`).filter((id) => getLibraryPalette(id)),
    ...project.palettes.map((p) => p.id),
  ];
  const { bySection, contrast } = assignPalettes(all, candidates, seed);
  const usedPalettes = new Set<string>();
  const usedPatterns = new Set<string>();
  const sectionText = (s: GridSection) => labels.section(s.name, s.label);
  const pictureIds = project.pictures.map((p) => p.id);
  const usePictures = on(options.pictures) && pictureIds.length > 0;

  const laneClips = lanes.map(() => [] as Clip[]);
  const summaries: AutoShowSectionSummary[] = [];
  const phraseBeats = Math.max(bar, preset.phraseBars * bar);
  for (const s of sections) {
    const tier = sectionTier(s.name, s.energy, preset);
    const paletteId = bySection.get(s.label) ?? null;
    const beats = s.last - s.first;
    const cuts: number[] = [];
    for (let b = 0; b < beats; b += phraseBeats) cuts.push(b);
    if (cuts.length > 1 && beats - cuts[cuts.length - 1]! <= bar) cuts.pop();
    const phrases = cuts.map((b, i) => [grid[s.first + b]!, grid[s.first + (cuts[i + 1] ?? beats)]!] as const);
    const effects: Record<string, EffectType[]> = {};
    lanes.forEach((lane, li) => {
      const baseKey = lane.key.replace(/:(L|R)$/, '');
      const rand = seededRandom(seed, s.label, baseKey, tier);
      const list = TIER_EFFECTS[tier]!;
      const weight = (e: EffectType) => preset.weights[e] ?? 1;
      const primary = weightedPick(rand, list, weight);
      const secondary = weightedPick(
        rand,
        list.filter((e) => e !== primary),
        weight,
      );
      const lanePalette = lane.side === 'R' && symmetry === 'opposite' ? contrast(paletteId) : paletteId;
      const pov = lane.pov && usePictures && (s.name === 'chorus' || tier === 3);
      const used: EffectType[] = [];
      phrases.forEach(([start, end], pi) => {
        let effect: EffectType;
        let params: Record<string, ParamValue>;
        if (pov) {
          effect = 'picture';
          const r = pi % pictureIds.length;
          params = {
            pictures: [...pictureIds.slice(r), ...pictureIds.slice(0, r)],
            columnRate: tier === 3 ? { unit: 'per-beat', value: 1 } : { unit: 'per-beat', value: 0.5 },
            loop: true,
          };
        } else {
          const chosen = effectParams(pi % 2 === 0 ? primary : secondary, {
            rand,
            tier,
            pixels: lane.pixels,
            preset,
            bpm,
            palette: paletteOf(project, lanePalette),
            paletteId: lanePalette ?? '',
            usedPatterns,
          });
          effect = chosen.effect;
          params = chosen.params;
          if (lanePalette && Object.values(params).includes(lanePalette)) usedPalettes.add(lanePalette);
        }
        if (!used.includes(effect)) used.push(effect);
        const len = end - start;
        let fadeIn = 0;
        let fadeOut = 0;
        if (preset.fadeBeats > 0) {
          if (pi === 0) fadeIn = Math.round(Math.min(preset.fadeBeats * B, len / 3));
          if (pi === phrases.length - 1) fadeOut = Math.round(Math.min(preset.fadeBeats * B, len / 3));
        } else {
          if (s.name === 'intro' && pi === 0 && start === grid[0]) fadeIn = Math.round(Math.min(2 * B, len / 3));
          if (s.name === 'outro' && pi === phrases.length - 1) fadeOut = Math.round(Math.min(2 * bar * B, len / 2));
        }
        laneClips[li]!.push(
          createClip(
            {
              id: ids(),
              effect,
              start,
              end,
              fadeIn,
              fadeOut,
              reverse: symmetry !== 'none' && lane.side === 'R',
              label: `${sectionText(s)} · ${effect}`,
              params,
            },
            {},
          ),
        );
      });
      effects[lane.name] = used;
    });
    summaries.push({
      index: s.index,
      start: s.start,
      end: s.end,
      name: s.name,
      label: s.label,
      energy: s.energy,
      tier,
      paletteId,
      effects,
    });
  }

  const accentClips: Clip[] = [];
  if (on(options.accents)) {
    const strong = analysis.onsets
      .filter((o) => (o.band === 'low' || o.band === 'all') && o.strength >= 0.7)
      .map((o) => o.t + offset);
    for (const s of sections) {
      const tier = sectionTier(s.name, s.energy, preset);
      const beats = s.last - s.first;
      const text = sectionText(s);
      const add = (
        effect: EffectType,
        start: number,
        end: number,
        extra: Partial<Clip>,
        params: Record<string, ParamValue>,
        what: string,
      ) =>
        accentClips.push(createClip({ id: ids(), effect, start, end, label: `${text} · ${what}`, ...extra, params }));
      if (s.name === 'build' && preset.risers && beats >= 2) {
        const len = s.end - s.start;
        add(
          'strobe',
          s.start,
          s.end,
          {
            opacityCurve: {
              points: [
                { t: 0, v: 0.15, shape: 'easeIn' },
                { t: len, v: 0.85, shape: 'linear' },
              ],
            },
          },
          strobe({
            duty: 0.4,
            frequency: {
              curve: {
                points: [
                  { t: 0, v: 1, shape: 'easeIn' },
                  { t: len, v: 4, shape: 'linear' },
                ],
              },
              unit: 'cycles/beat',
            },
          }),
          'riser',
        );
        continue;
      }
      if (tier < 3) continue;
      let from = s.first;
      if (preset.drops && beats >= 2) {
        add(
          'strobe',
          grid[s.first]!,
          grid[s.first + 1]!,
          { opacity: 0.9 },
          strobe({ frequency: { unit: 'cycles/beat', value: 4 }, duty: 0.5 }),
          'drop',
        );
        from = s.first + 1;
      }
      const hits: number[] = [];
      if (preset.onsetHits)
        for (const t of strong) {
          if (t < grid[from]! || t >= s.end) continue;
          const b = nearestBeat(grid, t);
          if (b < from || b >= s.last) continue;
          if (hits.length && b - hits[hits.length - 1]! < bar) continue;
          hits.push(b);
        }
      for (const b of hits)
        add(
          'strobe',
          grid[b]!,
          grid[b + 1]!,
          { opacity: 0.75 },
          strobe({ frequency: { unit: 'cycles/beat', value: 2 }, duty: 0.5 }),
          'hit',
        );
      if (preset.sparkles) {
        const sparkleSeed = Math.floor(65535 * seededRandom(seed, 'sparkle', s.index)());
        const edges = [from, ...hits.flatMap((b) => [b, b + 1]), s.last];
        for (let i = 0; i + 1 < edges.length; i += 2) {
          const a = edges[i]!;
          const b = edges[i + 1]!;
          if (b - a < 2) continue;
          add(
            'sparkle',
            grid[a]!,
            grid[b]!,
            { opacity: style === 'calm' ? 0.6 : 0.85 },
            {
              color: WHITE,
              density: style === 'calm' ? 0.04 : Math.round(100 * (0.06 + 0.14 * s.energy)) / 100,
              decayMs: style === 'club' ? 150 : 300,
              seed: sparkleSeed,
            },
            'sparkle',
          );
        }
      }
    }
  }

  const covered = new Set(lanes.flatMap((l) => l.devices.map((d) => d.id)));
  const wholeRoster = project.devices.every((d) => covered.has(d.id));
  const tracks: Track[] = [];
  if (on(options.accents))
    tracks.push(
      createTrack({
        id: ids(),
        name: `${prefix} · ${labels.accents}`,
        blend: 'add',
        height: 40,
        target: wholeRoster ? { kind: 'all' } : { kind: 'devices', deviceIds: [...covered] },
        clips: accentClips.sort((a, b) => a.start - b.start || a.end - b.end),
      }),
    );
  lanes.forEach((lane, i) =>
    tracks.push(
      createTrack({
        id: ids(),
        name: `${prefix} · ${lane.name}`,
        height: 48,
        target: lane.groupId
          ? { kind: 'group', groupId: lane.groupId }
          : { kind: 'devices', deviceIds: lane.devices.map((d) => d.id) },
        clips: laneClips[i]!,
      }),
    ),
  );

  let master: Curve | null = null;
  if (on(options.master))
    master = masterCurve(project, analysis, { offset, B, bar, preset, rangeStart, rangeEnd, grid });

  const markers: Marker[] = on(options.markers)
    ? sections.map((s) =>
        createMarker({ id: ids(), t: s.start, endT: s.end, label: sectionText(s), color: SECTION_COLORS[s.name]! }),
      )
    : [];

  const isAuto = (t: Track) => t.name.startsWith(`${prefix} · `);
  const earlier = on(options.replaceExisting) ? project.tracks.filter(isAuto) : [];
  const replaceAll = whole || earlier.length === 0;
  const stats = {
    tracksAdded: 0,
    tracksReplaced: 0,
    clipsAdded: 0,
    clipsRemoved: 0,
    markersAdded: 0,
    markersRemoved: 0,
  };
  const nonEmpty = tracks.filter((t) => t.clips.length > 0);
  const tracksCommand: Command = {
    label: 'Auto-show tracks',
    run(p) {
      if (replaceAll) {
        const at = p.tracks.findIndex((t) => on(options.replaceExisting) && isAuto(t));
        const kept = p.tracks.filter((t) => !(on(options.replaceExisting) && isAuto(t)));
        const insert = at < 0 ? kept.length : at;
        kept.splice(insert, 0, ...nonEmpty.map((t) => deepClone(t)));
        p.tracks = kept;
        return;
      }
      for (const t of nonEmpty) {
        const old = p.tracks.find((x) => x.name === t.name);
        if (!old) {
          p.tracks.push(deepClone(t));
          continue;
        }
        const locked = old.locked;
        old.locked = false;
        const next: Clip[] = [];
        for (const c of old.clips) {
          if (c.start >= rangeStart && c.start < rangeEnd) {
            if (c.end > rangeEnd) {
              const parts = splitClip(c, rangeEnd, ids());
              if (parts) next.push(parts[1]);
            }
            continue;
          }
          if (c.start < rangeStart && c.end > rangeStart) {
            if (c.end > rangeEnd) {
              const parts = splitClip(c, rangeEnd, ids());
              if (parts) next.push(parts[1]);
            }
            const head = splitClip(c, rangeStart, '');
            next.push(head ? head[0] : c);
            continue;
          }
          next.push(c);
        }
        old.clips = [...next, ...t.clips.map((c) => deepClone(c))].sort((a, b) => a.start - b.start || a.end - b.end);
        old.locked = locked;
      }
    },
  };
  // Counts for the summary, taken from the project as it is now.
  if (replaceAll) {
    stats.tracksReplaced = earlier.length;
    stats.clipsRemoved = earlier.reduce((n, t) => n + t.clips.length, 0);
    stats.tracksAdded = nonEmpty.length;
  } else
    for (const t of nonEmpty) {
      const old = project.tracks.find((x) => x.name === t.name);
      if (!old) stats.tracksAdded++;
      else {
        stats.tracksReplaced++;
        stats.clipsRemoved += old.clips.filter((c) => c.start >= rangeStart && c.start < rangeEnd).length;
      }
    }
  stats.clipsAdded = nonEmpty.reduce((n, t) => n + t.clips.length, 0);

  const commands: Command[] = [];
  for (const id of [...usedPalettes].sort()) {
    const lib = getLibraryPalette(id);
    if (lib && !project.palettes.some((p) => p.id === id)) commands.push(addPaletteCommand(lib));
  }
  for (const id of [...usedPatterns].sort()) {
    const lib = getLibraryPattern(id);
    if (lib && !project.patterns.some((p) => p.id === id)) commands.push(addPatternCommand(lib));
  }
  commands.push(tracksCommand);
  if (master) {
    const curve = master;
    commands.push({
      label: 'Master brightness',
      run(p) {
        p.master.brightness = deepClone(curve);
      },
    });
  }
  if (markers.length) {
    const gone = project.markers.filter((m) => m.t >= rangeStart && m.t < rangeEnd).map((m) => m.id);
    stats.markersRemoved = gone.length;
    stats.markersAdded = markers.length;
    commands.push({
      label: 'Section markers',
      run(p) {
        p.markers = [...p.markers.filter((m) => !gone.includes(m.id)), ...markers.map((m) => deepClone(m))].sort(
          (a, b) => a.t - b.t,
        );
      },
    });
  }
  const command = combineCommands(`Auto-show (${style}, seed ${seed})`, commands);
  return {
    command,
    tracks,
    markers,
    master,
    grid,
    summary: {
      style,
      seed,
      sections: summaries,
      rangeMs: [rangeStart, rangeEnd],
      ...stats,
      masterPoints: master?.points.length ?? 0,
      devicesCovered: covered.size,
      palettes: [...new Set(summaries.map((s) => s.paletteId).filter((x): x is string => !!x))],
    },
  };
}

function masterCurve(
  project: Project,
  analysis: SongAnalysis,
  c: {
    offset: number;
    B: number;
    bar: number;
    preset: StylePreset;
    rangeStart: number;
    rangeEnd: number;
    grid: number[];
  },
): Curve {
  const barMs = c.bar * c.B;
  const env = envelopeCurve(
    analysis,
    { kind: 'loudness' },
    {
      startMs: c.rangeStart - c.offset,
      endMs: c.rangeEnd - c.offset,
      min: c.preset.master[0],
      max: c.preset.master[1],
      smoothing: 2 * barMs,
      attack: c.B,
      release: 2 * barMs,
      gamma: 1.2,
      tolerance: 0.03,
      maxPoints: 240,
      timeOrigin: -c.offset,
    },
  );
  let points: CurvePoint[] = env.points.map((p) => ({ ...p, shape: 'smooth' }));
  const fadeIn = c.rangeStart === c.grid[0];
  const fadeOut = c.rangeEnd === c.grid[c.grid.length - 1];
  if (fadeIn) {
    points = [
      { t: c.rangeStart, v: 0, shape: 'easeOut' },
      ...points.slice(1).filter((p) => p.t >= c.rangeStart + 2 * c.B),
    ];
  }
  if (fadeOut) {
    const head = points.slice(0, -1).filter((p) => p.t <= c.rangeEnd - barMs);
    points = [...head, { t: c.rangeEnd, v: 0, shape: 'linear' }];
  }
  // A steady song's envelope thins to its two ends, which both fades replace: the level where the
  // fade-in ends and where the fade-out starts stays, or the whole show would be dark.
  if ((fadeIn || fadeOut) && !points.some((p) => p.t > c.rangeStart && p.t < c.rangeEnd)) {
    const kept = [fadeIn ? c.rangeStart + 2 * c.B : c.rangeStart, fadeOut ? c.rangeEnd - barMs : c.rangeEnd]
      .filter((t) => t > c.rangeStart && t < c.rangeEnd)
      .sort((a, b) => a - b)
      .map((t): CurvePoint => ({ t, v: evalCurve(env, t), shape: 'smooth' }));
    points = [points[0]!, ...kept, points[points.length - 1]!];
  }
  const outside = (project.master.brightness?.points ?? []).filter((p) => p.t < c.rangeStart || p.t > c.rangeEnd);
  const merged = [...outside, ...points].sort((a, b) => a.t - b.t);
  const out: CurvePoint[] = [];
  for (const p of merged) if (!out.length || out[out.length - 1]!.t !== p.t) out.push(p);
  return { points: out };
}
