// The eleven starter shows: a name, a style and seed, a song (sections, instruments, chords),
// a default rig and a preview, in English and Czech.
import type { AutoShowStyle } from '../autoshow/presets';
import type { Palette } from '../model/schema';
import type { Instrument, SongSection } from './song';

export interface Texts {
  en: string;
  cs: string;
}

export interface StarterTemplate {
  id: string;
  name: Texts;
  description: Texts;
  tags: Texts[];
  style: AutoShowStyle;
  seed: number;
  bpm: number;
  sections: SongSection[];
  defaultRig: Array<{ profileId: string; count: number }>;
  preview: { palettes: string[]; motion: string };
}

const E = [48, 43, 45, 41];
const T = [45, 41, 48, 43];

type Row = [SongSection['name'], string, number, number, Instrument[], { gain?: number }?];
const song = (chords: number[], rows: Row[]): SongSection[] =>
  rows.map(([name, label, bars, energy, instruments, extra]) => ({
    name,
    label,
    bars,
    energy,
    instruments,
    chords,
    ...(extra?.gain !== undefined ? { gain: extra.gain } : {}),
  }));

const POI = 'lf.poi.apa102.20';
const VPOI = 'lf.visualpoi.apa102.72';
const STAFF = 'lf.staff.2x36';
const HOOP = 'lf.hoop.100';
const FAN = 'lf.fan.7rib';

/** The kids show's own palette of primary colours. */
export const PRIMARIES: Palette = {
  id: 'tpl.pal.primaries',
  name: 'Primaries',
  stops: [
    { pos: 0, color: '#ff0000' },
    { pos: 0.25, color: '#ffd000' },
    { pos: 0.5, color: '#0040ff' },
    { pos: 0.75, color: '#00c000' },
    { pos: 1, color: '#ff0000' },
  ],
};

const t = (en: string, cs: string): Texts => ({ en, cs });

