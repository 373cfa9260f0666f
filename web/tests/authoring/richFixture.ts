// A project that uses every effect, blend, fade, flag, segment kind, curve shape, pattern fit,
// palette form, picture mode (time, angle, polar), script clips with controls over a changing
// tempo, the master curve and legacy timing: the round-trip fixture of the compiler.
import { encodePng } from '../../app/authoring/compiler/pictures';
import {
  BLEND_MODES,
  CURVE_SHAPES,
  EFFECT_TYPES,
  PATTERN_FITS,
  type Clip,
  type Curve,
  type Project,
} from '../../app/authoring/model/schema';
import { createClip, createDeviceInstance, createProject, createTrack } from '../../app/authoring/model/factories';
import { pinnedEnv } from './fixtures';
import { SEG_PROFILE, segmentedProfile } from './compilerFixtures';

export const SCRIPT_SOURCE = `param level = slider(0.5, 0, 1, "Level")
param on = toggle(1, "On")
param tint = color(0xff8000, "Tint")
export function render(index, count, time) {
  if (on > 0.5) {
    palette(0, frac(pos + beats * 0.25) * level)
  } else {
    rgb(pos, 0, tint)
  }
}
`;

/** A small RGBA picture with a transparent corner. */
export function testPicturePng(w = 12, h = 9): Uint8Array {
  const data = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++)
      data.set([(x * 21) & 255, (y * 28) & 255, ((x + y) * 13) & 255, x < 3 && y < 3 ? 0 : 255], 4 * (y * w + x));
  return encodePng({ width: w, height: h, data, channels: 4 });
}

const curve = (pairs: [number, number][], shapeAt = (i: number) => CURVE_SHAPES[i % CURVE_SHAPES.length]!): Curve => ({
  points: pairs.map(([t, v], i) => ({ t, v, shape: shapeAt(i) })),
});

