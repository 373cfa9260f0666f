// @vitest-environment node
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it, vi } from 'vitest';
import { buildShowBundle, readShowBundle } from '../../../app/authoring/compiler';
import { Project } from '../../../app/authoring/model/schema';
import { getTemplate } from '../../../app/authoring/props/templates';
import {
  buildStarterShow,
  layoutRig,
  ownRig,
  propsFromRoster,
  seededIds,
  STARTER_TEMPLATES,
} from '../../../app/authoring/starter';
import { applyTheme, THEMES } from '../../../app/authoring/starter/themes';
import { createClip } from '../../../app/authoring/model/factories';
import { BUNDLE_TOOL, describeWithTools, runBundleTool } from '../../support/nativeTools';

vi.setConfig({ testTimeout: 60_000 });
const FIXED = { now: () => new Date('2026-02-01T10:00:00Z'), projectId: '00000000-0000-4000-8000-000000000001' };
const built = new Map(STARTER_TEMPLATES.map((t) => [t.id, buildStarterShow(t.id, FIXED)]));
const clipsOf = (p: { tracks: { clips: { effect: string }[] }[] }) => p.tracks.flatMap((t) => t.clips);

describe('starter shows', () => {
  it.each(STARTER_TEMPLATES.map((t) => t.id))('%s builds a valid project that compiles and reads back', (id) => {
    const { project, assets } = built.get(id)!;
    expect(Project.safeParse(project).success).toBe(true);
    expect(project.tracks.length).toBeGreaterThan(0);
    expect(project.audio!.fileName).toBe(`${id}.wav`);
    const bytes = buildShowBundle(project, { assets }).bundle;
    expect(readShowBundle(bytes).manifest).toBeTruthy();
  });

  it('club twice with the same options is the same project, ids included', () => {
    const again = buildStarterShow('club', FIXED);
    expect(JSON.stringify(again.project)).toBe(JSON.stringify(built.get('club')!.project));
    const other = buildStarterShow('club', { ...FIXED, seed: 24 });
    expect(JSON.stringify(other.project)).not.toBe(JSON.stringify(again.project));
  });

  it('kids has no strobe', () => {
    expect(clipsOf(built.get('kids')!.project).some((c) => c.effect === 'strobe')).toBe(false);
    expect(clipsOf(built.get('club')!.project).some((c) => c.effect === 'strobe')).toBe(true);
  });

  it('countdown without visual poi: only the level-bar track, markers 8 … 1 and "GO!"', () => {
    const { project, warnings } = buildStarterShow('countdown', {
      ...FIXED,
      roster: [{ name: 'A', profileId: 'lf.poi.apa102.20' }],
    });
    const countdown = project.tracks.filter((t) => t.name.startsWith('Countdown'));
    expect(countdown.map((t) => t.name)).toEqual(['Countdown']);
    expect(project.tracks[0]!.name).toBe('Countdown');
    expect(countdown[0]!.clips.map((c) => c.effect)).toEqual([...Array(8).fill('level'), 'solid']);
    expect(countdown[0]!.clips.map((c) => c.params.level)).toEqual(
      [1, 0.88, 0.75, 0.63, 0.5, 0.38, 0.25, 0.13, undefined]
        .map((x) => (x === undefined ? undefined : x))
        .slice(0, 8)
        .concat([undefined]),
    );
    const labels = project.markers.filter((m) => m.endT === undefined).map((m) => m.label);
    expect(labels).toEqual(['8', '7', '6', '5', '4', '3', '2', '1', 'GO!']);
    expect(warnings.map((w) => w.en)).toEqual(['No visual poi — the numbers are shown as shrinking light bars.']);
    const withPov = built.get('countdown')!.project;
    expect(withPov.tracks.slice(0, 2).map((t) => t.name)).toEqual(['Countdown', 'Countdown · POV']);
  });

  it('an unknown profile becomes a 60-pixel strip with a warning naming it', () => {
    const { project, warnings } = buildStarterShow('calm', {
      ...FIXED,
      roster: [{ name: ' Glow ', profileId: 'acme.thing' }],
    });
    expect(project.devices.map((d) => [d.name, d.profileId])).toEqual([['Glow', 'lf.generic.strip.60']]);
    expect(getTemplate('lf.generic.strip.60')!.pixels.count).toBe(60);
    expect(warnings[0]!.en).toBe('Unknown prop profile "acme.thing" (Glow) — shown as a generic 60 px strip.');
    expect(warnings[0]!.cs).toContain('acme.thing');
  });

  it('choreo-demo ignores the roster', () => {
    expect(ownRig('choreo-demo')).toBe(true);
    const { project } = buildStarterShow('choreo-demo', {
      ...FIXED,
      roster: [{ name: 'A', profileId: 'lf.hoop.100' }],
    });
    expect(project.devices.map((d) => d.profileId)).toEqual([...Array(4).fill('lf.poi.apa102.20'), 'lf.staff.2x36']);
  });

  it('an unknown template is refused', () => {
    expect(() => buildStarterShow('nope')).toThrow('Unknown template nope');
  });
});

