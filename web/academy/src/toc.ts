// The handbook's table of contents: sections in display order and pages in reading order. The
// shell compiles this in; the build writes the same data to toc.json for the main application's
// help reader.
export type Lang = 'cs' | 'en';
export type Text = Record<Lang, string>;

export interface Section {
  id: string;
  title: Text;
}

export interface PageEntry {
  id: string;
  section: string;
  title: Text;
  summary: Text;
}

export const VERSION = '3.5.0';

export const SECTIONS: Section[] = [
  { id: 'start', title: { cs: 'Začínáme', en: 'Start here' } },
  { id: 'hardware', title: { cs: 'Hardware', en: 'Hardware' } },
  { id: 'props', title: { cs: 'Rekvizity', en: 'Props' } },
  { id: 'effects', title: { cs: 'Efekty a POV', en: 'Effects & POV' } },
  { id: 'show', title: { cs: 'Tvorba show', en: 'Making a show' } },
  { id: 'live', title: { cs: 'Živě a na koncertě', en: 'Live & gigs' } },
  { id: 'stage', title: { cs: 'Scéna a služby', en: 'Stage & services' } },
  { id: 'help', title: { cs: 'Pomoc', en: 'Help' } },
  { id: 'reference', title: { cs: 'Reference', en: 'Reference' } },
];

const p = (id: string, section: string, cs: string, en: string, sumCs: string, sumEn: string): PageEntry => ({
  id,
  section,
  title: { cs, en },
  summary: { cs: sumCs, en: sumEn },
});

