// The power page's widgets: the current budget on an effect level measured with the real compiler
// and engine, the runtime, and the charge current set by R22.
import { act, cleanup, fireEvent, waitFor } from '@testing-library/react';
import { existsSync, readFileSync } from 'node:fs';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { loadEngine, type EngineWasm } from '../../app/explore/engine/engineWasm';
import { builtinProfile } from '../../academy/src/widgets/demoProject';
import { DemoPlayer } from '../../academy/src/widgets/DemoPlayer';
import '../../academy/src/widgets/groups/power';
import { budget, chargeModel, measureLevel, runtimeText } from '../../academy/src/widgets/power/rules';
import { describeWithTools, ENGINE_WASM } from '../support/nativeTools';
import { mountWidget } from './hardwareWidgets';

// The page's shared engine: the engine's own WebAssembly build when the native build made one
// (the page would fetch the same module).
vi.mock('../../app/explore/engine', async (importOriginal) => {
  const orig = await importOriginal<typeof import('../../app/explore/engine')>();
  const file = process.env.STAGEHAND_ENGINE_WASM ?? '';
  if (!file || !existsSync(file)) return orig;
  let shared: Promise<EngineWasm> | null = null;
  return { ...orig, loadSharedEngine: () => (shared ??= orig.loadEngine({ wasmBinary: readFileSync(file) })) };
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const staff = () => builtinProfile('lf.staff.2x36');

describe('current budget', () => {
  it.each([
    // level, master %, limiter, capacity → H, U, runtime h, limiting
    ['full white at 100 % is held at the limiter', 1, 100, 1500, 2500, 4377.6, 1667.6, 2125 / 1667.6, true],
    ['rainbow at half level and 60 % fits', 0.5, 60, 1500, 2500, 1353.6, 1463.6, 2125 / 1463.6, false],
    ['nothing measured yet counts as 0', 0, 60, 1500, 1000, 57.6, 167.6, 850 / 167.6, false],
  ])('%s', (_name, level, master, limiter, capacity, h, u, hours, limiting) => {
    const b = budget(staff(), level, { master, limiter_mA: limiter, capacity_mAh: capacity });
    expect(b.leds).toBe(72);
    expect(b.unlimited).toBeCloseTo(h, 9);
    expect(b.total).toBeCloseTo(u, 9);
    expect(b.runtimeH).toBeCloseTo(hours, 9);
    expect(b.limiting).toBe(limiting);
    expect(b.fullWhite).toBe(72 * 3 * 20);
    expect(b.barMax).toBeCloseTo(4320 * 1.05, 9);
  });

  it('scales the bar to the limiter when it is above full white, and takes the chip table currents', () => {
    const poi = builtinProfile('lf.poi.apa102.20');
    expect(budget(poi, 1, { master: 100, limiter_mA: 4000, capacity_mAh: 1000 }).barMax).toBeCloseTo(4200, 9);
    const old = builtinProfile('lf.poi.apa102.128'); // APA102-2020: 10 mA a channel
    expect(budget(old, 1, { master: 100, limiter_mA: 4000, capacity_mAh: 1000 }).fullWhite).toBe(128 * 3 * 10);
  });

  it.each([
    ['en', 0.5, '30 min'],
    ['en', 0.999, '60 min'],
    ['en', 1.27, '1.3 h'],
    ['cs', 12.34, '12,3 h'],
  ] as const)('runtime in %s of %d h reads %s', (lang, h, text) => {
    expect(runtimeText(lang, h)).toBe(text);
  });
});

describe('charge current', () => {
  it.each([
    // R22 kΩ, capacity → mA, tone, C, tone, hours
    [2, 1000, 500, 'ok', 0.5, 'ok', 2.5],
    [1, 1000, 1000, 'bad', 1, 'warn', 1.25],
    [1, 800, 1000, 'bad', 1.25, 'bad', 1],
    [2.5, 500, 400, 'ok', 0.8, 'warn', 1.5625],
    [10, 5000, 100, 'ok', 0.02, 'ok', 62.5],
  ] as const)('R22 %d kΩ on %d mAh: %d mA (%s), %d C (%s), %d h', (r, cap, mA, mTone, c, cTone, h) => {
    const m = chargeModel(r, cap);
    expect(m.mA).toBeCloseTo(mA, 9);
    expect(m.mATone).toBe(mTone);
    expect(m.cRate).toBeCloseTo(c, 9);
    expect(m.cTone).toBe(cTone);
    expect(m.hours).toBeCloseTo(h, 9);
  });
});

describe('power widgets', () => {
  it.each([
    ['en', 'Current budget and battery runtime', 'Charge current and resistor R22', 'Within the charger’s rating.'],
    ['cs', 'Proudový rozpočet a výdrž baterie', 'Nabíjecí proud a odpor R22', 'V jmenovitém rozsahu nabíječky.'],
  ] as const)('mount in %s', async (lang, budgetTitle, chargeTitle, within) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await mountWidget(lang, 'PowerBudget', budgetTitle);
    cleanup();
    const { card } = await mountWidget(lang, 'ChargeCurrent', chargeTitle);
    expect(card.textContent).toContain(lang === 'en' ? '1,000 mA' : '1\u00a0000 mA');
    const r22 = card.querySelector<HTMLInputElement>('input[aria-label="R22"]')!;
    await act(async () => {
      fireEvent.change(r22, { target: { value: '2' } });
    });
    expect(card.querySelector('.ctl-value')!.textContent).toBe(lang === 'en' ? '2.0 kΩ' : '2,0 kΩ');
    expect(card.querySelector('.stat-ok')!.textContent).toContain('500 mA');
    expect(card.textContent).toContain(within);
  });
});

describeWithTools('power budget in the engine', { ENGINE_WASM }, () => {
  let engine: EngineWasm;
  beforeAll(async () => {
    engine = await loadEngine({ wasmBinary: readFileSync(ENGINE_WASM) });
  });

  it('full white at 100 % on the staff measures 1 and is held at the limiter', async () => {
    const player = new DemoPlayer({ engine: async () => engine });
    try {
      const level = await measureLevel(player, 'lf.staff.2x36', 'white');
      expect(level).toBe(1);
      const b = budget(staff(), level, { master: 100, limiter_mA: 1500, capacity_mAh: 2500 });
      expect(b.limiting).toBe(true);
      expect(b.total).toBeCloseTo(1500 + 72 * 0.8 + 110, 9);
      expect(b.unlimited).toBeGreaterThan(1500);
    } finally {
      player.dispose();
    }
  });

  it('every effect measures a level inside 0..1, below full white', async () => {
    const player = new DemoPlayer({ engine: async () => engine });
    try {
      for (const effect of ['rainbow', 'fire', 'chase', 'sparkle'] as const) {
        const level = await measureLevel(player, 'lf.staff.2x36', effect);
        expect(level, effect).toBeGreaterThan(0);
        expect(level, effect).toBeLessThan(1);
      }
    } finally {
      player.dispose();
    }
  });

  it('the widget shows full white at 100 % capped at the limiter', async () => {
    const { card } = await mountWidget('en', 'PowerBudget', 'Current budget and battery runtime');
    const [, effect] = card.querySelectorAll('select');
    await act(async () => {
      fireEvent.change(effect!, { target: { value: 'white' } });
      fireEvent.change(card.querySelector('input[aria-label="Master brightness"]')!, { target: { value: '100' } });
    });
    await waitFor(() => expect(card.textContent).toContain('100 %average effect level'), { timeout: 20000 });
    const stat = (label: string) =>
      [...card.querySelectorAll('.stat')].find((s) => s.querySelector('.stat-label')!.textContent === label)!;
    expect(stat('LED estimate (unlimited)').className).toContain('stat-warn');
    expect(stat('LED estimate (unlimited)').querySelector('.stat-value')!.textContent).toBe('4.38 A');
    expect(stat('total from the battery').querySelector('.stat-value')!.textContent).toBe('1.67 A');
    expect(stat('runtime (85 % of capacity)').querySelector('.stat-value')!.textContent).toBe('1.3 h');
    expect(card.textContent).toContain('the firmware dims the whole frame to the limiter’s value');
  });
});
