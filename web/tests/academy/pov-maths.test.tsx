// The POV maths group: APA102 frame bits, the calculator's rates, columns and warnings, the PWM
// dashes along the tip's path, and both widgets in both languages.
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { apa102FrameBits as toolFrameBits } from '../../app/explore/tools/calc';
import { apa102FrameBits, PovCalculator, PwmDashSimulator } from '../../academy/src/widgets/povMaths/PovMaths';
import { POV_CALC_DEFAULTS, povCalculator, pwmDashes } from '../../academy/src/widgets/povMaths/maths';
import { inLang } from './widgetHarness';

afterEach(cleanup);

describe('POV calculator', () => {
  it('exports the frame bits of the tools', () => {
    expect(apa102FrameBits).toBe(toolFrameBits);
  });

  it.each([
    [1, 32 + 32 + 32],
    [8, 320],
    [64, 2112],
    [65, 32 + 2080 + 33],
    [72, 2372],
    [288, 9392],
  ])('%d LEDs take %d bits a frame', (n, bits) => {
    expect(apa102FrameBits(n)).toBe(bits);
  });

  it.each([
    // leds, MHz, requested, rev/s, radius → ceiling, effective, over, cols/rev, °/col, mm, aspect, spokes
    [72, 16, 480, 2, 0.5, 6745.36, 480, false, 240, 1.5, 13.09, 1.67, 240],
    [288, 1, 4000, 2, 0.5, 106.47, 106.47, true, 53.24, 6.76, 59.01, 0.09, 53],
    [8, 40, 4000, 0.5, 0.1, 125000, 4000, false, 8000, 0.045, 0.08, 500, 360],
    [144, 40, 4000, 5, 1.2, 8488.96, 4000, false, 800, 0.45, 9.42, 2.78, 360],
  ])(
    '%d LEDs at %d MHz asking %d col/s at %d rev/s, %d m',
    (leds, clockMHz, rate, revPerSec, radiusM, ceiling, eff, over, cpr, deg, mm, aspect, spokes) => {
      const r = povCalculator({ leds, clockMHz, rate, revPerSec, radiusM });
      expect(r.bus.ledsPerSecond).toBe((clockMHz * 1e6) / 32);
      expect(r.ceiling).toBeCloseTo(ceiling, 1);
      expect(r.rate).toBeCloseTo(eff, 1);
      expect(r.overCeiling).toBe(over);
      expect(r.columnsPerRev).toBeCloseTo(cpr, 1);
      expect(r.degPerColumn).toBeCloseTo(deg, 2);
      expect(r.columnWidthMm).toBeCloseTo(mm, 2);
      expect(r.aspect).toBeCloseTo(aspect, 2);
      expect(r.spokes).toBe(spokes);
    },
  );

  it('takes the clock as given, past the chip table’s limit', () => {
    expect(povCalculator({ ...POV_CALC_DEFAULTS, clockMHz: 40 }).ceiling).toBeCloseTo(40e6 / 2372, 6);
  });
});

describe('PWM dashes', () => {
  it.each([
    // chip, duty, rev/s, radius → Hz, period mm, continuous, warn
    ['HD107S', 0.25, 2, 0.5, 27000, 0.2327, true, false],
    ['APA102', 0.25, 2, 0.5, 19200, 0.3272, true, false],
    ['SK9822', 0.25, 2, 0.5, 4700, 1.3368, true, false],
    ['SK9822', 0.25, 4, 0.5, 4700, 2.6737, false, false],
    ['APA102-dim', 0.25, 2, 0.5, 580, 10.8331, false, true],
    ['WS2812B-old', 1, 4, 1, 400, 62.8319, false, true],
  ] as const)('%s at duty %d, %d rev/s, %d m', (chip, duty, revPerSec, radiusM, hz, period, continuous, warn) => {
    const r = pwmDashes({ chip, duty, revPerSec, radiusM });
    expect(r.hz).toBe(hz);
    expect(r.periodMm).toBeCloseTo(period, 3);
    expect(r.dashMm).toBeCloseTo(duty * period, 3);
    expect(r.arcMm).toBeCloseTo((2 * Math.PI * radiusM * 1000) / 3, 6);
    expect(r.continuous).toBe(continuous);
    expect(r.warn).toBe(warn);
    expect(r.dashes.length).toBe(continuous ? 0 : Math.ceil(r.arcMm / r.periodMm));
  });

  it('dashes start every period and stop at the arc’s end', () => {
    const r = pwmDashes({ chip: 'APA102-dim', duty: 0.5, revPerSec: 2, radiusM: 0.5 });
    const [a0, b0] = r.dashes[0]!;
    const [a1] = r.dashes[1]!;
    expect([a0, b0, a1]).toEqual([0, r.dashMm, r.periodMm]);
    expect(r.dashes.at(-1)![1]).toBeLessThanOrEqual(r.arcMm);
    expect(r.dashes.every(([a, b]) => b > a)).toBe(true);
  });

  it('a continuous arc is the brighter the higher the duty', () => {
    const at = (duty: number) => pwmDashes({ chip: 'HD107S', duty, revPerSec: 2, radiusM: 0.5 }).opacity;
    expect([at(0.02), at(0.25), at(1)].map((o) => +o.toFixed(4))).toEqual([0.363, 0.5125, 1]);
  });
});

