import { describe, expect, it } from 'vitest';
import { deepEqual } from '../../app/authoring/hash';
import { ProjectValidationError, UnsupportedSchemaVersionError } from '../../app/authoring/model/errors';
import {
  createDeviceInstance,
  createGroup,
  createMarker,
  createPerformer,
  createProject,
  createTrack,
  defaultMotionPreset,
  emptyBlocks,
} from '../../app/authoring/model/factories';
import { parseProject, repairProject } from '../../app/authoring/model/load';
import { asJson, pinnedEnv, sampleProject } from './fixtures';

// Damaged documents are untyped on purpose.
type Doc = Record<string, any>;

const thrown = (f: () => unknown): Error => {
  try {
    f();
  } catch (e) {
    return e as Error;
  }
  throw new Error('did not throw');
};

describe('migration', () => {
  it('gives a document without a version every default block under its own values', () => {
    const doc: Doc = asJson(sampleProject());
    const blocks = ['rigs', 'markers', 'palettes', 'pictures', 'patterns', 'scripts', 'groups'] as const;
    for (const k of [...blocks, 'master', 'dmx', 'timecode', 'stage', 'settings', 'schemaVersion']) delete doc[k];
    doc.groups = [{ id: 'g1', name: 'Own', deviceIds: [], color: '#ABCDEF' }];
    const p = parseProject(doc);
    const b = emptyBlocks();
    expect(p.schemaVersion).toBe(1);
    expect(p.groups).toEqual([{ id: 'g1', name: 'Own', deviceIds: [], color: '#abcdef' }]);
    expect([p.rigs, p.markers, p.palettes, p.pictures, p.patterns, p.scripts]).toEqual([[], [], [], [], [], []]);
    expect({ master: p.master, dmx: p.dmx, timecode: p.timecode, stage: p.stage, settings: p.settings }).toEqual({
      master: b.master,
      dmx: b.dmx,
      timecode: b.timecode,
      stage: b.stage,
      settings: b.settings,
    });
  });

  it.each([
    [
      2,
      UnsupportedSchemaVersionError,
      'Project schemaVersion 2 is newer than this app supports (1). Please update Lumaforge.',
    ],
    [0.5, Error, 'No migration from schemaVersion 0.5'],
    [-1, Error, 'No migration from schemaVersion -1'],
  ])('version %s is refused', (v, kind, text) => {
    const e = thrown(() => parseProject({ ...asJson(sampleProject()), schemaVersion: v }));
    expect(e).toBeInstanceOf(kind);
    expect(e.message).toBe(text);
    if (e instanceof UnsupportedSchemaVersionError)
      expect([e.name, e.version]).toEqual(['UnsupportedSchemaVersionError', 2]);
  });
});

