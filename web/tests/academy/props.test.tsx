// The prop widgets: the display colours, the top-level segments, a profile's stats, the sandbox's
// sliders and its generated profile or refusal, and both widgets on the (stubbed) stage.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { GeneratorParam } from '../../app/authoring/props/generators';
import { propGenerators } from '../../app/authoring/props/generators';
import type { ProfileSegment } from '../../app/authoring/props/profile';
import type { StageViewProps } from '../../app/explore/stage/StageView';
import { LangContext } from '../../academy/src/lang';
import type { Lang } from '../../academy/src/toc';
import { builtinProfile } from '../../academy/src/widgets/demoProject';
import { PropBuilderSandbox, PropViewer } from '../../academy/src/widgets/props/PropWidgets';
import {
  cometHead,
  displayColours,
  profileStats,
  sandboxProfile,
  sliderRange,
  spinPreset,
  topLevelSegments,
} from '../../academy/src/widgets/props/propRules';

const stageProps: StageViewProps[] = [];
vi.mock('../../app/explore/stage/StageView', () => ({
  StageView: (p: StageViewProps) => {
    stageProps.push(p);
    return <div data-testid={p.testId} />;
  },
}));

afterEach(() => {
  cleanup();
  stageProps.length = 0;
});

const seg = (id: string, a: number, b: number): ProfileSegment => ({ id, range: [a, b] });
const px = (out: Uint8Array, i: number) => [out[i * 3], out[i * 3 + 1], out[i * 3 + 2]];

describe('top-level segments', () => {
  it.each([
    ['parts of another are left out', [seg('arc', 0, 9), seg('arc.a', 0, 4), seg('rib.1', 10, 19)], ['arc', 'rib.1']],
    ['a shared prefix without a dot is its own segment', [seg('rib', 0, 4), seg('ribs', 5, 9)], ['rib', 'ribs']],
    ['no segments', [], []],
    [
      'at most 12',
      Array.from({ length: 14 }, (_, k) => seg(`edge.${k}`, k, k)),
      Array.from({ length: 12 }, (_, k) => `edge.${k}`),
    ],
  ])('%s', (_name, segments, want) => {
    expect(topLevelSegments(segments).map((s) => s.id)).toEqual(want);
  });

  it('the fan shows its seven ribs and the arc, not the arc halves', () => {
    expect(topLevelSegments(builtinProfile('lf.fan.7rib').segments).map((s) => s.id)).toEqual([
      'rib.1',
      'rib.2',
      'rib.3',
      'rib.4',
      'rib.5',
      'rib.6',
      'rib.7',
      'arc',
    ]);
  });
});

describe('display colours', () => {
  it.each([
    [0, 20, 0],
    [0.5, 20, 6],
    [2, 20, 24 % 28],
    [1, 90, 30],
  ])('the comet head at %s s on %s pixels is %s', (t, n, head) => {
    expect(cometHead(t, n)).toBeCloseTo(head, 9);
  });

  it('pixel order: pixel 0 is blue, the comet fades over 10 pixels behind its head, the rest is lifted dark', () => {
    const out = displayColours('order', 20, 1, new Uint8Array(60));
    expect(px(out, 0)).toEqual([0, 60, 255]);
    const brightness = (i: number) => Math.max(...px(out, i).map(Number));
    expect(brightness(12)).toBe(Math.round(255 * 0.95 + 10));
    expect(brightness(11)).toBeLessThan(brightness(12));
    expect(brightness(3)).toBeGreaterThan(brightness(2));
    expect(px(out, 2)).toEqual([6, 6, 10]);
    expect(px(out, 13)).toEqual([6, 6, 10]);
  });

  it('segments: colours over the inclusive ranges; a highlight pulses and dims the others to 7 %', () => {
    const segments = [seg('a', 0, 1), seg('b', 2, 3)];
    const plain = displayColours('segments', 5, 0, new Uint8Array(15), segments);
    expect([px(plain, 1), px(plain, 2), px(plain, 4)]).toEqual([
      [255, 79, 122],
      [32, 224, 255],
      [0, 0, 0],
    ]);
    const lit = displayColours('segments', 5, 0, new Uint8Array(15), segments, 1);
    expect(px(lit, 0)).toEqual([18, 6, 9]);
    expect(px(lit, 3)).toEqual([24, 168, 191]);
  });

  it('rainbow: hue runs along the pixels and moves back with time', () => {
    const out = displayColours('rainbow', 10, 0, new Uint8Array(30));
    expect(px(out, 0)).toEqual([255, 25, 25]);
    expect(px(out, 5)).toEqual([25, 255, 255]);
    const later = displayColours('rainbow', 10, 1, new Uint8Array(30));
    expect(px(later, 3)).toEqual(px(out, 0));
  });
});

