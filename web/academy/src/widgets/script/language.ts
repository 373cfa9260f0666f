// Lumascript as the handbook presents it: keywords, built-ins, inputs, constants and control kinds
// with their descriptions in both languages, the playground's constants, the built-in comet script
// and the Czech descriptions of the example scripts.
import { SNIPPETS, type ScriptSnippet } from '../../../../app/authoring/script';

export interface Texts {
  cs: string;
  en: string;
}

export interface LanguageEntry {
  name: string;
  signature: string;
  text: Texts;
}

/** The preview's length, ms. */
export const PREVIEW_MS = 32000;
export const PIXEL_COUNTS = [36, 72, 144] as const;
export const DEFAULT_PIXELS = 72;
export const TEMPO_MIN = 60;
export const TEMPO_MAX = 180;
export const DEFAULT_TEMPO = 120;
/** The compile delay after the last keystroke, ms. */
export const COMPILE_DELAY_MS = 200;
/** The window event that loads an example into the playground; detail `{ id, source }`. */
export const LOAD_EVENT = 'lfscript:load';
export interface LoadEventDetail {
  id: string;
  source: string;
}

// A load asked for before the page's playground has mounted (its slot mounts only near the view).
let keptLoad: LoadEventDetail | null = null;

/** Keeps a load that no playground heard, for the playground when it mounts. */
export function keepLoad(detail: LoadEventDetail | null): void {
  keptLoad = detail;
}

/** The kept load, once. */
export function takeKeptLoad(): LoadEventDetail | null {
  const d = keptLoad;
  keptLoad = null;
  return d;
}

const b = (name: string, signature: string, cs: string, en: string): LanguageEntry => ({
  name,
  signature,
  text: { cs, en },
});

export const LANGUAGE = {
  keywords: [
    'var',
    'let',
    'const',
    'param',
    'function',
    'export',
    'if',
    'else',
    'for',
    'break',
    'continue',
    'return',
    'true',
    'false',
  ],
  builtins: [
    b(
      'sin',
      'sin(x)',
      'Sinus x v otáčkách (1 = celá otáčka), −1 až 1.',
      'Sine of x in turns (1 is a full turn), −1 to 1.',
    ),
    b('cos', 'cos(x)', 'Kosinus x v otáčkách, −1 až 1.', 'Cosine of x in turns, −1 to 1.'),
    b('wave', 'wave(x)', 'Sinusová vlna posunutá do rozsahu 0 až 1.', 'A sine wave moved into the range 0 to 1.'),
    b(
      'triangle',
      'triangle(x)',
      'Trojúhelníková vlna 0 → 1 → 0 za jednu otáčku.',
      'A triangle wave 0 → 1 → 0 over one turn.',
    ),
    b(
      'square',
      'square(x, duty = 0.5)',
      'Obdélníková vlna: 1 po část otáčky duty, jinak 0.',
      'A square wave: 1 for the duty share of each turn, else 0.',
    ),
    b('noise', 'noise(x, y = 0)', 'Plynulý šum 0 až 1 v bodě (x, y).', 'Smooth value noise 0 to 1 at (x, y).'),
    b(
      'rand',
      'rand(x)',
      'Náhodné číslo 0 až 1, pro stejné x vždy stejné.',
      'A random number 0 to 1, always the same for the same x.',
    ),
    b('clamp', 'clamp(x, lo, hi)', 'Omezí x do rozsahu lo až hi.', 'Limits x to the range lo to hi.'),
    b('mix', 'mix(a, b, f)', 'Plynulý přechod z a do b podle f (0 až 1).', 'Blends from a to b by f (0 to 1).'),
    b('min', 'min(a, b)', 'Menší ze dvou čísel.', 'The smaller of two numbers.'),
    b('max', 'max(a, b)', 'Větší ze dvou čísel.', 'The larger of two numbers.'),
    b('abs', 'abs(x)', 'Absolutní hodnota.', 'The absolute value.'),
    b('floor', 'floor(x)', 'Zaokrouhlí dolů na celé číslo.', 'Rounds down to a whole number.'),
    b('ceil', 'ceil(x)', 'Zaokrouhlí nahoru na celé číslo.', 'Rounds up to a whole number.'),
    b(
      'round',
      'round(x)',
      'Zaokrouhlí na nejbližší celé číslo (polovina nahoru).',
      'Rounds to the nearest whole number (halves up).',
    ),
    b('frac', 'frac(x)', 'Desetinná část x, 0 až těsně pod 1.', 'The fractional part of x, 0 to just under 1.'),
    b('sqrt', 'sqrt(x)', 'Druhá odmocnina; 0 pro záporné x.', 'The square root; 0 for negative x.'),
    b('smooth', 'smooth(x)', 'Měkký náběh a doběh x v rozsahu 0 až 1.', 'Eases x in and out over the range 0 to 1.'),
    b('beat', 'beat()', 'Poloha uvnitř aktuální doby, 0 až 1.', 'The position within the current beat, 0 to 1.'),
    b(
      'hsv',
      'hsv(h, s = 1, v = 1)',
      'Nastaví barvu pixelu z odstínu, sytosti a jasu.',
      'Sets the pixel colour from hue, saturation and brightness.',
    ),
    b('rgb', 'rgb(r, g, b)', 'Nastaví barvu pixelu ze složek 0 až 1.', 'Sets the pixel colour from channels 0 to 1.'),
    b(
      'palette',
      'palette(p, x)',
      'Nastaví barvu pixelu z palety p v místě x (0 až 1).',
      'Sets the pixel colour from palette p at position x (0 to 1).',
    ),
    b(
      'paint',
      'paint(c, v = 1)',
      'Nastaví barvu pixelu na barvu c s jasem v.',
      'Sets the pixel colour to colour c at brightness v.',
    ),
  ],
  inputs: [
    b('index', 'index', 'Číslo pixelu od 0.', 'The pixel number from 0.'),
    b('count', 'count', 'Počet pixelů.', 'The number of pixels.'),
    b(
      'pos',
      'pos',
      'Poloha pixelu 0 až těsně pod 1 (index / count).',
      'The pixel position 0 to just under 1 (index / count).',
    ),
    b('time', 'time', 'Sekundy od začátku klipu.', 'Seconds since the clip started.'),
    b('showtime', 'showtime', 'Sekundy od začátku show.', 'Seconds since the show started.'),
    b('duration', 'duration', 'Délka klipu v sekundách.', 'The clip length in seconds.'),
    b('progress', 'progress', 'Postup klipem od 0 do 1.', 'Progress through the clip from 0 to 1.'),
    b('beats', 'beats', 'Doby písně od začátku show.', 'Beats of the song since the show started.'),
    b('bpm', 'bpm', 'Tempo v dobách za minutu.', 'The tempo in beats per minute.'),
    b(
      'angle',
      'angle',
      'Úhel otočení 0..1 (jedna otáčka) z pohybového čidla, nebo -1, když není znám.',
      'Spin angle 0..1 (one turn) from the motion sensor, or -1 when unknown.',
    ),
    b('seed', 'seed', 'Náhodné semínko klipu.', 'The clip’s random seed.'),
  ],
  constants: ['HEAT', 'RAINBOW'],
  controls: [
    b(
      'slider',
      'slider(default, min, max, step?, "Label"?)',
      'Číselný ovládací prvek zobrazený jako posuvník.',
      'A number control shown as a slider.',
    ),
    b('toggle', 'toggle(default, "Label"?)', 'Vypínač (0 nebo 1).', 'An on/off switch (0 or 1).'),
    b(
      'color',
      'color(0xRRGGBB, "Label"?)',
      'Výběr barvy; hodnotu použijte ve funkci paint().',
      'A colour picker; use the value with paint().',
    ),
  ],
} as const;