const slider = (card: HTMLElement, name: string) => within(card).getByRole('slider', { name });

describe('the widgets', () => {
  it.each([
    [
      'en',
      'POV calculator: columns, revolutions, image width',
      'max frames/s',
      'LEDs per side',
      'SPI clock',
      'Requested column rate',
      '500 k',
      'more than the bus can carry',
    ],
    [
      'cs',
      'Kalkulačka POV: sloupce, otáčky, šířka obrázku',
      'max. snímků/s',
      'LED na stranu',
      'Takt SPI',
      'Požadovaná rychlost sloupců',
      '500 k',
      'víc, než sběrnice stihne',
    ],
  ] as const)(
    'PovCalculator in %s shows the ceiling warning at 288 LEDs and 1 MHz',
    (lang, title, frames, leds, clock, rate, busRate, warning) => {
      inLang(lang, <PovCalculator />);
      const card = screen.getByRole('region', { name: title });
      expect(card.textContent).toContain(busRate);
      fireEvent.change(slider(card, leds), { target: { value: '288' } });
      fireEvent.change(slider(card, clock), { target: { value: '1' } });
      fireEvent.change(slider(card, rate), { target: { value: '4000' } });
      const stat = within(card).getByText(frames).closest('.stat')!;
      expect(stat.querySelector('.stat-value')!.textContent).toBe('106');
      expect(stat.className).toContain('stat-warn');
      expect(card.querySelector('.fx-warn')!.textContent).toContain(warning);
      expect(card.querySelectorAll('.pov-disc line')).toHaveLength(53);
      expect(document.querySelector('.demo-error')).toBeNull();
    },
  );

  it.each([
    ['en', 'PWM dash simulator', 'Chip', 'Duty', 'Spin'],
    ['cs', 'Simulátor čárek z PWM', 'Čip', 'Střída', 'Točení'],
  ] as const)(
    'PwmDashSimulator in %s: HD107S draws one arc, SK9822 at 4 rev/s dashes',
    (lang, title, chip, duty, spin) => {
      inLang(lang, <PwmDashSimulator />);
      const card = screen.getByRole('region', { name: title });
      fireEvent.change(within(card).getByRole('combobox', { name: chip }), { target: { value: 'HD107S' } });
      expect(card.querySelectorAll('[data-arc="continuous"]')).toHaveLength(1);
      expect(card.querySelectorAll('[data-arc="dash"]')).toHaveLength(0);
      expect(card.textContent).toContain(lang === 'en' ? '0.23 mm' : '0,23 mm');
      fireEvent.change(within(card).getByRole('combobox', { name: chip }), { target: { value: 'SK9822' } });
      fireEvent.change(slider(card, duty), { target: { value: '50' } });
      fireEvent.change(slider(card, spin), { target: { value: '4' } });
      expect(card.querySelectorAll('[data-arc="continuous"]')).toHaveLength(0);
      expect(card.querySelectorAll('[data-arc="dash"]').length).toBe(392);
      expect(document.querySelector('.demo-error')).toBeNull();
    },
  );
});
