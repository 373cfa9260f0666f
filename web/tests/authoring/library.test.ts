import { describe, expect, it } from 'vitest';
import { hsvToRgb } from '../../app/authoring/color/hsv';
import { blockPixels, gradientPixels, rainbowPixels, repeatPixels, rgbHex } from '../../app/authoring/library/builders';
import { copyPalette, getLibraryPalette, paletteLibrary } from '../../app/authoring/library/palettes';
import {
  copyPattern,
  getLibraryPattern,
  PATTERN_CATEGORIES,
  patternLibrary,
  patternsInCategory,
} from '../../app/authoring/library/patterns';
import { Palette, Pattern } from '../../app/authoring/model/schema';
import { ENGINE_HSV_CASES } from './engineHsvCases';

const pat = (slug: string) => getLibraryPattern(`lib.pat.${slug}`)!;

describe('pattern library', () => {
  it('holds 66 valid patterns with unique ids, in the category order', () => {
    expect(patternLibrary).toHaveLength(66);
    expect(new Set(patternLibrary.map((p) => p.id)).size).toBe(66);
    expect(PATTERN_CATEGORIES.join(' ')).toBe(
      'solid split thirds stripes alternating gradient mask dots rainbow fire ice flag',
    );
    const order = patternLibrary.map((p) => PATTERN_CATEGORIES.indexOf(p.category as never));
    expect(order.every((c, i) => c >= 0 && (i === 0 || c >= order[i - 1]!))).toBe(true);
    expect(PATTERN_CATEGORIES.map((c) => patternsInCategory(c).length)).toEqual([11, 6, 3, 5, 4, 7, 9, 4, 4, 3, 2, 8]);
    for (const p of patternLibrary) expect(Pattern.parse(p), p.id).toEqual(p);
    expect(getLibraryPattern('lib.pat.nope')).toBeUndefined();
    expect(patternsInCategory('nope')).toEqual([]);
  });

  it.each([
    ['stripes.candy', 'Candy stripes'],
    ['stripes.zebra', 'Zebra (1 px)'],
    ['mask.tips.white', 'Tips only – white'],
    ['dots.single', 'Single dot'],
    ['flag.pride', 'Pride'],
  ])('%s is named "%s"', (slug, name) => expect(pat(slug).name).toBe(name));

  it('splits into blocks at ⌊i·k/n⌋', () => {
    expect(blockPixels(5, ['a', 'b', 'c'])).toEqual(['a', 'a', 'b', 'b', 'c']);
    expect(blockPixels(7, ['a', 'b'])).toEqual(['a', 'a', 'a', 'a', 'b', 'b', 'b']);
    const cz = pat('flag.cz').pixels;
    expect([cz.length, cz[19], cz[20], cz[39], cz[40], cz[59]]).toEqual([
      60,
      '#11457e',
      '#ffffff',
      '#ffffff',
      '#d7141a',
      '#d7141a',
    ]);
    const pride = pat('flag.pride').pixels;
    expect([pride[9], pride[10]]).toEqual(['#e40303', '#ff8c00']);
    const steps = pat('rainbow.steps').pixels; // 20 px in 6 blocks: 4, 3, 3, 4, 3, 3 pixels
    expect(steps.join(',')).toBe(
      ['#ff0000', '#ff0000', '#ff0000', '#ff0000', '#ff6a00', '#ff6a00', '#ff6a00', '#ffd000', '#ffd000', '#ffd000']
        .concat([
          '#00ff00',
          '#00ff00',
          '#00ff00',
          '#00ff00',
          '#0080ff',
          '#0080ff',
          '#0080ff',
          '#8000ff',
          '#8000ff',
          '#8000ff',
        ])
        .join(','),
    );
  });

  it('interpolates gradients per channel and rounds', () => {
    expect(gradientPixels(3, ['#000000', '#ffffff'])).toEqual(['#000000', '#808080', '#ffffff']);
    expect(gradientPixels(4, ['#ff0000', '#0000ff'])).toEqual(['#ff0000', '#aa0055', '#5500aa', '#0000ff']);
    expect(gradientPixels(5, ['#000000', '#ff0000', '#00ff00'])).toEqual([
      '#000000',
      '#800000',
      '#ff0000',
      '#808000',
      '#00ff00',
    ]);
    const sunset = pat('gradient.sunset').pixels;
    expect([sunset.length, sunset[0], sunset[33], sunset[99]]).toEqual([100, '#ffd000', '#ff6a00', '#6000a0']);
  });

  it('repeats sequences and crops the single dot', () => {
    expect(repeatPixels(5, ['a', 'b'])).toEqual(['a', 'b', 'a', 'b', 'a']);
    expect(pat('stripes.candy').pixels.slice(0, 6)).toEqual([
      '#ff0000',
      '#ff0000',
      '#ffffff',
      '#ffffff',
      '#ff0000',
      '#ff0000',
    ]);
    expect([pat('stripes.candy').fit, pat('stripes.candy').pixels.length]).toEqual(['repeat', 20]);
    const single = pat('dots.single');
    expect([
      single.fit,
      single.pixels.length,
      single.pixels.indexOf('#ffffff'),
      single.pixels.lastIndexOf('#000000'),
    ]).toEqual(['crop', 20, 19, 18]);
    expect(pat('dots.gold').pixels.slice(0, 4)).toEqual(['#ffb000', '#000000', '#000000', '#ffb000']);
    expect(
      pat('mask.center.white')
        .pixels.map((c) => (c === '#ffffff' ? 1 : 0))
        .join(''),
    ).toBe('00000001111110000000');
  });

  it('takes rainbow pixels from the engine hue wheel', () => {
    // A 256-pixel wheel puts hue h on pixel h, so every engine reference value at full value shows.
    const wheel = (sat: number, val: number) => rainbowPixels(256, 1, sat, val);
    for (const [h, s, v, rgb] of ENGINE_HSV_CASES) {
      if (s === 0) continue; // no saturation is the same white for every hue
      expect(wheel(s, v)[h], `h ${h} s ${s} v ${v}`).toBe(rgbHex(rgb));
    }
    const full = pat('rainbow.full').pixels;
    expect(full.map((c, i) => c === rgbHex(hsvToRgb(Math.floor((i * 256) / 60), 255, 255))).every(Boolean)).toBe(true);
    expect([full[0], full[15]]).toEqual(['#ff0000', rgbHex(hsvToRgb(64, 255, 255))]);
    const double = pat('rainbow.double').pixels;
    expect([double[0], double[50], double[25]]).toEqual(['#ff0000', '#ff0000', rgbHex(hsvToRgb(128, 255, 255))]);
    expect(pat('rainbow.pastel').pixels[0]).toBe(rgbHex(hsvToRgb(0, 140, 255)));
  });

  it('copies patterns that can be changed without touching the library', () => {
    const copy = copyPattern(pat('solid.red'));
    copy.pixels[0] = '#000000';
    copy.tags.push('mine');
    expect(pat('solid.red').pixels[0]).toBe('#ff0000');
    expect(pat('solid.red').tags).not.toContain('mine');
    expect(() => (pat('solid.red').pixels as string[]).push('#000000')).toThrow();
  });
});

