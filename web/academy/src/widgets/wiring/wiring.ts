// The strip wiring of the wiring page: which pad goes to which strip input per chip family, the
// pixel numbers of a double-sided visual poi, and the branches of fans and dragon staffs.
export type Text2 = { cs: string; en: string };
export type StripChip = 'apa102' | 'ws2812';

export interface StripWire {
  id: 'vcc' | 'clk' | 'data' | 'gnd';
  pad: string;
  input: string;
  thick: boolean;
  colour: string;
  note: Text2;
}

export const STRIP_WIRES: Readonly<Record<StripChip, readonly StripWire[]>> = {
  apa102: [
    {
      id: 'vcc',
      pad: 'CON7 VCC',
      input: '5V / VCC',
      thick: true,
      colour: '#ff4f5e',
      note: { cs: 'Silný kabel, AWG 20–18.', en: 'A thick wire, AWG 20–18.' },
    },
    {
      id: 'clk',
      pad: 'CON5 CLK',
      input: 'CI',
      thick: false,
      colour: '#ffd02a',
      note: { cs: 'Krátký kabel, AWG 26–22.', en: 'A short wire, AWG 26–22.' },
    },
    {
      id: 'data',
      pad: 'CON4 DATA',
      input: 'DI',
      thick: false,
      colour: '#20e0ff',
      note: {
        cs: 'Data do první LED, krátký kabel, AWG 26–22.',
        en: 'Data into the first LED, a short wire, AWG 26–22.',
      },
    },
    {
      id: 'gnd',
      pad: 'CON6 GND',
      input: 'GND',
      thick: true,
      colour: '#8a93a8',
      note: {
        cs: 'Stejně silný jako plus: vrací se jím proud celého pásku.',
        en: 'As thick as plus: the whole strip’s current comes back through it.',
      },
    },
  ],
  ws2812: [
    {
      id: 'vcc',
      pad: 'CON7 VCC',
      input: '5V',
      thick: true,
      colour: '#ff4f5e',
      note: {
        cs: 'Pásek funguje i na zhruba 3,5 V, modrá a bílá jsou ale tmavší.',
        en: 'Works at about 3.5 V; blue and white are dimmer.',
      },
    },
    {
      id: 'data',
      pad: 'CON4 DATA',
      input: 'DIN',
      thick: false,
      colour: '#20e0ff',
      note: {
        cs: 'Doporučený sériový odpor 220–470 Ω blízko desky.',
        en: 'A 220–470 Ω series resistor near the board is recommended.',
      },
    },
    {
      id: 'gnd',
      pad: 'CON6 GND',
      input: 'GND',
      thick: true,
      colour: '#8a93a8',
      note: { cs: 'Stejně silný jako plus.', en: 'As thick as plus.' },
    },
  ],
};

/** The chip family of a page's `chip` prop (APA102 unless it names WS2812). */
export function stripChip(chip: unknown): StripChip {
  return chip === 'ws2812' ? 'ws2812' : 'apa102';
}

export type PoiWiring = 'parallel' | 'series';
export const POI_SIDE_LEDS = 72;

/**
 * The show pixel of a visual poi LED, counted from the handle on side A or B. In parallel both
 * sides show the same 72 pixels; in series side A runs to the tip and side B comes back reversed.
 */
export function poiPixel(mode: PoiWiring, side: 'A' | 'B', led: number): number {
  if (mode === 'parallel' || side === 'A') return led;
  return 2 * POI_SIDE_LEDS - 1 - led;
}

export function poiFigures(mode: PoiWiring): { showPixels: number; currentLeds: number } {
  return { showPixels: mode === 'parallel' ? POI_SIDE_LEDS : 2 * POI_SIDE_LEDS, currentLeds: 2 * POI_SIDE_LEDS };
}

export type BranchProp = 'fan' | 'dragon';

export const BRANCH_PROFILES: Readonly<Record<BranchProp, string>> = {
  fan: 'lf.fan.7rib',
  dragon: 'lf.dragon.2x3x15',
};

/** The directions of the branches (degrees, 0 to the right, counter-clockwise), first one first. */
export function branchAngles(prop: BranchProp): number[] {
  return prop === 'fan' ? [0, 30, 60, 90, 120, 150, 180] : [150, 180, 210, -30, 0, 30];
}

export function branchProp(prop: unknown): BranchProp {
  return prop === 'dragon' ? 'dragon' : 'fan';
}