describe('repairs', () => {
  const pts = (...ts: number[]) => ts.map((t) => ({ t, v: t / 10, shape: 'linear' }));
  const track0 = (d: Doc) => d.tracks[0];
  const clip = (d: Doc, i: number) => d.tracks[0].clips[i];
  const cases: Array<[string, (d: Doc) => void, string[], (p: Doc) => void]> = [
    [
      'invalid curve points',
      (d) => (track0(d).opacityCurve = { points: [...pts(0, 10), { t: NaN, v: 1 }, 'x', { t: 5 }, null] }),
      ['tracks.0.opacityCurve: removed 4 invalid curve point(s)'],
      (p) => expect(p.tracks[0].opacityCurve.points).toEqual(pts(0, 10)),
    ],
    [
      'bezier handles removed and clamped, points sorted',
      (d) =>
        (d.master.brightness = {
          points: [
            { t: 10, v: 1, shape: 'linear', cp: { x1: 0.2, y1: 0, x2: 0.8 } },
            { t: 0, v: 0, shape: 'smooth', cp: { x1: -0.5, y1: 0, x2: 1.5, y2: 1 } },
          ],
        }),
      [
        'master.brightness: removed invalid bezier handles',
        'master.brightness: bezier handles clamped to 0..1',
        'master.brightness: curve points sorted',
      ],
      (p) =>
        expect(p.master.brightness.points).toEqual([
          { t: 0, v: 0, shape: 'smooth', cp: { x1: 0, y1: 0, x2: 1, y2: 1 } },
          { t: 10, v: 1, shape: 'linear' },
        ]),
    ],
    [
      'a clip parameter curve emptied and deleted',
      (d) => (clip(d, 1).params.speed = { curve: { points: [{ t: 'a', v: 1 }] }, unit: 'px/s' }),
      [
        'tracks.0.clips.1.params.speed.curve: removed 1 invalid curve point(s)',
        'tracks.0.clips.1.params.speed.curve: empty curve removed',
      ],
      (p) => expect('speed' in p.tracks[0].clips[1].params).toBe(false),
    ],
    [
      'a DMX curve emptied',
      (d) => (d.dmx.tracks = [{ id: 'x', fixtureId: 'f', channel: 0, curve: { points: [{}] } }]),
      ['dmx.tracks.0.curve: removed 1 invalid curve point(s)', 'dmx.tracks.0.curve: empty curve removed'],
      (p) => expect(p.dmx.tracks[0].curve).toBeNull(),
    ],
    ...([0, 4097, 1.5, 'many'] as const).map((v): [string, (d: Doc) => void, string[], (p: Doc) => void] => [
      `pixelCountOverride ${v}`,
      (d) => (d.devices[1].pixelCountOverride = v),
      [`devices.1.pixelCountOverride: invalid value ${typeof v === 'number' ? v : '"many"'} removed`],
      (p) => expect('pixelCountOverride' in p.devices[1]).toBe(false),
    ]),
    [
      'marker before 0 and region end at its start',
      (d) =>
        (d.markers = [
          { id: 'm1', t: -5, endT: 0, label: 'A', color: '#ffffff' },
          { id: 'm2', t: 7, endT: 7, label: 'B', color: '#ffffff' },
        ]),
      [
        'markers.0.t: clamped to 0',
        'markers.0.endT: region end before start removed',
        'markers.1.endT: region end before start removed',
      ],
      (p) =>
        expect(p.markers.map((m: Doc) => [m.t, m.endT])).toEqual([
          [0, undefined],
          [7, undefined],
        ]),
    ],
    [
      'opacities NaN and 1.7, master brightness -2',
      (d) => {
        track0(d).opacity = NaN;
        clip(d, 0).opacity = 1.7;
        d.master.staticBrightness = -2;
      },
      [
        'tracks.0.opacity: clamped to 1',
        'tracks.0.clips.0.opacity: clamped to 1',
        'master.staticBrightness: clamped to 0',
      ],
      (p) => expect([p.tracks[0].opacity, p.tracks[0].clips[0].opacity, p.master.staticBrightness]).toEqual([1, 1, 0]),
    ],
    [
      'negative and NaN fades',
      (d) => {
        clip(d, 0).fadeIn = -3;
        clip(d, 2).fadeOut = NaN;
      },
      ['tracks.0.clips.0.fadeIn: reset to 0', 'tracks.0.clips.2.fadeOut: reset to 0'],
      (p) => expect([p.tracks[0].clips[0].fadeIn, p.tracks[0].clips[2].fadeOut]).toEqual([0, 0]),
    ],
    [
      'unsorted clips, equal starts ordered by end',
      (d) => {
        const [a, b, c] = track0(d).clips;
        c.start = 0;
        c.end = 500;
        track0(d).clips = [b, a, c];
      },
      ['tracks.0: clips sorted by time'],
      (p) => expect(p.tracks[0].clips.map((c: Doc) => c.id)).toEqual(['c3', 'c1', 'c2']),
    ],
    [
      'lab reports that are not a list',
      (d) => (d.labReports = { a: 1 }),
      ['labReports: invalid value removed'],
      (p) => expect('labReports' in p).toBe(false),
    ],
    [
      'duplicate and invalid lab reports, bad fields',
      (d) => {
        const r = (mac: string, savedAt: string, extra: Doc = {}) => ({
          mac,
          verdict: 'pass',
          savedAt,
          report: { schema: 'lab/1', mac, extra: savedAt },
          ...extra,
        });
        d.labReports = [
          r('aa', '2026-01-02'),
          r('aa', '2026-01-03', { verdict: 'maybe', deviceId: '' }),
          r('aa', '2026-01-01'),
          r('bb', '2026-01-05', { profileId: 7 }),
          r('bb', '2026-01-05', { deviceId: 'd2' }),
          { mac: 'cc', verdict: 'pass', savedAt: 1, report: { schema: 'x', mac: 'cc' } },
          r('', 'x'),
        ];
      },
      ['labReports: repaired 3 invalid field(s)', 'labReports: removed 5 invalid or duplicate report(s)'],
      (p) =>
        expect(p.labReports.map((r: Doc) => [r.mac, r.savedAt, r.verdict, r.deviceId, r.profileId])).toEqual([
          ['aa', '2026-01-03', 'untested', undefined, undefined],
          ['bb', '2026-01-05', 'pass', 'd2', undefined],
        ]),
    ],
  ];

  it.each(cases)('%s', (_name, damage, lines, check) => {
    const doc: Doc = asJson(sampleProject());
    damage(doc);
    const repairs: string[] = [];
    const p = parseProject(doc, { repairs });
    expect(repairs).toEqual(lines);
    check(p);
  });

  it('keeps pixel counts 1 and 4096', () => {
    for (const n of [1, 4096]) {
      const doc: Doc = asJson(sampleProject());
      doc.devices[0].pixelCountOverride = n;
      const repairs: string[] = [];
      expect(parseProject(doc, { repairs }).devices[0]!.pixelCountOverride).toBe(n);
      expect(repairs).toEqual([]);
    }
  });

  it('returns the very input when nothing needs repair, and never changes the input', () => {
    const doc = asJson(sampleProject());
    const repairs: string[] = [];
    expect(repairProject(doc, repairs)).toBe(doc);
    expect(repairs).toEqual([]);
    const damaged: Doc = asJson(sampleProject());
    damaged.tracks[0].opacity = 3;
    const before = asJson(damaged);
    const out = repairProject(damaged);
    expect(out).not.toBe(damaged);
    expect(damaged).toEqual(before);
  });

  it('rounds a fractional symbol offset without a line', () => {
    const doc: Doc = asJson(sampleProject());
    doc.tracks[0].clips[0].symbolOffset = 2.6;
    const repairs: string[] = [];
    expect(parseProject(doc, { repairs }).tracks[0]!.clips[0]!.symbolOffset).toBe(3);
    expect(repairs).toEqual([]);
  });
});

