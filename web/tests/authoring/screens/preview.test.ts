// @vitest-environment node
// The preview builders and swatches: start parameters, preview projects, the preview props, CSS
// gradients from pixels and palette stops, display names, and the mean brightness on the engine.
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
import { loadEngine, type EngineWasm } from '../../../app/explore/engine';
import { defaultEffectParams } from '../../../app/authoring/model/effects';
import { paletteLibrary } from '../../../app/authoring/library/palettes';
import { patternLibrary } from '../../../app/authoring/library/patterns';
import { listTemplates } from '../../../app/authoring/props/templates';
import { CZECH_NAME_COUNTS, localizedName } from '../../../app/authoring/screens/names';
import {
  averageBrightness,
  galleryProject,
  listPreviewProps,
  openPreview,
  pixelsGradient,
  previewProject,
  PREVIEW_PROP_ORDER,
  startParams,
  stopsGradient,
} from '../../../app/authoring/screens/preview';
import { describeWithTools, ENGINE_WASM } from '../../support/nativeTools';

describe('startParams', () => {
  it('lays the gallery colour over the defaults of wipe and keeps rainbow as it is', () => {
    expect(startParams('wipe')).toEqual({ ...defaultEffectParams('wipe'), pattern: 'lib.pat.gradient.purple-pink' });
    expect(startParams('rainbow')).toEqual(defaultEffectParams('rainbow'));
  });
  it('gives a fresh copy every time', () => {
    const a = startParams('scroll');
    a.pattern = 'x';
    expect(startParams('scroll').pattern).toBe('lib.pat.thirds.rgb');
  });
});

describe('previewProject', () => {
  it('gives one track and one whole-show clip per description, in order', () => {
    const p = previewProject('lf.poi.apa102.20', [{ effect: 'solid' }, { effect: 'chase', params: { count: 3 } }]);
    expect(p.name).toBe('Preview');
    expect(p.devices.map((d) => [d.id, d.name, d.profileId])).toEqual([['dev', 'Prop', 'lf.poi.apa102.20']]);
    expect(p.tracks.map((t) => [t.id, t.name])).toEqual([
      ['t0', 'L0'],
      ['t1', 'L1'],
    ]);
    expect(p.tracks.map((t) => t.clips.map((c) => [c.id, c.effect, c.start, c.end]))).toEqual([
      [['c0', 'solid', 0, 120000]],
      [['c1', 'chase', 0, 120000]],
    ]);
    expect(p.tracks[1]!.clips[0]!.params.count).toBe(3);
    expect(p.tempo).toEqual({ bpm: 120, offsetMs: 0, beatsPerBar: 4 });
  });
  it('applies the edit to the finished project', () => {
    const p = previewProject('lf.poi.apa102.20', [], 5000, 90, (x) => (x.name = 'Edited'));
    expect([p.name, p.durationMs, p.tempo.bpm, p.tracks.length]).toEqual(['Edited', 5000, 90, 0]);
  });
});

describe('galleryProject', () => {
  it('adds the wave picture and its PNG for the picture effect', async () => {
    const g = await galleryProject('picture', 'lf.visualpoi.apa102.72', {});
    const pic = g.project.pictures[0]!;
    expect(pic).toMatchObject({ id: 'pic.wave', width: 96, height: 72, fit: 'stretch', blackThreshold: 20 });
    expect([...g.assets!.keys()]).toEqual([pic.assetId]);
    expect(pic.assetId).toMatch(/^[0-9a-f]{64}\.png$/);
    expect(g.project.tracks[0]!.clips[0]!.params.pictures).toEqual(['pic.wave']);
  });
  it('adds the plasma example for the script effect', async () => {
    const g = await galleryProject('script', 'lf.generic.strip.60', {});
    expect(g.project.scripts[0]!.id).toBe('scr.gallery');
    expect(g.project.tracks[0]!.clips[0]!.params.script).toBe('scr.gallery');
    expect(g.assets).toBeUndefined();
  });
});

describe('listPreviewProps', () => {
  it('orders the templates by type, then by pixel count', () => {
    const props = listPreviewProps();
    expect(props).toHaveLength(listTemplates().length);
    const keys = props.map((p) => [PREVIEW_PROP_ORDER.indexOf(p.type), p.pixels.count] as const);
    for (let i = 1; i < keys.length; i++) {
      const [a, b] = [keys[i - 1]!, keys[i]!];
      expect(a[0] < b[0] || (a[0] === b[0] && a[1] <= b[1])).toBe(true);
    }
    expect(props[0]!.id).toBe('lf.poi.apa102.20');
  });
});

describe('pixelsGradient', () => {
  it.each([
    [['#ff0000', '#ff0000', '#0000ff', '#0000ff'], 'linear-gradient(to right, #ff0000 0% 50%, #0000ff 50% 100%)'],
    [['#ff0000'], 'linear-gradient(to right, #ff0000 0% 100%)'],
    [[], 'transparent'],
    [
      ['#000000', '#ffffff', '#000000'],
      'linear-gradient(to right, #000000 0% 33.33%, #ffffff 33.33% 66.67%, #000000 66.67% 100%)',
    ],
  ])('%j', (colors, css) => expect(pixelsGradient(colors)).toBe(css));

  it('resamples 1,000 colours to 256, sample 0 at index 1', () => {
    const colors = Array.from({ length: 1000 }, (_, i) => `#${i.toString(16).padStart(6, '0')}`);
    const css = pixelsGradient(colors, 'to bottom');
    const stops = css.slice('linear-gradient(to bottom, '.length, -1).split(', ');
    expect(stops).toHaveLength(256);
    expect(stops[0]).toBe('#000001 0% 0.39%');
    expect(stops[255]).toBe(
      `#${Math.floor((255.5 * 1000) / 256)
        .toString(16)
        .padStart(6, '0')} 99.61% 100%`,
    );
  });
});

