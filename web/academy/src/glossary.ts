// The glossary: the terms pages link with <Term>, each with a short explanation in both languages,
// an optional built-in profile to illustrate it and the page that explains it.
import type { Text } from './toc';

export interface GlossaryEntry {
  term: Text;
  explain: Text;
  profile: string | null;
  page: string;
}

const g = (
  termCs: string,
  termEn: string,
  profile: string | null,
  page: string,
  cs: string,
  en: string,
): GlossaryEntry => ({
  term: { cs: termCs, en: termEn },
  explain: { cs, en },
  profile,
  page,
});

export const GLOSSARY: Record<string, GlossaryEntry> = {
  prop: g(
    'Rekvizita',
    'Prop',
    'lf.poi.apa102.20',
    'props',
    'Fyzický svítící předmět s vlastní deskou a LED páskem.',
    'The physical light-up object with its own board and LED strip.',
  ),
  device: g(
    'Zařízení',
    'Device',
    'lf.staff.2x36',
    'props',
    'Rekvizita uvnitř projektu: má jméno, profil, místo na scéně a vlastní zkompilovanou show.',
    'A prop inside a project, with a name, a profile, a place on stage and its own compiled show.',
  ),
  slot: g(
    'Slot',
    'Slot',
    null,
    'live',
    'Místo v show, ke kterému se přiřadí skutečná rekvizita.',
    'A place in a show that a real prop is mapped to.',
  ),
  profile: g(
    'Profil',
    'Profile',
    'lf.fan.7rib',
    'props',
    'Popis rekvizity: počet a pořadí LED, čip, geometrie, segmenty a napájení.',
    'The description of a prop: LED count and order, chip, geometry, segments and power.',
  ),
  rig: g(
    'Sestava',
    'Rig',
    null,
    'timeline',
    'Rekvizity jednoho performera, které se choreografují jako celek.',
    'One performer’s set of props, choreographed as a unit.',
  ),
  group: g(
    'Skupina',
    'Group',
    null,
    'timeline',
    'Pojmenovaná sada zařízení, na kterou může mířit stopa.',
    'A named set of devices that a track can target.',
  ),
  track: g(
    'Stopa',
    'Track',
    null,
    'timeline',
    'Řádek časové osy s cílem, režimem prolnutí a krytím; horní stopa je nejvyšší vrstva.',
    'A timeline row with a target, a blend mode and an opacity; the top track is the highest layer.',
  ),
  clip: g(
    'Klip',
    'Clip',
    null,
    'effects',
    'Efekt s parametry po určitou dobu.',
    'An effect with its parameters over a span of time.',
  ),
  lfsb: g(
    'LFSB',
    'LFSB',
    null,
    'ref-lfsb',
    'Zkompilovaná show jedné rekvizity („Lumaforge Show Binary“), kterou rekvizita kreslí sama.',
    'The compiled show of one prop (“Lumaforge Show Binary”), rendered by the prop itself.',
  ),
  lfshow: g(
    '.lfshow',
    '.lfshow',
    null,
    'stagehand',
    'Balíček show se zkompilovanou show každé rekvizity, hudbou a přiřazením slotů.',
    'The show bundle with every prop’s compiled show, the music and the slot mapping.',
  ),
  controller: g(
    'Řídicí aplikace',
    'Controller',
    null,
    'sync',
    'Aplikace, která vysílá čas show; v jedné síti smí být aktivní jen jedna.',
    'The application that broadcasts show time; only one may be active on a network.',
  ),
  'show-network': g(
    'Síť pro show',
    'Show network',
    null,
    'live',
    'Vyhrazená Wi-Fi v pásmu 2,4 GHz pro rekvizity a telefon se show.',
    'A dedicated 2.4 GHz Wi-Fi for the props and the show phone.',
  ),
  segment: g(
    'Segment',
    'Segment',
    'lf.fan.7rib',
    'props',
    'Pojmenovaný rozsah pixelů v profilu.',
    'A named pixel range of a profile.',
  ),
  beacon: g(
    'Beacon',
    'Beacon',
    null,
    'sync',
    'Paket, který řídicí aplikace posílá desetkrát za sekundu: stav, kotvu času a jas.',
    'The packet the controller sends ten times a second: state, time anchor and brightness.',
  ),
  freewheel: g(
    'Freewheel',
    'Freewheel',
    null,
    'sync',
    'Rekvizita hraje dál podle synchronizovaných hodin, když beacony přestanou chodit, až 10 minut.',
    'A prop keeps playing on its synchronised clock when beacons stop, for up to 10 minutes.',
  ),
  pov: g(
    'POV',
    'POV',
    'lf.visualpoi.apa102.72',
    'speed-pov',
    'Setrvačnost oka: roztočený pásek kreslí obrázek sloupec po sloupci.',
    'Persistence of vision: a spinning strip draws a picture column by column.',
  ),
};
