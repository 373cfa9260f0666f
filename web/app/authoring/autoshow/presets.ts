// The styles of generated shows: palettes, pattern categories, intensity, phrasing, speed,
// master range, accents and how often each effect is chosen.
import type { EffectType } from '../model/schema';

export type AutoShowStyle = 'calm' | 'energetic' | 'club' | 'theatrical';

export interface StylePreset {
  palettes: string[];
  patternCategories: string[];
  tierShift: number;
  maxTier: number;
  phraseBars: number;
  fadeBeats: number;
  speed: number;
  master: [number, number];
  drops: boolean;
  sparkles: boolean;
  risers: boolean;
  onsetHits: boolean;
  weights: Partial<Record<EffectType, number>>;
}

export const STYLE_PRESETS: Readonly<Record<AutoShowStyle, StylePreset>> = {
  calm: {
    palettes: ['deep-sea', 'ocean', 'ice', 'aurora', 'pastel', 'cloud', 'sakura', 'forest'],
    patternCategories: ['gradient', 'ice'],
    tierShift: -1,
    maxTier: 2,
    phraseBars: 8,
    fadeBeats: 2,
    speed: 0.5,
    master: [0.45, 0.85],
    drops: false,
    sparkles: true,
    risers: false,
    onsetHits: false,
    weights: { breathe: 3, gradient: 2, noise: 2, wave: 1.5, colorcycle: 1.5, chase: 0.5, fire: 0.3, rainbow: 0.5 },
  },
  energetic: {
    palettes: ['tropical', 'sunset', 'party', 'rainbow', 'neon', 'fire', 'candy', 'autumn'],
    patternCategories: ['rainbow', 'stripes', 'gradient', 'fire'],
    tierShift: 0,
    maxTier: 3,
    phraseBars: 4,
    fadeBeats: 0,
    speed: 1,
    master: [0.6, 1],
    drops: true,
    sparkles: true,
    risers: true,
    onsetHits: false,
    weights: { chase: 2, scroll: 2, rainbow: 1.5, wave: 1.5 },
  },
  club: {
    palettes: ['cyberpunk', 'neon', 'toxic', 'galaxy', 'party', 'police', 'rainbow-stripe'],
    patternCategories: ['alternating', 'stripes', 'dots'],
    tierShift: 1,
    maxTier: 3,
    phraseBars: 2,
    fadeBeats: 0,
    speed: 1.5,
    master: [0.7, 1],
    drops: true,
    sparkles: true,
    risers: true,
    onsetHits: true,
    weights: { chase: 3, scroll: 2, pulse: 2, breathe: 0.5, noise: 0.5 },
  },
  theatrical: {
    palettes: ['warm-white', 'gold', 'sunset', 'heat', 'ice', 'galaxy', 'lava'],
    patternCategories: ['gradient', 'fire', 'mask'],
    tierShift: 0,
    maxTier: 3,
    phraseBars: 8,
    fadeBeats: 4,
    speed: 0.75,
    master: [0.3, 1],
    drops: true,
    sparkles: false,
    risers: false,
    onsetHits: false,
    weights: { breathe: 2, gradient: 2, fire: 2, wave: 1.5, rainbow: 0.3, chase: 1 },
  },
};

export const TIER_EFFECTS: ReadonlyArray<readonly EffectType[]> = [
  ['breathe', 'gradient', 'colorcycle', 'noise'],
  ['gradient', 'wave', 'scroll', 'colorcycle', 'chase', 'noise'],
  ['chase', 'scroll', 'wave', 'pulse', 'rainbow', 'fire'],
  ['chase', 'scroll', 'rainbow', 'fire', 'pulse'],
];

export const SECTION_COLORS: Readonly<Record<string, string>> = {
  intro: '#4363d8',
  verse: '#3cb44b',
  build: '#f58231',
  chorus: '#e6194b',
  bridge: '#911eb4',
  outro: '#46f0f0',
};
