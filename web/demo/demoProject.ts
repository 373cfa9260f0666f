// The demo show's project: one minute for eight props of seven kinds, at 128 bpm, with no music.
// Every id is fixed so that the same source always compiles to the same bundle bytes.
import { copyPalette, getLibraryPalette } from '../app/authoring/library/palettes';
import { copyPattern, getLibraryPattern } from '../app/authoring/library/patterns';
import {
  createClip,
  createDeviceInstance,
  createMarker,
  createProject,
  createTrack,
} from '../app/authoring/model/factories';
import type { Clip, Curve, Project, SegmentSelector, Track } from '../app/authoring/model/schema';
import { renderRainbowWave, toPng } from '../app/authoring/starter/pictures';

export const DEMO_PROJECT_ID = '6f1c2d3e-4a5b-4c6d-8e7f-90a1b2c3d4e5';
const CREATED = '2026-01-01T00:00:00.000Z';

/** A counter of fixed ids for tracks, clips and markers: "demo" and four digits. */
function ids() {
  let n = 0;
  return () => `demo${String(++n).padStart(4, '0')}`;
}

const PERFORMERS = [
  { id: 'perfAda001', name: 'Ada', x: -2.55, color: '#ff8f2e' },
  { id: 'perfBen002', name: 'Ben', x: -0.85, color: '#20e0ff' },
  { id: 'perfCyr003', name: 'Cyril', x: 0.85, color: '#ff4fd8' },
  { id: 'perfDan004', name: 'Dana', x: 2.55, color: '#37d67a' },
];

const DEVICES = [
  { id: 'poiL7Qk2Xa', name: 'Poi L', profileId: 'lf.poi.apa102.20', hand: 'L', p: 0 },
  { id: 'poiR3Zm8Wb', name: 'Poi R', profileId: 'lf.poi.apa102.20', hand: 'R', p: 0 },
  { id: 'vpoi5Nc1Yd', name: 'Visual poi', profileId: 'lf.visualpoi.apa102.72', hand: 'R', p: 1 },
  { id: 'staff9Hs4T', name: 'Staff', profileId: 'lf.staff.2x36', p: 1 },
  { id: 'drag2Kp6Vf', name: 'Dragon', profileId: 'lf.dragon.2x3x15', p: 2 },
  { id: 'fanR8Jd3Ug', name: 'Fan', profileId: 'lf.fan.7rib', hand: 'R', p: 2 },
  { id: 'hoop4Lw7Sh', name: 'Hoop', profileId: 'lf.hoop.100', p: 3 },
  { id: 'cube6Mx5Ri', name: 'Cube', profileId: 'lf.cube.12x20', p: 3 },
] as const;

const s = (sec: number) => Math.round(sec * 1000);
const seg = (id: string): SegmentSelector => ({ kind: 'segment', id });
const px = (start: number, end: number): SegmentSelector => ({ kind: 'range', start, end, unit: 'px' });

