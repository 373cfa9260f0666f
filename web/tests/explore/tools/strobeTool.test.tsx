// The strobe safety screen in both languages, the per-frame figures of the whole-show scan (on
// hand-made frames and, when the engine's WebAssembly module is there, on shows rendered by the
// engine), and the scan's verdict on a show with a 3 Hz and a 4 Hz section.
import { readFileSync } from 'node:fs';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setCurrentLang } from '../../../app/i18n/current';
import { loadEngine, type EngineWasm } from '../../../app/explore/engine/engineWasm';
import { openPreview, previewProject } from '../../../app/authoring/screens/preview';
import { defaultEffectParams } from '../../../app/authoring/model/effects';
import {
  formatMinSec,
  measureShow,
  scanDevices,
  scanFrameCount,
  SCAN_STEP_US,
  type ScanRenderer,
} from '../../../app/explore/tools/strobeScan';
import { describeWithTools, ENGINE_WASM } from '../../support/nativeTools';
import { freshPage } from '../../support/pageState';

const { default: ToolScreen } = await import('../../../app/explore/tools/ToolScreen');
const { TOOL_MODULES } = await import('../../../app/explore/tools/catalogue');
await TOOL_MODULES.strobe!();
const { ScanResult } = await import('../../../app/explore/tools/StrobeTool');
const { scanTemplate } = await import('../../../app/explore/tools/strobeScan');

type Rgb = readonly [number, number, number];

/** A show of `pixels` pixels whose frame at 60 fps index i is `frame(i)`; it records its calls. */
function fakeShow(durationMs: number, frame: (i: number) => readonly Rgb[]) {
  const calls: { t0Us: number; count: number }[] = [];
  const pixels = frame(0).length;
  const show: ScanRenderer & { close(): void; closed: boolean } = {
    durationMs,
    pixelCount: pixels,
    closed: false,
    close() {
      this.closed = true;
    },
    renderRange(t0Us, dtUs, count) {
      calls.push({ t0Us, count });
      const out = new Uint8Array(count * pixels * 3);
      for (let k = 0; k < count; k++) {
        const px = frame(Math.round((t0Us + k * dtUs) / SCAN_STEP_US));
        px.forEach((c, p) => out.set(c, (k * pixels + p) * 3));
      }
      return out;
    },
  };
  return { show, calls };
}

const lin = (c: number) => {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};
const luma = ([r, g, b]: Rgb) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);

beforeEach(() => freshPage('home'));
afterEach(() => cleanup());

describe('strobe safety screen in both languages', () => {
  it.each([
    ['en', 'Strobe safety', 'Scan frame by frame', '4.27 flashes/s', 'Danger', '2.50 flashes/s'],
    ['cs', 'Bezpečnost stroboskopu', 'Projít snímek po snímku', '4,27 záblesku/s', 'Nebezpečí', '2,50 záblesku/s'],
  ])('%s', async (lang, title, scan, rate, danger, slowRate) => {
    setCurrentLang(lang as 'en' | 'cs');
    render(<ToolScreen params={{ tool: 'strobe' }} routeId="explore.tool" />);
    await screen.findByTestId('tool-strobe');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(title);
    expect(screen.getByTestId('strobe-scan').textContent).toBe(scan);
    // 128 BPM at 2 flashes a beat.
    const fig = screen.getByTestId('fig-rate');
    expect(fig.textContent).toContain(rate);
    expect(fig.textContent).toContain(danger);
    expect(screen.getByTestId('warn-advice')).toBeTruthy();
    // Direct 2.5 Hz is ok in white and danger in red.
    fireEvent.click(screen.getAllByRole('radio')[1]!);
    const slider = screen.getByTestId('field-hz').querySelector('input')!;
    fireEvent.change(slider, { target: { value: '2.5' } });
    expect(fig.textContent).toContain(slowRate);
    expect(screen.getByTestId('strobe-level').textContent).toBe('ok');
    expect(screen.queryByTestId('warn-advice')).toBeNull();
    fireEvent.click(screen.getByRole('switch'));
    expect(screen.getByTestId('strobe-level').textContent).toBe('danger');
    expect(fig.textContent).toContain(danger);
  });
});

