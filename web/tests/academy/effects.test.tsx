// The effects group: units and their switching, the gallery's effects and demo values, parameter
// visibility, the projects of the gallery, the speed comparison and the blend demo (through the
// real compiler, and the real engine when the build passes it), and the three widgets in both
// languages.
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { unzipSync, strFromU8 } from 'fflate';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getEffect } from '../../app/authoring/model/effects';
import { parseProject } from '../../app/authoring/model/load';
import type { BlendMode } from '../../app/authoring/model/schema';
import type { StageViewProps } from '../../app/explore/stage/StageView';
import { DemoPlayer } from '../../academy/src/widgets/DemoPlayer';
import { BlendPlayground, EffectPlayground, PhysicalSpeed } from '../../academy/src/widgets/effects';
import {
  blendProject,
  cardSize,
  clipJson,
  editColors,
  GALLERY_EFFECTS,
  galleryParams,
  galleryProject,
  metreStrips,
  numberRange,
  paramVisible,
  physicalSpeedProject,
  switchUnit,
  unitInfo,
  unitValue,
} from '../../academy/src/widgets/effects/rules';
import { pictureAsset, testCard } from '../../academy/src/widgets/pictures';
import { describeWithTools, ENGINE_WASM } from '../support/nativeTools';
import { compiles, inLang, quietDemoLogs, realEngine, stubCanvas } from './widgetHarness';

const stageProps: StageViewProps[] = [];
vi.mock('../../app/explore/stage/StageView', () => ({
  StageView: (p: StageViewProps) => {
    stageProps.push(p);
    return <div data-testid={p.testId} />;
  },
}));

quietDemoLogs();
beforeEach(() => {
  stageProps.length = 0;
  stubCanvas();
});
afterEach(cleanup);

const chaseSpeed = getEffect('chase').params.find((p) => p.name === 'speed')!;
const strobeRate = getEffect('strobe').params.find((p) => p.name === 'frequency')!;

describe('units', () => {
  it.each([
    ['px/s', chaseSpeed, 'px/s', 'px/s', -200, 200, 1],
    ['px/s', { min: 0, max: 50 }, 'px/s', 'px/s', 0, 50, 1],
    ['seg/s', chaseSpeed, 'seg/s', 'seg/s', -10, 10, 0.1],
    ['m/s', chaseSpeed, 'm/s', 'm/s', -6, 6, 0.1],
    ['cycles/beat', chaseSpeed, 'cycles/beat', 'cykly/dobu', 0, 4, 0.05],
    ['px/beat', chaseSpeed, 'px/beat', 'px/dobu', -32, 32, 0.5],
    ['col/s', chaseSpeed, 'col/s', 'sloupců/s', 10, 2000, 10],
    ['cols/rev', chaseSpeed, 'cols/rev', 'sloupců/otáčku', 36, 720, 4],
    ['Hz', strobeRate, 'Hz', 'Hz', 0, 30, 0.05],
    ['Hz', { max: 20 }, 'Hz', 'Hz', 0, 20, 0.05],
    ['Hz', {}, 'Hz', 'Hz', 0, 30, 0.05],
    ['per-beat', chaseSpeed, 'per beat', 'na dobu', 1, 64, 1],
    ['per-rev', chaseSpeed, 'per rev', 'na otáčku', 0.25, 16, 0.25],
  ] as const)('%s (%#) reads %s / %s over %d..%d step %d', (unit, param, en, cs, min, max, step) => {
    expect(unitInfo(unit, param)).toEqual({ label: { en, cs }, min, max, step });
  });

  it.each([
    ['px/s', 20, 'm/s', 1.5],
    ['px/s', 20, 'seg/s', 2.5],
    ['px/s', 20, 'px/beat', 8],
    ['px/s', 20, 'cycles/beat', 1],
    ['px/s', 20, 'per-rev', 4.0625],
    ['m/s', 3, 'px/s', 50],
    ['col/s', 100, 'cols/rev', 189],
    ['cols/rev', 100, 'col/s', 502.5],
    ['Hz', 10, 'per-beat', 16.25],
    ['m/s', 3.3, 'm/s', 3.3],
  ] as const)('%s %d switched to %s lands at %d', (from, value, to, want) => {
    expect(switchUnit({ unit: from, value }, to, chaseSpeed)).toEqual({ unit: to, value: want });
  });

  it('a plain number is in the parameter unit; a value with a unit keeps it', () => {
    expect(unitValue(10, strobeRate)).toEqual({ unit: 'Hz', value: 10 });
    expect(unitValue(undefined, chaseSpeed)).toEqual({ unit: 'px/s', value: 0 });
    expect(unitValue({ unit: 'm/s', value: 2 }, chaseSpeed)).toEqual({ unit: 'm/s', value: 2 });
  });
});