describe('profile stats', () => {
  it.each([
    ['lf.poi.apa102.20', 20, 20, 'APA102', 'clocked', 1.2],
    ['lf.visualpoi.apa102.72', 72, 144, 'APA102', 'clocked', 8.64],
    ['lf.poi.apa102.128', 128, 128, 'APA102-2020', 'clocked', 3.84],
    ['lf.generic.strip.60', 60, 60, 'WS2812B', 'clockless', 2.88],
  ])('%s: %i pixels, %i LEDs, %s %s, %s A at full white', (id, pixels, leds, chip, protocol, amps) => {
    const s = profileStats(builtinProfile(id));
    expect([s.pixels, s.leds, s.chip, s.protocol]).toEqual([pixels, leds, chip, protocol]);
    expect(s.maxAmps).toBeCloseTo(amps, 9);
  });

  it.each([
    ['lf.fan.7rib', 'fan.spin'],
    ['lf.poi.apa102.20', 'poi.spin'],
    ['lf.generic.strip.60', null],
  ])('the spin preview of %s is %s', (id, preset) => {
    expect(spinPreset(builtinProfile(id))).toBe(preset);
  });
});

describe('prop builder sandbox', () => {
  const param = (over: Partial<GeneratorParam>): GeneratorParam => ({
    name: 'x',
    label: { en: 'X', cs: 'X' },
    type: 'int',
    default: 1,
    group: 'leds',
    ...over,
  });
  it.each([
    ['int within its bounds', param({ min: 2, max: 16 }), { min: 2, max: 16, step: 1 }],
    ['int capped at 300', param({ min: 1, max: 512 }), { min: 1, max: 300, step: 1 }],
    ['int without bounds', param({}), { min: 0, max: 100, step: 1 }],
    [
      'number with its step',
      param({ type: 'number', min: 0.1, max: 0.9, step: 0.05 }),
      { min: 0.1, max: 0.9, step: 0.05 },
    ],
    ['number without bounds', param({ type: 'number' }), { min: 0, max: 10, step: 0.01 }],
  ])('slider of an %s', (_name, p, want) => {
    expect(sliderRange(p)).toEqual(want);
  });

  it('the sandbox edits no electrical parameter', () => {
    const names = propGenerators.fan!.params.filter((p) => p.group === 'electrical').map((p) => p.name);
    render(
      <LangContext.Provider value="en">
        <PropBuilderSandbox template="fan" />
      </LangContext.Provider>,
    );
    expect(screen.getByRole('slider', { name: 'Ribs' })).toBeTruthy();
    for (const n of names) expect(screen.queryByRole('slider', { name: n })).toBeNull();
    expect(screen.queryByText('LED chip')).toBeNull();
  });

  it.each([
    ['fan', {}, null, 124],
    ['matrix', { rows: 128, cols: 256 }, 'matrix: rows × cols must be <= 4096', 0],
    ['fan', { ribs: 40 }, 'fan.ribs must be <= 16', 0],
  ] as const)('%s with %o: error %s', (tpl, values, error, pixels) => {
    const r = sandboxProfile(tpl, { ...values });
    expect(r.error).toBe(error);
    if (r.profile) {
      expect(r.profile.id).toBe(`user.${tpl}.academy`);
      expect(r.profile.pixels.count).toBe(pixels);
    }
  });
});

