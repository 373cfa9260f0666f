// A finished starter show: the template's song synthesised, its props laid out, the automatic
// builder run with the template's style and seed, then the template's own finishing touches.
import { generateAutoShow } from '../autoshow/generate';
import { applyCommand } from '../commands/apply';
import { assetName, newUuid } from '../hash';
import { getLibraryPalette } from '../library/palettes';
import { getLibraryPattern } from '../library/patterns';
import { createClip, createMarker, createProject, createTrack } from '../model/factories';
import type { Clip, DeviceInstance, Picture, Project, Track } from '../model/schema';
import { getTemplate } from '../props/templates';
import { addDemoChoreography } from './choreo';
import {
  hsv,
  renderCount,
  renderHeart,
  renderRainbowWave,
  renderStar,
  renderText,
  toPng,
  type RgbaImage,
} from './pictures';
import {
  applyRigLayout,
  layoutRig,
  propsFromRoster,
  seededIds,
  typeInfo,
  type Resolver,
  type RosterEntry,
  type StarterProp,
} from './rig';
import { SONG_SAMPLE_RATE, synthTemplateSong } from './song';
import { getStarterTemplate, PRIMARIES, type StarterTemplate, type Texts } from './templates';
import { applyTheme, THEMES } from './themes';

export interface StarterOptions {
  lang?: 'en' | 'cs';
  seed?: number;
  ids?: () => string;
  resolve?: Resolver;
  roster?: RosterEntry[];
  /** The clock of the project's time stamps. */
  now?: () => Date;
  /** The new project's id; a new UUID when not given. */
  projectId?: string;
}

export interface StarterShow {
  project: Project;
  assets: Map<string, Uint8Array>;
  warnings: Texts[];
  timings: { synthMs: number; totalMs: number };
}

/** Templates that bring their own props and ignore the user's roster. */
export const ownRig = (id: string) => id === 'choreo-demo';

const SECTION_NAMES: Record<string, Texts> = {
  intro: { en: 'Intro', cs: 'Intro' },
  verse: { en: 'Verse', cs: 'Sloka' },
  build: { en: 'Build', cs: 'Gradace' },
  chorus: { en: 'Chorus', cs: 'Refrén' },
  bridge: { en: 'Bridge', cs: 'Mezihra' },
  outro: { en: 'Outro', cs: 'Outro' },
};

const hex = ([r, g, b]: [number, number, number]) =>
  `#${[r, g, b].map((x) => x.toString(16).padStart(2, '0')).join('')}`;
const r2 = (x: number) => Math.round(x * 100) / 100;

function templateWarnings(id: string, props: StarterProp[]): Texts[] {
  const types = props.map((p) => p.profile.type);
  const vpoi = types.includes('visual_poi');
  if (id === 'pov-images' && !vpoi) {
    if (!props.length || types.includes('poi'))
      return [
        {
          en: 'No visual poi in your rig — pictures are shown on poi at low resolution.',
          cs: 'V sestavě nejsou vizuální poi — obrázky se ukážou na poi v nízkém rozlišení.',
        },
      ];
    const most = povFallbackType(props);
    return [
      {
        en: `No visual poi in your rig — pictures are shown on your ${typeInfo(most).many.en.toLowerCase()} instead.`,
        cs: `V sestavě nejsou vizuální poi — obrázky se místo nich ukážou na: ${typeInfo(most).many.cs.toLowerCase()}.`,
      },
    ];
  }
  if (id === 'countdown' && !vpoi)
    return [
      {
        en: 'No visual poi — the numbers are shown as shrinking light bars.',
        cs: 'Chybí vizuální poi — číslice se ukážou jako zkracující se světelné pruhy.',
      },
    ];
  if (id === 'chase-showcase' && props.length < 2)
    return [
      {
        en: 'The roster chase needs at least 2 props — a single prop pulses on every beat instead.',
        cs: 'Honička přes sestavu potřebuje aspoň 2 rekvizity — jediná rekvizita místo toho pulzuje na každou dobu.',
      },
    ];
  if (id === 'fire-and-ice' && props.length < 2)
    return [
      {
        en: 'One prop cannot split fire and ice — it plays fire first, then ice.',
        cs: 'Jedna rekvizita nerozdělí oheň a led — hraje nejdřív oheň, pak led.',
      },
    ];
  return [];
}

function povFallbackType(props: StarterProp[]): string {
  let best = props[0]?.profile.type ?? 'poi';
  let px = -1;
  for (const p of props)
    if (p.profile.pixels.count > px) {
      px = p.profile.pixels.count;
      best = p.profile.type;
    }
  return best;
}