describe('schema', () => {
  const invalid = (damage: (d: Doc) => void): string => {
    const doc: Doc = asJson(sampleProject());
    damage(doc);
    const e = thrown(() => parseProject(doc));
    expect(e).toBeInstanceOf(ProjectValidationError);
    expect(e.name).toBe('ProjectValidationError');
    return e.message;
  };
  const stops = (n: number) => Array.from({ length: n }, (_, i) => ({ pos: i / Math.max(1, n - 1), color: '#FF0000' }));
  const palette = (n: number) => ({ id: 'p', name: 'P', stops: stops(n) });

  it.each([
    ['palette with 1 stop', (d: Doc) => (d.palettes = [palette(1)])],
    ['palette with 64 stops', (d: Doc) => (d.palettes = [palette(64)])],
    ['bpm 1000', (d: Doc) => (d.tempo.bpm = 1000)],
    ['1 beat per bar', (d: Doc) => (d.tempo.beatsPerBar = 1)],
    ['32 beats per bar', (d: Doc) => (d.tempo.beatsPerBar = 32)],
    ['script of 262,144 characters', (d: Doc) => (d.scripts = [{ id: 's', name: 'S', source: 'x'.repeat(262_144) }])],
  ])('accepts %s', (_n, damage) => {
    const doc: Doc = asJson(sampleProject());
    damage(doc);
    expect(() => parseProject(doc)).not.toThrow();
  });

  it.each([
    ['palette without stops', (d: Doc) => (d.palettes = [palette(0)]), 'palettes.0.stops: '],
    ['palette with 65 stops', (d: Doc) => (d.palettes = [palette(65)]), 'palettes.0.stops: '],
    ['bpm above 1000', (d: Doc) => (d.tempo.bpm = 1000.5), 'tempo.bpm: '],
    ['bpm 0', (d: Doc) => (d.tempo.bpm = 0), 'tempo.bpm: '],
    ['0 beats per bar', (d: Doc) => (d.tempo.beatsPerBar = 0), 'tempo.beatsPerBar: '],
    ['33 beats per bar', (d: Doc) => (d.tempo.beatsPerBar = 33), 'tempo.beatsPerBar: '],
    [
      'script of 262,145 characters',
      (d: Doc) => (d.scripts = [{ id: 's', name: 'S', source: 'x'.repeat(262_145) }]),
      'scripts.0.source: ',
    ],
    [
      'clip ending at its start',
      (d: Doc) => (d.tracks[0].clips[0].end = 0),
      'tracks.0.clips.0.end: clip end must be > start',
    ],
    ['upper-case jam colour', (d: Doc) => (d.jam = jam([scene('a', { color: '#FFFFFF' })])), 'jam.scenes.0.color: '],
  ])('refuses %s', (_n, damage, start) => {
    const msg = invalid(damage);
    expect(msg.startsWith(`Invalid project: ${start}`), msg).toBe(true);
  });

  it('names the first five issues and keeps them all', () => {
    const doc: Doc = asJson(sampleProject());
    doc.name = 1;
    doc.durationMs = -1;
    doc.tempo.bpm = 'fast';
    doc.devices[0].profileId = '';
    doc.settings.snap = 'nope';
    doc.timecode.fps = 60;
    doc.tracks[0].blend = 'screen';
    let e: ProjectValidationError | undefined;
    try {
      parseProject(doc);
    } catch (x) {
      e = x as ProjectValidationError;
    }
    expect(e!.issues).toHaveLength(7);
    const paths = e!.issues.map((i) => i.slice(0, i.indexOf(':')));
    expect(paths).toEqual([
      'name',
      'durationMs',
      'tempo.bpm',
      'devices.0.profileId',
      'tracks.0.blend',
      'timecode.fps',
      'settings.snap',
    ]);
    expect(e!.message).toBe(`Invalid project: ${e!.issues.slice(0, 5).join('; ')}`);
  });

  it('drops unknown keys, lower-cases colours and keeps the key order', () => {
    const doc: Doc = asJson(sampleProject());
    doc.extra = 1;
    doc.devices[0].color = '#ABCDEF';
    const p = parseProject(doc);
    expect('extra' in p).toBe(false);
    expect(p.devices[0]!.color).toBe('#abcdef');
    expect(Object.keys(p).slice(0, 8)).toEqual([
      'schemaVersion',
      'id',
      'name',
      'createdAt',
      'modifiedAt',
      'durationMs',
      'audio',
      'tempo',
    ]);
    expect(deepEqual(parseProject(asJson(sampleProject())), sampleProject())).toBe(true);
  });
});