export function richProject(): { project: Project; assets: Map<string, Uint8Array> } {
  const env = pinnedEnv();
  const p = createProject({ id: 'proj-rich', name: 'Rich show', durationMs: 12_000 }, env);
  p.profiles = [segmentedProfile() as unknown as { id: string }];
  p.devices = [
    createDeviceInstance({ id: 'strip', name: 'Strip', profileId: SEG_PROFILE }, env),
    createDeviceInstance(
      { id: 'vp', name: 'Visual poi', profileId: 'lf.visualpoi.apa102.72', stage: { motionParams: { f: 2 } } },
      env,
    ),
  ];
  p.tempo = { bpm: 120, offsetMs: 0, beatsPerBar: 4, beats: [0, 500, 1000, 1400, 1800, 2200, 2700, 3200] };
  p.master = {
    brightness: curve([
      [0, 0.2],
      [3000, 1],
      [9000, 0.6],
    ]),
    staticBrightness: 0.9,
  };
  p.settings = { ...p.settings, fpsHint: 50, legacySource: 'legacy.prg' };
  p.patterns = PATTERN_FITS.map((fit, i) => ({
    id: `pat-${fit}`,
    name: fit,
    category: 'x',
    tags: [],
    pixels: Array.from({ length: 7 + 5 * i }, (_, k) => `#${((k * 0x2f1b7) & 0xffffff).toString(16).padStart(6, '0')}`),
    fit,
  }));
  p.palettes = [
    {
      id: 'pal',
      name: 'P',
      stops: [
        { pos: 0, color: '#ff0000' },
        { pos: 0.4, color: '#00ff00' },
        { pos: 1, color: '#0000ff' },
      ],
    },
  ];
  p.pictures = [
    {
      id: 'pic',
      name: 'Pic',
      assetId: 'pic.png',
      width: 12,
      height: 9,
      fit: 'stretch',
      flipVertical: false,
      blackThreshold: 0,
    },
    {
      id: 'pic2',
      name: 'Pic2',
      assetId: 'pic.png',
      width: 12,
      height: 9,
      fit: 'crop',
      flipVertical: true,
      blackThreshold: 40,
    },
  ];
  p.scripts = [{ id: 's', name: 'Script', source: SCRIPT_SOURCE }];
  const assets = new Map([['pic.png', testPicturePng()]]);

  const segments: Clip['segment'][] = [
    { kind: 'all' },
    { kind: 'segment', id: 'rev' },
    { kind: 'tag', tag: 'tips' },
    { kind: 'range', start: 0.1, end: 0.6, unit: 'fraction' },
    { kind: 'range', start: 30, end: 80, unit: 'px' },
  ];
  const params: Partial<Record<(typeof EFFECT_TYPES)[number], Clip['params']>> = {
    solid: { color: '#12ab34' },
    pattern: { pattern: 'pat-center' },
    scroll: {
      pattern: 'pat-repeat',
      speed: {
        curve: curve([
          [0, -20],
          [800, 60],
          [1500, 10],
        ]),
        unit: 'px/s',
      },
    },
    strobe: { patterns: ['pat-stretch', 'pat-crop'], frequency: { unit: 'cycles/beat', value: 2 } },
    pulse: { pattern: 'pat-crop', speed: { unit: 'seg/s', value: 0.5 }, from: 'both' },
    wipe: { pattern: 'pat-stretch', speed: { unit: 'px/beat', value: 8 }, from: 'end' },
    rainbow: {
      hueSpeed: {
        curve: curve([
          [0, 50],
          [1000, -200],
        ]),
      },
      fullSaturation: true,
    },
    gradient: { colors: ['#ff0000', '#00ff00', 'bogus', '#0000ff'], speed: { unit: 'm/s', value: 0.3 } },
    chase: { palette: 'pal', count: 3, speed: { unit: 'cycles/beat', value: 0.5 }, bounce: true },
    sparkle: { palette: 'lib.pal.heat', density: 0.4, seed: 77 },
    fire: { speed: 2.5 },
    breathe: {
      pattern: 'pat-center',
      frequency: {
        curve: curve([
          [0, 0.5],
          [2000, 3],
        ]),
      },
    },
    colorcycle: { palette: 'lib.pal.rainbow' },
    noise: { palette: 'pal', scale: 3 },
    wave: { color: '#ffffff', wavelength: 7, speed: -30 },
    level: {
      level: {
        curve: curve([
          [0, 0],
          [1000, 1],
          [2000, 0.3],
        ]),
      },
      from: 'center',
    },
    script: {
      script: 's',
      palette: 'pal',
      'ctl.level': {
        curve: curve([
          [0, 0.1],
          [900, 0.9],
        ]),
      },
      'ctl.on': true,
      'ctl.tint': '#00ffaa',
    },
  };
  const tracks = BLEND_MODES.map((blend, bi) =>
    createTrack(
      {
        id: `tr-${blend}`,
        name: blend,
        blend,
        opacity: 1 - bi * 0.1,
        opacityCurve:
          bi === 2
            ? curve([
                [0, 1],
                [6000, 0.25],
              ])
            : null,
        target: bi % 2 === 0 ? { kind: 'all' } : { kind: 'devices', deviceIds: ['strip'] },
        muted: bi === 5,
      },
      env,
    ),
  );
  EFFECT_TYPES.filter((e) => e !== 'picture').forEach((effect, i) => {
    const start = (i * 617) % 9000;
    tracks[i % tracks.length]!.clips.push(
      createClip(
        {
          id: `clip-${effect}`,
          effect,
          start,
          end: start + 1500 + (i % 4) * 400,
          fadeIn: (i % 3) * 150,
          fadeOut: (i % 2) * 400,
          opacity: 0.5 + (i % 5) * 0.1,
          opacityCurve:
            i % 4 === 1
              ? curve([
                  [0, 0],
                  [700, 1],
                ])
              : null,
          segment: segments[i % segments.length]!,
          reverse: i % 3 === 1,
          mirror: i % 4 === 2,
          params: params[effect] ?? {},
        },
        {},
        env,
      ),
    );
  });
  const pov = createTrack({ id: 'tr-pov', name: 'POV', target: { kind: 'devices', deviceIds: ['vp'] } }, env);
  pov.clips = [
    createClip(
      {
        id: 'pv-time',
        effect: 'picture',
        start: 0,
        end: 3000,
        params: { pictures: ['pic'], columnRate: { unit: 'col/s', value: 400 } },
      },
      {},
      env,
    ),
    createClip(
      {
        id: 'pv-angle',
        effect: 'picture',
        start: 3000,
        end: 6000,
        params: { pictures: ['pic2'], mode: 'angle', columnRate: { unit: 'cols/rev', value: 90 } },
      },
      {},
      env,
    ),
    createClip(
      {
        id: 'pv-polar',
        effect: 'picture',
        start: 6000,
        end: 9000,
        params: { pictures: ['pic'], mode: 'angle', polar: true, loop: false },
      },
      {},
      env,
    ),
  ];
  p.tracks = [...tracks, pov];
  return { project: p, assets };
}
