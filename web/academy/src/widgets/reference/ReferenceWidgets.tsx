// Reference tables made from the product's own catalogues (every effect with its parameters, every
// built-in profile) and the technical documents of docs/spec/, embedded at build time.
import { useEffect, useMemo, useState, type ComponentType, type ReactNode } from 'react';
import { A, Pre, Table, textOf } from '../../components';
import { slug } from '../../fold';
import { useL, useLang } from '../../lang';
import type { MdxComponent } from '../../opsDocs';
import { WidgetCard } from '../WidgetCard';
import {
  OPEN_AT_MOST,
  defaultText,
  engineText,
  filterEffects,
  kindText,
  profileRows,
  rangeText,
  specFileFor,
  specNumber,
} from './referenceRules';
import { specFiles, specLoader } from './specDocs';
import './reference.css';

export function EffectReference() {
  const l = useL();
  const lang = useLang();
  const [filter, setFilter] = useState('');
  const shown = filterEffects(filter);
  const open = shown.length <= OPEN_AT_MOST;
  return (
    <WidgetCard title={l('Efekty a parametry (z registru)', 'Effects & parameters (from the registry)')} wide>
      <input
        type="search"
        className="ref-filter"
        placeholder={l('Filtrovat…', 'Filter…')}
        aria-label={l('Filtrovat…', 'Filter…')}
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
      />
      {shown.map((e) => (
        <details key={`${e.type}-${open}`} className="ref-effect" open={open}>
          <summary>
            <span className="ref-id">#{e.engineId}</span> <strong>{e.label[lang]}</strong> <code>{e.type}</code>{' '}
            <span className="ref-cat">{e.category}</span>
            {e.legacyName && <span className="ref-legacy">Cuewright {e.legacyName}</span>}
          </summary>
          <p className="ref-desc">{e.description[lang]}</p>
          {e.params.length > 0 && (
            <div className="table-wrap" tabIndex={0}>
              <table>
                <thead>
                  <tr>
                    <th>{l('Parametr', 'Parameter')}</th>
                    <th>{l('Druh', 'Kind')}</th>
                    <th>{l('Engine', 'Engine')}</th>
                    <th>{l('Výchozí', 'Default')}</th>
                    <th>{l('Rozsah a jednotky', 'Range and units')}</th>
                  </tr>
                </thead>
                <tbody>
                  {e.params.map((p) => (
                    <tr key={p.name}>
                      <td>
                        {p.label[lang]} <code>{p.name}</code>
                        {p.help && <div className="ref-help">{p.help}</div>}
                      </td>
                      <td>{kindText(p)}</td>
                      <td>
                        <code>{engineText(p)}</code>
                      </td>
                      <td>{defaultText(p.default)}</td>
                      <td>{rangeText(p)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </details>
      ))}
      <p className="ref-note">
        {l('∿ = parametr může sledovat automatizační křivku.', '∿ = the parameter can take an automation curve.')}
      </p>
    </WidgetCard>
  );
}

export function ProfileTable() {
  const l = useL();
  const rows = profileRows();
  return (
    <WidgetCard title={l('Vestavěné profily (z knihovny)', 'Built-in profiles (from the library)')} wide>
      <div className="table-wrap" tabIndex={0}>
        <table>
          <thead>
            <tr>
              <th>Id</th>
              <th>{l('Název', 'Name')}</th>
              <th>{l('Typ', 'Type')}</th>
              <th>{l('Pixely', 'Pixels')}</th>
              <th>LED</th>
              <th>{l('Čip', 'Chip')}</th>
              <th>{l('Pásky', 'Strips')}</th>
              <th>{l('Segmenty', 'Segments')}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.id}>
                <td>
                  <code>{r.id}</code>
                </td>
                <td>{r.name}</td>
                <td>{r.type}</td>
                <td>{r.pixels}</td>
                <td>{r.leds}</td>
                <td>{r.chip}</td>
                <td>{r.strips}</td>
                <td>{r.segments}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </WidgetCard>
  );
}

type Level = 2 | 3 | 4 | 5 | 6;

/** A document heading one level lower than written, with an id made of the document's number and its text. */
function docHeading(level: Level, prefix: string): ComponentType<{ children?: ReactNode }> {
  const Tag = `h${level}` as const;
  return function DocHeading({ children }: { children?: ReactNode }) {
    return <Tag id={`${prefix}-${slug(textOf(children))}`}>{children}</Tag>;
  };
}

/** The components a spec document renders with: headings lowered by one level (to the sixth at most). */
function specComponents(spec: string): Record<string, unknown> {
  const prefix = `spec-${spec}`;
  return {
    h1: docHeading(2, prefix),
    h2: docHeading(3, prefix),
    h3: docHeading(4, prefix),
    h4: docHeading(5, prefix),
    h5: docHeading(6, prefix),
    h6: docHeading(6, prefix),
    table: Table,
    pre: Pre,
    a: A,
  };
}

export function SpecDoc({ spec }: { spec?: unknown }) {
  const l = useL();
  const num = specNumber(spec);
  const file = specFileFor(num, specFiles());
  const components = useMemo(() => specComponents(num), [num]);
  const [doc, setDoc] = useState<{ file: string; C: MdxComponent } | null>(null);
  useEffect(() => {
    let live = true;
    const load = file ? specLoader(file) : undefined;
    if (load)
      load().then(
        (m) => live && setDoc({ file: file!, C: m.default }),
        () => live && setDoc(null),
      );
    return () => {
      live = false;
    };
  }, [file]);
  if (!file)
    return (
      <p className="ops-missing" role="alert">
        {l(`Specifikace ${num} nebyla nalezena`, `spec ${num} not found`)}
      </p>
    );
  const C = doc?.file === file ? doc.C : null;
  return (
    <div className="spec-doc">
      <p className="ops-head">
        <span className="pill">docs/spec/{file}</span>{' '}
        {l(
          'Normativní text specifikace (anglicky), vložený při sestavení.',
          'The normative spec text (English), embedded at build time.',
        )}
      </p>
      {C ? (
        <div lang="en">
          <C components={components} />
        </div>
      ) : (
        <span className="spinner" role="status" aria-label="…" />
      )}
    </div>
  );
}