const inLang = (lang: Lang, node: React.ReactNode) =>
  render(<LangContext.Provider value={lang}>{node}</LangContext.Provider>);

describe('widgets', () => {
  it.each([
    ['en', 'Every built-in prop in 3D', 'Motion (spin preview)'],
    ['cs', 'Každá vestavěná rekvizita ve 3D', 'Pohyb (náhled otáčení)'],
  ] as const)('PropViewer in %s: the fan first; a chip picks a prop; motion spins it', (lang, title, motion) => {
    inLang(lang, <PropViewer profile="lf.fan.7rib" />);
    expect(screen.getByRole('region', { name: title })).toBeTruthy();
    expect(document.querySelector('.viewport-overlay')!.textContent).toBe('lf.fan.7rib');
    fireEvent.click(screen.getByRole('button', { name: 'Staff 2×36' }));
    expect(document.querySelector('.viewport-overlay')!.textContent).toBe('lf.staff.2x36');
    fireEvent.click(screen.getByRole('switch', { name: motion }));
    const last = stageProps.at(-1)!;
    expect(last.devices[0]!.stage.motionPresetId).toBe('staff.spin');
    expect(last.autoRotate).toBe(false);
  });

  it('PropViewer with an unknown profile starts at the first built-in one', () => {
    inLang('en', <PropViewer profile="lf.none" />);
    expect(document.querySelector('.viewport-overlay')!.textContent).toBe('lf.chair.frame');
  });

  it('PropViewer feeds the stage the segment colours and shows a segment chip per top-level segment', () => {
    inLang('en', <PropViewer />);
    fireEvent.click(screen.getByRole('radio', { name: 'Segments' }));
    const chips = within(screen.getByRole('group', { name: 'Segments' })).getAllByRole('button');
    expect(chips).toHaveLength(8);
    const out = new Uint8Array(124 * 3);
    stageProps.at(-1)!.getColors!('preview', 0, out);
    expect(px(out, 0)).toEqual([255, 79, 122]);
    act(() => chips[1]!.focus());
    stageProps.at(-1)!.getColors!('preview', 0, out);
    expect(px(out, 0)).toEqual([18, 6, 9]);
  });

  it.each([
    ['en', 'Prop Builder: parameters → geometry', 'LED matrix', 'Rows', 'Columns'],
    ['cs', 'Sestavovač rekvizit: parametry → geometrie', 'LED matice', 'Řádky', 'Sloupce'],
  ] as const)(
    'PropBuilderSandbox in %s shows the template’s refusal instead of the prop',
    (lang, title, chip, rows, cols) => {
      inLang(lang, <PropBuilderSandbox template="fan" />);
      expect(screen.getByRole('region', { name: title })).toBeTruthy();
      expect(document.querySelector('.viewport-overlay')!.textContent).toBe('user.fan.academy');
      fireEvent.click(screen.getByRole('button', { name: chip }));
      fireEvent.change(screen.getByRole('slider', { name: rows }), { target: { value: '128' } });
      fireEvent.change(screen.getByRole('slider', { name: cols }), { target: { value: '256' } });
      expect(screen.getByRole('alert').textContent).toBe('matrix: rows × cols must be <= 4096');
      expect(screen.queryByTestId('prop-stage')).toBeNull();
      fireEvent.change(screen.getByRole('slider', { name: cols }), { target: { value: '32' } });
      expect(screen.queryByRole('alert')).toBeNull();
      expect(document.querySelector('.viewport-overlay')!.textContent).toBe('user.matrix.academy');
    },
  );
});
