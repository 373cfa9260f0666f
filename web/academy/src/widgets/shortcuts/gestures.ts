// The timeline's mouse gestures, and how a gesture's notation ("Alt+Drag", "Click line / Mod+Click")
// is shown: the parts of a combination with " + " between, Mod as Ctrl, the gesture words in lower
// case in English and translated in Czech.
import type { Lang } from '../../toc';

export interface Gesture {
  id: string;
  gesture: string;
  description: Record<Lang, string>;
}

export const GESTURES: readonly Gesture[] = [
  {
    id: 'move',
    gesture: 'Drag',
    description: {
      en: 'Moves the clip, with the other selected clips, in time and onto another track; it snaps to beats, markers and clip edges.',
      cs: 'Přesune klip i s ostatními vybranými v čase a na jinou stopu; přichytává se k dobám, značkám a okrajům klipů.',
    },
  },
  {
    id: 'duplicate',
    gesture: 'Alt+Drag',
    description: {
      en: 'Drags a copy of the clip; the original stays where it was.',
      cs: 'Táhne kopii klipu; původní klip zůstane na místě.',
    },
  },
  {
    id: 'noSnap',
    gesture: 'Mod+Drag',
    description: { en: 'Moves without snapping.', cs: 'Přesouvá bez přichytávání.' },
  },
  {
    id: 'toggleSel',
    gesture: 'Mod+Click',
    description: {
      en: 'Adds the clip to the selection or takes it out.',
      cs: 'Přidá klip do výběru, nebo ho z výběru odebere.',
    },
  },
  {
    id: 'rangeSel',
    gesture: 'Shift+Click',
    description: {
      en: 'Adds clips to the selection and keeps the ones already chosen.',
      cs: 'Přidává klipy do výběru a ponechá ty, které už vybrané jsou.',
    },
  },
  {
    id: 'marquee',
    gesture: 'Drag (empty area)',
    description: {
      en: 'Draws a frame that selects every clip it touches; a click without moving clears the selection and moves the playhead there.',
      cs: 'Nakreslí rámeček, který vybere všechny klipy, jichž se dotkne; klik bez pohybu zruší výběr a přesune tam pozici přehrávání.',
    },
  },
  {
    id: 'trim',
    gesture: 'Drag edge',
    description: {
      en: 'Changes the start or the end of the clip; a clip never gets shorter than 10 ms.',
      cs: 'Mění začátek nebo konec klipu; klip nikdy nebude kratší než 10 ms.',
    },
  },
  {
    id: 'roll',
    gesture: 'Drag edge (Roll mode)',
    description: {
      en: 'Moves the cut between two touching clips: one gets longer, the other shorter.',
      cs: 'Posune střih mezi dvěma sousedními klipy: jeden se prodlouží, druhý zkrátí.',
    },
  },
  {
    id: 'slip',
    gesture: 'Drag (Slip mode)',
    description: {
      en: 'Shifts the effect inside the clip; the clip itself stays in place.',
      cs: 'Posune efekt uvnitř klipu; samotný klip zůstane na místě.',
    },
  },
  {
    id: 'fade',
    gesture: 'Drag fade handle',
    description: {
      en: 'Sets the fade-in or the fade-out with the handle in the top corner of the clip.',
      cs: 'Úchytem v horním rohu klipu nastaví náběh nebo doznění.',
    },
  },
  {
    id: 'curvePoint',
    gesture: 'Click line / Mod+Click',
    description: {
      en: 'Adds a point to an automation curve: on the line it keeps the value of the curve, with Ctrl it takes the value under the pointer.',
      cs: 'Přidá bod do automatizační křivky: na čáře zachová hodnotu křivky, s Ctrl vezme hodnotu pod ukazatelem.',
    },
  },
  {
    id: 'curveFine',
    gesture: 'Shift+Drag point',
    description: {
      en: 'Moves a curve point only up and down, in finer steps.',
      cs: 'Posouvá bod křivky jen nahoru a dolů, jemněji.',
    },
  },
  {
    id: 'bezier',
    gesture: 'Drag handle',
    description: {
      en: 'Bends the curve after the selected point with its Bézier handles.',
      cs: 'Bézierovými úchyty vybraného bodu ohne křivku za ním.',
    },
  },
  {
    id: 'zoom',
    gesture: 'Mod+Wheel',
    description: { en: 'Zooms in and out around the pointer.', cs: 'Přibližuje a oddaluje kolem ukazatele.' },
  },
  {
    id: 'hscroll',
    gesture: 'Shift+Wheel',
    description: { en: 'Scrolls the timeline left and right.', cs: 'Posouvá časovou osu doleva a doprava.' },
  },
  {
    id: 'pan',
    gesture: 'Middle-drag',
    description: { en: 'Pans time and tracks at once.', cs: 'Posouvá čas i stopy zároveň.' },
  },
  {
    id: 'minimap',
    gesture: 'Drag overview',
    description: {
      en: 'Moves the visible part of the show in the overview under the timeline; dragging its edges zooms.',
      cs: 'V přehledu pod časovou osou posune viditelnou část show; tažení jeho okrajů mění přiblížení.',
    },
  },
];

/** Czech for the gesture words of the table. */
export const GESTURE_WORDS_CS: Record<string, string> = {
  Drag: 'tažení',
  Click: 'klik',
  Wheel: 'kolečko',
  'Drag (empty area)': 'tažení (prázdné místo)',
  'Drag edge': 'tažení okraje',
  'Drag edge (Roll mode)': 'tažení okraje (režim Roll)',
  'Drag (Slip mode)': 'tažení (režim Slip)',
  'Drag fade handle': 'tažení úchytu náběhu či doznění',
  'Click line': 'klik na čáru',
  'Drag point': 'tažení bodu',
  'Drag handle': 'tažení úchytu',
  'Middle-drag': 'tažení prostředním tlačítkem',
  'Drag overview': 'tažení přehledu',
};

const MODIFIER_TEXT: Record<string, string> = { Mod: 'Ctrl', Ctrl: 'Ctrl', Alt: 'Alt', Shift: 'Shift' };

function words(text: string, lang: Lang): string {
  if (lang === 'cs') return GESTURE_WORDS_CS[text] ?? text;
  return text.charAt(0).toLowerCase() + text.slice(1);
}

/** "Alt+Drag" → "Alt + drag" (English) or "Alt + tažení" (Czech); alternatives stay split by " / ". */
export function displayGesture(gesture: string, lang: Lang): string {
  return gesture
    .split(' / ')
    .map((alt) =>
      alt
        .split('+')
        .map((part) => MODIFIER_TEXT[part] ?? words(part, lang))
        .join(' + '),
    )
    .join(' / ');
}
