// The library, effect and prop template screens in the DOM: the routes load them, the parameter
// editor's stored values, the preview rebuild timing, unknown ids, the library's item sheets and
// the starter pack's adds.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getEffect, type ParamDef } from '../../../app/authoring/model/effects';
import { ParamEditor } from '../../../app/authoring/screens/ParamEditor';
import { createRebuilder } from '../../../app/authoring/screens/rebuild';
import { useToasts } from '../../../app/errors/toasts';
import { getRoute } from '../../../app/nav/routes';
import { useSession } from '../../../app/session/sessionStore';
import { freshPage } from '../../support/pageState';

const sim = {
  store: { getState: () => ({ rig: { poi: 2 } }) },
  setSimSource: vi.fn(),
  loadSimShow: vi.fn(async () => null),
};
vi.mock('../../../app/explore/sim', () => ({ simulator: () => sim }));
vi.mock('../../../app/explore/stage/PropPreview3D', () => ({
  PropPreview3D: ({ testId, spinning }: { testId?: string; spinning?: boolean }) => (
    <div data-testid={testId} data-spinning={spinning ? '1' : '0'} />
  ),
}));
vi.mock('../../../app/screens/play/LedStrip', () => ({
  LedStrip: ({ blob, label }: { blob: Uint8Array | null; label: string }) => (
    <div data-testid="led-strip" aria-label={label} data-bytes={blob ? blob.length : 0} />
  ),
}));

beforeEach(() => freshPage('home'));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('routes', () => {
  it.each([
    ['explore.library', 'LibraryScreen'],
    ['explore.effect', 'EffectScreen'],
    ['explore.prop', 'PropTemplateScreen'],
  ])('%s loads %s', async (id, name) => {
    expect((await getRoute(id)!.load()).default.name).toBe(name);
  });
});

describe('ParamEditor', () => {
  const renderEditor = (defs: readonly ParamDef[], values: Record<string, unknown>) => {
    const onChange = vi.fn();
    render(<ParamEditor defs={defs} values={values as never} onChange={onChange} lang="en" />);
    return onChange;
  };

  it('turns a cycles/beat speed into px/s with the slider number', () => {
    const speed = getEffect('scroll').params.find((p) => p.kind === 'speed')!;
    const onChange = renderEditor([speed], { speed: { unit: 'cycles/beat', value: 0.5 } });
    const slider = screen.getByRole('slider');
    expect((slider as HTMLInputElement).value).toBe('0.5');
    fireEvent.change(slider, { target: { value: '40' } });
    expect(onChange).toHaveBeenLastCalledWith('speed', { unit: 'px/s', value: 40 });
    expect(screen.getByText(/LEDs\/s/)).toBeTruthy();
  });

  it('shows no pattern chosen for an empty list and stores one chosen as a one-element list', () => {
    const def = getEffect('strobe').params.find((p) => p.kind === 'patterns')!;
    const onChange = renderEditor([def], { [def.name]: [] });
    const chips = screen.getAllByRole('button');
    expect(chips).toHaveLength(24);
    expect(chips.filter((c) => c.getAttribute('aria-pressed') === 'true')).toHaveLength(0);
    fireEvent.click(chips[2]!);
    expect(onChange).toHaveBeenLastCalledWith(def.name, [chips[2]!.getAttribute('data-id')]);
  });

  it('toggles colours in a colour list and keeps a number unit', () => {
    const colors: ParamDef = {
      name: 'colors',
      label: { en: 'Colors', cs: 'Barvy' },
      kind: 'colors',
      engine: null,
      encoding: 'color',
      default: null,
    };
    const rate: ParamDef = {
      name: 'rate',
      label: { en: 'Rate', cs: 'Tempo' },
      kind: 'rate',
      engine: null,
      encoding: 'q16',
      default: 2,
      max: 8,
      unitLabel: 'Hz',
    };
    const onChange = renderEditor([colors, rate], { colors: ['#ffffff'], rate: { unit: 'hz', value: 3 } });
    fireEvent.click(screen.getByLabelText('#ffffff'));
    expect(onChange).toHaveBeenLastCalledWith('colors', []);
    fireEvent.click(screen.getByLabelText('#ff2a2a'));
    expect(onChange).toHaveBeenLastCalledWith('colors', ['#ffffff', '#ff2a2a']);
    expect(screen.getByText('3 Hz')).toBeTruthy();
    fireEvent.change(screen.getByRole('slider'), { target: { value: '4' } });
    expect(onChange).toHaveBeenLastCalledWith('rate', { unit: 'hz', value: 4 });
  });

  it('stores a chosen palette by id, and shows an enum of four options as chips without ids', () => {
    const palette = getEffect('gradient').params.find((p) => p.kind === 'palette')!;
    const mode: ParamDef = {
      name: 'mode',
      label: { en: 'Mode', cs: 'Režim' },
      kind: 'enum',
      engine: 'MODE',
      encoding: 'mode',
      default: 'a',
      options: ['a', 'b', 'c', 'd'].map((v, i) => ({
        value: v,
        engine: i,
        label: { en: `Mode ${v}`, cs: `Režim ${v}` },
      })),
    };
    const onChange = renderEditor([palette, mode], { mode: 'c' });
    const palettes = within(screen.getByRole('group', { name: palette.label.en })).getAllByRole('button');
    fireEvent.click(palettes[1]!);
    expect(onChange).toHaveBeenLastCalledWith(palette.name, palettes[1]!.getAttribute('data-id'));
    expect(palettes[1]!.getAttribute('data-id')).toMatch(/^lib\.pal\./);
    const modes = within(screen.getByRole('group', { name: 'Mode' })).getAllByRole('button');
    expect(modes.map((m) => [m.textContent, m.getAttribute('aria-pressed'), m.hasAttribute('data-id')])).toEqual([
      ['Mode a', 'false', false],
      ['Mode b', 'false', false],
      ['Mode c', 'true', false],
      ['Mode d', 'false', false],
    ]);
    fireEvent.click(modes[3]!);
    expect(onChange).toHaveBeenLastCalledWith('mode', 'd');
  });
});