describe('the gallery', () => {
  it('offers every effect but black and script', () => {
    expect(GALLERY_EFFECTS).toHaveLength(17);
    expect(GALLERY_EFFECTS).not.toContain('black');
    expect(GALLERY_EFFECTS).not.toContain('script');
  });

  it.each([
    ['solid', 'color', '#ff8f2e'],
    ['chase', 'color', '#20e0ff'],
    ['wipe', 'pattern', 'lib.pat.gradient.purple-pink'],
    ['pulse', 'pattern', 'lib.pat.gradient.ocean'],
    ['strobe', 'color', '#ffffff'],
    ['breathe', 'color', '#37d67a'],
    ['sparkle', 'color', '#ffd02a'],
    ['pattern', 'pattern', 'lib.pat.stripes.candy'],
    ['scroll', 'pattern', 'lib.pat.thirds.rgb'],
    ['picture', 'pictures', ['pic.card']],
    ['chase', 'count', 1],
    ['rainbow', 'hueSpeed', 100],
  ] as const)('%s starts with %s = %j', (effect, name, value) => {
    expect(galleryParams(effect)[name]).toEqual(value);
  });

  it('hands out fresh parameters every time', () => {
    const a = galleryParams('gradient');
    (a.colors as string[]).push('#123456');
    expect(galleryParams('gradient').colors).toEqual(['#ff0000', '#0000ff']);
  });

  it.each([
    [20, 96, 20],
    [72, 96, 72],
    [124, 96, 72],
  ])('the test card on %d pixels is %d × %d', (n, width, height) => {
    expect(cardSize(n)).toEqual({ width, height });
  });

  it('shows no picture editor; the polar warp only in angle mode', () => {
    const defs = getEffect('picture').params;
    const def = (n: string) => defs.find((p) => p.name === n)!;
    expect(paramVisible(def('pictures'), {}, defs)).toBe(false);
    expect(paramVisible(def('polar'), {}, defs)).toBe(false);
    expect(paramVisible(def('polar'), { mode: 'angle' }, defs)).toBe(true);
    expect(paramVisible(def('polar'), { mode: 'beat' }, defs)).toBe(false);
    expect(paramVisible(def('columnRate'), {}, defs)).toBe(true);
    expect(
      paramVisible({ ...def('polar'), visibleWhen: { param: 'mode', equals: ['time', 'beat'] as never } }, {}, defs),
    ).toBe(true);
  });

  it.each([
    [['#ff0000', '#0000ff'], 'add', ['#ff0000', '#0000ff', '#ffffff']],
    [['#1', '#2', '#3', '#4', '#5'], 'add', ['#1', '#2', '#3', '#4', '#5']],
    [['#1', '#2', '#3'], 'remove', ['#1', '#2']],
    [['#1', '#2'], 'remove', ['#1', '#2']],
  ] as const)('colours %j after %s', (colors, op, want) => {
    expect(editColors(colors, op)).toEqual(want);
  });

  it.each([
    ['count', 1, 64, 1],
    ['size', 0.1, 100, 0.01],
    ['tail', 0, 200, 0.5],
  ])('chase %s slides over %d..%d step %d', (name, min, max, step) => {
    expect(numberRange(getEffect('chase').params.find((p) => p.name === name)!)).toEqual({ min, max, step });
    expect(numberRange({ ...chaseSpeed, kind: 'int', min: undefined, max: undefined, step: undefined })).toEqual({
      min: 0,
      max: 1,
      step: 1,
    });
  });

  it('copies the clip as effect and parameters, indented by two spaces', () => {
    expect(clipJson('solid', { color: '#ff8f2e' })).toBe(
      '{\n  "effect": "solid",\n  "params": {\n    "color": "#ff8f2e"\n  }\n}',
    );
  });

  it('every effect on every kind of prop compiles on device preview; the picture carries the test card', async () => {
    for (const effect of GALLERY_EFFECTS) {
      for (const prop of ['lf.poi.apa102.20', 'lf.fan.7rib']) {
        const assets = new Map<string, Uint8Array>();
        const { width, height } = cardSize(prop === 'lf.fan.7rib' ? 124 : 20);
        const picture = pictureAsset(testCard(width, height), 'pic.card', 'Test card', assets);
        const p = galleryProject(prop, effect, galleryParams(effect), picture);
        expect(p.devices.map((d) => d.id)).toEqual(['preview']);
        expect(p.durationMs).toBe(600000);
        expect(p.tempo.bpm).toBe(120);
        expect(p.pictures).toEqual(effect === 'picture' ? [picture] : []);
        expect(await compiles(p, assets), `${effect} on ${prop}`).toHaveLength(1);
      }
    }
  });
});