export const PAGES: PageEntry[] = [
  p(
    'intro',
    'start',
    'Co je Lumaforge',
    'What is Lumaforge',
    'Jedna show, mnoho rekvizit, přesně v rytmu.',
    'One show, many props, exactly on the beat.',
  ),
  p(
    'quick-start',
    'start',
    'Rychlý start za 5 minut',
    'Quick start in 5 minutes',
    'Od krabice k prvnímu světlu.',
    'From the box to the first light.',
  ),
  p('glossary', 'start', 'Slovníček', 'Glossary', 'Pojmy, které v Academy potkáte.', 'The words this handbook uses.'),
  p('board', 'hardware', 'Deska v2 A02', 'Board v2 A02', 'Piny, tlačítko, nabíjení.', 'Pads, button, charging.'),
  p(
    'wiring',
    'hardware',
    'Zapojení LED pásků',
    'Wiring the LED strips',
    'Směr pásku, pixel 0, typy čipů.',
    'Strip direction, pixel 0, chip types.',
  ),
  p(
    'power',
    'hardware',
    'Napájení a baterie',
    'Power & batteries',
    'Bezpečnost článků a proudový rozpočet.',
    'Cell safety and the current budget.',
  ),
  p(
    'build',
    'hardware',
    'Stavba krok za krokem',
    'Build step by step',
    'Díly, pájení, první test.',
    'Parts, soldering, first test.',
  ),
  p(
    'flashing',
    'hardware',
    'Firmware a WiFi',
    'Firmware & WiFi',
    'Nahrání firmwaru a stav prvního pixelu.',
    'Flashing and the first pixel’s status.',
  ),
  p(
    'hardware-lab',
    'hardware',
    'Laboratoř hardwaru',
    'Hardware Lab',
    'Oživení nových desek krok za krokem.',
    'Bringing up new boards step by step.',
  ),
  p(
    'props',
    'props',
    'Rekvizity a profily',
    'Props & profiles',
    'Nová rekvizita, vestavěné profily.',
    'A new prop, built-in profiles.',
  ),
  p(
    'scan',
    'props',
    'Skenování rekvizity',
    'Scan a prop',
    'Poloha každé LED z kamery.',
    'Every LED’s position from a camera.',
  ),
  p(
    'effects',
    'effects',
    'Galerie efektů',
    'Effects gallery',
    'Efekty, parametry a vrstvy.',
    'Effects, parameters and layers.',
  ),
  p(
    'scripting',
    'effects',
    'Skriptované efekty',
    'Scripted effects',
    'Vlastní efekty v jazyce Lumascript.',
    'Your own effects in Lumascript.',
  ),
  p(
    'speed-pov',
    'effects',
    'Rychlosti a POV',
    'Speeds & POV math',
    'Fyzikální rychlosti a obrázky POV.',
    'Physical speeds and POV pictures.',
  ),
  p(
    'timeline',
    'show',
    'Časová osa a automatizace',
    'Timeline & automation',
    'Stopy, klipy, skupiny a křivky.',
    'Tracks, clips, groups and curves.',
  ),
  p(
    'music',
    'show',
    'Hudba a Auto-show',
    'Music & Auto-show',
    'Analýza skladby a automatická show.',
    'Song analysis and automatic shows.',
  ),
  p(
    'choreography',
    'show',
    'Choreografie na scéně',
    'Choreography on stage',
    'Plán scény, dráhy a formace.',
    'Stage plan, paths and formations.',
  ),
  p(
    'tricks',
    'show',
    'Knihovna triků',
    'The trick library',
    'Triky ve 3D a režim cvičení.',
    'Tricks in 3D and practice mode.',
  ),
  p(
    'sync',
    'live',
    'Jak funguje synchronizace',
    'How sync works',
    'Beacony, obousměrná synchronizace, freewheel.',
    'Beacons, two-way sync, freewheel.',
  ),
  p(
    'live',
    'live',
    'Živě na rekvizitách',
    'Live on devices',
    'Sloty, zkoušky a síť pro show.',
    'Slots, rehearsals and the show network.',
  ),
  p(
    'stagehand',
    'live',
    'Stagehand a koncerty',
    'Stagehand & gigs',
    'Ovládací program, set listy, kontrola před show.',
    'The control program, set lists, pre-show check.',
  ),
  p(
    'jam',
    'live',
    'Živé hraní (jam)',
    'Live jamming',
    'Smyčky scén spouštěné na dobu.',
    'Looped scenes launched on the beat.',
  ),
  p(
    'showbox',
    'live',
    'Bez routeru (show box)',
    'Without a router (show box)',
    'Show box vede rekvizity přes ESP-NOW.',
    'The show box leads the props over ESP-NOW.',
  ),
  p(
    'dmx',
    'stage',
    'DMX a ChamSys MagicQ',
    'DMX & ChamSys MagicQ',
    'Timecode se světelným pultem.',
    'Timecode with a lighting desk.',
  ),
  p(
    'automation',
    'stage',
    'API a automatizace',
    'API & automation',
    'Dálkové ovládání přes OSC.',
    'Remote control over OSC.',
  ),
  p(
    'cloud',
    'stage',
    'Cloud a sdílení',
    'Cloud & sharing',
    'Týmy, role a sdílení show.',
    'Teams, roles and sharing shows.',
  ),
  p('community', 'stage', 'Komunita', 'Community', 'Veřejná knihovna show.', 'The public show library.'),
  p(
    'legacy',
    'stage',
    'Přechod ze starého systému',
    'Legacy migration',
    'Starý firmware a staré show.',
    'Old firmware and old shows.',
  ),
  p(
    'troubleshooting',
    'help',
    'Řešení problémů',
    'Troubleshooting',
    'Tmavá rekvizita, špatné barvy, synchronizace.',
    'Dark prop, wrong colours, sync.',
  ),
  p('runbook', 'help', 'Den vystoupení', 'Show-day runbook', 'Kartička k vytištění.', 'A printable card.'),
  p(
    'ref-api',
    'reference',
    'HTTP a OSC API',
    'HTTP & OSC API',
    'Příkazy OSC a rozhraní HTTP rekvizit.',
    'OSC commands and the props’ HTTP interface.',
  ),
  p(
    'ref-effects',
    'reference',
    'Efekty a parametry',
    'Effects & parameters',
    'Tabulka efektů a jednotek.',
    'The effect table and its units.',
  ),
  p(
    'ref-protocol',
    'reference',
    'Protokol LFNet v3',
    'LFNet v3 protocol',
    'Pakety sítě pro show.',
    'The show network’s packets.',
  ),
  p(
    'ref-lfsb',
    'reference',
    'Formát LFSB',
    'LFSB format',
    'Zkompilovaná show jedné rekvizity.',
    'The compiled show of one prop.',
  ),
  p(
    'ref-engine',
    'reference',
    'Engine efektů',
    'Effect engine',
    'Jak rekvizita kreslí snímky.',
    'How a prop renders its frames.',
  ),
  p(
    'ref-profile',
    'reference',
    'Schéma profilu',
    'Profile schema',
    'Vestavěné profily a limity firmwaru.',
    'Built-in profiles and firmware limits.',
  ),
];

export function pageById(id: string): PageEntry | undefined {
  return PAGES.find((pg) => pg.id === id);
}

export function sectionById(id: string): Section | undefined {
  return SECTIONS.find((s) => s.id === id);
}

/** The contents file the main application's reader fetches. */
export function tocJson(available = true): string {
  return JSON.stringify({ available, version: VERSION, sections: SECTIONS, pages: PAGES }, null, 2) + '\n';
}