describe('rig layout', () => {
  it('pairs poi into performers on an arc, names devices by type and groups them', () => {
    const tpl = {
      defaultRig: [
        { profileId: 'lf.poi.apa102.20', count: 3 },
        { profileId: 'lf.hoop.100', count: 1 },
      ],
    };
    const { props } = propsFromRoster(tpl, [], (id) => getTemplate(id));
    const rig = layoutRig(props, 'en', seededIds('x'));
    expect(rig.performers.map((p) => [p.name, p.position.x, p.position.z])).toEqual([
      ['Performer 1', -1.6, -0.15],
      ['Performer 2', 0, 0],
      ['Performer 3', 1.6, -0.15],
    ]);
    expect(rig.devices.map((d) => [d.name, d.hand ?? null, d.performer])).toEqual([
      ['Poi 1', 'L', 'Performer 1'],
      ['Poi 2', 'R', 'Performer 1'],
      ['Poi 3', null, 'Performer 2'],
      ['Hoop', null, 'Performer 3'],
    ]);
    expect(rig.groups.map((g) => [g.name, g.deviceIds.length, g.color])).toEqual([
      ['Poi', 3, '#ff8f2e'],
      ['Hoops', 1, '#73d13d'],
    ]);
  });

  it('seeded ids are unique 10-character ids, the same for the same text', () => {
    const a = seededIds('t');
    const b = seededIds('t');
    const xs = Array.from({ length: 200 }, a);
    expect(new Set(xs).size).toBe(200);
    expect(xs.every((x) => /^[0-9a-zA-Z]{10}$/.test(x))).toBe(true);
    expect(Array.from({ length: 200 }, b)).toEqual(xs);
  });
});

describe('colour themes', () => {
  it('map palettes and patterns in rotation and leave strobes alone', () => {
    const p = built.get('calm')!.project;
    const clips = [
      createClip({ effect: 'gradient', start: 0, end: 10, params: { palette: 'lib.pal.ocean' } }),
      createClip({ effect: 'wave', start: 0, end: 10, params: { palette: 'lib.pal.neon', color: '#ffffff' } }),
      createClip({ effect: 'gradient', start: 0, end: 10, params: { palette: 'lib.pal.ocean' } }),
      createClip({ effect: 'fire', start: 0, end: 10, params: { palette: '' } }),
      createClip({ effect: 'rainbow', start: 0, end: 10 }),
      createClip({ effect: 'strobe', start: 0, end: 10, params: { color: '#ffffff' } }),
    ];
    applyTheme(p, clips, THEMES.ice);
    expect(clips.map((c) => c.params.palette)).toEqual([
      'lib.pal.ice',
      'lib.pal.deep-sea',
      'lib.pal.ice',
      'lib.pal.ocean',
      'lib.pal.cloud',
      undefined,
    ]);
    expect(clips[4]!.effect).toBe('gradient');
    expect(clips[5]!.params.color).toBe('#ffffff');
    expect(clips[1]!.params.color).not.toBe('#ffffff');
  });
});

describeWithTools('starter shows in the library reader', { STAGEHAND_BUNDLE_TOOL: BUNDLE_TOOL }, () => {
  const dir = mkdtempSync(join(tmpdir(), 'lf-starter-native-'));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));
  it.each(STARTER_TEMPLATES.map((t) => t.id))('%s is accepted', (id) => {
    const { project, assets } = built.get(id)!;
    const file = join(dir, `${id}.lfshow`);
    writeFileSync(file, buildShowBundle(project, { assets }).bundle);
    expect(runBundleTool(file).report.ok).toBe(true);
  });
});
