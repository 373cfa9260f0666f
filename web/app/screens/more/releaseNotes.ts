// The release notes by version, newest first, in both languages.
import type { Lang } from '../../i18n/i18n';

export type NoteType = 'feature' | 'improvement' | 'bugfix' | 'security';
export interface NoteItem {
  type: NoteType;
  title: string;
  description: string;
}
export interface Release {
  version: string;
  date: string;
  items: Record<Lang, NoteItem[]>;
}

const i = (type: NoteType, title: string, description: string): NoteItem => ({ type, title, description });

export const RELEASES: Release[] = [
  {
    version: '3.5.0',
    date: '2026-12-01',
    items: {
      en: [
        i('feature', 'Choreography in the simulator', 'Watch a performer move through the show with every prop in 3D.'),
        i('feature', 'Performer cue lists', 'Each performer gets their own list of cues, timed to the music.'),
        i('feature', 'Trick library', 'Hundreds of poi, staff and hoop tricks to learn and to light.'),
        i(
          'feature',
          'Community account',
          'Sign in to share shows; the Stagehand switches between two service addresses when one is down.',
        ),
      ],
      cs: [
        i('feature', 'Choreografie v simulátoru', 'Sledujte umělce v průběhu show se všemi rekvizitami ve 3D.'),
        i('feature', 'Seznamy podnětů pro umělce', 'Každý umělec má vlastní seznam podnětů načasovaný na hudbu.'),
        i('feature', 'Knihovna triků', 'Stovky triků s poi, holí a obručí k naučení i nasvícení.'),
        i(
          'feature',
          'Komunitní účet',
          'Přihlaste se a sdílejte show; když jedna adresa služby nefunguje, Stagehand přejde na druhou.',
        ),
      ],
    },
  },
  {
    version: '3.4.1',
    date: '2026-10-20',
    items: {
      en: [
        i('bugfix', 'Steadier sync after sleep', 'Props resynchronise at once when the computer wakes up.'),
        i('security', 'Network key checks', 'A prop with a different key is refused before any upload.'),
      ],
      cs: [
        i(
          'bugfix',
          'Stabilnější synchronizace po uspání',
          'Rekvizity se po probuzení počítače ihned znovu synchronizují.',
        ),
        i('security', 'Kontrola síťového klíče', 'Rekvizita s jiným klíčem je odmítnuta ještě před nahráním.'),
      ],
    },
  },
  {
    version: '3.4.0',
    date: '2026-09-15',
    items: {
      en: [
        i('feature', 'Virtual prop on the network', 'A simulated prop joins the show like a real one.'),
        i('feature', 'Show log and badges', 'Every show played is logged, with badges for milestones.'),
      ],
      cs: [
        i('feature', 'Virtuální rekvizita v síti', 'Simulovaná rekvizita se k show připojí jako skutečná.'),
        i('feature', 'Deník show a odznaky', 'Každá odehraná show se zapíše a milníky přinesou odznaky.'),
      ],
    },
  },
  {
    version: '3.3.0',
    date: '2026-07-01',
    items: {
      en: [
        i('feature', 'Show day and reminders', 'Plan the day of a show and get reminded to charge your props.'),
        i('feature', 'Jam items and MIDI in set lists', 'Mix free jams into a set list and trigger cues from MIDI.'),
      ],
      cs: [
        i('feature', 'Den show a připomínky', 'Naplánujte den show a nechte si připomenout nabití rekvizit.'),
        i('feature', 'Jamy a MIDI v setlistech', 'Zařaďte do setlistu volné jamy a spouštějte podněty z MIDI.'),
      ],
    },
  },
  {
    version: '3.2.0',
    date: '2026-05-10',
    items: {
      en: [
        i('improvement', 'Tablet layouts', 'Wide screens show the list and the detail side by side.'),
        i('improvement', 'Faster tab switching', 'Tabs keep their screens and open without waiting.'),
      ],
      cs: [
        i('improvement', 'Rozvržení pro tablety', 'Široké obrazovky ukazují seznam a detail vedle sebe.'),
        i('improvement', 'Rychlejší přepínání karet', 'Karty si drží své obrazovky a otevírají se bez čekání.'),
      ],
    },
  },
  {
    version: '3.1.0',
    date: '2026-03-02',
    items: {
      en: [
        i('feature', 'Gig mode', 'Run a whole set list with one button.'),
        i('feature', 'Shows by link and QR', 'Open a show someone sent you from a link or a QR code.'),
        i('bugfix', 'Fixes', 'Many small fixes to uploads and pairing.'),
      ],
      cs: [
        i('feature', 'Režim koncertu', 'Celý setlist jedním tlačítkem.'),
        i('feature', 'Show odkazem a QR kódem', 'Otevřete show, kterou vám někdo poslal odkazem nebo QR kódem.'),
        i('bugfix', 'Opravy', 'Mnoho drobných oprav nahrávání a párování.'),
      ],
    },
  },
];