describe('createRebuilder', () => {
  it('builds 60 ms after the last change and drops an older build that finishes late', async () => {
    vi.useFakeTimers();
    const resolvers: ((v: string) => void)[] = [];
    const built: string[] = [];
    const results: (string | null)[] = [];
    const r = createRebuilder(
      60,
      (input: string) => {
        built.push(input);
        return new Promise<string>((res) => resolvers.push(res));
      },
      (x) => results.push(x),
    );
    r.change('a');
    vi.advanceTimersByTime(59);
    r.change('b');
    vi.advanceTimersByTime(59);
    expect(built).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(built).toEqual(['b']);
    r.change('c');
    vi.advanceTimersByTime(60);
    expect(built).toEqual(['b', 'c']);
    resolvers[1]!('C');
    resolvers[0]!('B');
    await vi.runAllTimersAsync();
    expect(results).toEqual(['C']);
    r.dispose();
  });
});

describe('effect page', () => {
  it('says only "Unknown effect" for an unknown type', async () => {
    const Screen = (await getRoute('explore.effect')!.load()).default;
    render(<Screen params={{ effect: 'nope' }} routeId="explore.effect" />);
    expect(screen.getByTestId('screen-explore.effect').textContent).toBe('Unknown effect');
  });

  it('rebuilds the strip 60 ms after a change, and the picture effect starts on the visual poi', async () => {
    vi.useFakeTimers();
    const Screen = (await getRoute('explore.effect')!.load()).default;
    render(<Screen params={{ effect: 'picture' }} routeId="explore.effect" />);
    const chips = within(screen.getByTestId('prop-chips')).getAllByRole('button');
    expect(chips.find((c) => c.getAttribute('aria-pressed') === 'true')!.getAttribute('data-id')).toBe(
      'lf.visualpoi.apa102.72',
    );
    expect(screen.getByTestId('effect-strip').getAttribute('data-built')).toBe('0');
    await act(async () => vi.advanceTimersByTimeAsync(59));
    expect(screen.getByTestId('effect-strip').getAttribute('data-built')).toBe('0');
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByTestId('effect-strip').getAttribute('data-built')).toBe('1');
    expect(Number(screen.getByTestId('led-strip').getAttribute('data-bytes'))).toBeGreaterThan(0);
    expect(screen.getByTestId('effect-3d').getAttribute('data-spinning')).toBe('1');
  });
});