export const STARTER_TEMPLATES: readonly StarterTemplate[] = [
  {
    id: 'calm',
    name: t('Calm flow', 'Klidný flow'),
    description: t(
      'Slow breathing colours and soft gradients for a relaxed solo — the easiest first show.',
      'Pomalu dýchající barvy a jemné přechody pro klidné sólo — nejsnazší první show.',
    ),
    tags: [t('calm', 'klidné'), t('first show', 'první show')],
    style: 'calm',
    seed: 11,
    bpm: 80,
    sections: song(T, [
      ['intro', 'A', 4, 0.2, ['pad']],
      ['verse', 'B', 4, 0.45, ['pad', 'kick-half', 'bass']],
      ['chorus', 'C', 4, 0.8, ['pad', 'kick-half', 'bass', 'hats8', 'lead']],
      ['outro', 'A', 4, 0.15, ['pad']],
    ]),
    defaultRig: [{ profileId: POI, count: 2 }],
    preview: { palettes: ['deep-sea', 'aurora', 'ocean'], motion: 'breathe' },
  },
  {
    id: 'club',
    name: t('Club night', 'Klubová noc'),
    description: t(
      'Fast chases, strobe drops and neon colours at 128 BPM. Left and right play opposite palettes.',
      'Rychlé honičky, stroboskopické dropy a neonové barvy ve 128 BPM. Levá a pravá hrají opačné palety.',
    ),
    tags: [t('club', 'klub'), t('strobe', 'stroboskop')],
    style: 'club',
    seed: 23,
    bpm: 128,
    sections: song(T, [
      ['intro', 'A', 4, 0.35, ['kick', 'hats8']],
      ['verse', 'B', 4, 0.55, ['kick', 'hats8', 'bass']],
      ['build', 'C', 4, 0.7, ['kick', 'hats16', 'snare24', 'noise-riser']],
      ['chorus', 'D', 8, 1, ['kick', 'snare24', 'hats16', 'bass', 'lead']],
      ['outro', 'A', 4, 0.3, ['kick', 'hats8']],
    ]),
    defaultRig: [{ profileId: POI, count: 4 }],
    preview: { palettes: ['cyberpunk', 'neon', 'toxic'], motion: 'strobe' },
  },
  {
    id: 'theatrical',
    name: t('Theatre drama', 'Divadelní drama'),
    description: t(
      'Blackout cues before every scene change, long dramatic fades and warm/fire palettes.',
      'Zatemnění před každou změnou scény, dlouhá dramatická stmívání a teplé i ohnivé palety.',
    ),
    tags: [t('theatre', 'divadlo'), t('blackouts', 'zatemnění')],
    style: 'theatrical',
    seed: 37,
    bpm: 92,
    sections: song(T, [
      ['intro', 'A', 4, 0.15, ['pad'], { gain: 0.8 }],
      ['verse', 'B', 4, 0.45, ['pad', 'bass', 'kick-half']],
      ['build', 'C', 2, 0.65, ['pad', 'kick', 'noise-riser']],
      ['chorus', 'D', 4, 1, ['pad', 'bass', 'kick', 'snare24', 'lead']],
      ['outro', 'A', 2, 0.15, ['pad'], { gain: 0.8 }],
    ]),
    defaultRig: [
      { profileId: POI, count: 2 },
      { profileId: STAFF, count: 1 },
    ],
    preview: { palettes: ['warm-white', 'gold', 'lava'], motion: 'breathe' },
  },
  {
    id: 'pov-images',
    name: t('POV pictures', 'POV obrázky'),
    description: t(
      'Logo text, hearts, stars and a rainbow wave painted in the air by visual poi.',
      'Text loga, srdce, hvězdy a duhová vlna malované do vzduchu vizuálními poi.',
    ),
    tags: [t('pictures', 'obrázky'), t('visual poi', 'vizuálky')],
    style: 'energetic',
    seed: 41,
    bpm: 110,
    sections: song(E, [
      ['intro', 'A', 2, 0.3, ['pad', 'hats8']],
      ['verse', 'B', 4, 0.55, ['kick', 'hats8', 'bass']],
      ['chorus', 'C', 4, 0.9, ['kick', 'snare24', 'hats8', 'bass', 'lead']],
      ['verse', 'B', 2, 0.55, []],
      ['chorus', 'C', 2, 0.95, []],
      ['outro', 'A', 2, 0.2, ['pad']],
    ]),
    defaultRig: [{ profileId: VPOI, count: 2 }],
    preview: { palettes: ['rainbow', 'sakura'], motion: 'pov' },
  },
  {
    id: 'chase-showcase',
    name: t('Chase showcase', 'Honička přes všechny'),
    description: t(
      'In the chorus a light runs across your whole roster, prop by prop, left to right and back.',
      'V refrénu běží světlo přes všechny rekvizity, jednu po druhé, zleva doprava a zpět.',
    ),
    tags: [t('group', 'skupina'), t('chase', 'honička')],
    style: 'energetic',
    seed: 53,
    bpm: 120,
    sections: song(E, [
      ['intro', 'A', 2, 0.3, ['pad', 'kick-half']],
      ['verse', 'B', 4, 0.55, ['kick', 'hats8', 'bass']],
      ['chorus', 'C', 6, 1, ['kick', 'snare24', 'hats16', 'bass', 'lead']],
      ['outro', 'A', 4, 0.25, ['pad', 'kick-half']],
    ]),
    defaultRig: [
      { profileId: POI, count: 4 },
      { profileId: HOOP, count: 1 },
    ],
    preview: { palettes: ['rainbow'], motion: 'chase' },
  },
  {
    id: 'fire-and-ice',
    name: t('Fire & ice', 'Oheň a led'),
    description: t(
      'The left side of the stage burns in fire palettes, the right side answers in ice blues.',
      'Levá strana jeviště hoří ohnivými paletami, pravá odpovídá ledovou modří.',
    ),
    tags: [t('duo', 'duo'), t('contrast', 'kontrast')],
    style: 'energetic',
    seed: 67,
    bpm: 100,
    sections: song(T, [
      ['intro', 'A', 4, 0.25, ['pad']],
      ['verse', 'B', 4, 0.55, ['kick', 'bass', 'hats8']],
      ['chorus', 'C', 6, 0.95, ['kick', 'snare24', 'bass', 'lead', 'hats8']],
      ['outro', 'A', 2, 0.2, ['pad']],
    ]),
    defaultRig: [{ profileId: POI, count: 4 }],
    preview: { palettes: ['fire', 'ice'], motion: 'split' },
  },
  {
    id: 'rainbow-party',
    name: t('Rainbow party', 'Duhová párty'),
    description: t(
      'Every colour at once: rainbow scrolls, party palettes and rainbow sparkles on the drop.',
      'Všechny barvy najednou: duhové posuny, párty palety a duhové jiskry na dropu.',
    ),
    tags: [t('party', 'párty'), t('colourful', 'barevné')],
    style: 'energetic',
    seed: 79,
    bpm: 124,
    sections: song(E, [
      ['intro', 'A', 2, 0.35, ['kick', 'hats8']],
      ['verse', 'B', 4, 0.55, ['kick', 'hats8', 'bass']],
      ['build', 'C', 2, 0.7, ['kick', 'hats16', 'noise-riser']],
      ['chorus', 'D', 8, 1, ['kick', 'snare24', 'hats16', 'bass', 'lead']],
      ['outro', 'A', 4, 0.3, ['kick', 'hats8', 'pad']],
    ]),
    defaultRig: [
      { profileId: POI, count: 2 },
      { profileId: FAN, count: 2 },
      { profileId: HOOP, count: 1 },
    ],
    preview: { palettes: ['rainbow', 'party', 'neon'], motion: 'scroll' },
  },
  {
    id: 'wedding',
    name: t('Wedding', 'Svatba'),
    description: t(
      'Soft warm whites, gold and blush pink at a slow 72 BPM — elegant, never flashy.',
      'Jemná teplá bílá, zlatá a pudrově růžová v pomalých 72 BPM — elegantní, nikdy křiklavé.',
    ),
    tags: [t('elegant', 'elegantní'), t('slow', 'pomalé')],
    style: 'calm',
    seed: 83,
    bpm: 72,
    sections: song(E, [
      ['intro', 'A', 2, 0.2, ['pad']],
      ['verse', 'B', 4, 0.4, ['pad', 'bass']],
      ['chorus', 'C', 4, 0.7, ['pad', 'bass', 'kick-half', 'lead']],
      ['outro', 'A', 2, 0.15, ['pad']],
    ]),
    defaultRig: [
      { profileId: POI, count: 2 },
      { profileId: FAN, count: 2 },
    ],
    preview: { palettes: ['warm-white', 'gold', 'sakura'], motion: 'sparkle' },
  },
  {
    id: 'kids',
    name: t('Kids show', 'Dětská show'),
    description: t(
      'Bright primary colours, bouncy chases and no strobes — friendly for young audiences.',
      'Jasné základní barvy, skákavé honičky a žádné stroboskopy — vhodné pro malé diváky.',
    ),
    tags: [t('kids', 'děti'), t('no strobe', 'bez stroba')],
    style: 'energetic',
    seed: 97,
    bpm: 116,
    sections: song(
      [48, 41, 43, 48],
      [
        ['intro', 'A', 2, 0.35, ['kick', 'hats8']],
        ['verse', 'B', 4, 0.55, ['kick', 'bass', 'hats8', 'lead']],
        ['chorus', 'C', 4, 0.9, ['kick', 'snare24', 'bass', 'lead', 'hats8']],
        ['verse', 'B', 2, 0.55, []],
        ['chorus', 'C', 2, 0.9, []],
        ['outro', 'A', 2, 0.3, ['kick', 'hats8']],
      ],
    ),
    defaultRig: [
      { profileId: POI, count: 2 },
      { profileId: HOOP, count: 1 },
    ],
    preview: { palettes: ['tpl.pal.primaries', 'candy'], motion: 'chase' },
  },
  {
    id: 'countdown',
    name: t('Countdown', 'Odpočet'),
    description: t(
      'Counts 8 … 1 with a flash on every beat and numbers on visual poi — then the drop.',
      'Odpočítá 8 … 1 se zábleskem na každou dobu a číslicemi na vizuálních poi — a pak drop.',
    ),
    tags: [t('opener', 'úvod show'), t('numbers', 'číslice')],
    style: 'energetic',
    seed: 101,
    bpm: 120,
    sections: song(T, [
      ['intro', 'A', 2, 0.2, ['pad']],
      ['build', 'B', 2, 0.7, ['kick', 'noise-riser']],
      ['chorus', 'C', 8, 1, ['kick', 'snare24', 'hats16', 'bass', 'lead']],
      ['outro', 'A', 2, 0.25, ['pad', 'kick-half']],
    ]),
    defaultRig: [
      { profileId: POI, count: 2 },
      { profileId: VPOI, count: 2 },
    ],
    preview: { palettes: ['heat', 'fire'], motion: 'count' },
  },
  {
    id: 'choreo-demo',
    name: t('Choreography demo', 'Ukázka choreografie'),
    description: t(
      'Three performers enter, line up, swap places through a formation change, one leaves mid-show — with weaves, a butterfly and a staff figure 8. Uses its own props.',
      'Tři účinkující přijdou, seřadí se, vymění si místa při změně formace a jeden uprostřed show odejde — s weave, motýlkem a osmičkou s holí. Používá vlastní rekvizity.',
    ),
    tags: [t('choreography', 'choreografie'), t('tricks', 'triky')],
    style: 'theatrical',
    seed: 83,
    bpm: 120,
    sections: song(E, [
      ['intro', 'A', 4, 0.3, ['pad', 'kick-half']],
      ['verse', 'B', 4, 0.55, ['pad', 'kick', 'bass', 'hats8']],
      ['chorus', 'C', 8, 0.9, ['pad', 'kick', 'snare24', 'bass', 'hats8', 'lead']],
      ['outro', 'A', 4, 0.4, ['pad', 'kick-half', 'lead']],
    ]),
    defaultRig: [
      { profileId: POI, count: 4 },
      { profileId: STAFF, count: 1 },
    ],
    preview: { palettes: ['aurora', 'neon', 'gold'], motion: 'chase' },
  },
];

export const getStarterTemplate = (id: string) => STARTER_TEMPLATES.find((x) => x.id === id);

/** A template's length: its bars at its tempo plus one second. */
export const templateLengthMs = (x: StarterTemplate) =>
  Math.round(((x.sections.reduce((n, s) => n + s.bars, 0) * 4 * 60) / x.bpm) * 1000) + 1000;