const scene = (id: string, o: Doc = {}) => ({
  id,
  name: id.toUpperCase(),
  color: '#0090ff',
  startMs: 0,
  endMs: 2000,
  bars: 1,
  follow: 'none',
  followAfter: 0,
  ...o,
});
const jam = (scenes: Doc[], o: Doc = {}) => ({
  version: 1,
  quantize: 'bar',
  dipMs: 0,
  resyncLoops: false,
  laneGroupIds: [],
  scenes,
  ...o,
});

describe('integrity', () => {
  it('lists the problems in a fixed order', () => {
    const doc: Doc = asJson(sampleProject());
    const dup = <T>(list: T[]) => [...list, asJson(list[0])];
    doc.devices = dup(doc.devices);
    doc.groups = [...dup(doc.groups), { id: 'g2', name: 'Ghosts', deviceIds: ['zz'], color: '#000000' }];
    doc.tracks[1].clips.push({ ...asJson(doc.tracks[1].clips[0]), id: 'c1', start: 3000, end: 3500 });
    doc.tracks.push({
      ...asJson(doc.tracks[0]),
      clips: [],
      id: 't3',
      name: 'G',
      target: { kind: 'group', groupId: 'gx' },
    });
    doc.tracks.push({
      ...asJson(doc.tracks[0]),
      clips: [],
      id: 't4',
      name: 'D',
      target: { kind: 'devices', deviceIds: ['d1', 'dx'] },
    });
    doc.tracks.push({ ...asJson(doc.tracks[0]), clips: [], name: 'Again' });
    const pattern = { id: 'pt', name: 'P', category: 'solid', tags: [], pixels: ['#000000'], fit: 'stretch' };
    doc.patterns = [pattern, pattern];
    const picture = { id: 'pic', name: 'P', assetId: 'a.png', width: 1, height: 1, fit: 'crop', flipVertical: false };
    doc.pictures = [picture, { ...picture, blackThreshold: 20 }].map((x) => ({ blackThreshold: 20, ...x }));
    const pal = { id: 'p', name: 'P', stops: [{ pos: 0, color: '#000000' }] };
    doc.palettes = [pal, pal];
    doc.scripts = [
      { id: 's', name: 'S', source: '' },
      { id: 's', name: 'S', source: '' },
    ];
    doc.jam = jam([scene('a'), scene('a'), scene('b', { startMs: 500, endMs: 500 })]);
    let e: ProjectValidationError | undefined;
    try {
      parseProject(doc);
    } catch (x) {
      e = x as ProjectValidationError;
    }
    expect(e!.issues).toEqual([
      'duplicate device id d1',
      'duplicate group id g1',
      'duplicate track id t1',
      'duplicate clip id c1',
      'duplicate pattern id pt',
      'duplicate picture id pic',
      'duplicate palette id p',
      'duplicate script id s',
      'group Ghosts references missing device zz',
      'track G targets missing group gx',
      'track D targets missing device dx',
      'duplicate jam scene id a',
      'jam scene "B" has an empty region',
    ]);
    expect(e!.message).toBe(`Invalid project: ${e!.issues.slice(0, 5).join('; ')}`);
    expect(() => parseProject(doc, { checkIntegrity: false })).not.toThrow();
  });
});