describe('prop template page', () => {
  it('regenerates on a slider change and shows an error as a warning', async () => {
    const Screen = (await getRoute('explore.prop')!.load()).default;
    render(<Screen params={{ template: 'matrix' }} routeId="explore.prop" />);
    expect(screen.getByTestId('prop-pixels').textContent).toContain('256');
    const rows = screen.getByText('Rows').closest('[data-param]')!;
    fireEvent.change(within(rows as HTMLElement).getByRole('slider'), { target: { value: '64' } });
    expect(screen.getByTestId('prop-pixels').textContent).toContain('2,048');
    const cols = screen.getByText('Columns').closest('[data-param]')!;
    fireEvent.change(within(cols as HTMLElement).getByRole('slider'), { target: { value: '65' } });
    expect(screen.getByTestId('prop-error').textContent).toContain('matrix: rows × cols must be <= 4096');
    expect(screen.getByText('Geometry')).toBeTruthy();
  });
  it('says "Unknown template" for an unknown builder', async () => {
    const Screen = (await getRoute('explore.prop')!.load()).default;
    render(<Screen params={{ template: 'nope' }} routeId="explore.prop" />);
    expect(screen.getByTestId('screen-explore.prop').textContent).toBe('Unknown template');
  });
});

describe('library', () => {
  it('lists every effect under its category and every builder with its parameter count', async () => {
    const Screen = (await getRoute('explore.library')!.load()).default;
    render(<Screen params={{}} routeId="explore.library" />);
    expect(screen.getAllByTestId('effect-tile')).toHaveLength(19);
    expect(screen.getByText(/All 19 engine effects/)).toBeTruthy();
    fireEvent.click(screen.getByTestId('lib-tab-props'));
    expect(screen.getAllByTestId('builder-tile').length).toBe(13);
  });

  it('opens a pattern and a palette from its tile in a sheet titled with its name, and closes it', async () => {
    const Screen = (await getRoute('explore.library')!.load()).default;
    render(<Screen params={{ tab: 'patterns' }} routeId="explore.library" />);
    for (const kind of ['pattern', 'palette']) {
      if (kind === 'palette') fireEvent.click(screen.getByTestId('lib-tab-palettes'));
      const tile = screen.getAllByTestId(`${kind}-tile`)[2]!;
      const name = tile.querySelector('.au-tile-name')!.textContent!;
      expect(screen.queryByTestId(`${kind}-sheet`)).toBeNull();
      fireEvent.click(tile);
      const sheet = screen.getByTestId(`${kind}-sheet`);
      expect(within(sheet).getByRole('heading', { level: 2 }).textContent).toBe(name);
      expect(sheet.querySelector('.au-sheet')).not.toBeNull();
      fireEvent.click(within(sheet).getByRole('button', { name: 'Close' }));
      expect(screen.queryByTestId(`${kind}-sheet`)).toBeNull();
    }
  });

  it('disables every add button while one add runs, and enables them again after a failure', async () => {
    let fail: (e: Error) => void = () => undefined;
    const importBytes = vi.fn(
      (_bytes: Uint8Array, _name: string) => new Promise<undefined>((_res, rej) => (fail = rej)),
    );
    useSession.setState({ importBytes } as never);
    const Screen = (await getRoute('explore.library')!.load()).default;
    render(<Screen params={{ tab: 'community' }} routeId="explore.library" />);
    const adds = () => screen.getAllByTestId('starter-add') as HTMLButtonElement[];
    expect(adds().length).toBe(11);
    await act(async () => fireEvent.click(adds()[0]!));
    await vi.waitFor(() => expect(importBytes).toHaveBeenCalledTimes(1), { timeout: 20_000 });
    expect(adds().every((b) => b.disabled)).toBe(true);
    await act(async () => fail(new Error('disk full')));
    expect(adds().every((b) => !b.disabled)).toBe(true);
    expect(useToasts.getState().toasts.map((t) => [t.kind, t.text])).toContainEqual(['error', 'disk full']);
    expect(importBytes.mock.calls[0]![1]).toMatch(/\.lfshow$/);
  }, 30_000);
});
