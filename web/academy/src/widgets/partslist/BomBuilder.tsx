// A shopping list for a prop: every part and tool for a number of sets, ticked off while buying.
import { useState } from 'react';
import { BOM_KINDS, type BomKind } from '../../../../app/explore/tools/calc';
import { useL, useLang } from '../../lang';
import { ControlGrid, RangeControl, SelectChoice } from '../controls';
import { WidgetCard } from '../WidgetCard';
import { bomList, KIND_TEXT } from './rules';

export function BomBuilder() {
  const l = useL();
  const lang = useLang();
  const [kind, setKind] = useState<BomKind>('poi');
  const [sets, setSets] = useState(1);
  const [done, setDone] = useState<ReadonlySet<string>>(new Set());
  const { rows } = bomList(kind, sets);
  const toggle = (key: string) =>
    setDone((d) => {
      const next = new Set(d);
      if (!next.delete(key)) next.add(key);
      return next;
    });
  return (
    <WidgetCard
      wide
      title={l('Nákupní seznam pro vaši rekvizitu', 'Shopping list for your prop')}
      actions={
        <button type="button" className="pill" onClick={() => window.print()}>
          {l('Tisk', 'Print')}
        </button>
      }
    >
      <ControlGrid>
        <SelectChoice
          label={l('Rekvizita', 'Prop')}
          value={kind}
          options={BOM_KINDS.map((k) => ({ value: k, label: KIND_TEXT[k].label[lang] }))}
          onChange={(k) => {
            setKind(k);
            setDone(new Set());
          }}
        />
        <RangeControl
          label={l('Počet sad', 'Sets')}
          value={sets}
          onChange={setSets}
          min={1}
          max={10}
          defaultValue={1}
        />
      </ControlGrid>
      <ul className="bom-list" style={{ listStyle: 'none', padding: 0 }}>
        {rows.map((r) => (
          <li key={r.key} className={done.has(r.key) ? 'bom-row bom-done' : 'bom-row'}>
            <label style={{ display: 'flex', gap: '0.6em', alignItems: 'baseline' }}>
              <input type="checkbox" checked={done.has(r.key)} onChange={() => toggle(r.key)} />
              <span style={done.has(r.key) ? { textDecoration: 'line-through', opacity: 0.6 } : undefined}>
                {r.text[lang]}
                {r.tool && (
                  <>
                    {' '}
                    <span className="ui-chip">{l('nástroj', 'tool')}</span>
                  </>
                )}
              </span>
              <span style={{ marginLeft: 'auto', whiteSpace: 'nowrap' }}>{r.qty[lang]}</span>
            </label>
          </li>
        ))}
      </ul>
      <p className="demo-note">{l('Pásku kupte o 10–20 % víc, než seznam uvádí.', 'Buy 10–20 % extra strip.')}</p>
    </WidgetCard>
  );
}