function deviceX(p: Project, d: DeviceInstance): number {
  if (d.stage.performerId) return p.stage.performers.find((x) => x.id === d.stage.performerId)?.position.x ?? 0;
  return d.stage.position?.x ?? 0;
}

function trackDevices(p: Project, t: Track): string[] {
  if (t.target.kind === 'all') return p.devices.map((d) => d.id);
  if (t.target.kind === 'group') {
    const gid = t.target.groupId;
    return p.groups.find((g) => g.id === gid)?.deviceIds ?? [];
  }
  return t.target.deviceIds;
}

export function buildStarterShow(templateId: string, options: StarterOptions = {}): StarterShow {
  const started = performance.now();
  const template = getStarterTemplate(templateId);
  if (!template) throw new Error(`Unknown template ${templateId}`);
  const lang = options.lang ?? 'en';
  const seed = options.seed ?? template.seed;
  const ids = options.ids ?? seededIds(`lf.template|${template.id}|${seed}`);
  const resolve: Resolver = options.resolve ?? ((id) => getTemplate(id));
  const song = synthTemplateSong(template);
  const synthMs = performance.now() - started;
  const assets = new Map<string, Uint8Array>();
  const audioId = assetName(song.wav, 'wav');
  assets.set(audioId, song.wav);
  const durationMs = Math.round(song.durationMs);
  let project = createProject(
    {
      id: options.projectId ?? newUuid(),
      name: template.name[lang],
      durationMs,
      tempo: { bpm: template.bpm, offsetMs: 0, beatsPerBar: 4 },
      audio: {
        assetId: audioId,
        fileName: `${template.id}.wav`,
        durationMs,
        offsetMs: 0,
        gainDb: 0,
        sampleRate: SONG_SAMPLE_RATE,
        channels: 1,
        sha256: audioId.replace(/\.wav$/, ''),
      },
    },
    options.now ? { now: options.now } : {},
  );

  const { props, warnings } = propsFromRoster(template, ownRig(template.id) ? [] : (options.roster ?? []), resolve);
  warnings.push(...templateWarnings(template.id, props));
  project = applyRigLayout(project, layoutRig(props, lang, ids), props);

  let groupIds: string[] | undefined;
  let sides: Finish['sides'] = null;
  if (template.id === 'fire-and-ice' && project.devices.length > 1) {
    const sorted = [...project.devices].sort((a, b) => deviceX(project, a) - deviceX(project, b));
    const half = Math.ceil(sorted.length / 2);
    const fire = {
      id: ids(),
      name: lang === 'cs' ? 'Strana ohně' : 'Fire side',
      color: '#ff5a1f',
      deviceIds: sorted.slice(0, half).map((d) => d.id),
    };
    const ice = {
      id: ids(),
      name: lang === 'cs' ? 'Strana ledu' : 'Ice side',
      color: '#40a9ff',
      deviceIds: sorted.slice(half).map((d) => d.id),
    };
    project = { ...project, groups: [...project.groups, fire, ice] };
    groupIds = [fire.id, ice.id];
    sides = { fire: fire.deviceIds, ice: ice.deviceIds };
  }

  const auto = generateAutoShow(project, song.analysis, {
    style: template.style,
    seed,
    idFactory: ids,
    profileResolver: resolve,
    ...(groupIds ? { groupIds } : {}),
    ...(template.id === 'pov-images' ? { pictures: false } : {}),
    labels: {
      section: (name, label) => `${SECTION_NAMES[name]![lang]} (${label})`,
      accents: lang === 'cs' ? 'Akcenty' : 'Accents',
      others: lang === 'cs' ? 'Ostatní' : 'Others',
      pov: 'POV',
      left: lang === 'cs' ? 'L' : 'L',
      right: lang === 'cs' ? 'P' : 'R',
      center: lang === 'cs' ? 'S' : 'C',
    },
  });
  project = applyCommand(project, auto.command, { touch: false }).project;
  const accentsName = `Auto · ${lang === 'cs' ? 'Akcenty' : 'Accents'}`;
  const ctx: Finish = { project, template, lang, ids, assets, song, accentsName, sides };
  FINISH[template.id]?.(ctx);
  cleanLibrary(ctx.project);
  return { project: ctx.project, assets, warnings, timings: { synthMs, totalMs: performance.now() - started } };
}

