// Colour themes for finished starter shows: every palette, pattern and colour a set of clips
// uses is moved onto the theme's own palettes and patterns, in rotation.
import { getLibraryPalette } from '../library/palettes';
import type { Clip, Palette, Project } from '../model/schema';
import { PRIMARIES } from './templates';

export interface ColourTheme {
  palettes: string[];
  patterns: string[];
  replaceRainbow: boolean;
}

const lib = (names: string[]) => names.map((n) => `lib.pal.${n}`);

export const THEMES: Readonly<Record<'fire' | 'ice' | 'wedding' | 'kids' | 'party', ColourTheme>> = {
  fire: {
    palettes: lib(['fire', 'lava', 'heat', 'sunset', 'autumn']),
    patterns: [
      'lib.pat.fire.flame',
      'lib.pat.fire.tips',
      'lib.pat.fire.embers',
      'lib.pat.thirds.fire',
      'lib.pat.gradient.sunset',
    ],
    replaceRainbow: true,
  },
  ice: {
    palettes: lib(['ice', 'deep-sea', 'ocean', 'cloud']),
    patterns: [
      'lib.pat.ice.glacier',
      'lib.pat.ice.frost',
      'lib.pat.gradient.ocean',
      'lib.pat.mask.outer.cyan',
      'lib.pat.solid.cyan',
    ],
    replaceRainbow: true,
  },
  wedding: {
    palettes: lib(['warm-white', 'gold', 'sakura', 'pastel']),
    patterns: [
      'lib.pat.solid.warmwhite',
      'lib.pat.dots.gold',
      'lib.pat.gradient.fade-white',
      'lib.pat.mask.tips.white',
      'lib.pat.rainbow.pastel',
    ],
    replaceRainbow: true,
  },
  kids: {
    palettes: ['tpl.pal.primaries', ...lib(['rainbow', 'candy', 'tropical'])],
    patterns: [
      'lib.pat.thirds.rgb',
      'lib.pat.stripes.rgb',
      'lib.pat.dots.rgb',
      'lib.pat.rainbow.steps',
      'lib.pat.alt.blue-yellow',
      'lib.pat.rainbow.full',
    ],
    replaceRainbow: false,
  },
  party: {
    palettes: lib(['rainbow', 'party', 'neon', 'tropical', 'candy', 'rainbow-stripe']),
    patterns: [
      'lib.pat.rainbow.full',
      'lib.pat.rainbow.double',
      'lib.pat.rainbow.steps',
      'lib.pat.stripes.rgb',
      'lib.pat.flag.pride',
      'lib.pat.dots.rgb',
    ],
    replaceRainbow: false,
  },
};

export const starterPalette = (project: Project, id: string): Palette | undefined =>
  id === PRIMARIES.id ? PRIMARIES : (project.palettes.find((p) => p.id === id) ?? getLibraryPalette(id));

const channelSum = (c: string) =>
  parseInt(c.slice(1, 3), 16) + parseInt(c.slice(3, 5), 16) + parseInt(c.slice(5, 7), 16);

/** The colour standing in for a clip colour under a palette: its stop nearest 0.6, or its brightest. */
export function themeColour(p: Palette | undefined): string | undefined {
  if (!p) return undefined;
  let near = p.stops[0]!;
  for (const s of p.stops) if (Math.abs(s.pos - 0.6) < Math.abs(near.pos - 0.6)) near = s;
  if (channelSum(near.color) >= 200) return near.color;
  return p.stops.reduce((b, s) => (channelSum(s.color) > channelSum(b.color) ? s : b)).color;
}

/** Recolours the clips in place. Strobes and sparkles keep their colours. */
export function applyTheme(project: Project, clips: Clip[], theme: ColourTheme): void {
  const palMap = new Map<string, string>();
  const patMap = new Map<string, string>();
  const mapPal = (id: string) => {
    if (!palMap.has(id)) palMap.set(id, theme.palettes[palMap.size % theme.palettes.length]!);
    return palMap.get(id)!;
  };
  const mapPat = (id: string) => {
    if (!patMap.has(id)) patMap.set(id, theme.patterns[patMap.size % theme.patterns.length]!);
    return patMap.get(id)!;
  };
  for (const c of clips) {
    if (c.effect === 'strobe' || c.effect === 'sparkle') continue;
    if (c.effect === 'rainbow' && theme.replaceRainbow) {
      c.effect = 'gradient';
      c.params = { palette: mapPal('rainbow'), scale: 1, speed: { unit: 'px/beat', value: 2 } };
      continue;
    }
    const pal =
      typeof c.params.palette === 'string' && c.params.palette ? c.params.palette : c.effect === 'fire' ? 'fire' : '';
    const mapped = pal ? mapPal(pal) : undefined;
    if (mapped && ('palette' in c.params || c.effect === 'fire')) c.params.palette = mapped;
    if (typeof c.params.pattern === 'string' && c.params.pattern) c.params.pattern = mapPat(c.params.pattern);
    if (typeof c.params.color === 'string') {
      const colour = themeColour(starterPalette(project, mapped ?? theme.palettes[0]!));
      if (colour) c.params.color = colour;
    }
  }
}