describe('factories', () => {
  it('makes a new project that loads as it is', () => {
    const p = createProject({}, pinnedEnv());
    expect(p.name).toBe('Untitled show');
    expect(p.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4/);
    expect(p.createdAt).toBe('2026-01-02T03:04:05.000Z');
    expect(parseProject(asJson(p))).toEqual(p);
  });

  it.each([
    ['lf.visualpoi.128', 'vpoi.image_spin'],
    ['lf.poi.apa102.64', 'poi.spin'],
    ['lf.poistaff', 'staff.spin'],
    ['my.dragon.staff', 'staff.spin'],
    ['lf.dragon.1', 'dragon.roll'],
    ['lf.fan.8', 'fan.spin'],
    ['lf.hoop.90', 'hoop.spin'],
    ['lf.cube', 'cube.spin_diagonal'],
    ['lf.triangle', 'triangle.spin'],
    ['lf.hose.2m', 'hose.swing'],
    ['lf.generic.strip.60', 'static'],
  ])('profile %s moves as %s', (id, preset) => {
    expect(defaultMotionPreset(id)).toBe(preset);
    expect(createDeviceInstance({ profileId: id }, pinnedEnv()).stage.motionPresetId).toBe(preset);
  });

  it('fills the other records with their defaults and lets given fields win', () => {
    const env = pinnedEnv();
    const d = createDeviceInstance({ profileId: 'p', name: 'Mine', stage: { motionPresetId: 'x' } }, env);
    expect(d).toEqual({
      id: d.id,
      name: 'Mine',
      profileId: 'p',
      color: '#4363d8',
      stage: {
        position: { x: 0, y: 0, z: 0 },
        rotationDeg: { x: 0, y: 0, z: 0 },
        motionPresetId: 'x',
        motionParams: {},
      },
    });
    expect(createGroup({}, env)).toMatchObject({ name: 'Group', deviceIds: [], color: '#3cb44b' });
    expect(createPerformer({}, env)).toMatchObject({ name: 'Performer', rotationDeg: 0, color: '#f58231' });
    expect(createTrack({}, env)).toMatchObject({ name: 'Track', target: { kind: 'all' }, blend: 'normal', height: 48 });
    expect(createMarker({ t: 5 }, env)).toMatchObject({ t: 5, label: 'Marker', color: '#ffe119' });
    const ids = [d.id, createGroup({}, env).id, createTrack({}, env).id];
    expect(new Set(ids).size).toBe(3);
    ids.forEach((id) => expect(id).toMatch(/^[0-9a-zA-Z]{10}$/));
  });
});
