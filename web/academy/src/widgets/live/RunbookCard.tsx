// The show-day card: a checklist before doors, what to do when something goes wrong during the show,
// and the emergency steps; it prints on its own.
import { useState } from 'react';
import { useL, useLang } from '../../lang';
import { WidgetCard } from '../WidgetCard';
import type { Text } from './statuses';
import './live.css';

const t = (cs: string, en: string): Text => ({ cs, en });

export const BEFORE_DOORS: readonly Text[] = [
  t(
    'Router: jen 2,4 GHz, pevný kanál 1, 6 nebo 11, 20 MHz, bez mesh a izolace klientů, DTIM 1.',
    'Router: 2.4 GHz only, fixed channel 1, 6 or 11, 20 MHz, no mesh or client isolation, DTIM 1.',
  ),
  t('Na síti běží jen jeden ovladač.', 'One controller only on the network.'),
  t('Síťový klíč je nastavený na každé rekvizitě.', 'The network key is set on every prop.'),
  t(
    'Show telefon: nabitý a na nabíječce, režim letadlo se zapnutou WiFi, bez zámku obrazovky.',
    'Show phone: charged and on power, flight mode with Wi-Fi on, screen lock off.',
  ),
  t('Zvuk jde kabelem, ne přes Bluetooth.', 'Audio by cable, not Bluetooth.'),
  t('Rekvizity nabité, synchronizované a s dobrým signálem.', 'Props charged, synced and with good signal.'),
  t('Kontrola před show prošla celý set list.', 'Preflight run over the whole set list.'),
  t('Kontrolní seznam ukazuje nula problémů.', 'The checklist shows zero problems.'),
  t('Posun timecodu je domluvený s osvětlovačem.', 'Timecode offset agreed with the lighting desk.'),
  t('Mlhovač přes DMX má nastavené bezpečné hodnoty.', 'DMX fog machine set to safe values.'),
  t('Jedna píseň zkoušená od začátku do konce.', 'One song rehearsed end to end.'),
];

export const DURING_SHOW: readonly [Text, Text][] = [
  [
    t('Jedna rekvizita tmavá a hlášená jako chybějící', 'One prop dark and reported missing'),
    t('Mezi písněmi show znovu připravte.', 'Prepare again between songs.'),
  ],
  [
    t('Jedna rekvizita tmavá, nebliká', 'One prop dark, not blinking'),
    t(
      'Baterie nebo napájení: po písni ji vyměňte nebo nabijte.',
      'Battery or power: swap or charge it after the song.',
    ),
  ],
  [
    t('Rekvizity offline, ale hrají', 'Props offline but playing'),
    t(
      'Nic: jedou ve freewheelu. Po písni zkontrolujte router.',
      'Nothing: they freewheel. Check the router after the song.',
    ),
  ],
  [
    t('Jiný ovladač spouští show', 'Another controller running a show'),
    t('Zastavte ho; na síti smí být jen jeden ovladač.', 'Stop it; only one controller per network.'),
  ],
  [
    t('Výpadek zvukového výstupu', 'Audio output lost'),
    t('Rekvizity nechte hrát; opravte kabel.', 'Keep the props running; fix the cable.'),
  ],
  [
    t('Stagehand nebo autorská edice spadla', 'This program or the authoring edition crashed'),
    t(
      'Rekvizity hrají dál; program znovu spusťte a show převezme.',
      'The props keep playing; restart the program and it takes the show over.',
    ),
  ],
];

export const EMERGENCY: readonly Text[] = [
  t('Blackout: tlačítko stop ztmaví všechny rekvizity naráz.', 'Blackout: the stop button darkens every prop at once.'),
  t(
    'Mlha, která nepřestane: vytáhněte mlhovač ze zásuvky, nečekejte na DMX.',
    'Fog that will not stop: unplug the fog machine, do not wait for DMX.',
  ),
  t('Mrtvý router: rekvizity hrají dál až 10 minut.', 'A dead router: the props keep playing for up to 10 minutes.'),
  t('Vypnutí rekvizity: podržte její tlačítko.', 'Switching a prop off: hold its button.'),
];

/** Prints only the card: the body's class limits the printed page to it. */
export function printCard(): void {
  document.body.classList.add('print-card');
  try {
    window.print();
  } finally {
    document.body.classList.remove('print-card');
  }
}

export function RunbookCard() {
  const l = useL();
  const lang = useLang();
  const [ticked, setTicked] = useState<ReadonlySet<number>>(new Set());
  const toggle = (i: number) =>
    setTicked((s) => {
      const n = new Set(s);
      if (n.has(i)) n.delete(i);
      else n.add(i);
      return n;
    });
  return (
    <WidgetCard
      title={l('Kartička na den vystoupení', 'Show-day card')}
      className="lv-card"
      actions={
        <span className="lv-row no-print">
          <button type="button" className="demo-btn lv-btn" onClick={printCard}>
            {l('Tisk', 'Print')}
          </button>
          <button type="button" className="demo-btn lv-btn" onClick={() => setTicked(new Set())}>
            {l('Vymazat', 'Clear')}
          </button>
        </span>
      }
    >
      <h5>{l('A. Před otevřením dveří (T−90 min)', 'A. Before doors (T−90 min)')}</h5>
      <ul className="lv-check">
        {BEFORE_DOORS.map((item, i) => (
          <li key={i}>
            <label>
              <input type="checkbox" checked={ticked.has(i)} onChange={() => toggle(i)} />
              <span>{item[lang]}</span>
            </label>
          </li>
        ))}
      </ul>
      <h5>{l('B. Během show', 'B. During the show')}</h5>
      <table className="lv-table">
        <thead>
          <tr>
            <th scope="col">{l('Vidíte', 'You see')}</th>
            <th scope="col">{l('Uděláte', 'You do')}</th>
          </tr>
        </thead>
        <tbody>
          {DURING_SHOW.map(([see, act], i) => (
            <tr key={i}>
              <td>{see[lang]}</td>
              <td>{act[lang]}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <h5>{l('C. Nouze', 'C. Emergency')}</h5>
      <ol>
        {EMERGENCY.map((s, i) => (
          <li key={i}>{s[lang]}</li>
        ))}
      </ol>
    </WidgetCard>
  );
}