interface Finish {
  project: Project;
  template: StarterTemplate;
  lang: 'en' | 'cs';
  ids: () => string;
  assets: Map<string, Uint8Array>;
  song: ReturnType<typeof synthTemplateSong>;
  accentsName: string;
  /** The devices of the fire and ice sides, when the rig was split. */
  sides: { fire: string[]; ice: string[] } | null;
}

function addPicture(c: Finish, name: string, img: RgbaImage): string {
  const png = toPng(img);
  const assetId = assetName(png, 'png');
  c.assets.set(assetId, png);
  const pic: Picture = {
    id: c.ids(),
    name,
    assetId,
    width: img.width,
    height: img.height,
    fit: 'stretch',
    flipVertical: false,
    blackThreshold: 20,
  };
  c.project.pictures.push(pic);
  return pic.id;
}

const isAutoLane = (c: Finish, t: Track) => t.name.startsWith('Auto · ') && t.name !== c.accentsName;
const afterAccents = (c: Finish) => c.project.tracks.findIndex((t) => t.name === c.accentsName) + 1;

const FINISH: Record<string, (c: Finish) => void> = {
  'choreo-demo'(c) {
    c.project = addDemoChoreography(c.project, c.ids);
  },
  theatrical(c) {
    const a = c.song.analysis;
    const clips = a.sections.slice(1).map((s) =>
      createClip({
        id: c.ids(),
        effect: 'black',
        start: Math.round(a.beats[s.startBeat - 1]!),
        end: Math.round(a.beats[s.startBeat]!),
        label: `${SECTION_NAMES[s.name]![c.lang]} · blackout`,
      }),
    );
    c.project.tracks.unshift(createTrack({ id: c.ids(), name: 'Blackout cues', height: 36, clips }));
  },
  countdown(c) {
    const a = c.song.analysis;
    const si = a.sections.findIndex((s) => s.name === 'build');
    if (si < 0) return;
    const build = a.sections[si]!;
    const beats = a.beats.slice(build.startBeat, build.endBeat).map(Math.round);
    const n = beats.length;
    const beat = Math.round(60000 / c.template.bpm);
    const go = Math.round(a.beats[build.endBeat] ?? build.endMs);
    beats.forEach((t, k) =>
      c.project.markers.push(createMarker({ id: c.ids(), t, label: String(n - k), color: '#ffe119' })),
    );
    c.project.markers.push(createMarker({ id: c.ids(), t: go, label: 'GO!', color: '#ff4d4f' }));
    c.project.markers.sort((x, y) => x.t - y.t);
    const vpoi = c.project.devices.filter(
      (d) =>
        getTemplate(d.profileId)?.type === 'visual_poi' ||
        c.project.profiles?.some((p) => p.id === d.profileId && (p as { type?: string }).type === 'visual_poi'),
    );
    const others = c.project.devices.filter((d) => !vpoi.includes(d));
    const name = c.lang === 'cs' ? 'Odpočet' : 'Countdown';
    const top: Track[] = [];
    if (others.length) {
      const clips: Clip[] = beats.map((t, k) => {
        const colour = hex(hsv(0.62 - (0.62 * k) / Math.max(1, n - 1)));
        return createClip({
          id: c.ids(),
          effect: 'level',
          start: t,
          end: t + beat,
          fadeOut: Math.round(beat / 2),
          label: String(n - k),
          params: { color: colour, level: r2((n - k) / n), from: 'center' },
        });
      });
      clips.push(
        createClip({
          id: c.ids(),
          effect: 'solid',
          start: go,
          end: go + beat,
          fadeOut: Math.round(0.9 * beat),
          label: 'GO!',
          params: { color: '#ffffff' },
        }),
      );
      top.push(
        createTrack({
          id: c.ids(),
          name,
          height: 40,
          target: { kind: 'devices', deviceIds: others.map((d) => d.id) },
          clips,
        }),
      );
    }
    if (vpoi.length) {
      const clips: Clip[] = beats.map((t, k) => {
        const label = String(n - k);
        const pic = addPicture(c, label, renderCount(label, k / Math.max(1, n - 1)));
        return createClip({
          id: c.ids(),
          effect: 'picture',
          start: t,
          end: t + beat,
          label,
          params: { pictures: [pic], columnRate: { unit: 'col/s', value: 144 }, loop: true },
        });
      });
      const goPic = addPicture(c, 'GO!', renderCount('GO!', 1));
      clips.push(
        createClip({
          id: c.ids(),
          effect: 'picture',
          start: go,
          end: go + 4 * beat,
          label: 'GO!',
          params: { pictures: [goPic], columnRate: { unit: 'col/s', value: 160 }, loop: true },
        }),
      );
      top.push(
        createTrack({
          id: c.ids(),
          name: `${name} · POV`,
          height: 40,
          target: { kind: 'devices', deviceIds: vpoi.map((d) => d.id) },
          clips,
        }),
      );
    }
    c.project.tracks.unshift(...top);
  },
  'pov-images'(c) {
    const p = c.project;
    const typeOf = (d: DeviceInstance) => getTemplate(d.profileId)?.type ?? 'custom';
    let pov = p.devices.filter((d) => typeOf(d) === 'visual_poi');
    if (!pov.length) pov = p.devices.filter((d) => typeOf(d) === 'poi');
    if (!pov.length && p.devices.length) {
      const px = (d: DeviceInstance) => getTemplate(d.profileId)?.pixels.count ?? 60;
      const top = p.devices.reduce((b, d) => (px(d) > px(b) ? d : b));
      pov = p.devices.filter((d) => typeOf(d) === typeOf(top));
    }
    const povIds = new Set(pov.map((d) => d.id));
    p.tracks = p.tracks.filter((t) => !(isAutoLane(c, t) && trackDevices(p, t).every((id) => povIds.has(id))));
    const cs = c.lang === 'cs';
    const logo = addPicture(c, cs ? 'Text loga' : 'Logo text', renderText('LUMAFORGE'));
    const heart = addPicture(c, cs ? 'Srdce' : 'Heart', renderHeart());
    const star = addPicture(c, cs ? 'Hvězda' : 'Star', renderStar());
    const wave = addPicture(c, cs ? 'Duhová vlna' : 'Rainbow wave', renderRainbowWave());
    const a = c.song.analysis;
    const beat = 60000 / c.template.bpm;
    const clips: Clip[] = [];
    const pic = (
      start: number,
      end: number,
      pictures: string[],
      columnRate: { unit: 'col/s' | 'per-beat'; value: number },
      extra: Partial<Clip> = {},
    ) =>
      clips.push(
        createClip({
          id: c.ids(),
          effect: 'picture',
          start: Math.round(start),
          end: Math.round(end),
          ...extra,
          params: { pictures, columnRate, loop: true },
        }),
      );
    a.sections.forEach((s) => {
      const start = s.startMs;
      const end = s.endMs;
      if (s.name === 'intro' || s.name === 'outro') {
        const fade = Math.round(2 * beat);
        pic(
          start,
          end,
          [logo],
          { unit: 'col/s', value: 150 },
          s.name === 'intro' ? { fadeIn: fade } : { fadeOut: fade },
        );
        return;
      }
      const block = s.name === 'chorus' ? 8 : 4;
      for (let b = s.startBeat, k = 0; b < s.endBeat; b += block, k++) {
        const from = a.beats[b]!;
        const to = b + block < s.endBeat ? a.beats[b + block]! : end;
        if (s.name === 'chorus')
          pic(from, to, k % 2 === 0 ? [logo, heart, star] : [wave], { unit: 'per-beat', value: 1 });
        else pic(from, to, [k % 2 === 0 ? heart : star], { unit: 'col/s', value: 120 });
      }
    });
    p.tracks.splice(
      afterAccents(c),
      0,
      createTrack({
        id: c.ids(),
        name: cs ? 'Obrázky' : 'Pictures',
        height: 52,
        target: { kind: 'devices', deviceIds: [...povIds] },
        clips,
      }),
    );
  },
  'chase-showcase'(c) {
    const p = c.project;
    const a = c.song.analysis;
    const choruses = a.sections.filter((s) => s.name === 'chorus');
    const inChorus = (x: Clip) => choruses.some((s) => x.start >= s.startMs && x.end <= s.endMs);
    for (const t of p.tracks) if (isAutoLane(c, t)) t.clips = t.clips.filter((x) => !inChorus(x));
    const order = p.devices
      .map((d, i) => ({ d, i }))
      .sort((x, y) => deviceX(p, x.d) - deviceX(p, y.d) || x.i - y.i)
      .map((x) => x.d);
    const n = order.length;
    const cycle = Math.max(1, 2 * n - 2);
    const pingPong = (j: number) => {
      const m = j % cycle;
      return m < n ? m : cycle - m;
    };
    const tracks = order.map((d, i) => {
      const px = d.pixelCountOverride ?? getTemplate(d.profileId)?.pixels.count ?? 60;
      const clips: Clip[] = [];
      for (const s of choruses)
        for (let b = s.startBeat; b < s.endBeat; b++) {
          if (n > 1 && pingPong(b - s.startBeat) !== i) continue;
          const start = Math.round(a.beats[b]!);
          const end = Math.round(b + 1 < a.beats.length ? a.beats[b + 1]! : s.endMs);
          clips.push(
            createClip({
              id: c.ids(),
              effect: 'chase',
              start,
              end,
              fadeOut: Math.round(0.3 * (end - start)),
              label: `Chase ${i + 1}`,
              params: {
                color: hex(hsv(i / n)),
                count: 1,
                size: Math.max(1, Math.round(px / 12)),
                tail: Math.max(2, Math.round(px / 3)),
                speed: { unit: 'px/beat', value: px },
                bounce: false,
              },
            }),
          );
        }
      return createTrack({
        id: c.ids(),
        name: `Chase · ${d.name}`,
        height: 32,
        target: { kind: 'devices', deviceIds: [d.id] },
        clips,
      });
    });
    p.tracks.splice(afterAccents(c), 0, ...tracks);
  },
  'fire-and-ice'(c) {
    const p = c.project;
    const lanes = p.tracks.filter((t) => isAutoLane(c, t));
    if (!c.sides) {
      const clips = lanes.flatMap((t) => t.clips);
      applyTheme(
        p,
        clips.filter((x) => x.start < p.durationMs / 2),
        THEMES.fire,
      );
      applyTheme(
        p,
        clips.filter((x) => x.start >= p.durationMs / 2),
        THEMES.ice,
      );
      return;
    }
    const only = (t: Track, ids: string[]) => trackDevices(p, t).every((id) => ids.includes(id));
    const { fire, ice } = c.sides;
    applyTheme(
      p,
      lanes.filter((t) => only(t, fire)).flatMap((t) => t.clips),
      THEMES.fire,
    );
    applyTheme(
      p,
      lanes.filter((t) => only(t, ice)).flatMap((t) => t.clips),
      THEMES.ice,
    );
  },
  'rainbow-party'(c) {
    applyTheme(
      c.project,
      c.project.tracks.filter((t) => isAutoLane(c, t)).flatMap((t) => t.clips),
      THEMES.party,
    );
    for (const x of c.project.tracks.find((t) => t.name === c.accentsName)?.clips ?? [])
      if (x.effect === 'sparkle') x.params.palette = 'lib.pal.rainbow';
  },
  wedding(c) {
    applyTheme(
      c.project,
      c.project.tracks.filter((t) => isAutoLane(c, t)).flatMap((t) => t.clips),
      THEMES.wedding,
    );
    for (const x of c.project.tracks.find((t) => t.name === c.accentsName)?.clips ?? [])
      if (x.effect === 'sparkle') x.params.color = '#ffe8c0';
  },
  kids(c) {
    const p = c.project;
    applyTheme(
      p,
      p.tracks.filter((t) => isAutoLane(c, t)).flatMap((t) => t.clips),
      THEMES.kids,
    );
    const acc = p.tracks.find((t) => t.name === c.accentsName);
    if (acc) {
      acc.clips = acc.clips.filter((x) => x.effect !== 'strobe');
      if (!acc.clips.length) p.tracks = p.tracks.filter((t) => t !== acc);
    }
  },
};