describe('palette library', () => {
  const pal = (name: string) => getLibraryPalette(`lib.pal.${name}`)!;

  it('holds 26 valid palettes with their display names', () => {
    expect(paletteLibrary).toHaveLength(26);
    for (const p of paletteLibrary) expect(Palette.parse(p), p.id).toEqual(p);
    expect(['deep-sea', 'rainbow-stripe', 'mono', 'warm-white', 'ocean'].map((n) => pal(n).name)).toEqual([
      'Deep sea',
      'Rainbow stripes',
      'Black → White',
      'Warm whites',
      'Ocean',
    ]);
    expect(getLibraryPalette('lib.pal.nope')).toBeUndefined();
  });

  it('spaces stops evenly unless positions are given', () => {
    expect(pal('rainbow').stops.map((s) => s.pos)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8].map((i) => i / 8));
    expect(pal('heat').stops).toEqual([
      { pos: 0, color: '#000000' },
      { pos: 0.33, color: '#ff0000' },
      { pos: 0.66, color: '#ffd000' },
      { pos: 1, color: '#ffffff' },
    ]);
    expect(pal('lava').stops).toHaveLength(15);
    expect(['ocean', 'forest', 'party'].map((n) => pal(n).stops.length)).toEqual([16, 16, 16]);
    expect([pal('party').stops[0]!.color, pal('party').stops[15]!.color]).toEqual(['#5500ab', '#0007f9']);
  });

  it('gives the rainbow stripes six hard bands', () => {
    const s = pal('rainbow-stripe').stops;
    expect(s.map((x) => x.pos)).toEqual([0, 0.166, 0.167, 0.333, 0.334, 0.5, 0.501, 0.666, 0.667, 0.833, 0.834, 1]);
    expect(s.filter((_, i) => i % 2 === 0).map((x) => x.color)).toEqual([
      '#ff0000',
      '#ffff00',
      '#00ff00',
      '#00ffff',
      '#0000ff',
      '#ff00ff',
    ]);
  });

  it('copies palettes without sharing stops', () => {
    const copy = copyPalette(pal('mono'));
    copy.stops[0]!.color = '#123456';
    expect(pal('mono').stops[0]!.color).toBe('#000000');
  });
});
