// The built-in pattern library: ready-made pixel patterns in twelve categories. A project refers
// to one by its id and copies it in when the user adopts it.
import { deepClone } from '../hash';
import type { Pattern } from '../model/schema';
import { blockPixels, gradientPixels, rainbowPixels, repeatPixels, solidPixels } from './builders';

export const PATTERN_CATEGORIES = [
  'solid',
  'split',
  'thirds',
  'stripes',
  'alternating',
  'gradient',
  'mask',
  'dots',
  'rainbow',
  'fire',
  'ice',
  'flag',
] as const;
export type PatternCategory = (typeof PATTERN_CATEGORIES)[number];

const R = '#ff0000';
const G = '#00ff00';
const B = '#0000ff';
const W = '#ffffff';
const K = '#000000';
const rep = <T>(x: T, n: number): T[] => Array.from({ length: n }, () => x);

type Fit = Pattern['fit'];
const make = (
  slug: string,
  name: string,
  category: PatternCategory,
  symbol: string,
  tags: string[],
  pixels: string[],
  fit: Fit,
): Pattern => ({ id: `lib.pat.${slug}`, name, category, tags, pixels, fit, symbol });

const solid = (slug: string, name: string, color: string, symbol: string) =>
  make(`solid.${slug}`, name, 'solid', symbol, ['solid', slug], solidPixels(20, color), 'stretch');
const split = (slug: string, name: string, a: string, b: string) =>
  make(`split.${slug}`, name, 'split', '◐', ['split', 'two-tone'], blockPixels(20, [a, b]), 'stretch');
const thirds = (slug: string, name: string, colors: string[]) =>
  make(`thirds.${slug}`, name, 'thirds', '▤', ['thirds', 'blocks'], blockPixels(60, colors), 'stretch');
const stripes = (slug: string, name: string, seq: string[], n = 20) =>
  make(`stripes.${slug}`, name, 'stripes', '▥', ['stripes'], repeatPixels(n, seq), 'repeat');
const alt = (slug: string, name: string, seq: string[], n = 20) =>
  make(`alt.${slug}`, name, 'alternating', '⁞', ['alternating'], repeatPixels(n, seq), 'repeat');
const gradient = (slug: string, name: string, colors: string[]) =>
  make(`gradient.${slug}`, name, 'gradient', '🌈', ['gradient'], gradientPixels(100, colors), 'stretch');
const mask = (slug: string, name: string, runs: Array<[string, number]>) =>
  make(
    `mask.${slug}`,
    name,
    'mask',
    '◻',
    ['mask'],
    runs.flatMap(([c, n]) => rep(c, n)),
    'stretch',
  );
const dots = (slug: string, name: string, seq: string[], n: number, fit: Fit = 'repeat') =>
  make(`dots.${slug}`, name, 'dots', '•', ['dots'], repeatPixels(n, seq), fit);
const flag = (slug: string, name: string, colors: string[]) =>
  make(`flag.${slug}`, name, 'flag', '🏳', ['flag'], blockPixels(60, colors), 'stretch');

const STEPS = [R, '#ff6a00', '#ffd000', G, '#0080ff', '#8000ff'];

