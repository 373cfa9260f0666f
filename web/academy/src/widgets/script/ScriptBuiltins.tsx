// The table of Lumascript's built-in functions: each signature with what it does.
import { useL } from '../../lang';
import { WidgetCard } from '../WidgetCard';
import { LANGUAGE } from './language';

export function ScriptBuiltins() {
  const l = useL();
  return (
    <WidgetCard
      title={l('Vestavěné funkce Lumascriptu', 'Lumascript built-in functions')}
      hint={l(
        'Úhly a vlny počítají v otáčkách (1 = celá otáčka), barvy nastavují poslední čtyři funkce.',
        'Angles and waves count in turns (1 is a full turn); the last four functions set the colour.',
      )}
    >
      <div className="table-wrap">
        <table className="sp-table">
          <thead>
            <tr>
              <th>{l('Funkce', 'Function')}</th>
              <th>{l('Popis', 'Description')}</th>
            </tr>
          </thead>
          <tbody>
            {LANGUAGE.builtins.map((b) => (
              <tr key={b.name}>
                <td>
                  <code>{b.signature}</code>
                </td>
                <td>{l(b.text.cs, b.text.en)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </WidgetCard>
  );
}