describe('per-frame figures of the scan', () => {
  it('luminance is the mean linearised luminance and red counts lit pixels at least 80 % red', async () => {
    const frames: Rgb[][] = [
      [
        [0, 0, 0],
        [255, 255, 255],
      ],
      [
        [255, 0, 0],
        [128, 128, 128],
      ],
      // Too dark to count as red, and exactly 80 % red.
      [
        [20, 0, 0],
        [200, 30, 20],
      ],
      // 79.7 % red, and lit just enough (61).
      [
        [200, 31, 20],
        [61, 0, 0],
      ],
    ];
    const { show, calls } = fakeShow(60, (i) => frames[i]!);
    const series = await measureShow(show);
    expect(scanFrameCount(60)).toBe(4);
    expect(calls).toEqual([{ t0Us: 0, count: 4 }]);
    frames.forEach((f, i) => expect(series.luminance[i]).toBeCloseTo((luma(f[0]!) + luma(f[1]!)) / 2, 12));
    expect(series.luminance[0]).toBeCloseTo(0.5, 12);
    expect(Array.from(series.redShare)).toEqual([0, 0.5, 0.5, 0.5]);
  });

  it('renders the whole show in batches of 240 frames 16667 µs apart, yielding between them', async () => {
    const { show, calls } = fakeShow(10_000, () => [[0, 0, 0]]);
    const progress: number[] = [];
    let pauses = 0;
    const series = await measureShow(
      show,
      (f) => progress.push(f),
      async () => {
        pauses++;
      },
    );
    expect(series.luminance.length).toBe(600);
    expect(calls).toEqual([
      { t0Us: 0, count: 240 },
      { t0Us: 240 * 16667, count: 240 },
      { t0Us: 480 * 16667, count: 120 },
    ]);
    expect(progress).toEqual([0.4, 0.8, 1]);
    expect(pauses).toBe(2);
  });
});

describe('whole-show verdict', () => {
  const WHITE: Rgb = [255, 255, 255];
  const BLACK: Rgb = [0, 0, 0];
  const RED: Rgb = [255, 0, 0];
  /** On for `on` frames of every `period` from frame `from` to `to`. */
  const flashing = (i: number, from: number, to: number, period: number, on: number) =>
    i >= from && i < to && (i - from) % period < on;
  const s = (sec: number) => sec * 60;

  it('finds the 4 Hz stretch as a danger window and holds the 3 Hz one at caution', async () => {
    const both = fakeShow(20_000, (i) => [
      flashing(i, s(2), s(6), 20, 10) || flashing(i, s(10), s(14), 15, 7) ? WHITE : BLACK,
    ]);
    const three = fakeShow(20_000, (i) => [flashing(i, s(2), s(6), 20, 10) ? RED : BLACK]);
    const steadyRed = fakeShow(20_000, (i) => [i >= s(5) && i < s(10) ? RED : BLACK]);
    const progress: number[] = [];
    const result = await scanDevices(
      'Club night',
      [
        { id: 'a', name: 'Poi 1', open: () => both.show },
        { id: 'b', name: 'Poi 2', open: () => three.show },
        { id: 'c', name: 'Poi 3', open: () => steadyRed.show },
      ],
      (f) => progress.push(f),
      0.4,
    );
    expect(result).toMatchObject({ name: 'Club night', level: 'danger', maxPerSecond: 4 });
    expect(result.devices).toEqual([
      {
        id: 'a',
        name: 'Poi 1',
        level: 'danger',
        maxPerSecond: 4,
        red: false,
        risky: [{ startMs: 10_000, endMs: 14_000, flashes: 4 }],
      },
      // Red only on half the frames of 4 s in 20 s: not a red device.
      { id: 'b', name: 'Poi 2', level: 'caution', maxPerSecond: 3, red: false, risky: [] },
      // Red for 5 s of 20 s: more than a fifth.
      { id: 'c', name: 'Poi 3', level: 'ok', maxPerSecond: 0, red: true, risky: [] },
    ]);
    expect(formatMinSec(result.devices[0]!.risky[0]!.startMs)).toBe('0:10');
    expect([both, three, steadyRed].every((f) => f.show.closed)).toBe(true);
    expect(progress[0]).toBeGreaterThan(0.4);
    expect(progress.at(-1)).toBe(1);
    expect(progress.every((p, i) => i === 0 || p >= progress[i - 1]!)).toBe(true);
  });
});