/** The demo project and its assets (the visual poi's picture). */
export function demoProject(): { project: Project; assets: Map<string, Uint8Array> } {
  const next = ids();
  const clip = (effect: Clip['effect'], from: number, to: number, extra: Partial<Clip> = {}) =>
    createClip({ id: next(), effect, start: s(from), end: s(to), ...extra });
  const track = (name: string, target: Track['target'], clips: Clip[], extra: Partial<Track> = {}) =>
    createTrack({ id: next(), name, target, clips, ...extra });
  const devIds = (...slots: number[]) => ({ kind: 'devices' as const, deviceIds: slots.map((k) => DEVICES[k]!.id) });

  const patterns = ['lib.pat.split.red-blue', 'lib.pat.stripes.candy', 'lib.pat.thirds.rgb', 'lib.pat.alt.rgb'].map(
    (id) => copyPattern(getLibraryPattern(id)!),
  );
  const palettes = ['lib.pal.rainbow', 'lib.pal.fire', 'lib.pal.ocean'].map((id) =>
    copyPalette(getLibraryPalette(id)!),
  );
  const [redBlue, candy, rgb, altRgb] = patterns.map((p) => p.id) as [string, string, string, string];
  const [rainbow, fire, ocean] = palettes.map((p) => p.id) as [string, string, string];

  const png = toPng(renderRainbowWave(96, 72));
  const pictureAsset = 'demo-rainbow-wave.png';
  const picture = {
    id: 'picWave001',
    name: 'Rainbow wave',
    assetId: pictureAsset,
    width: 96,
    height: 72,
    fit: 'stretch' as const,
    flipVertical: false,
    blackThreshold: 20,
  };

  const wash = track(
    'Spinners wash',
    devIds(0, 1, 2, 3),
    [clip('colorcycle', 48, 58, { opacity: 0.5, params: { palette: rainbow } })],
    { blend: 'max', opacity: 0.8 },
  );
  const poi = track('Poi', devIds(0, 1), [
    clip('pattern', 0, 4, { fadeIn: 1000, params: { pattern: redBlue } }),
    clip('scroll', 4, 8, { params: { pattern: candy } }),
    clip('pulse', 8, 12, { params: { pattern: rgb } }),
    clip('wipe', 12, 16),
    clip('strobe', 16, 20),
    clip('breathe', 20, 24),
    clip('chase', 24, 29),
    clip('scroll', 30, 40, { params: { pattern: altRgb } }),
    clip('pattern', 40, 48, { segment: px(10, 19), params: { pattern: rgb } }),
    clip('level', 48, 58),
  ]);
  const vpoi = track('Visual poi', devIds(2), [
    clip('picture', 0, 12, { params: { pictures: [picture.id] } }),
    clip('gradient', 12, 20, { params: { palette: ocean } }),
    clip('picture', 20, 30, { params: { pictures: [picture.id] } }),
    clip('level', 30, 40),
    clip('gradient', 40, 58, { params: { palette: rainbow } }),
  ]);
  const staff = track('Staff heads', devIds(3), [
    clip('fire', 0, 12, { segment: seg('head.a'), reverse: true }),
    clip('fire', 0, 12, { segment: seg('head.b') }),
    clip('wave', 12, 24, { segment: seg('head.a.outer'), reverse: true }),
    clip('wave', 12, 24, { segment: seg('head.a.inner'), reverse: true }),
    clip('wave', 12, 24, { segment: seg('head.b.inner') }),
    clip('wave', 12, 24, { segment: seg('head.b.outer') }),
    clip('rainbow', 24, 40, { mirror: true }),
    clip('colorcycle', 40, 58, { params: { palette: fire } }),
  ]);
  const opacityCurve: Curve = {
    points: [
      { t: 0, v: 1, shape: 'linear' },
      { t: s(28), v: 0.85, shape: 'linear' },
      { t: s(36), v: 1, shape: 'hold' },
    ],
  };
  const big = track(
    'Big props',
    devIds(4, 5, 6, 7),
    [
      clip('solid', 0, 6, { fadeIn: 2000, fadeOut: 500 }),
      clip('rainbow', 6, 16),
      clip('noise', 16, 28),
      clip('chase', 28, 36),
      clip('sparkle', 36, 44),
      ...Array.from({ length: 7 }, (_, k) =>
        clip('pattern', 44, 52, { segment: seg(`rib.${k + 1}`), params: { pattern: candy } }),
      ),
      ...Array.from({ length: 12 }, (_, k) => clip('scroll', 44, 52, { segment: seg(`edge.${k + 1}`) })),
      clip('gradient', 52, 58, { fadeOut: 2000, params: { palette: ocean } }),
    ],
    { opacityCurve },
  );
  const accents = track(
    'Accents (all)',
    { kind: 'all' },
    [clip('strobe', 29, 30), clip('sparkle', 40, 50, { opacity: 0.8 }), clip('black', 58, 60, { fadeIn: 1500 })],
    { blend: 'add' },
  );

  const markers = [
    createMarker({ id: next(), t: 0, endT: 7500, label: 'Intro', color: '#4363d8' }),
    createMarker({ id: next(), t: 12000, endT: 29000, label: 'Verse', color: '#3cb44b' }),
    createMarker({ id: next(), t: 30000, label: 'Drop', color: '#e6194b' }),
    createMarker({ id: next(), t: 48000, endT: 60000, label: 'Outro', color: '#911eb4' }),
  ];

  const base = createProject({
    id: DEMO_PROJECT_ID,
    name: 'Lumaforge demo',
    createdAt: CREATED,
    modifiedAt: CREATED,
    durationMs: 60000,
    audio: null,
    tempo: { bpm: 128, offsetMs: 0, beatsPerBar: 4 },
  });
  const project: Project = {
    ...base,
    markers,
    patterns,
    palettes,
    pictures: [picture],
    devices: DEVICES.map((d) =>
      createDeviceInstance({
        id: d.id,
        name: d.name,
        profileId: d.profileId,
        color: PERFORMERS[d.p]!.color,
        performer: PERFORMERS[d.p]!.name,
        ...('hand' in d ? { hand: d.hand } : {}),
        stage: { performerId: PERFORMERS[d.p]!.id },
      }),
    ),
    tracks: [wash, poi, vpoi, staff, big, accents],
    master: {
      staticBrightness: 0.9,
      brightness: {
        points: [
          { t: 0, v: 1, shape: 'hold' },
          { t: s(58), v: 1, shape: 'linear' },
          { t: s(60), v: 0.6, shape: 'hold' },
        ],
      },
    },
    stage: {
      ...base.stage,
      performers: PERFORMERS.map((p) => ({
        id: p.id,
        name: p.name,
        position: { x: p.x, y: 0, z: -0.08 * p.x * p.x - 1 },
        rotationDeg: 0,
        color: p.color,
      })),
    },
  };
  return { project, assets: new Map([[pictureAsset, png]]) };
}