const LIBRARY: readonly Pattern[] = [
  solid('red', 'Red', R, '🟥'),
  solid('orange', 'Orange', '#ff6a00', '🟧'),
  solid('yellow', 'Yellow', '#ffd000', '🟨'),
  solid('green', 'Green', G, '🟩'),
  solid('cyan', 'Cyan', '#00ffff', '💠'),
  solid('blue', 'Blue', B, '🟦'),
  solid('purple', 'Purple', '#8000ff', '🟪'),
  solid('magenta', 'Magenta', '#ff00ff', '🌸'),
  solid('pink', 'Pink', '#ff4080', '💗'),
  solid('white', 'White', W, '⬜'),
  solid('warmwhite', 'Warm white', '#ffb060', '🕯'),
  split('red-blue', 'Red | Blue', R, B),
  split('green-purple', 'Green | Purple', G, '#8000ff'),
  split('cyan-magenta', 'Cyan | Magenta', '#00ffff', '#ff00ff'),
  split('orange-blue', 'Orange | Blue', '#ff6a00', '#0040ff'),
  split('yellow-purple', 'Yellow | Purple', '#ffd000', '#8000ff'),
  split('white-red', 'White | Red', W, R),
  thirds('rgb', 'Thirds RGB', [R, G, B]),
  thirds('cmy', 'Thirds CMY', ['#00ffff', '#ff00ff', '#ffd000']),
  thirds('fire', 'Thirds fire', [R, '#ff6a00', '#ffd000']),
  stripes('candy', 'Candy stripes', [R, R, W, W]),
  stripes('police', 'Police stripes', [B, B, W, W]),
  stripes('rgb', 'RGB stripes', [R, R, G, G, B, B], 60),
  stripes('zebra', 'Zebra (1 px)', [W, K]),
  stripes('wide', 'Wide stripes', [...rep('#ff00ff', 5), ...rep('#00ffff', 5)]),
  alt('xmas', 'Christmas', [R, G]),
  alt('blue-yellow', 'Blue / Yellow', ['#0040ff', '#ffd000']),
  alt('white-off', 'White / Off', [W, K]),
  alt('rgb', 'R / G / B', [R, G, B], 60),
  gradient('red-blue', 'Red → Blue', [R, B]),
  gradient('sunset', 'Sunset', ['#ffd000', '#ff6a00', '#ff0040', '#6000a0']),
  gradient('ocean', 'Ocean', ['#00ffff', '#0080ff', '#000060']),
  gradient('lime', 'Lime', [G, '#ffd000']),
  gradient('fade-white', 'Fade out – white', [W, K]),
  gradient('fade-in-white', 'Fade in – white', [K, W]),
  gradient('purple-pink', 'Purple → Pink', ['#6000ff', '#ff40a0']),
  mask('tips.white', 'Tips only – white', [
    [K, 17],
    [W, 3],
  ]),
  mask('tips.red', 'Tips only – red', [
    [K, 17],
    [R, 3],
  ]),
  mask('tips.blue', 'Tips only – blue', [
    [K, 17],
    [B, 3],
  ]),
  mask('ends.white', 'Both ends – white', [
    [W, 3],
    [K, 14],
    [W, 3],
  ]),
  mask('inner.white', 'Inner half – white', [
    [W, 10],
    [K, 10],
  ]),
  mask('inner.orange', 'Inner half – orange', [
    ['#ff6a00', 10],
    [K, 10],
  ]),
  mask('outer.white', 'Outer half – white', [
    [K, 10],
    [W, 10],
  ]),
  mask('outer.cyan', 'Outer half – cyan', [
    [K, 10],
    ['#00ffff', 10],
  ]),
  mask('center.white', 'Center – white', [
    [K, 7],
    [W, 6],
    [K, 7],
  ]),
  dots('white', 'White dots', [W, K, K, K, K], 20),
  dots('rgb', 'RGB dots', [R, K, G, K, B, K], 60),
  dots('gold', 'Gold dots', ['#ffb000', K, K], 60),
  dots('single', 'Single dot', [...rep(K, 19), W], 20, 'crop'),
  make('rainbow.full', 'Rainbow', 'rainbow', '🌈', ['rainbow'], rainbowPixels(60), 'stretch'),
  make('rainbow.double', 'Double rainbow', 'rainbow', '🌈', ['rainbow'], rainbowPixels(100, 2), 'stretch'),
  make(
    'rainbow.pastel',
    'Pastel rainbow',
    'rainbow',
    '🌈',
    ['rainbow', 'pastel'],
    rainbowPixels(60, 1, 140),
    'stretch',
  ),
  make('rainbow.steps', 'Rainbow steps', 'rainbow', '🌈', ['rainbow', 'blocks'], blockPixels(20, STEPS), 'stretch'),
  make(
    'fire.flame',
    'Flame',
    'fire',
    '🔥',
    ['fire', 'warm'],
    gradientPixels(60, ['#ffffc0', '#ffd000', '#ff6a00', R, '#400000']),
    'stretch',
  ),
  make(
    'fire.tips',
    'Fire tips',
    'fire',
    '🔥',
    ['fire', 'warm'],
    gradientPixels(60, [K, '#400000', R, '#ff6a00', '#ffd000']),
    'stretch',
  ),
  make(
    'fire.embers',
    'Embers',
    'fire',
    '🔥',
    ['fire', 'warm'],
    repeatPixels(60, ['#ff2000', '#801000', '#ff6a00', '#400800', '#ff3000']),
    'repeat',
  ),
  make(
    'ice.glacier',
    'Glacier',
    'ice',
    '🧊',
    ['ice', 'cold'],
    gradientPixels(60, [W, '#a0f0ff', '#0080ff', '#000080']),
    'stretch',
  ),
  make(
    'ice.frost',
    'Frost',
    'ice',
    '❄',
    ['ice', 'cold'],
    repeatPixels(60, [W, '#40c0ff', '#0040a0', '#40c0ff']),
    'repeat',
  ),
  flag('cz', 'Czechia', ['#11457e', W, '#d7141a']),
  flag('ua', 'Ukraine', ['#0057b7', '#ffd700']),
  flag('fr', 'France', ['#0055a4', W, '#ef4135']),
  flag('de', 'Germany', [K, '#dd0000', '#ffce00']),
  flag('it', 'Italy', ['#009246', W, '#ce2b37']),
  flag('sk', 'Slovakia', [W, '#0b4ea2', '#ee1c25']),
  flag('pride', 'Pride', ['#e40303', '#ff8c00', '#ffed00', '#008026', '#004dff', '#750787']),
  flag('trans', 'Trans pride', ['#5bcefa', '#f5a9b8', W, '#f5a9b8', '#5bcefa']),
];

for (const p of LIBRARY)
  Object.freeze(Object.assign(p, { pixels: Object.freeze(p.pixels), tags: Object.freeze(p.tags) }));

export const patternLibrary: readonly Pattern[] = Object.freeze(LIBRARY);
const BY_ID = new Map(LIBRARY.map((p) => [p.id, p]));

export const getLibraryPattern = (id: string): Pattern | undefined => BY_ID.get(id);
export const patternsInCategory = (category: string): Pattern[] => LIBRARY.filter((p) => p.category === category);
/** A mutable copy of a library pattern for a project. */
export const copyPattern = (p: Pattern): Pattern => deepClone(p);
