// Two reference tables of the timeline page: Atelier's default keyboard shortcuts, read from the
// edition's command registry, and the timeline's mouse gestures.
import { useL, useLang } from '../../lang';
import { WidgetCard } from '../WidgetCard';
import { atelierShortcutGroups } from './commands';
import { displayGesture, GESTURES } from './gestures';
import { displayKeys } from './keys';
import { commandText } from './labels';
import './shortcuts.css';

function Keys({ keys }: { keys: readonly string[] }) {
  return (
    <span className="sc-keys">
      {keys.map((k, i) => (
        <span key={k}>
          {i > 0 && ' / '}
          <kbd className="kbd">{displayKeys(k)}</kbd>
        </span>
      ))}
    </span>
  );
}

export function AtelierShortcuts() {
  const l = useL();
  const lang = useLang();
  return (
    <WidgetCard
      title={l('Klávesové zkratky Atelieru (výchozí)', 'Atelier keyboard shortcuts (defaults)')}
      hint={l('Na Macu místo Ctrl tiskněte ⌘ Cmd.', 'On a Mac, press ⌘ Cmd wherever Ctrl is shown.')}
      wide
    >
      <div className="sc-groups">
        {atelierShortcutGroups().map((g) => (
          <div key={g.group} className="table-wrap sc-group" data-group={g.group} tabIndex={0}>
            <table>
              <thead>
                <tr>
                  <th scope="col">{commandText(lang, g.group)}</th>
                  <th scope="col">{l('Příkaz', 'Command')}</th>
                </tr>
              </thead>
              <tbody>
                {g.commands.map((c) => (
                  <tr key={c.id} data-id={c.id}>
                    <td>
                      <Keys keys={c.keys} />
                    </td>
                    <td>{commandText(lang, c.labelKey, c.vars)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        ))}
      </div>
    </WidgetCard>
  );
}

export function TimelineGestures() {
  const l = useL();
  const lang = useLang();
  return (
    <WidgetCard title={l('Gesta myší na časové ose', 'Timeline mouse gestures')} wide>
      <div className="table-wrap" tabIndex={0}>
        <table>
          <thead>
            <tr>
              <th scope="col">{l('Gesto', 'Gesture')}</th>
              <th scope="col">{l('Co dělá', 'What it does')}</th>
            </tr>
          </thead>
          <tbody>
            {GESTURES.map((g) => (
              <tr key={g.id} data-id={g.id}>
                <td className="sc-gesture">{displayGesture(g.gesture, lang)}</td>
                <td>{g.description[lang]}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </WidgetCard>
  );
}