/** The playground's own starting script: a comet running round the strip over a dim rainbow. */
export const COMET_SOURCE = `// Lumascript: a comet running round the strip over a dim rainbow.
param speed = slider(1, 0, 4, "Speed")
param width = slider(0.3, 0.05, 1, "Width")
param tint = color(0xff6600)

var head = 0

export function frame(time) {
  head = frac(time * 0.25 * speed)
}

export function render(index, count, time) {
  var d = abs(pos - head)
  d = min(d, 1 - d)
  var v = clamp(1 - d / width, 0, 1)
  if (v > 0) {
    paint(tint, smooth(v))
  } else {
    hsv(time * 0.05 + pos, 1, 0.08)
  }
}
`;

/** The id the comet goes by in the snippet choice. */
export const COMET_ID = 'comet';

const DESCRIPTION_CS: Record<string, string> = {
  fire: 'Šum přes tepelnou paletu, stoupající od pixelu 0.',
  plasma: 'Tři plující vlny přes paletu klipu.',
  'sparkle-rain': 'Buňky po 6 pixelech padají k pixelu 0 s kubickým ohonem a bílými jiskrami.',
  heartbeat: 'Dvojitý úder na každou dobu, šířící se od středu.',
  'color-wipe-beat': 'Každá doba přetře pásek dalším odstínem.',
  twinkle: 'Náhodné pixely se rozsvěcují a zhasínají, každý ve své fázi.',
  radar: 'Paprsek s kubickou stopou podle úhlu otočení, bez něj přejíždí po pásku.',
  kaleidoscope: 'Zrcadlené výseče kolem otáčení; bez úhlu se počítá se dvěma otáčkami za sekundu.',
  'text-scroller': 'Pětipísmenné slovo z písma 5×5, jeden sloupec za snímek, podle úhlu, když je znám.',
  'energy-pulse': 'Svítí do úrovně posuvníku Energie, který má řídit křivka.',
};

/** An example's description in a language (the English text for an example without a Czech one). */
export function snippetDescription(s: ScriptSnippet, lang: 'cs' | 'en'): string {
  return lang === 'cs' ? (DESCRIPTION_CS[s.id] ?? s.description) : s.description;
}

/** An example's source by id; the comet for its own id and for an unknown one. */
export function snippetSource(id: string | undefined): string {
  return SNIPPETS.find((s) => s.id === id)?.source ?? COMET_SOURCE;
}

/** True when every slider of the example is automated by default. */
export function snippetAutomates(id: string | undefined): boolean {
  return SNIPPETS.find((s) => s.id === id)?.tags.includes('automation') ?? false;
}