describe('speed and blend projects', () => {
  it('builds the two 1 m strips and runs both at one speed', async () => {
    expect(metreStrips().map((p) => [p.id, p.name, p.pixels.count])).toEqual([
      ['user.strip.36', '36 LED/m', 36],
      ['user.strip.144', '144 LED/m', 144],
    ]);
    const p = physicalSpeedProject({ unit: 'm/s', value: 1 });
    expect(p.devices.map((d) => [d.id, d.profileId])).toEqual([
      ['user.strip.36', 'user.strip.36'],
      ['user.strip.144', 'user.strip.144'],
    ]);
    expect(p.tracks[0]!.clips[0]!.params).toMatchObject({
      pattern: 'lib.pat.stripes.candy',
      speed: { unit: 'm/s', value: 1 },
    });
    expect(await compiles(p)).toHaveLength(2);
  });

  it('puts the chase on top with the blend and opacity over the rainbow, one device per row', async () => {
    const p = blendProject('multiply', 0.4);
    expect(p.tracks.map((t) => [t.clips[0]!.effect, t.blend, t.opacity, t.target])).toEqual([
      ['chase', 'multiply', 0.4, { kind: 'devices', deviceIds: ['top', 'result'] }],
      ['rainbow', 'normal', 1, { kind: 'devices', deviceIds: ['bottom', 'result'] }],
    ]);
    expect(p.tracks[0]!.clips[0]!.params).toMatchObject({ color: '#20e0ff', count: 3 });
    expect(await compiles(p)).toHaveLength(3);
  });
});

describeWithTools('the effect demos on the engine', { STAGEHAND_ENGINE_WASM: ENGINE_WASM }, () => {
  const frame = (player: DemoPlayer, id: string, n: number, tUs: number) => {
    const out = new Uint8Array(n * 3);
    player.getColors(id, tUs, out);
    return out;
  };

  it.each([
    ['add', (a: number, b: number) => Math.min(255, a + b)],
    ['max', (a: number, b: number) => Math.max(a, b)],
  ] as const)('the result row is %s of the two rows', async (blend: BlendMode, f) => {
    const player = new DemoPlayer({ engine: () => realEngine(ENGINE_WASM) });
    await player.load(blendProject(blend, 1));
    for (const t of [250_000, 1_300_000]) {
      const [top, bottom, result] = ['top', 'bottom', 'result'].map((id) => frame(player, id, 72, t));
      expect(top!.some((v) => v > 0)).toBe(true);
      expect(bottom!.some((v) => v > 0)).toBe(true);
      for (let i = 0; i < result!.length; i++)
        expect(Math.abs(result![i]! - f(top![i]!, bottom![i]!))).toBeLessThanOrEqual(2);
    }
    player.dispose();
  });

  it('the picture effect lights the prop with the test card; the chase lights a few pixels', async () => {
    const player = new DemoPlayer({ engine: () => realEngine(ENGINE_WASM) });
    const assets = new Map<string, Uint8Array>();
    const picture = pictureAsset(testCard(96, 20), 'pic.card', 'Test card', assets);
    await player.load(galleryProject('lf.poi.apa102.20', 'picture', galleryParams('picture'), picture), assets);
    expect(frame(player, 'preview', 20, 500_000).some((v) => v > 0)).toBe(true);
    await player.load(galleryProject('lf.poi.apa102.20', 'chase', galleryParams('chase')));
    const lit = frame(player, 'preview', 20, 500_000).filter((v) => v > 0).length;
    expect(lit).toBeGreaterThan(0);
    expect(lit).toBeLessThan(60);
    player.dispose();
  });
});

const noErrorCard = () => expect(document.querySelector('.demo-error')).toBeNull();
const settle = () => act(async () => {});

