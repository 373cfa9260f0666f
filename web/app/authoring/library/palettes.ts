// The built-in palette library: colour gradients by id ("lib.pal." and a name). Stops are evenly
// spaced unless positions are given.
import { deepClone } from '../hash';
import type { Palette } from '../model/schema';

type Stops = Palette['stops'];
const even = (colors: string[]): Stops =>
  colors.map((color, i) => ({ pos: colors.length === 1 ? 0 : i / (colors.length - 1), color }));
const at = (...pairs: Array<[number, string]>): Stops => pairs.map(([pos, color]) => ({ pos, color }));

const K = '#000000';
const W = '#ffffff';
const R = '#ff0000';
const B = '#0000ff';

// The three 16-colour tables of the FastLED library (OceanColors_p, ForestColors_p, PartyColors_p),
// its named colours written as their HTML values.
const FASTLED_OCEAN = [
  '#191970', // MidnightBlue
  '#00008b', // DarkBlue
  '#191970', // MidnightBlue
  '#000080', // Navy
  '#00008b', // DarkBlue
  '#0000cd', // MediumBlue
  '#2e8b57', // SeaGreen
  '#008080', // Teal
  '#5f9ea0', // CadetBlue
  '#0000ff', // Blue
  '#008b8b', // DarkCyan
  '#6495ed', // CornflowerBlue
  '#7fffd4', // Aquamarine
  '#2e8b57', // SeaGreen
  '#00ffff', // Aqua
  '#87cefa', // LightSkyBlue
];
const FASTLED_FOREST = [
  '#006400', // DarkGreen
  '#006400', // DarkGreen
  '#556b2f', // DarkOliveGreen
  '#006400', // DarkGreen
  '#008000', // Green
  '#228b22', // ForestGreen
  '#6b8e23', // OliveDrab
  '#008000', // Green
  '#2e8b57', // SeaGreen
  '#66cdaa', // MediumAquamarine
  '#32cd32', // LimeGreen
  '#9acd32', // YellowGreen
  '#90ee90', // LightGreen
  '#7cfc00', // LawnGreen
  '#66cdaa', // MediumAquamarine
  '#228b22', // ForestGreen
];
const FASTLED_PARTY = [
  '#5500ab',
  '#84007c',
  '#b5004b',
  '#e5001b',
  '#e81700',
  '#b84700',
  '#ab7700',
  '#abab00',
  '#ab5500',
  '#dd2200',
  '#f2000e',
  '#c2003e',
  '#8f0071',
  '#5f00a1',
  '#2f00d0',
  '#0007f9',
];

/** Hard bands: colour k from just after ⌊k/n⌋ to ⌊(k+1)/n⌋, in thousandths. */
function hardBands(colors: string[]): Stops {
  const n = colors.length;
  const edge = (k: number) => Math.floor((k * 1000) / n);
  return colors.flatMap((color, k) => [
    { pos: k === 0 ? 0 : (edge(k) + 1) / 1000, color },
    { pos: edge(k + 1) / 1000, color },
  ]);
}

const NAMES: Record<string, string> = {
  'rainbow-stripe': 'Rainbow stripes',
  mono: 'Black → White',
  'warm-white': 'Warm whites',
};
const displayName = (id: string) => NAMES[id] ?? id.charAt(0).toUpperCase() + id.slice(1).replace(/-/g, ' ');

const ROWS: Array<[string, Stops]> = [
  ['rainbow', even([R, '#ff6a00', '#ffd000', '#00ff00', '#00ffff', B, '#8000ff', '#ff00ff', R])],
  ['rainbow-stripe', hardBands([R, '#ffff00', '#00ff00', '#00ffff', B, '#ff00ff'])],
  ['heat', at([0, K], [0.33, R], [0.66, '#ffd000'], [1, W])],
  ['fire', at([0, K], [0.25, '#800000'], [0.5, '#ff2000'], [0.75, '#ff8000'], [1, '#ffff80'])],
  [
    'lava',
    even([
      K,
      '#800000',
      K,
      '#800000',
      '#8b0000',
      '#800000',
      '#8b0000',
      '#8b0000',
      '#8b0000',
      R,
      '#ffa500',
      W,
      '#ffa500',
      R,
      '#8b0000',
    ]),
  ],
  ['ocean', even(FASTLED_OCEAN)],
  ['deep-sea', at([0, '#000010'], [0.4, '#002060'], [0.7, '#0060a0'], [1, '#00e0ff'])],
  ['forest', even(FASTLED_FOREST)],
  ['party', even(FASTLED_PARTY)],
  ['cloud', at([0, B], [0.35, '#00008b'], [0.6, '#87ceeb'], [0.8, W], [1, '#add8e6'])],
  ['neon', even(['#ff00ff', '#00ffff', '#39ff14', '#ffff00', '#ff00ff'])],
  ['pastel', even(['#ffb3ba', '#ffdfba', '#ffffba', '#baffc9', '#bae1ff', '#e0baff', '#ffb3ba'])],
  [
    'sunset',
    at(
      [0, '#780000'],
      [0.1, '#b31600'],
      [0.33, '#ff6800'],
      [0.5, '#a70016'],
      [0.65, '#640067'],
      [0.85, '#10002a'],
      [1, '#00000a'],
    ),
  ],
  ['ice', at([0, '#000820'], [0.35, '#0040a0'], [0.7, '#80e0ff'], [1, W])],
  ['aurora', even(['#00ff80', '#00a0ff', '#8000ff', '#00ff80'])],
  ['candy', even(['#ff0060', W, '#ff0060', W])],
  ['gold', at([0, '#301800'], [0.4, '#b07000'], [0.75, '#ffd040'], [1, '#fff0c0'])],
  ['toxic', at([0, K], [0.5, '#30ff00'], [0.8, '#c0ff00'], [1, W])],
  ['cyberpunk', even(['#00ffff', '#ff00a0', '#ffe000', '#00ffff'])],
  ['sakura', even([W, '#ffb7c5', '#ff6f91', '#ffb7c5', W])],
  ['tropical', even(['#00e0a0', '#ffd000', '#ff4060', '#00a0ff', '#00e0a0'])],
  ['autumn', even(['#5a1e00', '#b33c00', '#ff8c00', '#ffd000', '#8b4513'])],
  ['galaxy', at([0, K], [0.3, '#20005a'], [0.55, '#8000ff'], [0.75, '#ff40c0'], [0.9, W], [1, K])],
  ['police', at([0, R], [0.49, R], [0.5, B], [1, B])],
  ['mono', at([0, K], [1, W])],
  ['warm-white', even(['#ff9329', '#ffc58f', '#fff1e0', '#ffc58f', '#ff9329'])],
];

const LIBRARY: readonly Palette[] = ROWS.map(([name, stops]) => {
  stops.forEach((s) => Object.freeze(s));
  return Object.freeze({ id: `lib.pal.${name}`, name: displayName(name), stops: Object.freeze(stops) as Stops });
});

export const paletteLibrary: readonly Palette[] = Object.freeze(LIBRARY);
const BY_ID = new Map(LIBRARY.map((p) => [p.id, p]));
export const getLibraryPalette = (id: string): Palette | undefined => BY_ID.get(id);
/** A mutable copy of a library palette for a project. */
export const copyPalette = (p: Palette): Palette => deepClone(p);