describe('scan result', () => {
  it.each([
    ['en', 'up to 4 flashes/s', ['Poi 1: 4/s · at 0:10, 1:05', 'Poi 2: 3/s · red'], 'safe', 'Poi 1: 1/s'],
    ['cs', 'až 4 záblesky/s', ['Poi 1: 4/s · v 0:10, 1:05', 'Poi 2: 3/s · červená'], 'bezpečná', 'Poi 1: 1/s'],
  ])('%s', (lang, upTo, lines, safe, quiet) => {
    setCurrentLang(lang as 'en' | 'cs');
    const window = (startMs: number) => ({ startMs, endMs: startMs + 1000, flashes: 4 });
    const { rerender } = render(
      <ScanResult
        result={{
          name: 'Club night',
          level: 'danger',
          maxPerSecond: 4,
          devices: [
            // Only the first two risky moments are listed.
            {
              id: 'a',
              name: 'Poi 1',
              level: 'danger',
              maxPerSecond: 4,
              red: false,
              risky: [10_000, 65_500, 90_000].map(window),
            },
            { id: 'b', name: 'Poi 2', level: 'caution', maxPerSecond: 3, red: true, risky: [] },
          ],
        }}
      />,
    );
    expect(screen.getByTestId('fig-scan').textContent).toBe(`Club night${upTo}`);
    expect(Array.from(screen.getByTestId('strobe-devices').children, (li) => li.textContent)).toEqual(lines);
    rerender(
      <ScanResult
        result={{
          name: 'Club night',
          level: 'ok',
          maxPerSecond: 1,
          devices: [{ id: 'a', name: 'Poi 1', level: 'ok', maxPerSecond: 1, red: false, risky: [] }],
        }}
      />,
    );
    expect(screen.getByTestId('fig-scan').textContent).toBe(`Club night${safe}`);
    expect(screen.getByTestId('strobe-devices').textContent).toBe(quiet);
  });
});

describeWithTools('per-frame figures on engine renders', { ENGINE_WASM }, () => {
  let engine: EngineWasm;
  beforeAll(async () => {
    engine = await loadEngine({ wasmBinary: readFileSync(ENGINE_WASM) });
  });

  it.each([
    ['#ffffff', 1, 0],
    ['#ff0000', 0.2126, 1],
    ['#000000', 0, 0],
  ])('solid %s on the staff', async (color, luminance, red) => {
    const project = previewProject('lf.staff.2x36', [
      { effect: 'solid', params: { ...defaultEffectParams('solid'), color } },
    ]);
    const h = await openPreview(project, undefined, engine);
    try {
      const series = await measureShow(h);
      expect(series.luminance.length).toBe(scanFrameCount(h.durationMs));
      for (const [i, v] of series.luminance.entries()) {
        expect(v, `frame ${i}`).toBeCloseTo(luminance, 9);
        expect(series.redShare[i], `frame ${i}`).toBe(red);
      }
    } finally {
      h.close();
    }
  });

  it('scans the club template for a rig of two poi, building first', async () => {
    const progress: number[] = [];
    const result = await scanTemplate('club', { poi: 2 }, 'en', (f) => progress.push(f), engine);
    expect(result.name).toBe('Club night');
    expect(result.devices.map((d) => d.name)).toEqual(['Poi 1', 'Poi 2']);
    expect(progress).toContain(0.4);
    expect(progress.filter((p) => p < 0.4).every((p, i, a) => i === 0 || p >= a[i - 1]!)).toBe(true);
    expect(progress.at(-1)).toBe(1);
    for (const d of result.devices) {
      expect(d.risky.length > 0).toBe(d.level === 'danger');
      expect(d.maxPerSecond).toBeGreaterThanOrEqual(0);
    }
  });
});
