// Strip wiring: the pads and inputs per chip family, the visual poi's pixel numbers in parallel and
// in series, and the branches of fans and dragon staffs.
import { act, cleanup, fireEvent } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../../academy/src/widgets/groups/wiring';
import {
  branchAngles,
  branchProp,
  poiFigures,
  poiPixel,
  STRIP_WIRES,
  stripChip,
} from '../../academy/src/widgets/wiring/wiring';
import { mountWidget } from './hardwareWidgets';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('wiring rules', () => {
  it.each([
    [
      'apa102',
      [
        ['vcc', 'CON7 VCC', '5V / VCC', true],
        ['clk', 'CON5 CLK', 'CI', false],
        ['data', 'CON4 DATA', 'DI', false],
        ['gnd', 'CON6 GND', 'GND', true],
      ],
    ],
    [
      'ws2812',
      [
        ['vcc', 'CON7 VCC', '5V', true],
        ['data', 'CON4 DATA', 'DIN', false],
        ['gnd', 'CON6 GND', 'GND', true],
      ],
    ],
  ] as const)('%s wires', (chip, want) => {
    expect(STRIP_WIRES[chip].map((w) => [w.id, w.pad, w.input, w.thick])).toEqual(want);
  });

  it.each([
    ['apa102', 'apa102'],
    ['ws2812', 'ws2812'],
    [undefined, 'apa102'],
    ['sk6812', 'apa102'],
  ])('chip prop %s is %s', (prop, chip) => {
    expect(stripChip(prop)).toBe(chip);
  });

  it.each([
    ['parallel', 'A', 0, 0],
    ['parallel', 'B', 0, 0],
    ['parallel', 'B', 71, 71],
    ['series', 'A', 71, 71],
    ['series', 'B', 71, 72],
    ['series', 'B', 0, 143],
  ] as const)('%s: side %s LED %i from the handle is pixel %i', (mode, side, led, px) => {
    expect(poiPixel(mode, side, led)).toBe(px);
  });

  it('parallel shows 72 pixels, in series 144; both draw the current of 144 LEDs', () => {
    expect(poiFigures('parallel')).toEqual({ showPixels: 72, currentLeds: 144 });
    expect(poiFigures('series')).toEqual({ showPixels: 144, currentLeds: 144 });
  });

  it('fans spread 7 ribs over 180°, the dragon six branches', () => {
    const fan = branchAngles('fan');
    expect(fan).toHaveLength(7);
    expect(Math.max(...fan) - Math.min(...fan)).toBe(180);
    expect(branchAngles('dragon')).toEqual([150, 180, 210, -30, 0, 30]);
    expect([branchProp('dragon'), branchProp(undefined), branchProp('hoop')]).toEqual(['dragon', 'fan', 'fan']);
  });
});

describe('wiring widgets', () => {
  it.each(['en', 'cs'] as const)(
    'WiringDiagram mounts in %s for both chips and explains a hovered wire',
    async (lang) => {
      const en = lang === 'en';
      const title = en ? 'Wiring a strip to the board' : 'Zapojení pásku k desce';
      const { card } = await mountWidget(lang, 'WiringDiagram', title, { chip: 'apa102' });
      expect(card.querySelectorAll('[data-wire]')).toHaveLength(4);
      expect(card.textContent).toContain(en ? 'at the end: CO/DO → next strip (or nothing)' : 'na konci: CO/DO');
      expect(card.querySelector('.wire-note')!.textContent).toBe(
        en ? 'Hover a wire for details.' : 'Najeďte na vodič pro podrobnosti.',
      );
      await act(async () => {
        fireEvent.mouseEnter(card.querySelector('[data-wire="clk"]')!);
      });
      expect(card.querySelector('.wire-note')!.textContent).toContain('CON5 CLK → CI');
      expect(card.querySelector('.wire-note')!.textContent).toContain('AWG 26–22');
      cleanup();
      const ws = (await mountWidget(lang, 'WiringDiagram', title, { chip: 'ws2812' })).card;
      expect([...ws.querySelectorAll('[data-wire]')].map((w) => w.getAttribute('data-wire'))).toEqual([
        'vcc',
        'data',
        'gnd',
      ]);
      expect(ws.textContent).toContain(en ? 'From firmware 3.2' : 'Od firmwaru 3.2');
      await act(async () => {
        fireEvent.focus(ws.querySelector('[data-wire="data"]')!);
      });
      expect(ws.querySelector('.wire-note')!.textContent).toContain('220–470 Ω');
    },
  );

  it.each(['en', 'cs'] as const)('DoubleSidedPoi mounts in %s and renumbers side B in series', async (lang) => {
    const en = lang === 'en';
    const { card } = await mountWidget(
      lang,
      'DoubleSidedPoi',
      en ? 'Double-sided visual poi' : 'Oboustranné vizuální poi',
    );
    const labels = (side: string) =>
      [...card.querySelectorAll(`[data-side="${side}"] [data-pixel]`)].map((t) => t.textContent);
    expect(labels('B')).toEqual(['0', '71']);
    const series = [...card.querySelectorAll('[role="radio"]')].find(
      (b) => b.textContent === (en ? 'In series' : 'Za sebou'),
    )!;
    await act(async () => {
      fireEvent.click(series);
    });
    expect(labels('A')).toEqual(['0', '71']);
    expect(labels('B')).toEqual(['143', '72']);
    expect(card.querySelector('.stat-accent .stat-value')!.textContent).toBe('144');
  });

  it.each([
    ['en', 'fan', 7, '124', 'into the 7 inputs; 16 MHz is fine', 'GPIO11 carries 7 times the load'],
    ['cs', 'dragon', 6, '90', 'do 6 vstupů; 16 MHz', 'GPIO11 nese 6× větší zátěž'],
  ] as const)('ParallelBranches mounts in %s for the %s', async (lang, prop, n, leds, withBuffer, without) => {
    const title = lang === 'en' ? 'Parallel branches: fan and dragon' : 'Paralelní větve: vějíř a drak';
    const { card } = await mountWidget(lang, 'ParallelBranches', title, { prop });
    expect(card.querySelectorAll('[data-branch]')).toHaveLength(n);
    expect(card.querySelectorAll('[data-arc]')).toHaveLength(prop === 'fan' ? 1 : 0);
    expect(card.textContent).toContain(leds);
    expect(card.textContent).toContain(withBuffer);
    await act(async () => {
      fireEvent.click(card.querySelector('[role="switch"]')!);
    });
    expect(card.textContent).toContain(without);
    expect(card.textContent).toContain('4–8 MHz');
  });
});