/** Library palettes and patterns: the used ones in the project (sorted by id), the unused ones out. */
function cleanLibrary(p: Project): void {
  const usedPal = new Set<string>();
  const usedPat = new Set<string>();
  for (const t of p.tracks)
    for (const c of t.clips) {
      if (typeof c.params.palette === 'string' && c.params.palette) usedPal.add(c.params.palette);
      if (typeof c.params.pattern === 'string' && c.params.pattern) usedPat.add(c.params.pattern);
      if (Array.isArray(c.params.patterns)) c.params.patterns.forEach((x) => usedPat.add(x));
    }
  const builtIn = (id: string) => id.startsWith('lib.') || id.startsWith('tpl.');
  p.palettes = p.palettes.filter((x) => !builtIn(x.id) || usedPal.has(x.id));
  p.patterns = p.patterns.filter((x) => !builtIn(x.id) || usedPat.has(x.id));
  for (const id of [...usedPal].sort()) {
    if (p.palettes.some((x) => x.id === id)) continue;
    const lib = id === PRIMARIES.id ? PRIMARIES : getLibraryPalette(id);
    if (lib) p.palettes.push(structuredClone(lib));
  }
  for (const id of [...usedPat].sort()) {
    if (p.patterns.some((x) => x.id === id)) continue;
    const lib = getLibraryPattern(id);
    if (lib) p.patterns.push(structuredClone(lib));
  }
}