describe('the widgets', () => {
  it.each([
    ['en', 'Effects gallery – live from the engine', 'Chase', 'Copy to Atelier'],
    ['cs', 'Galerie efektů – živě z enginu', 'Honička', 'Zkopírovat do Atelieru'],
  ] as const)('EffectPlayground in %s', async (lang, title, tab, details) => {
    inLang(lang, <EffectPlayground effect="chase" />);
    await settle();
    expect(screen.getByRole('region', { name: title })).toBeTruthy();
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe(tab);
    expect(screen.getAllByRole('tab')).toHaveLength(17);
    expect(screen.getByText(details)).toBeTruthy();
    noErrorCard();
  });

  it('switching to the picture shows the test card on the chosen prop; switching back restores the defaults', async () => {
    const { container } = inLang('en', <EffectPlayground effect="chase" />);
    await settle();
    const code = () => JSON.parse(container.querySelector('.fx-code')!.textContent!);
    fireEvent.change(screen.getByRole('combobox', { name: 'Prop' }), { target: { value: 'lf.fan.7rib' } });
    fireEvent.click(screen.getByRole('button', { name: 'm/s' }));
    expect(code().params.speed).toEqual({ unit: 'm/s', value: 1.5 });
    expect(screen.getByText('1.5 m/s')).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: 'Picture (POV)' }));
    await settle();
    expect(code()).toEqual({ effect: 'picture', params: galleryParams('picture') });
    expect(stageProps.at(-1)!.devices[0]!.profile.id).toBe('lf.fan.7rib');
    expect(screen.queryByText('Pictures')).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: 'Chase' }));
    expect(code()).toEqual({ effect: 'chase', params: galleryParams('chase') });
    noErrorCard();
  });

  it('downloads the project file and copies the clip JSON', async () => {
    const blobs: Blob[] = [];
    const names: string[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => (blobs.push(b as Blob), 'blob:x'));
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    inLang('en', <EffectPlayground effect="solid" />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Download .lfproj' }));
    expect(names).toEqual(['academy-solid.lfproj']);
    const files = unzipSync(new Uint8Array(await blobs[0]!.arrayBuffer()));
    const project = JSON.parse(strFromU8(files['project.json']!));
    expect(project.name).toBe('Academy · Solid color');
    expect(project.id).not.toBe(galleryProject('lf.poi.apa102.20', 'solid', galleryParams('solid')).id);
    expect(parseProject(project).devices.map((d) => d.id)).toEqual(['preview']);
    expect(project.tracks[0].clips[0].params).toEqual({ color: '#ff8f2e' });
    fireEvent.click(screen.getByRole('button', { name: 'Copy clip JSON' }));
    await settle();
    expect(writeText).toHaveBeenCalledWith(clipJson('solid', { color: '#ff8f2e' }));
    expect(screen.getByRole('button', { name: 'Copied ✓' })).toBeTruthy();
    vi.unstubAllGlobals();
  });

  it.each([
    ['en', 'The same speed on a dense and a sparse strip', 'Speed', '1.0 m/s', '30 px/s'],
    ['cs', 'Stejná rychlost na hustém a řídkém pásku', 'Rychlost', '1.0 m/s', '30 px/s'],
  ] as const)('PhysicalSpeed in %s resets the value with the unit', async (lang, title, speed, first, second) => {
    inLang(lang, <PhysicalSpeed />);
    await settle();
    const card = screen.getByRole('region', { name: title });
    const value = () => within(card).getByRole('slider', { name: speed }).closest('label')!.querySelector('output')!;
    expect(value().textContent).toBe(first);
    fireEvent.click(within(card).getByRole('radio', { name: 'px/s' }));
    expect(value().textContent).toBe(second);
    noErrorCard();
  });

  it.each([
    ['en', 'Layer blend modes', 'engine blend id 1'],
    ['cs', 'Režimy prolínání vrstev', 'blend id v enginu 1'],
  ] as const)('BlendPlayground in %s names the engine id of the mode', async (lang, title, id) => {
    inLang(lang, <BlendPlayground />);
    await settle();
    const card = screen.getByRole('region', { name: title });
    expect(card.textContent).toContain(id);
    fireEvent.click(within(card).getByRole('radio', { name: 'mask' }));
    expect(card.textContent).toContain(id.replace('1', '5'));
    expect(card.textContent).toContain('100 %');
    noErrorCard();
  });
});
