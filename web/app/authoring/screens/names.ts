// Czech display names of the built-in templates, library palettes and library patterns, and the
// one lookup the screens use: the Czech name where one exists, else the item's own name, else its id.
import type { Lang } from '../../i18n/i18n';

const TEMPLATES_CS: Readonly<Record<string, string>> = {
  'lf.chair.frame': 'Svítící rám židle (SK6812)',
  'lf.cube.12x20': 'Kostka 12×20',
  'lf.dragon.2x3x15': 'Dračí hůl 2×3×15',
  'lf.fan.7rib': 'Vějíř 7 žeber + oblouk',
  'lf.generic.strip.60': 'Obecný pásek 60 px',
  'lf.hoop.100': 'Obruč Ø 0,9 m, 100 px',
  'lf.hose.2m.helix': 'LED hadice 2 m (šroubovice, WS2812B)',
  'lf.poi.apa102.128': 'Poi 128 (APA102-2020, starší)',
  'lf.poi.apa102.20': 'Poi 20 (APA102, deska v2 A02)',
  'lf.staff.2x36': 'Hůl 2×36',
  'lf.triangle.3x30': 'Trojúhelník 3×30',
  'lf.visualpoi.apa102.72': 'Vizuální poi 72 (oboustranné)',
  'lf.visualpoi.hd107s.160': 'Vizuální poi 160 HD (oboustranné)',
};

const PALETTES_CS: Readonly<Record<string, string>> = {
  rainbow: 'Duha',
  'rainbow-stripe': 'Duhové pruhy',
  heat: 'Žár',
  fire: 'Oheň',
  lava: 'Láva',
  ocean: 'Oceán',
  'deep-sea': 'Hlubiny',
  forest: 'Les',
  party: 'Párty',
  cloud: 'Oblaka',
  neon: 'Neon',
  pastel: 'Pastelová',
  sunset: 'Západ slunce',
  ice: 'Led',
  aurora: 'Polární záře',
  candy: 'Bonbóny',
  gold: 'Zlato',
  toxic: 'Toxická',
  cyberpunk: 'Kyberpunk',
  sakura: 'Sakura',
  tropical: 'Tropy',
  autumn: 'Podzim',
  galaxy: 'Galaxie',
  police: 'Policie',
  mono: 'Černá → bílá',
  'warm-white': 'Teplé bílé',
};

const PATTERNS_CS: Readonly<Record<string, string>> = {
  'solid.red': 'Červená',
  'solid.orange': 'Oranžová',
  'solid.yellow': 'Žlutá',
  'solid.green': 'Zelená',
  'solid.cyan': 'Azurová',
  'solid.blue': 'Modrá',
  'solid.purple': 'Fialová',
  'solid.magenta': 'Purpurová',
  'solid.pink': 'Růžová',
  'solid.white': 'Bílá',
  'solid.warmwhite': 'Teplá bílá',
  'split.red-blue': 'Červená | modrá',
  'split.green-purple': 'Zelená | fialová',
  'split.cyan-magenta': 'Azurová | purpurová',
  'split.orange-blue': 'Oranžová | modrá',
  'split.yellow-purple': 'Žlutá | fialová',
  'split.white-red': 'Bílá | červená',
  'thirds.rgb': 'Třetiny RGB',
  'thirds.cmy': 'Třetiny CMY',
  'thirds.fire': 'Třetiny oheň',
  'stripes.candy': 'Cukrové pruhy',
  'stripes.police': 'Policejní pruhy',
  'stripes.rgb': 'Pruhy RGB',
  'stripes.zebra': 'Zebra (1 px)',
  'stripes.wide': 'Široké pruhy',
  'alt.xmas': 'Vánoce',
  'alt.blue-yellow': 'Modrá / žlutá',
  'alt.white-off': 'Bílá / zhasnuto',
  'alt.rgb': 'Č / Z / M',
  'gradient.red-blue': 'Červená → modrá',
  'gradient.sunset': 'Západ slunce',
  'gradient.ocean': 'Oceán',
  'gradient.lime': 'Limetka',
  'gradient.fade-white': 'Stmívání – bílá',
  'gradient.fade-in-white': 'Rozsvícení – bílá',
  'gradient.purple-pink': 'Fialová → růžová',
  'mask.tips.white': 'Jen špičky – bílá',
  'mask.tips.red': 'Jen špičky – červená',
  'mask.tips.blue': 'Jen špičky – modrá',
  'mask.ends.white': 'Oba konce – bílá',
  'mask.inner.white': 'Vnitřní půlka – bílá',
  'mask.inner.orange': 'Vnitřní půlka – oranžová',
  'mask.outer.white': 'Vnější půlka – bílá',
  'mask.outer.cyan': 'Vnější půlka – azurová',
  'mask.center.white': 'Střed – bílá',
  'dots.white': 'Bílé tečky',
  'dots.rgb': 'Tečky RGB',
  'dots.gold': 'Zlaté tečky',
  'dots.single': 'Jedna tečka',
  'rainbow.full': 'Duha',
  'rainbow.double': 'Dvojitá duha',
  'rainbow.pastel': 'Pastelová duha',
  'rainbow.steps': 'Duhové stupně',
  'fire.flame': 'Plamen',
  'fire.tips': 'Ohnivé špičky',
  'fire.embers': 'Žhavé uhlíky',
  'ice.glacier': 'Ledovec',
  'ice.frost': 'Jinovatka',
  'flag.cz': 'Česko',
  'flag.ua': 'Ukrajina',
  'flag.fr': 'Francie',
  'flag.de': 'Německo',
  'flag.it': 'Itálie',
  'flag.sk': 'Slovensko',
  'flag.pride': 'Duhová vlajka',
  'flag.trans': 'Trans vlajka',
};

function czechName(id: string): string | undefined {
  if (id.startsWith('lib.pal.')) return PALETTES_CS[id.slice(8)];
  if (id.startsWith('lib.pat.')) return PATTERNS_CS[id.slice(8)];
  return TEMPLATES_CS[id];
}

/** The name to show for a template, palette or pattern in the given language. */
export function localizedName(item: { id: string; name?: string | null }, lang: Lang): string {
  const own = item.name || item.id;
  if (lang !== 'cs') return own;
  return czechName(item.id) ?? own;
}

/** How many Czech names each table holds (for the completeness check). */
export const CZECH_NAME_COUNTS = {
  templates: Object.keys(TEMPLATES_CS).length,
  palettes: Object.keys(PALETTES_CS).length,
  patterns: Object.keys(PATTERNS_CS).length,
};