describe('stopsGradient', () => {
  it.each([
    [[], 'transparent'],
    [[{ pos: 0.3, color: '#ff0000' }], 'linear-gradient(to right, #ff0000 0% 100%)'],
    [
      [
        { pos: 1, color: '#0000ff' },
        { pos: 0, color: '#ff0000' },
        { pos: 0.3333, color: '#00ff00' },
      ],
      'linear-gradient(to right, #ff0000 0%, #00ff00 33.33%, #0000ff 100%)',
    ],
  ])('%j', (stops, css) => expect(stopsGradient(stops)).toBe(css));
});

describe('localizedName', () => {
  it.each([
    [{ id: 'lf.hoop.100', name: 'Hoop Ø0.9 m, 100 px' }, 'cs', 'Obruč Ø 0,9 m, 100 px'],
    [{ id: 'lf.hoop.100', name: 'Hoop Ø0.9 m, 100 px' }, 'en', 'Hoop Ø0.9 m, 100 px'],
    [{ id: 'lib.pal.mono', name: 'Black → White' }, 'cs', 'Černá → bílá'],
    [{ id: 'lib.pat.stripes.zebra', name: 'Zebra (1 px)' }, 'cs', 'Zebra (1 px)'],
    [{ id: 'lib.pat.split.red-blue', name: 'Red | Blue' }, 'cs', 'Červená | modrá'],
    [{ id: 'user.pal.mine', name: 'My palette' }, 'cs', 'My palette'],
    [{ id: 'user.pal.nameless', name: '' }, 'cs', 'user.pal.nameless'],
    [{ id: 'user.pal.nameless' }, 'en', 'user.pal.nameless'],
  ] as const)('%j in %s', (item, lang, name) => expect(localizedName(item, lang)).toBe(name));

  it('has a Czech name for every built-in template, palette and pattern', () => {
    const missing = [...listTemplates(), ...paletteLibrary, ...patternLibrary].filter(
      (x) => localizedName(x, 'cs') === x.name && !['Zebra (1 px)', 'Neon', 'Sakura'].includes(x.name),
    );
    expect(missing.map((x) => x.id)).toEqual([]);
    expect(CZECH_NAME_COUNTS).toEqual({
      templates: listTemplates().length,
      palettes: paletteLibrary.length,
      patterns: patternLibrary.length,
    });
  });
});

describe('averageBrightness on a fake renderer', () => {
  const fake = (durationMs: number, level: number) => {
    const calls: [number, number, number][] = [];
    return {
      calls,
      durationMs,
      renderRange(t0: number, dt: number, n: number) {
        calls.push([t0, dt, n]);
        return new Uint8Array(n * 3).fill(level);
      },
    };
  };
  it('renders in chunks of at most 200 frames, 100 ms apart', () => {
    const f = fake(45_000, 51);
    expect(averageBrightness(f)).toBeCloseTo(0.2, 10);
    expect(f.calls).toEqual([
      [0, 100_000, 200],
      [20_000_000, 100_000, 200],
      [40_000_000, 100_000, 50],
    ]);
  });
  it('renders one frame of a show shorter than a step, and stops at the limit', () => {
    const f = fake(40, 255);
    expect(averageBrightness(f)).toBe(1);
    expect(f.calls).toEqual([[0, 100_000, 1]]);
    const g = fake(10_000, 0);
    averageBrightness(g, 1000, 250);
    expect(g.calls).toEqual([[0, 250_000, 4]]);
  });
});

describeWithTools('previews on the engine', { STAGEHAND_ENGINE_WASM: ENGINE_WASM }, () => {
  let engine: EngineWasm;
  beforeAll(async () => {
    engine = await loadEngine({ wasmBinary: readFileSync(ENGINE_WASM) });
  }, 120_000);

  it.each([
    ['solid white', '#ffffff', 1],
    ['solid black', '#000000', 0],
  ])('measures %s at its level', async (_n, color, level) => {
    const h = await openPreview(
      previewProject('lf.generic.strip.60', [{ effect: 'solid', params: { color } }], 2000),
      undefined,
      engine,
    );
    try {
      expect(averageBrightness(h)).toBeCloseTo(level, 2);
    } finally {
      h.close();
    }
  });

  it('renders one frame of a show shorter than a step', async () => {
    const h = await openPreview(
      previewProject('lf.generic.strip.60', [{ effect: 'solid', params: { color: '#ffffff' } }], 50),
      undefined,
      engine,
    );
    let frames = 0;
    const counting = {
      durationMs: h.durationMs,
      renderRange: (t0: number, dt: number, n: number) => ((frames += n), h.renderRange(t0, dt, n)),
    };
    try {
      expect(averageBrightness(counting)).toBeGreaterThan(0.9);
      expect(frames).toBe(1);
    } finally {
      h.close();
    }
  });

  it('opens the gallery preview of every effect', async () => {
    const { EFFECT_TYPES } = await import('../../../app/authoring/model/effects');
    for (const effect of EFFECT_TYPES) {
      const g = await galleryProject(effect, 'lf.generic.strip.60', startParams(effect));
      const h = await openPreview(g.project, g.assets, engine);
      expect(h.pixelCount, effect).toBe(60);
      h.close();
    }
  });
});
